// Synchronized data server. Threads: the owner's threads in receiveMessage and swapBuffers, the
// accept thread, the send thread, the barrier's own threads, and in a local connection the
// client's frame thread in consume. Lock order: _queueLock, then the barrier's activation-queue
// and waiting locks (activation cycle); never the reverse. The two local hand-over locks are
// never held together.
#include "arSyncDataServer.h"

#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "arTime.h"

namespace {

// Beyond this many queued bytes a sync-mode producer waits for the clients to catch up.
constexpr int kBackBufferLimit = 300000;

}  // namespace

arSyncDataServer::arSyncDataServer()
    : _serviceName("NULL"), _serviceNameBarrier("NULL"), _channel("NULL"), _dataServer(200000) {}

arSyncDataServer::~arSyncDataServer() {
  stop();
  delete _dataQueue;
}

bool arSyncDataServer::setMode(int mode) {
  if (static_cast<unsigned>(mode) > 2) {
    ar_log_error() << "arDataSyncServer: invalid operating mode " << mode << ".\n";
    return false;
  }
  _mode = mode;
  return true;
}

bool arSyncDataServer::setDictionary(arTemplateDictionary* dictionary) {
  if (!dictionary) {
    ar_log_error() << "arSyncDataServer: NULL dictionary.\n";
    return false;
  }
  _dictionary = dictionary;
  if (!_dataQueue) {
    _dataQueue = new arQueuedData;
  }
  return true;
}

bool arSyncDataServer::init(arKVHClient& client) {
  if (_locallyConnected) {
    ar_log_error() << "arSyncDataServer ignoring locally connected init().\n";
    return false;
  }
  if (_channel == "NULL") {
    ar_log_error() << "arSyncDataServer: no channel before init().\n";
    return false;
  }
  if (!_dictionary) {
    ar_log_error() << "arSyncDataServer: NULL dictionary.\n";
    return false;
  }
  _client = &client;
  _serviceNameBarrier = client.createComplexServiceName(_serviceName + "_BARRIER");
  _serviceName = client.createComplexServiceName(_serviceName);
  _dataServer.smallPacketOptimize(true);
  int port = 0;
  if (!client.registerService(_serviceName, _channel, 1, &port)) {
    ar_log_error() << "arSyncDataServer failed to register service.\n";
    return false;
  }
  _dataServer.setPort(port);
  _dataServer.setInterface("INADDR_ANY");
  bool listening = false;
  for (int tries = 0; tries < 10 && !listening; ++tries) {
    listening = _dataServer.beginListening(_dictionary);
    if (!listening) {
      ar_log_warning() << "arSyncDataServer retrying to listen on brokered port.\n";
      if (client.requestNewPorts(_serviceName, _channel, 1, &port)) {
        _dataServer.setPort(port);
      }
    }
  }
  if (!listening) {
    ar_log_error() << "arSyncDataServer failed to listen on brokered port.\n";
    return false;
  }
  if (!client.confirmPorts(_serviceName, _channel, 1, &port)) {
    ar_log_error() << "arSyncDataServer error: failed to confirm ports.\n";
    return false;
  }
  if (!_barrierServer.init(_serviceNameBarrier, _channel, client)) {
    ar_log_error() << "arSyncDataServer: barrier server failed to init.\n";
    return false;
  }
  ar_log_debug() << "arSyncDataServer initialized.\n";
  return true;
}

bool arSyncDataServer::start() {
  if (_started || _exitProgram) {
    ar_log_error() << "arSyncDataServer ignoring second start().\n";
    return false;
  }
  if (!_dataQueue) {
    ar_log_error() << "arSyncDataServer: NULL dictionary.\n";
    return false;
  }
  if (_locallyConnected) {
    if (!_sendThread.beginJoinable(_sendTask, this)) {
      ar_log_error() << "arSyncDataServer failed to start send thread.\n";
      return false;
    }
    _started = true;
    return true;
  }
  if (!_client) {
    ar_log_error() << "arSyncDataServer: init was not called before start.\n";
    return false;
  }
  _barrierServer.registerLocal();
  if (_mode != 0) {
    _barrierServer.setSignalObjectRelease(&_signalObjectRelease);
  }
  _barrierServer.setSignalObject(&_signalObject);
  if (!_barrierServer.start()) {
    ar_log_error() << "arSyncDataServer failed to start barrier server.\n";
    return false;
  }
  _started = true;  // from here stop has threads to end
  _acceptRunning = true;
  if (!_connectionThread.beginJoinable(_connectionTask, this)) {
    _acceptRunning = false;
    ar_log_error() << "arSyncDataServer failed to start connection thread.\n";
    return false;
  }
  if (!_sendThread.beginJoinable(_sendTask, this)) {
    ar_log_error() << "arSyncDataServer failed to start send thread.\n";
    return false;
  }
  ar_log_debug() << "arSyncDataServer started.\n";
  return true;
}

void arSyncDataServer::stop() {
  std::lock_guard<std::mutex> once(_stopLock);
  _exitProgram = true;
  _signalObject.sendSignal();
  // A swapBuffers in mode 1 waiting for a release that will not come.
  _signalObjectRelease.sendSignal();
  { std::lock_guard<std::mutex> l(_swapCountLock); }
  _swapCountVar.notify_all();
  {
    std::lock_guard<std::mutex> l(_localConsumerReadyLock);
    _localConsumerReady = 2;
  }
  _localConsumerReadyVar.notify_all();
  {
    std::lock_guard<std::mutex> l(_localProducerReadyLock);
    _localProducerReady = 2;
  }
  _localProducerReadyVar.notify_all();
  {
    std::lock_guard<std::mutex> l(_queueLock);
    _messageBufferFull = false;
  }
  _messageBufferVar.notify_all();
  if (!_started) {
    return;
  }
  // Stopping the barrier releases the send thread from localSync, even when a client it waits
  // for has vanished.
  _barrierServer.stop();
  if (_sendThread.joinable()) {
    _sendThread.join();
  }
  // A swapBuffers caller's frame, let go from the barrier by its stop, ends before the data
  // server's connections go.
  { std::lock_guard<std::mutex> cycle(_cycleLock); }
  _acceptRunning = false;
  _dataServer.stopListening();
  if (_connectionThread.joinable()) {
    _connectionThread.join();
  }
}

arDatabaseNode* arSyncDataServer::receiveMessage(arStructuredData* record) {
  if (!record) {
    ar_log_error() << "arSyncDataServer ignoring NULL record.\n";
    return nullptr;
  }
  if (!_dataQueue) {
    ar_log_error() << "arSyncDataServer: NULL dictionary.\n";
    return nullptr;
  }
  if (!_messageCallback) {
    ar_log_error() << "arSyncDataServer: no message callback, record ignored.\n";
    return nullptr;
  }
  std::unique_lock<std::mutex> l(_queueLock);
  if (_mode == 0 && _barrierServer.getNumberConnectedActive() > 0 &&
      _dataQueue->getBackBufferSize() > kBackBufferLimit) {
    _messageBufferFull = true;
    _messageBufferVar.wait(l, [this] { return !_messageBufferFull || _exitProgram; });
  }
  arDatabaseNode* node = _messageCallback(_bondedObject, record);
  if (_barrierServer.getNumberConnectedActive() > 0 || _locallyConnected) {
    _dataQueue->forceQueueData(record);
  }
  return node;
}

void arSyncDataServer::swapBuffers() {
  if (_mode == 0) {
    ar_log_remark() << "arSyncDataServer ignoring swapBuffers() in sync mode.\n";
    return;
  }
  if (!_started || _exitProgram) {
    return;
  }
  if (_mode == 1 && !_locallyConnected) {
    // The caller ships its own batch and waits at the barrier itself: no hand-over to the send
    // thread and back.
    std::lock_guard<std::mutex> cycle(_cycleLock);
    if (_exitProgram) {
      return;
    }
    uint64_t mine;
    {
      std::lock_guard<std::mutex> l(_swapCountLock);
      mine = ++_swapsRequested;
    }
    _cycleRemote(mine);
    return;
  }
  uint64_t mine;
  {
    std::lock_guard<std::mutex> l(_swapCountLock);
    mine = ++_swapsRequested;
  }
  _signalObject.sendSignal();
  if (_mode == 1) {
    // Not the barrier's release signal: one left from the pump-priming cycle would end the
    // wait before this batch is released.
    std::unique_lock<std::mutex> l(_swapCountLock);
    _swapCountVar.wait(l, [&] { return _swapsReleased >= mine || _exitProgram; });
  }
}

// [SECTION] threads

void arSyncDataServer::_connectionTask(void* server) {
  static_cast<arSyncDataServer*>(server)->_connectionLoop();
}

void arSyncDataServer::_sendTask(void* server) {
  static_cast<arSyncDataServer*>(server)->_sendLoop();
}

void arSyncDataServer::_connectionLoop() {
  while (_acceptRunning && !_exitProgram) {
    if (!_dataServer.acceptConnectionNoSend() && _acceptRunning) {
      // A listener that ended takes no more connections: polling it would only spin.
      if (_dataServer.listenerFailed()) break;
      ar_usleep(1000);
    }
  }
}

void arSyncDataServer::_sendLoop() {
  _sendThreadRunning = true;
  if (_locallyConnected) {
    _sendLoopLocal();
  } else {
    _sendLoopRemote();
  }
  _sendThreadRunning = false;
}

void arSyncDataServer::_swapNoLock() {
  _dataQueue->swapBuffers();
  _messageBufferFull = false;
  _messageBufferVar.notify_all();
}

uint64_t arSyncDataServer::_swapsAsked() {
  std::lock_guard<std::mutex> l(_swapCountLock);
  return _swapsRequested;
}

void arSyncDataServer::_released(uint64_t swaps) {
  {
    std::lock_guard<std::mutex> l(_swapCountLock);
    if (swaps > _swapsReleased) _swapsReleased = swaps;
  }
  _swapCountVar.notify_all();
}

void arSyncDataServer::_sendLoopRemote() {
  while (!_exitProgram) {
    _signalObject.receiveSignal();
    if (_exitProgram) {
      break;
    }
    std::lock_guard<std::mutex> cycle(_cycleLock);
    if (_exitProgram) {
      break;
    }
    // In mode 1 the callers of swapBuffers run their own frames; this thread runs one only for
    // clients that wait to be activated and that no such frame has taken in yet.
    if (_mode == 1 && !_barrierServer.checkWaitingSockets()) {
      continue;
    }
    _cycleRemote(_swapsAsked());
  }
}

void arSyncDataServer::_cycleRemote(uint64_t swaps) {
  std::unique_lock<std::mutex> q(_queueLock);
  _swapNoLock();
  if (_barrierServer.checkWaitingSockets()) {
    // The new clients get the owner's state, which already holds this batch's records, and
    // then every later batch; the queue lock keeps records out until the dump is sent.
    _barrierServer.lockActivationQueue();
    std::list<arSocket*>* waiting = _barrierServer.getWaitingBondedSockets(&_dataServer);
    std::list<arSocket*>* active = _dataServer.getActiveSockets();
    _barrierServer.activatePassiveSockets(&_dataServer);
    _dataServer.sendDataQueue(_dataQueue, active);
    waiting->remove(nullptr);
    if (!waiting->empty()) {
      if (_connectionCallback) {
        _connectionCallback(_bondedObject, _dataQueue, waiting);
      } else if (!_warnedNoCallback) {
        _warnedNoCallback = true;
        ar_log_error() << "arSyncDataServer: no connection callback, new clients get no state.\n";
      }
    }
    delete waiting;
    delete active;
    q.unlock();
  } else {
    q.unlock();
    _dataServer.sendDataQueue(_dataQueue);
    _barrierServer.setServerSendSize(_dataQueue->getFrontBufferSize() *
                                     _dataServer.getNumberConnected());
  }
  if (_mode != 2 && !_exitProgram) {
    _barrierServer.localSync();
    _released(swaps);
  }
}

void arSyncDataServer::_sendLoopLocal() {
  while (!_exitProgram) {
    {
      std::unique_lock<std::mutex> l(_localConsumerReadyLock);
      _localConsumerReadyVar.wait(l, [this] { return _localConsumerReady != 0; });
      if (_localConsumerReady == 2) {
        break;
      }
      _localConsumerReady = 0;
    }
    if (_mode != 0) {
      _signalObject.receiveSignal();
      if (_exitProgram) {
        break;
      }
    }
    const uint64_t swaps = _swapsAsked();
    {
      std::lock_guard<std::mutex> q(_queueLock);
      _swapNoLock();
    }
    {
      std::lock_guard<std::mutex> l(_localProducerReadyLock);
      if (_localProducerReady == 2) {
        break;
      }
      _localProducerReady = 1;
    }
    _localProducerReadyVar.notify_all();
    if (_mode != 0) {
      _signalObjectRelease.sendSignal();
      _released(swaps);
    }
  }
  {
    std::lock_guard<std::mutex> l(_localProducerReadyLock);
    _localProducerReady = 2;
  }
  _localProducerReadyVar.notify_all();
  ar_log_debug() << "arSyncDataServer: send thread done.\n";
}
