// The connection thread searches, dials and reads; stop() may come from any thread while it
// does: it sets _stopRequested (under _pauseLock, so a pause cannot miss it), closes the data
// connection and joins.
#include "arNetInputSource.h"

#include <chrono>
#include <cstring>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStructuredData.h"

arNetInputSource::arNetInputSource()
    : _dataClient(""),
      _client(nullptr),
      _dataBuffer(new char[500]),
      _dataBufferSize(500),
      _slot(0),
      _previousHost("NULL"),
      _connected(false),
      _sourceConfigured(false),
      _backoff(50.f, 3000.f, 1.5f),
      _running(false),
      _stopRequested(false) {
  _dataClient.smallPacketOptimize(true);
  _backoff.setSleeper([this](int microseconds) {
    std::unique_lock<std::mutex> g(_pauseLock);
    _pauseSignal.wait_for(g, std::chrono::microseconds(microseconds),
                          [this] { return _stopRequested.load(); });
  });
}

arNetInputSource::~arNetInputSource() {
  stop();
  delete[] _dataBuffer;
}

bool arNetInputSource::setSlot(unsigned slot) {
  _slot = slot;
  ar_log_debug() << ("using slot " + std::to_string(slot) + ".\n");
  return true;
}

bool arNetInputSource::init(arKVHClient& client) {
  _setDeviceElements(0, 0, 0);
  _client = &client;
  ar_log_debug() << "netinput inited.\n";
  return true;
}

void ar_netInputSourceConnectionTask(void* source) {
  static_cast<arNetInputSource*>(source)->_connectionTask();
}

bool arNetInputSource::start() {
  if (!_client) {
    ar_log_error() << "netinput ignoring start before init.\n";
    return false;
  }
  if (_running.load()) {
    ar_log_error() << "netinput ignoring second start while its connection thread runs.\n";
    return false;
  }
  // A thread that ended by itself (no cluster server) is joined before the next one starts.
  _thread.join();
  _stopRequested = false;
  _running = true;
  if (!_thread.beginJoinable(ar_netInputSourceConnectionTask, this)) {
    _running = false;
    ar_log_error() << "netinput failed to start its connection thread.\n";
    return false;
  }
  ar_log_remark() << "netinput started.\n";
  return true;
}

bool arNetInputSource::stop() {
  {
    std::lock_guard<std::mutex> g(_pauseLock);
    _stopRequested = true;
  }
  _pauseSignal.notify_all();
  _dataClient.closeConnection();
  _thread.join();
  return true;
}

void arNetInputSource::_closeConnection() {
  _connected = false;
  _sourceConfigured = false;
}

void arNetInputSource::_connectionTask() {
  const std::string serviceName =
      _client->createComplexServiceName("KVH_INPUT" + std::to_string(_slot));
  const std::string networks = _client->getNetworks("input");
  _backoff.reset();
  const std::string search = "service '" + serviceName + "' on network '" + networks + "'.\n";
  bool standalone = false;
  while (!_stopRequested.load()) {
    ar_log_debug() << ("discovering " + search);
    const arKorvalAddress found = _client->discoverService(
        serviceName, networks, true, [this] { return !_stopRequested.load(); });
    if (_stopRequested.load()) break;
    if (!found.valid) {
      if (found.address == "standalone") {
        standalone = true;
        break;
      }
      ar_log_error() << ("no " + search);
      _backoff.sleep();
      continue;
    }
    const int port = found.numberPorts > 0 ? found.portIDs[0] : 0;
    const std::string where = serviceName + ", slot " + std::to_string(_slot) + ", " +
                              found.address + ":" + std::to_string(port) + ".\n";
    ar_log_debug() << ("connecting to " + where);
    if (!_dataClient.dialUpFallThrough(found.address.c_str(), port)) {
      ar_log_warning() << ("reconnecting to " + where);
      // A service that is registered but refuses connections (still starting, or stuck) is
      // tried again after the search's growing pause, not in a loop as fast as the server
      // answers; the pause starts again from its shortest after a connection.
      _backoff.sleep();
      continue;
    }
    _backoff.reset();
    if (_previousHost != "NULL" && _previousHost != found.address) {
      ar_log_warning() << ("different host providing service, was " + _previousHost + ", now " +
                           where);
    }
    _previousHost = found.address;
    ar_log_remark() << ("connected to " + where);
    _connected = true;
    // stop() may have closed the connection before the dial finished.
    if (!_stopRequested.load()) _dataTask();
    _dataClient.closeConnection();
    ar_log_remark() << ("disconnected from " + where);
    _closeConnection();
  }
  if (standalone) ar_log_error() << "netinput: no kvhserver.\n";
  _closeConnection();
  _running = false;
}

bool arNetInputSource::_handleRecord(const char* record, int size) {
  // The record's ID decides whether it is an input record before unpack takes the ID over.
  if (!_data || !record || size < 12) {
    ar_log_error() << "netinput dropping record shorter than its header.\n";
    return false;
  }
  int id = -1;
  memcpy(&id, record + 4, sizeof id);
  if (id != _data->getID()) {
    ar_log_error() << ("netinput dropping record with ID " + std::to_string(id) +
                       ", expected input record " + std::to_string(_data->getID()) + ".\n");
    return false;
  }
  if (!_data->unpack(record, size)) {
    ar_log_error() << "netinput dropping input record that failed to unpack.\n";
    return false;
  }
  int signature[3] = {0, 0, 0};
  if (_data->getDataDimension(_language.signatureID) != 3 ||
      !_data->dataOut(_language.signatureID, signature, AR_INT, 3)) {
    ar_log_error() << "netinput dropping input record whose signature is not three ints.\n";
    return false;
  }
  if (!_sourceConfigured || signature[0] != _numberButtons || signature[1] != _numberAxes ||
      signature[2] != _numberMatrices) {
    _setDeviceElements(signature[0], signature[1], signature[2]);
    _sourceConfigured = _reconfig();
    if (!_sourceConfigured) ar_log_error() << "netinput failed to configure source.\n";
  }
  _sendData();
  return true;
}

void arNetInputSource::_dataTask() {
  while (!_stopRequested.load() && _dataClient.getData(_dataBuffer, _dataBufferSize)) {
    _handleRecord(_dataBuffer, _dataBufferSize);
  }
  _connected = false;
  _setDeviceElements(0, 0, 0);
  _sourceConfigured = _reconfig();
  if (!_sourceConfigured) ar_log_error() << "failed to deconfigure source.\n";
}
