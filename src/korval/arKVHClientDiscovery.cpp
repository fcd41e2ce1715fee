// Finding central servers by UDP broadcast: requests and answers are 200-byte packets on port
// 4620. A response thread reads every datagram there; a timer thread closes each listening window
// 1.5 s after its request, and each caller also keeps its own deadline, so that a late signal of
// an earlier window cannot end a later one early.
#include <chrono>
#include <cstring>
#include <iostream>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arTime.h"
#include "arUDPSocket.h"

namespace {

// Finds servers by broadcasting a request and gathering answers for a fixed time. A caller sets up
// the request state under _lock, sends the packet and waits on _dataCondVar. The response thread
// checks each datagram against that state and either adds it to _foundServers or, for a search by
// name, keeps the matching packet and wakes the caller. The timer thread wakes callers too, but
// brings no result. The socket and both threads must exist before a request is sent, so the public
// entry points launch them when needed.
const int discoveryPort = 4620;
const int packetSize = 200;
const int windowMs = 1500;

void arKVHClientTimerThread(void* c) {
  static_cast<arKVHClient*>(c)->_timerThread();
}
void arKVHClientServerResponseThread(void* c) {
  static_cast<arKVHClient*>(c)->_serverResponseThread();
}

// The text of a field up to its first NUL, never past its end.
std::string fieldText(const char* packet, int start, int length) {
  const char* end = static_cast<const char*>(std::memchr(packet + start, 0, length));
  return std::string(packet + start, end ? end - (packet + start) : length);
}

}  // namespace

bool arKVHClient::launchDiscoveryThreads() {
  if (!_keepRunning) {
    ar_log_remark() << "terminating, so no discovery threads launched.\n";
    return false;
  }
  if (_discoveryThreadsLaunched) {
    ar_log_error() << "ignoring relaunch of discovery threads.\n";
    return true;
  }
  auto* s = new arUDPSocket;
  arSocketAddress any;
  any.setAddress(nullptr, discoveryPort);
  if (s->ar_create() < 0 || s->setBroadcast(true) < 0 || s->reuseAddress(true) < 0 ||
      s->ar_bind(&any) < 0) {
    ar_log_error() << "failed to bind discovery response socket.\n";
    s->ar_close();
    delete s;
    return false;
  }
  // Set before the threads begin, because the response thread reads from it at once.
  _discoverySocket = s;
  if (!_responder.beginJoinable(arKVHClientServerResponseThread, this) ||
      !_timer.beginJoinable(arKVHClientTimerThread, this)) {
    ar_log_error() << "failed to start discovery threads.\n";
    // The response thread may already be running if only the timer failed to start. Clearing the
    // flag and shutting down the socket let it leave its read loop, and the join must come before
    // the socket is deleted under it. Later launches are then refused until reconnect() sets the
    // flag again.
    _keepRunning = false;
    s->ar_shutdown();
    _responder.join();
    _discoverySocket = nullptr;
    s->ar_close();
    delete s;
    return false;
  }
  _discoveryThreadsLaunched = true;
  return true;
}

void arKVHClient::_sendDiscoveryPacket(const std::string& name,
                                       const std::string& broadcastAddress) {
  char packet[packetSize];
  std::memset(packet, 0, sizeof(packet));
  // An answer carries the same 2 here but has 1 in byte 4, which stays 0 in a request. The
  // response thread tells the two apart by that byte.
  packet[3] = 2;
  ar_stringToBuffer(name, packet + 5, 127);
  arSocketAddress to;
  if (!to.setAddress(broadcastAddress.c_str(), discoveryPort)) {
    ar_log_error() << "invalid broadcast address '" << broadcastAddress << "'.\n";
    return;
  }
  _discoverySocket->ar_write(packet, packetSize, &to);
}

void arKVHClient::_timerThread() {
  while (_keepRunning) {
    _lock.lock("arKVHClient::_timerThread wait");
    while (!_beginTimer && _keepRunning) _timerCondVar.wait(_lock, -1);
    // Cleared under the lock before the sleep, so that a request made during the sleep sets it
    // again and gets a further round instead of being lost.
    _beginTimer = false;
    _lock.unlock();
    if (!_keepRunning) break;
    // Slept without the lock, since the response thread needs it to file answers meanwhile.
    ar_usleep(windowMs * 1000);
    arGuard g(_lock, "arKVHClient::_timerThread signal");
    _dataCondVar.signal();
  }
}

void arKVHClient::_serverResponseThread() {
  // One byte larger than a packet, so that a longer datagram reads as 201 bytes and fails the size
  // test instead of passing as a truncated 200.
  char packet[packetSize + 1];
  while (_keepRunning) {
    arSleepBackoff backoff(7, 40, 1.1f);
    int n;
    arSocketAddress from;
    for (;;) {
      // Zeroed before every read, so that nothing of an earlier datagram can be read back.
      std::memset(packet, 0, sizeof(packet));
      n = _discoverySocket->ar_read(packet, sizeof(packet), &from);
      // A failed read is retried after a pause, unless the client is stopping.
      if (n >= 0 || !_keepRunning) break;
      backoff.sleep();
    }
    if (!_keepRunning) break;
    ar_usleep(10000);
    arGuard g(_lock, "arKVHClient::_serverResponseThread");
    // Exactly one response packet: requests (ours among them), short or long datagrams are not.
    if (n != packetSize || !_dataRequested) continue;
    if (packet[0] != 0 || packet[1] != 0 || packet[2] != 0 || packet[3] != 2 || packet[4] != 1)
      continue;
    // The fields adjoin and fill the packet: name 5 to 131, address 132 to 163, port 164 to 199.
    const std::string name = fieldText(packet, 5, 127);
    const std::string address = fieldText(packet, 132, 32);
    const std::string portText = fieldText(packet, 164, 36);
    arSocketAddress check;
    int port = 0;
    // Checked before the packet is stored, so discoverKVHServer() can use the stored address and
    // port without testing them again. Port texts such as "0" or "65536" are dropped here.
    if (!check.setAddress(address.c_str(), 0) || !ar_stringToIntValid(portText, port) || port < 1 ||
        port > 65535)
      continue;
    std::memcpy(_responseBuffer, packet, packetSize);
    if (_bufferResponse) {
      const std::string found = name + "/" + address + ":" + portText;
      bool known = false;
      for (const std::string& f : _foundServers) known = known || f == found;
      if (!known) {
        if (_justPrinting) std::cout << found << "\n" << std::flush;
        _foundServers.push_back(found);
      }
    } else if (name == _requestedName) {
      // Also stops later answers from overwriting _responseBuffer, as they now fail the test
      // above.
      _dataRequested = false;
      _dataCondVar.signal();
    }
  }
}

bool arKVHClient::discoverKVHServer(const std::string& name, const std::string& broadcastAddress) {
  if (!_discoveryThreadsLaunched && !launchDiscoveryThreads()) {
    ar_log_critical() << "failed to launch discovery threads.\n";
    return false;
  }
  arGuard g(_lock, "arKVHClient::discoverKVHServer");
  // The state is set and the packet sent under one hold of the lock, so even an immediate answer
  // is not examined until this call waits.
  _dataRequested = true;
  _beginTimer = true;
  _requestedName = name;
  _foundServers.clear();
  _sendDiscoveryPacket(name, broadcastAddress);
  _timerCondVar.signal();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
  while (_dataRequested) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    // A wake-up proves nothing by itself. If an earlier window's signal comes 400 ms in, the loop
    // finds _dataRequested still set and waits for the remaining 1100 ms.
    _dataCondVar.wait(_lock, static_cast<int>(left));
  }
  if (_dataRequested) return false;
  _serverName = fieldText(_responseBuffer, 5, 127);
  _IPaddress = fieldText(_responseBuffer, 132, 32);
  ar_stringToIntValid(fieldText(_responseBuffer, 164, 36), _port);
  return true;
}

// Gathers every distinct answer, so it has no early end: with _bufferResponse set, the response
// thread leaves _dataRequested alone and the full 1500 ms pass. When printing, that thread writes
// each server as it arrives. Callers must have launched the threads, since the socket is used
// unchecked.
std::vector<std::string> arKVHClient::_listen(const std::string& broadcastAddress, bool print) {
  arGuard g(_lock, print ? "arKVHClient::printKVHServers" : "arKVHClient::findKVHServers");
  _bufferResponse = true;
  _justPrinting = print;
  _foundServers.clear();
  _dataRequested = true;
  _beginTimer = true;
  _requestedName = "";
  _sendDiscoveryPacket("*", broadcastAddress);
  _timerCondVar.signal();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    _dataCondVar.wait(_lock, static_cast<int>(left));
  }
  _dataRequested = false;
  // Reset so that the next discoverKVHServer() has its answers compared by name rather than
  // collected.
  _bufferResponse = false;
  _justPrinting = false;
  return _foundServers;
}

std::vector<std::string> arKVHClient::findKVHServers(const std::string& broadcastAddress) {
  if (!_discoveryThreadsLaunched && !launchDiscoveryThreads()) return {};
  return _listen(broadcastAddress, false);
}

void arKVHClient::printKVHServers(const std::string& broadcastAddress) {
  if (!_discoveryThreadsLaunched && !launchDiscoveryThreads()) return;
  _listen(broadcastAddress, true);
}
