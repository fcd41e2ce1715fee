// Barrier client. Threads: the connection thread (dials, builds the records once, publishes
// _connected), the data thread, and the owner's threads in requestActivation, sync and stop.
// Whoever holds _readTurn reads the connection: the data thread until activation (the echo),
// the syncing thread from then on (its release), while the data thread only watches for the
// server going away. _sendLock serialises every send; _activationLock hands the echo over; the
// order is _readTurn, _activationLock, _sendLock.
#include "arBarrierClient.h"

#include "arDataType.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTime.h"

// Keeps one remote participant in step with the frame barrier. After start, the connection loop
// dials until a connection stands; the owner then calls requestActivation, which sends a
// handshake, waits for the server's echo and answers with a response. From then on each sync sends
// the tuning values as this frame's arrival and reads until the release comes. A lost connection
// clears both the connected and the activated flag, so the loop dials again, but the owner has to
// ask for activation again itself.
arBarrierClient::arBarrierClient()
    : _label("arBarrierClient"),
      _serviceName("NULL"),
      _networks("NULL"),
      _dataBuffer(new char[200]),
      _bufferSize(200) {}

arBarrierClient::~arBarrierClient() {
  // stop leaves the connection thread running when it is inside the service lookup, so it is
  // joined here, before the members it uses are destroyed.
  stop();
  if (_connectionThread.joinable()) {
    _connectionThread.join();
  }
  delete[] _dataBuffer;
}

bool arBarrierClient::init(arKVHClient& client) {
  _client = &client;
  _label = client.getLabel();
  return true;
}

void arBarrierClient::setServerAddress(const std::string& address, int port) {
  // Address and port change together, so _dial can't pair a new address with an old port. An
  // existing connection is kept; the new pair counts from the next dial.
  std::lock_guard<std::mutex> g(_addressLock);
  _address = address;
  _port = port;
}

bool arBarrierClient::setBondedSocketID(int id) {
  // Read when requestActivation sends its handshake, so it has to be set before that call. With
  // the initial -1 the server activates the barrier connection alone.
  _bondedSocketID = id;
  return true;
}

void arBarrierClient::setTuningData(int drawTime, int rcvTime, int procTime, int frameNum) {
  // Held so that a sync sends four values from one call and not a mix of two.
  std::lock_guard<std::mutex> g(_sendLock);
  _drawTime = drawTime;
  _rcvTime = rcvTime;
  _procTime = procTime;
  _frameNum = frameNum;
}

// [SECTION] threads

bool arBarrierClient::start() {
  // A client object runs once: _exitProgram stays set after stop, so a later start is refused.
  if (_exitProgram || _connectionThread.joinable()) {
    return false;
  }
  _keepRunningThread = true;
  _dataClient.setLabel("ambrel barrier_thread");
  _dataClient.smallPacketOptimize(true);
  if (!_connectionThread.beginJoinable(_connectionTask, this)) {
    _keepRunningThread = false;
    return false;
  }
  if (!_dataThread.beginJoinable(_dataTask, this)) {
    _keepRunningThread = false;
    _connectionThread.join();
    return false;
  }
  return true;
}

void arBarrierClient::_connectionTask(void* client) {
  static_cast<arBarrierClient*>(client)->_connectionLoop();
}

void arBarrierClient::_dataTask(void* client) {
  static_cast<arBarrierClient*>(client)->_dataLoop();
}

bool arBarrierClient::_dial() {
  std::string address;
  int port;
  {
    std::lock_guard<std::mutex> g(_addressLock);
    address = _address;
    port = _port;
  }
  if (address.empty()) {
    if (!_client) {
      ar_log_error() << _label << ": barrier client uninitialized.\n";
      _keepRunningThread = false;
      return false;
    }
    _connectionThreadRunning = false;
    // Raised before _exitProgram is read, while stop sets _exitProgram first and reads this flag
    // afterwards. So either this thread sees the exit and leaves, or stop sees the flag and
    // doesn't wait for the lookup.
    _inDiscovery = true;
    if (_exitProgram) {
      _inDiscovery = false;
      return false;
    }
    const arKorvalAddress found =
        _client->discoverService(_serviceName, _networks, true, [this] { return !_exitProgram; });
    _inDiscovery = false;
    if (_exitProgram) {
      return false;
    }
    _connectionThreadRunning = true;
    if (!found.valid || found.numberPorts < 1) {
      ar_log_error() << _label << ": no service '" << _serviceName << "' on network '" << _networks
                     << "'.\n";
      return false;
    }
    address = found.address;
    port = found.portIDs[0];
  }
  bool dialed;
  {
    std::lock_guard<std::mutex> turn(_readTurn);
    dialed = _dataClient.dialUpFallThrough(address.c_str(), port);
  }
  if (!dialed) {
    ar_log_error() << _label << " failed to connect to brokered address '" << address
                   << "' for service '" << _serviceName << "' on network '" << _networks << "'.\n";
    return false;
  }
  // Built at the first connection and kept for later ones, so the record pointers stay valid for
  // threads that send. On failure the connection is closed and the loop dials again.
  if (!_records.built() && !_records.build(_dataClient.getDictionary())) {
    ar_log_error() << _label << ": barrier server sent no barrier dictionary.\n";
    _dataClient.closeConnection();
    return false;
  }
  {
    std::lock_guard<std::mutex> a(_activationLock);
    // A requestActivation that is still waiting compares this number. If the connection was lost
    // and made again while it slept, _connected is true once more and only the count tells it that
    // its handshake went to the old connection.
    ++_connectionCount;
  }
  // Published only now: requestActivation and sync find the records in place.
  _connected = true;
  return true;
}

void arBarrierClient::_connectionLoop() {
  _connectionThreadRunning = true;
  arSleepBackoff backoff(7, 50, 1.2f);
  while (_keepRunningThread && !_exitProgram) {
    backoff.sleep();
    if (_connected) {
      continue;
    }
    backoff.reset();
    {
      // Waits until a thread reading the old connection has let go, so this loop doesn't close it
      // in the middle of a read.
      std::lock_guard<std::mutex> turn(_readTurn);
      _dataClient.closeConnection();
    }
    // The result can be ignored: after a failure _connected is still false, and the next turn
    // tries again.
    _dial();
  }
  _connectionThreadRunning = false;
}

// The flags are cleared before the activation lock is taken and let go. A waiter in
// requestActivation then either tests its condition afterwards and sees the loss, or is already
// asleep and gets the notify; without the lock the notify could fall between its test and its
// sleep.
void arBarrierClient::_lost() {
  _connected = false;
  _activated = false;
  { std::lock_guard<std::mutex> a(_activationLock); }
  _activationVar.notify_all();
}

bool arBarrierClient::_readRecord(arBarrierRecordKind& kind) {
  if (!_dataClient.getData(_dataBuffer, _bufferSize)) {
    return false;
  }
  int sendSize = 0;
  kind = ar_barrierClientRecord(_records, _dataBuffer, ar_rawDataGetSize(_dataBuffer), sendSize);
  switch (kind) {
    case arBarrierRecordKind::echo: {
      std::lock_guard<std::mutex> a(_activationLock);
      _activationResponse = true;
      _activationVar.notify_all();
      break;
    }
    case arBarrierRecordKind::release:
      // Stored before sync returns, so getServerSendSize then gives the size that came with this
      // frame's release.
      _serverSendSize = sendSize;
      break;
    case arBarrierRecordKind::unknown:
      // The record is dropped but the connection kept, and the caller goes on reading.
      ar_log_error() << _label << " got unknown packet.\n";
      break;
  }
  return true;
}

void arBarrierClient::_dataLoop() {
  _dataThreadRunning = true;
  // How long one wait lasts before the thread looks at its flags again.
  constexpr int kWatchMs = 50;
  arSleepBackoff backoff(1, 10, 1.2f);
  while (_keepRunningThread && !_exitProgram) {
    if (!_connected || !_dataClient.connected()) {
      backoff.sleep();
      continue;
    }
    backoff.reset();
    arSocket* socket = _dataClient.getSocket();
    if (_activated) {
      // The syncing thread reads; a server that goes between two syncs is noticed here.
      if (socket->peerHungUp(kWatchMs)) {
        _lost();
      }
      continue;
    }
    // Waits up to 50 * 1000 microseconds, 50 ms, without holding _readTurn, so that a sync or a
    // new dial isn't held up by an idle connection.
    if (!socket->readable(ar_timeval(0, kWatchMs * 1000))) {
      continue;
    }
    std::lock_guard<std::mutex> turn(_readTurn);
    if (!_connected || _activated || !socket->readable()) {
      continue;  // a sync took the record, or the connection changed
    }
    arBarrierRecordKind kind;
    if (!_readRecord(kind)) {
      _lost();
    }
  }
  _dataThreadRunning = false;
}

// [SECTION] participation

bool arBarrierClient::requestActivation() {
  if (!_connected) {
    return false;
  }
  uint64_t connection;
  {
    std::lock_guard<std::mutex> a(_activationLock);
    // Cleared before the handshake goes out; clearing it after the send could wipe out an echo
    // that came back at once.
    _activationResponse = false;
    connection = _connectionCount;
  }
  {
    std::lock_guard<std::mutex> g(_sendLock);
    const int id = _bondedSocketID;
    if (!_records.handshake->dataIn(_records.BONDED_ID, &id, AR_INT, 1) ||
        !_dataClient.sendData(_records.handshake)) {
      ar_log_error() << _label << ": requestActivation failed to send data.\n";
      return false;
    }
  }
  {
    // Ends with the echo, with stop, or when this connection is lost.
    std::unique_lock<std::mutex> a(_activationLock);
    _activationVar.wait(a, [&] {
      return _activationResponse || _exitProgram || !_connected || _connectionCount != connection;
    });
    // Tested first because stop sets _activationResponse too, to end the wait, and that must not
    // pass for an echo.
    if (_exitProgram) {
      return false;
    }
    if (!_activationResponse || !_connected || _connectionCount != connection) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> g(_sendLock);
    // The server holds back all releases until this answer arrives or its own wait runs out.
    if (!_dataClient.sendData(_records.response)) {
      return false;
    }
  }
  // Set last: the data thread has to keep reading until the echo is in, and this flag is what
  // makes it leave the reading to sync.
  _activated = true;
  return true;
}

// Without an activated connection this returns true at once, so the owner's frames run on
// unsynchronised instead of stopping. A connection lost during the wait gives true as well; false
// means that the arrival wasn't sent.
bool arBarrierClient::sync() {
  if (_exitProgram || !_connected || !_activated) {
    return true;
  }
  std::lock_guard<std::mutex> turn(_readTurn);
  // Tested again, since the connection may have gone while this thread waited for its turn.
  if (_exitProgram || !_connected || !_activated) {
    return true;
  }
  bool sent = false;
  {
    std::lock_guard<std::mutex> g(_sendLock);
    const int values[4] = {_drawTime, _rcvTime, _procTime, _frameNum};
    if (!_finalSyncSent &&
        _records.clientTuning->dataIn(_records.CLIENT_TUNING_DATA, values, AR_INT, 4)) {
      sent = _dataClient.sendData(_records.clientTuning);
    }
    // stop sets _exitProgram under _sendLock, so if it shows here, this was the last arrival and
    // stop must not send another.
    if (_exitProgram) {
      _finalSyncSent = true;
    }
  }
  if (!sent) {
    ar_log_error() << _label << " barrier client failed to sync.\n";
    return false;
  }
  // The release is read here, by the thread that waits for it.
  for (;;) {
    arBarrierRecordKind kind;
    if (!_readRecord(kind)) {
      _lost();
      return true;
    }
    if (kind == arBarrierRecordKind::release) {
      return true;
    }
  }
}

// Can be called again, as the destructor does: _finalSyncSent keeps the last arrival from going
// out twice.
void arBarrierClient::stop() {
  std::lock_guard<std::mutex> once(_stopLock);
  {
    std::lock_guard<std::mutex> a(_activationLock);
    {
      std::lock_guard<std::mutex> g(_sendLock);
      _exitProgram = true;
    }
    _activationResponse = true;
    _activationVar.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(_sendLock);
    // A last arrival counts this client in for the current frame, so the others needn't wait until
    // its disconnect is noticed.
    if (_records.built() && !_finalSyncSent && _connected && _activated) {
      const int values[4] = {_drawTime, _rcvTime, _procTime, _frameNum};
      _records.clientTuning->dataIn(_records.CLIENT_TUNING_DATA, values, AR_INT, 4);
      _dataClient.sendData(_records.clientTuning);
    }
    _finalSyncSent = true;
  }
  // The threads end: the data thread is woken out of its read by the closed connection.
  _keepRunningThread = false;
  // Joined before the connection is closed, as the thread could otherwise dial a new one after the
  // close. Inside the lookup it is left alone and ends by itself on _exitProgram.
  if (_connectionThread.joinable() && !_inDiscovery) {
    _connectionThread.join();
  }
  _dataClient.closeConnection();
  if (_dataThread.joinable()) {
    _dataThread.join();
  }
  _connected = false;
  _activated = false;
}
