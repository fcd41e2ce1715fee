// Synchronized data client. Threads: the owner's frame thread in consume (usually also stop),
// the connection thread, the read thread and the barrier client's own two. Only the read thread
// asks the barrier client for activation, also while consume reads the batches (its wait for the
// echo would hold up a frame). _swapLock may be held while _stackLock is taken, never the reverse.
// In a local connection consume uses the server's two hand-over locks, one at a time.
#include "arSyncDataClient.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arSyncDataServer.h"
#include "arTime.h"

namespace {

constexpr int kFreshBufferSize = 10000;

double nowMicros() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

arSyncDataClient::arSyncDataClient()
    : _label("arSyncDataClient"),
      _serviceName("NULL"),
      _serviceNameBarrier("NULL"),
      _networks("NULL") {}

arSyncDataClient::~arSyncDataClient() {
  if (!_syncServer) {
    stop();
  }
  if (_connectionThread.joinable()) {
    _connectionThread.join();
  }
  for (auto* stack : {&_receiveStack, &_storageStack, &_consumeStack}) {
    for (Buffer& b : *stack) {
      delete[] b.data;
    }
  }
}

bool arSyncDataClient::setMode(int mode) {
  if (static_cast<unsigned>(mode) > 1) {
    ar_log_error() << "ignoring unrecognized mode " << mode << ".\n";
    return false;
  }
  _mode = mode;
  return true;
}

void arSyncDataClient::registerLocalConnection(arSyncDataServer* server) {
  if (!server) {
    ar_log_error() << "ignoring local connection to NULL server.\n";
    return;
  }
  server->_locallyConnected = true;
  _syncServer = server;
}

bool arSyncDataClient::init(arKVHClient& client) {
  if (_syncServer) {
    ar_log_error() << "ignoring init() while locally connected.\n";
    return false;
  }
  _client = &client;
  const std::string label = client.getLabel();
  if (!label.empty()) {
    _label = label;
  }
  _serviceNameBarrier = client.createComplexServiceName(_serviceName + "_BARRIER");
  _serviceName = client.createComplexServiceName(_serviceName);
  ar_log_debug() << "inited service " << _serviceName << ".\n";
  return true;
}

bool arSyncDataClient::start() {
  if (_syncServer) {
    ar_log_error() << "ignoring start() while locally connected.\n";
    return false;
  }
  if (!_client) {
    ar_log_error() << "ignoring start() before init().\n";
    return false;
  }
  if (_started || _exitProgram) {
    ar_log_error() << "ignoring second start().\n";
    return false;
  }
  _barrierClient.setServiceName(_serviceNameBarrier);
  _barrierClient.setNetworks(_networks);
  if (!_barrierClient.init(*_client) || !_barrierClient.start()) {
    ar_log_error() << "failed to start barrier client.\n";
    return false;
  }
  _started = true;
  _dataClient.smallPacketOptimize(true);
  _connectionThreadRunning = true;
  if (!_connectionThread.beginJoinable(_connectionTask, this)) {
    _connectionThreadRunning = false;
    ar_log_error() << "failed to start connection thread.\n";
    return false;
  }
  _readThreadRunning = true;
  if (!_readThread.beginJoinable(_readTask, this)) {
    _readThreadRunning = false;
    ar_log_error() << "failed to start read thread.\n";
    return false;
  }
  ar_log_remark() << "started service " << _serviceName << ".\n";
  return true;
}

void arSyncDataClient::stop() {
  if (_syncServer) {
    ar_log_error() << "ignoring stop() while locally connected.\n";
    return;
  }
  std::lock_guard<std::mutex> once(_stopLock);
  _exitProgram = true;
  _barrierClient.stop();
  {
    std::lock_guard<std::mutex> l(_swapLock);
    _bufferSwapReady = true;
  }
  _bufferSwapCondVar.notify_all();
  _readTurnVar.notify_all();
  _dataWaitCondVar.notify_all();
  {
    std::lock_guard<std::mutex> l(_nullHandshakeLock);
    _nullHandshakeState = 2;
  }
  _nullHandshakeVar.notify_all();
  // A connection thread waiting in discovery is joined by the destructor: its wait ends within
  // 100 ms of the stop. It never holds the data connection meanwhile.
  if (_connectionThread.joinable() && !_inDiscovery) {
    _connectionThread.join();
  }
  _dataClient.closeConnection();
  if (_readThread.joinable()) {
    _readThread.join();
  }
  _stateClientConnected = false;
}

void arSyncDataClient::skipConsumption() {
  {
    std::lock_guard<std::mutex> l(_swapLock);
    _dataAvailable = 2;
  }
  _dataWaitCondVar.notify_all();
}

// [SECTION] threads

void arSyncDataClient::_connectionTask(void* client) {
  static_cast<arSyncDataClient*>(client)->_connectionLoop();
}

void arSyncDataClient::_readTask(void* client) {
  static_cast<arSyncDataClient*>(client)->_readLoop();
}

void arSyncDataClient::_connectionLoop() {
  while (!_exitProgram) {
    arSleepBackoff backoff(7, 50, 1.2f);
    while (!_barrierClient.checkConnection() && !_exitProgram) {
      backoff.sleep();
    }
    if (_exitProgram) {
      break;
    }
    _connectionThreadRunning = false;
    _inDiscovery = true;
    if (_exitProgram) {
      _inDiscovery = false;
      break;
    }
    const arKorvalAddress found =
        _client->discoverService(_serviceName, _networks, true, [this] { return !_exitProgram; });
    _inDiscovery = false;
    if (_exitProgram) {
      break;
    }
    _connectionThreadRunning = true;
    const std::string text =
        found.address + ":" + std::to_string(found.numberPorts > 0 ? found.portIDs[0] : 0) + ".\n";
    if (!found.valid || found.numberPorts < 1) {
      ar_log_error() << "no valid address on server discovery.\n";
      continue;
    }
    if (!_dataClient.dialUpFallThrough(found.address.c_str(), found.portIDs[0])) {
      ar_log_error() << "failed to connect to brokered " << text;
      continue;
    }
    if (!_connectionCallback) {
      ar_log_error() << "no connection callback for " << text;
      _dataClient.closeConnection();
      break;
    }
    _connectionCallback(_bondedObject, _dataClient.getDictionary());
    _barrierClient.setBondedSocketID(_dataClient.getSocketIDRemote());
    _stateClientConnected = true;
    ar_log_remark() << "connected to " << text;
    while (_stateClientConnected && !_exitProgram) {
      ar_usleep(20000);
    }
    _dataClient.closeConnection();
    skipConsumption();
    if (_exitProgram) {
      break;
    }
    {
      // Reconnect only once consume has handled this disconnection.
      std::unique_lock<std::mutex> l(_nullHandshakeLock);
      if (_nullHandshakeState != 2) {
        _nullHandshakeState = 1;
        _nullHandshakeVar.wait(l, [this] { return _nullHandshakeState == 2; });
        if (!_exitProgram) {
          _nullHandshakeState = 0;
        }
      }
    }
    ar_log_remark() << "disconnected.\n";
  }
  _connectionThreadRunning = false;
}

void arSyncDataClient::_readLoop() {
  arSleepBackoff backoff(25, 40, 1.2f);
  while (!_exitProgram) {
    if (!_stateClientConnected) {
      backoff.sleep();
      continue;
    }
    if (_mode == 0) {
      // consume reads while it has the turn; it gives the turn back when a read fails, and asks
      // this thread for an activation its barrier client lacks meanwhile.
      bool activateOnly;
      {
        std::unique_lock<std::mutex> s(_swapLock);
        _readTurnVar.wait(
            s, [this] { return !_consumerReads || _activationWanted || _exitProgram.load(); });
        if (_exitProgram) {
          break;
        }
        activateOnly = _consumerReads;
      }
      if (activateOnly) {
        _askActivation(true);
        std::lock_guard<std::mutex> s(_swapLock);
        _activationWanted = false;
        continue;
      }
    }
    if (!_stateClientConnected) {
      continue;
    }
    std::list<Buffer> mine;
    if (!_readBatch(mine, true)) {
      continue;
    }
    if (_mode == 1) {
      std::lock_guard<std::mutex> l(_stackLock);
      _receiveStack.splice(_receiveStack.end(), mine);
      continue;
    }
    {
      std::unique_lock<std::mutex> s(_swapLock);
      _bufferSwapCondVar.wait(s, [this] { return _bufferSwapReady || _exitProgram.load(); });
      _bufferSwapReady = false;
      std::lock_guard<std::mutex> l(_stackLock);
      _receiveStack.splice(_receiveStack.end(), mine);
      _dataAvailable = 1;
      // The connection's first batch is synced and handed over: consume reads from here on, so
      // no batch waits for a hand-over from this thread.
      _consumerReads = true;
    }
    _dataWaitCondVar.notify_all();
  }
  _readThreadRunning = false;
}

void arSyncDataClient::_askActivation(bool onReadThread) {
  if (_barrierClient.checkActivation()) {
    return;
  }
  if (onReadThread) {
    _barrierClient.requestActivation();
    return;
  }
  if (!_barrierClient.checkConnection()) {
    return;
  }
  {
    std::lock_guard<std::mutex> s(_swapLock);
    if (_activationWanted) {
      return;
    }
    _activationWanted = true;
  }
  _readTurnVar.notify_all();
}

bool arSyncDataClient::_readBatch(std::list<Buffer>& mine, bool onReadThread, double waitStart) {
  _askActivation(onReadThread);
  const double t0 = waitStart > 0 ? waitStart : nowMicros();
  mine = _takeStorage();
  Buffer& b = mine.front();
  const bool ok = _dataClient.getDataQueue(b.data, b.size);
  const double sample = nowMicros() - t0;
  if (sample > 0) {
    _oldRecvTime = static_cast<float>(sample);
  }
  if (!ok) {
    {
      std::lock_guard<std::mutex> s(_swapLock);
      _firstConsumption = true;
      _bufferSwapReady = true;
      _consumerReads = false;
      {
        std::lock_guard<std::mutex> l(_stackLock);
        _storageStack.splice(_storageStack.end(), _receiveStack);
        _storageStack.splice(_storageStack.end(), mine);
      }
      _dataAvailable = 0;
      _stateClientConnected = false;
    }
    _bufferSwapCondVar.notify_all();
    _readTurnVar.notify_all();
    return false;
  }
  // Only the read thread meets a connection's first batch: consume reads from the second on.
  if (_firstConsumption) {
    if (_mode == 0 && !_barrierClient.sync()) {
      ar_log_error() << "_readTask()'s barrier client failed to sync.\n";
    }
    _firstConsumption = false;
  }
  // The batch's own leading byte count; getDataQueue has put it in this machine's order.
  int32_t received = 0;
  if (b.size >= 4) {
    memcpy(&received, b.data, 4);
  }
  _oldRecvSize = received < 1 ? 0.f : static_cast<float>(received);
  return true;
}

// [SECTION] consume

void arSyncDataClient::consume() {
  if (_syncServer) {
    _consumeLocal();
    return;
  }
  const double frameStart = nowMicros();
  if (_exitProgram) {
    return;
  }
  double afterWait = 0;
  double beforeAction = 0;
  double afterAction = 0;
  if (!_stateClientConnected) {
    if (_nullCallback) {
      _nullCallback(_bondedObject);
    }
    bool handled = false;
    {
      std::lock_guard<std::mutex> l(_nullHandshakeLock);
      if (_nullHandshakeState == 1) {
        if (_disconnectCallback) {
          _disconnectCallback(_bondedObject);
        } else {
          ar_log_error() << "no disconnection callback.\n";
        }
        _nullHandshakeState = 2;
        handled = true;
      }
    }
    if (handled) {
      _nullHandshakeVar.notify_all();
    }
  } else {
    int value;
    bool reads = false;
    {
      std::unique_lock<std::mutex> s(_swapLock);
      if (_mode == 0) {
        _dataWaitCondVar.wait(
            s, [this] { return _dataAvailable != 0 || _consumerReads || _exitProgram.load(); });
      }
      value = _dataAvailable;
      reads = value == 0 && _consumerReads;
      _dataAvailable = 0;
    }
    if (reads) {
      value = _readOwnBatch();
    }
    if (_exitProgram || value < 0) {
      return;
    }
    if (value == 2) {
      if (_nullCallback) {
        _nullCallback(_bondedObject);
      }
    } else {
      afterWait = nowMicros();
      {
        std::lock_guard<std::mutex> l(_stackLock);
        if (_mode == 1) {
          _consumeStack.splice(_consumeStack.end(), _receiveStack);
        } else if (!_receiveStack.empty()) {
          _consumeStack.splice(_consumeStack.end(), _receiveStack, _receiveStack.begin());
        }
      }
      for (Buffer& b : _consumeStack) {
        if (_consumptionCallback) {
          _consumptionCallback(_bondedObject, b.data);
        }
      }
      {
        std::lock_guard<std::mutex> l(_stackLock);
        _storageStack.splice(_storageStack.end(), _consumeStack);
      }
      if (_exitProgram) {
        return;
      }
      beforeAction = nowMicros();
      if (_actionCallback) {
        _actionCallback(_bondedObject);
      }
      afterAction = nowMicros();
      if (_exitProgram) {
        return;
      }
      if (_mode == 0 && _stateClientConnected && !_barrierClient.sync()) {
        ar_log_error() << "consume()'s barrier client failed to sync.\n";
      }
      if (_postSyncCallback) {
        _postSyncCallback(_bondedObject);
      }
      {
        std::lock_guard<std::mutex> s(_swapLock);
        _bufferSwapReady = true;
      }
      _bufferSwapCondVar.notify_all();
    }
  }
  if (_exitProgram) {
    return;
  }
  _updateEstimates(frameStart, afterWait, beforeAction, afterAction);
}

// A free buffer from the storage stack, or a new one when none is free. The buffer travels
// between the stacks in its own list node, spliced, never copied: a frame in steady state
// allocates nothing.
std::list<arSyncDataClient::Buffer> arSyncDataClient::_takeStorage() {
  std::list<Buffer> mine;
  std::lock_guard<std::mutex> l(_stackLock);
  if (_storageStack.empty()) {
    mine.push_back(Buffer{new char[kFreshBufferSize], kFreshBufferSize});
  } else {
    mine.splice(mine.end(), _storageStack, _storageStack.begin());
  }
  return mine;
}

int arSyncDataClient::_readOwnBatch() {
  const double t0 = nowMicros();
  // The wait for the batch is the socket's, in slices, so that skipConsumption still ends it
  // and a barrier connection made again meanwhile is noticed.
  arSocket* socket = _dataClient.getSocket();
  while (!socket->readable(ar_timeval(0, 50000))) {
    if (_exitProgram) {
      return -1;
    }
    {
      std::lock_guard<std::mutex> s(_swapLock);
      if (_dataAvailable == 2) {
        _dataAvailable = 0;
        return 2;
      }
    }
    if (!_dataClient.connected()) {
      break;  // the read below fails at once
    }
    _askActivation(false);
  }
  std::list<Buffer> mine;
  if (!_readBatch(mine, false, t0)) {
    // The read thread takes the connection back; this frame waits, as it would have for the
    // read thread, for the connection thread to skip it.
    std::unique_lock<std::mutex> s(_swapLock);
    _dataWaitCondVar.wait(s, [this] { return _dataAvailable != 0 || _exitProgram.load(); });
    const int value = _dataAvailable;
    _dataAvailable = 0;
    return _exitProgram ? -1 : value;
  }
  std::lock_guard<std::mutex> l(_stackLock);
  _receiveStack.splice(_receiveStack.end(), mine);
  return 1;
}

void arSyncDataClient::_consumeLocal() {
  arSyncDataServer* s = _syncServer;
  {
    std::lock_guard<std::mutex> l(s->_localConsumerReadyLock);
    if (s->_localConsumerReady == 2) {
      return;
    }
    s->_localConsumerReady = 1;
  }
  s->_localConsumerReadyVar.notify_all();
  {
    std::unique_lock<std::mutex> l(s->_localProducerReadyLock);
    s->_localProducerReadyVar.wait(l, [s] { return s->_localProducerReady != 0; });
    if (s->_localProducerReady == 2) {
      return;
    }
    s->_localProducerReady = 0;
  }
  // The server swaps again only after our next request, so the front buffer is ours till then.
  if (_consumptionCallback) {
    _consumptionCallback(_bondedObject, s->_dataQueue->getFrontBufferRaw());
  }
  if (_actionCallback) {
    _actionCallback(_bondedObject);
  }
  if (_postSyncCallback) {
    _postSyncCallback(_bondedObject);
  }
}

// [SECTION] estimates

float arSyncDataClient::updateEstimate(float estimate, float sample, float w) {
  const float v = sample > 0 ? sample : estimate;
  if (v == 0) {
    return 0;
  }
  const float r = std::fabs(estimate / v);
  if (r > 10 || r < 0.1f) {
    return v;
  }
  return w * v + (1 - w) * estimate;
}

void arSyncDataClient::_updateEstimates(double frameStart, double afterWait, double beforeAction,
                                        double afterAction) {
  const float frame = static_cast<float>(nowMicros() - frameStart);
  const float w = frame > 100000 ? 0.5f : frame > 50000 ? 0.08f : frame > 25000 ? 0.04f : 0.02f;
  _frameTime = updateEstimate(_frameTime, frame, w);
  _serverSendSize =
      updateEstimate(_serverSendSize, static_cast<float>(_barrierClient.getServerSendSize()), w);
  _recvTime = updateEstimate(_recvTime, _oldRecvTime, w);
  _recvSize = updateEstimate(_recvSize, _oldRecvSize, w);
  _drawTime = updateEstimate(_drawTime, static_cast<float>(afterAction - beforeAction), w);
  _procTime = updateEstimate(_procTime, static_cast<float>(beforeAction - afterWait), w);
  _barrierClient.setTuningData(static_cast<int>(_drawTime), static_cast<int>(_recvTime),
                               static_cast<int>(_procTime), 0);
}
