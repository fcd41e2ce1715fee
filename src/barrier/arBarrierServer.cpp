// Barrier server. Threads: the accept thread, the release thread, one read thread per barrier
// connection (handlers run concurrently), the local participant in localSync, the owner calling
// activatePassiveSockets, and whichever thread removes a lost connection (under the data
// server's lock). The arrival that completes a frame releases it on its own thread; the release
// thread only looks again when a connection goes or a local participant registers. Lock order:
// _waitingLock, then the data server's lock, then a leaf (_activationLock, _goneLock, _wakeLock);
// the queue lock is never held while _waitingLock is taken.
#include "arBarrierServer.h"

#include <chrono>
#include <iostream>
#include <vector>

#include "arDataType.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTime.h"

namespace {

// "address:port" -> "address".
std::string hostOf(const std::string& peerName) {
  // Cuts at the last colon: "host:4000" gives "host". A name without a colon comes back whole, so
  // "NULL" stays "NULL", which _activateOne tests for.
  const auto colon = peerName.rfind(':');
  return colon == std::string::npos ? peerName : peerName.substr(0, colon);
}

}  // namespace

arBarrierServer::arBarrierServer() : _serviceName("NULL"), _channel("NULL"), _dataServer(10000) {
  _templates.addTo(_theDictionary);
  // Has to follow addTo: the server's records come from the same dictionary that is given to the
  // listener, so both sides use the same template IDs.
  _records.build(&_theDictionary);
  _dataServer.smallPacketOptimize(true);
  // The handlers are in place before any listening starts, so no connection is taken without them.
  _dataServer.setConsumerFunction(_barrierDataFunction);
  _dataServer.setConsumerObject(this);
  _dataServer.setDisconnectFunction(_barrierDisconnectFunction);
  _dataServer.setDisconnectObject(this);
  _dataServer.setUnknownRecordFunction(_barrierUnknownFunction);
  // Room for 64 participants up front, so that up to that number adding an ID under _waitingLock
  // needs no allocation. More still work; the vectors then grow.
  _activeIDs.reserve(64);
  _arrivedIDs.reserve(64);
}

arBarrierServer::~arBarrierServer() {
  stop();
}

// [SECTION] start and stop

bool arBarrierServer::init(const std::string& serviceName, const std::string& channel,
                           arKVHClient& client) {
  _serviceName = serviceName;
  _channel = channel;
  _client = &client;
  return true;
}

bool arBarrierServer::start() {
  if (!_client) {
    std::cerr << "arBarrierServer error: init not called.\n";
    return false;
  }
  if (_channel == "NULL") {
    std::cerr << "arBarrierServer error: no channel.\n";
    return false;
  }
  if (_started) {
    std::cerr << "arBarrierServer error: already started.\n";
    return false;
  }
  int port = 0;
  if (!_client->registerService(_serviceName, _channel, 1, &port)) {
    std::cerr << "arBarrierServer error: failed to register service \"" << _serviceName << "\".\n";
    return false;
  }
  _dataServer.setPort(port);
  _dataServer.setInterface("INADDR_ANY");
  bool listening = false;
  // Up to ten attempts. After a failure another port is asked for; if none is given, the same one
  // is tried again.
  for (int tries = 0; tries < 10 && !listening; ++tries) {
    listening = _dataServer.beginListening(&_theDictionary);
    if (!listening) {
      std::cerr << "arBarrierServer warning: failed to listen on brokered port, retrying.\n";
      if (_client->requestNewPorts(_serviceName, _channel, 1, &port)) {
        _dataServer.setPort(port);
      }
    }
  }
  if (!listening) {
    std::cerr << "arBarrierServer error: failed to listen on brokered port.\n";
    return false;
  }
  // Confirmed after listening has worked, so the port reported is the one that is open, also when
  // it was swapped on the way.
  if (!_client->confirmPorts(_serviceName, _channel, 1, &port)) {
    std::cerr << "arBarrierServer error: failed to confirm ports.\n";
    return false;
  }
  return _serve();
}

// Needs no init, as nothing is registered with the cluster; clients are told the port through
// setServerAddress.
bool arBarrierServer::startOnPort(int port, const std::string& interfaceIP) {
  if (_started) {
    std::cerr << "arBarrierServer error: already started.\n";
    return false;
  }
  if (!_dataServer.setPort(port) || !_dataServer.setInterface(interfaceIP) ||
      !_dataServer.beginListening(&_theDictionary)) {
    std::cerr << "arBarrierServer error: failed to listen on port " << port << ".\n";
    return false;
  }
  return _serve();
}

bool arBarrierServer::_serve() {
  // Records of different connections are handled at the same time, so _onRecord has to lock what
  // its handlers share.
  _dataServer.atomicReceive(false);
  // Stays set after stop as well, so a server object can be started once.
  _started = true;
  _runThreads = true;
  if (!_releaseThread.beginJoinable(_releaseTask, this)) {
    std::cerr << "arBarrierServer error: failed to start release thread.\n";
    _runThreads = false;
    return false;
  }
  if (!_connectionThread.beginJoinable(_acceptTask, this)) {
    std::cerr << "arBarrierServer error: failed to start connection thread.\n";
    _runThreads = false;
    // The release thread may be asleep on its condition variable. Without the cleared flag and
    // this wake the join below would not return.
    _wake();
    _releaseThread.join();
    return false;
  }
  return true;
}

void arBarrierServer::stop() {
  _exitProgram = true;
  _localReleases.stop();
  std::lock_guard<std::mutex> g(_stopLock);
  _runThreads = false;
  // The accept thread tests _runThreads only between two accepts, so the listener is stopped
  // before that thread is joined.
  _dataServer.stopListening();
  _wake();
  if (_connectionThread.joinable()) {
    _connectionThread.join();
  }
  if (_releaseThread.joinable()) {
    _releaseThread.join();
  }
  {
    // An activation waiting for a "response" gives up at once.
    std::lock_guard<std::mutex> a(_activationLock);
    _awaitedGone = true;
  }
  _activationVar.notify_all();
}

// [SECTION] threads

void arBarrierServer::_acceptTask(void* server) {
  static_cast<arBarrierServer*>(server)->_acceptLoop();
}

void arBarrierServer::_releaseTask(void* server) {
  static_cast<arBarrierServer*>(server)->_releaseLoop();
}

void arBarrierServer::_acceptLoop() {
  // A peer that fails the connection handshake must not end the service: only stop does. The
  // data server rides out passing accept errors itself.
  arSleepBackoff backoff(30, 1000, 1.5f);
  while (_runThreads) {
    if (_dataServer.acceptConnectionNoSend()) {
      backoff.reset();
    } else if (_dataServer.listenerFailed()) {
      // It takes no more connections; the frames of those already in go on.
      break;
    } else if (_runThreads) {
      backoff.sleep();
    }
  }
}

// Takes nothing but the leaf lock, so the disconnect handler can call it while the data server's
// lock is held.
void arBarrierServer::_wake() {
  {
    std::lock_guard<std::mutex> g(_wakeLock);
    ++_wakeCount;
  }
  _wakeVar.notify_all();
}

// The caller holds _waitingLock. Removes lost connections, then releases the frame if everyone
// waited for has arrived. Gives the number of the release, or 0 for none; with a number the caller
// has to let go of the lock and then call _afterRelease.
uint64_t arBarrierServer::_releaseIfDueNoLock() {
  // A disconnect only queues its ID, because it runs under the data server's lock, where taking
  // _waitingLock would reverse the lock order. The lists are cleaned up here instead, and the flag
  // spares the usual arrival the extra lock.
  if (_anyGone.load()) {
    std::lock_guard<std::mutex> g(_goneLock);
    for (const int id : _goneIDs) {
      // Both lists, or the arrival of a lost connection would stand in for somebody else. With 5
      // and 6 active and 5 arrived, losing 5 must leave 0 of 1 arrived, not 1 of 1.
      for (std::vector<int>* ids : {&_activeIDs, &_arrivedIDs}) {
        for (auto i = ids->begin(); i != ids->end(); ++i) {
          if (*i == id) {
            ids->erase(i);
            break;
          }
        }
      }
    }
    _goneIDs.clear();
    // Cleared under the lock it is set under, so an ID queued right afterwards keeps its flag.
    _anyGone = false;
  }
  if (!_runThreads) {
    return 0;
  }
  // The local participant counts as one however many threads wait in localSync: three connections
  // and a local one need 4, and _localWaiting of 2 still adds 1.
  const int needed = int(_activeIDs.size()) + (_localConnection ? 1 : 0);
  const int arrived = int(_arrivedIDs.size()) + (_localWaiting > 0 ? 1 : 0);
  // With nobody to wait for there is no release. Otherwise 0 of 0 would count as complete and the
  // release loop would spin.
  if (needed <= 0 || arrived < needed) {
    return 0;
  }
  // A client may answer the release with its next arrival at once. The handler of that arrival
  // waits for _waitingLock, held until after the send, and so counts it towards the new frame.
  _arrivedIDs.clear();
  _localWaiting = 0;
  ++_releases;
  const int size = _serverSendSize;
  _records.serverTuning->dataIn(_records.SERVER_TUNING_DATA, &size, AR_INT, 1);
  _dataServer.sendData(_records.serverTuning);
  return _releases;
}

// Called without _waitingLock, so whoever is signalled can enter the barrier again straight away.
// The release signal takes the place of the general one when both are set. wakeLocal is false when
// the local participant completed the frame itself, as it then returns from localSync without
// waiting.
void arBarrierServer::_afterRelease(uint64_t release, bool wakeLocal) {
  if (arSignalObject* r = _signalObjectRelease) {
    r->sendSignal();
  } else if (arSignalObject* s = _signalObject) {
    s->sendSignal();
  }
  if (wakeLocal) {
    _localReleases.raiseTo(release);
  }
}

void arBarrierServer::_releaseLoop() {
  while (_runThreads) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> g(_wakeLock);
      // Read before the rule is evaluated. If seen is 4 and a connection goes during the
      // evaluation, the count becomes 5 and the wait below ends at once instead of sleeping
      // through the change.
      seen = _wakeCount;
    }
    uint64_t released;
    {
      std::lock_guard<std::mutex> w(_waitingLock);
      released = _releaseIfDueNoLock();
    }
    if (released) {
      _afterRelease(released, true);
      continue;
    }
    std::unique_lock<std::mutex> lk(_wakeLock);
    _wakeVar.wait(lk, [&] { return _wakeCount != seen || !_runThreads; });
  }
}

// [SECTION] participants

void arBarrierServer::registerLocal() {
  // From now on a frame also needs a localSync call, so the owner has to keep making them or the
  // clients stay unreleased.
  _localConnection = true;
  _wake();
}

void arBarrierServer::localSync() {
  if (_exitProgram) {
    return;
  }
  if (_dataServer.getNumberConnectedActive() == 0) {
    // With no active client the local participant completes each frame alone. The pause of 10000
    // microseconds, 10 ms, holds such a loop to about 100 frames a second.
    ar_usleep(10000);
  }
  uint64_t arrivedAt;
  uint64_t released;
  {
    std::lock_guard<std::mutex> w(_waitingLock);
    // Needs registerLocal first: otherwise this adds to the arrived count but not to the needed
    // one, and fills the place of a missing client.
    ++_localWaiting;
    // Taken under the same lock as the arrival. If it is 7, this frame's release is number 8, even
    // when that happens before the wait below begins.
    arrivedAt = _releases;
    released = _releaseIfDueNoLock();
  }
  if (released) {
    // The last to arrive: the others are released, and so is this participant.
    _afterRelease(released, false);
    return;
  }
  _localReleases.waitBeyond(arrivedAt);
}

bool arBarrierServer::setServerSendSize(int size) {
  // Reaches the clients with the next release.
  _serverSendSize = size;
  return true;
}

// [SECTION] records and disconnects

void arBarrierServer::_barrierDataFunction(arStructuredData* data, void* server, arSocket* s) {
  static_cast<arBarrierServer*>(server)->_onRecord(data, s);
}

void arBarrierServer::_barrierDisconnectFunction(void* server, arSocket* s) {
  static_cast<arBarrierServer*>(server)->_onDisconnect(s);
}

void arBarrierServer::_barrierUnknownFunction(int, void* server, arSocket*) {
  if (static_cast<arBarrierServer*>(server)->_logUnknown.allow())
    ar_log_warning() << "arBarrierServer ignoring unknown record.\n";
}

void arBarrierServer::_onRecord(arStructuredData* data, arSocket* s) {
  const int id = data->getID();
  if (id == _records.handshake->getID()) {
    const int bondedID =
        data->getDataDimension(_records.BONDED_ID) >= 1 ? data->getDataInt(_records.BONDED_ID) : -1;
    {
      std::lock_guard<std::mutex> q(_queueActivationLock);
      // Only queued, for the owner to activate. Activation waits for this connection's response,
      // which comes in on this same read thread, so waiting here would block its own answer.
      _activationSocketIDs.emplace_back(s->getID(), bondedID);
      _queueLength = int(_activationSocketIDs.size());
    }
    // exchange lets one of several simultaneous first handshakes send the signal. The flag is
    // raised again when the last connection has gone.
    if (_dataServer.getNumberConnectedActive() == 0 && _pumpPrimingFlag.exchange(false)) {
      if (arSignalObject* signal = _signalObject) {
        signal->sendSignal();
      }
    }
  } else if (id == _records.response->getID()) {
    {
      std::lock_guard<std::mutex> a(_activationLock);
      if (s->getID() != _awaitedID) {
        return;  // a late answer to an activation that already gave up
      }
      _activationResponse = true;
    }
    _activationVar.notify_all();
  } else if (id == _records.clientTuning->getID()) {
    int values[4] = {0, 0, 0, 0};
    // A record with too few values still counts as an arrival, with zeros as its tuning values.
    if (data->getDataDimension(_records.CLIENT_TUNING_DATA) >= 4) {
      data->dataOut(_records.CLIENT_TUNING_DATA, values, AR_INT, 4);
    }
    // One set for the whole server: the values are those of whichever client reported last.
    _drawTime = values[0];
    _rcvTime = values[1];
    _procTime = values[2];
    _frameNum = values[3];
    const int from = s->getID();
    uint64_t released = 0;
    {
      std::lock_guard<std::mutex> w(_waitingLock);
      // Only an activated connection is waited for, and it arrives once per frame however often
      // it says so.
      bool active = false;
      for (const int id : _activeIDs) {
        active = active || id == from;
      }
      bool counted = false;
      for (const int id : _arrivedIDs) {
        counted = counted || id == from;
      }
      // If 5 and 6 are active and 5 reports twice, the second report finds 5 already listed and
      // adds nothing. Counted twice, it would release a frame that 6 hasn't reached.
      if (active && !counted) {
        _arrivedIDs.push_back(from);
        released = _releaseIfDueNoLock();
      }
    }
    if (released) {
      _afterRelease(released, true);
    }
  } else if (_logUnknown.allow()) {
    ar_log_warning() << "arBarrierServer ignoring unknown record.\n";
  }
}

void arBarrierServer::_onDisconnect(arSocket* s) {
  {
    std::lock_guard<std::mutex> a(_activationLock);
    // Ends an activation that waits for this connection at once, rather than after its full
    // timeout.
    if (s->getID() == _awaitedID) {
      _awaitedGone = true;
    }
  }
  _activationVar.notify_all();
  if (_dataServer.getNumberConnected() == 0) {
    _pumpPrimingFlag = true;
  }
  {
    std::lock_guard<std::mutex> g(_goneLock);
    _goneIDs.push_back(s->getID());
    _anyGone = true;
  }
  // The release rule is evaluated again with the participant gone.
  _wake();
}

// [SECTION] activation

void arBarrierServer::lockActivationQueue() {
  // Lets the owner look at the waiting sockets and then activate exactly those, with no handshake
  // slipping in between. The lock ends with unlockActivationQueue or with activatePassiveSockets,
  // which lets go of it itself, so only one of the two may follow.
  _queueActivationLock.lock();
  _activationQueueLockedExternally = true;
}

void arBarrierServer::unlockActivationQueue() {
  _activationQueueLockedExternally = false;
  _queueActivationLock.unlock();
}

std::list<arSocket*>* arBarrierServer::getWaitingBondedSockets(arDataServer* bonded) {
  const bool lockHere = !_activationQueueLockedExternally;
  if (lockHere) {
    _queueActivationLock.lock();
  }
  // The caller has to delete this list. It holds one entry per queued handshake, in queue order,
  // with null where no bonded ID was given.
  auto* result = new std::list<arSocket*>;
  for (const auto& pair : _activationSocketIDs) {
    result->push_back(bonded && pair.second >= 0 ? bonded->getConnectedSocket(pair.second)
                                                 : nullptr);
  }
  if (lockHere) {
    _queueActivationLock.unlock();
  }
  return result;
}

bool arBarrierServer::activatePassiveSockets(arDataServer* bonded) {
  std::list<std::pair<int, int>> queued;
  if (!_activationQueueLockedExternally) {
    _queueActivationLock.lock();
  }
  // The queue is emptied in one step and unlocked before the slow part, so read threads can go on
  // queuing. Handshakes that come in meanwhile wait for the next call.
  queued.swap(_activationSocketIDs);
  _queueLength = 0;
  _activationQueueLockedExternally = false;
  _queueActivationLock.unlock();

  // No release while clients are admitted.
  std::lock_guard<std::mutex> w(_waitingLock);
  for (const auto& pair : queued) {
    _activateOne(pair.first, pair.second, bonded);
  }
  return true;
}

// The caller holds _waitingLock. Echoes the handshake, waits for the response and only then adds
// the connection to those a frame needs, so a client that doesn't answer can't hold up the others.
void arBarrierServer::_activateOne(int barrierID, int bondedID, arDataServer* bonded) {
  arSocket* s = _dataServer.getConnectedSocket(barrierID);
  if (!s) {
    ar_log_warning() << "arBarrierServer: barrier connection " << barrierID
                     << " gone before activation.\n";
    return;
  }
  {
    std::lock_guard<std::mutex> a(_activationLock);
    // Set before the echo is sent, because _onRecord drops a response from any connection but the
    // awaited one, and the answer can come at once.
    _awaitedID = barrierID;
    _activationResponse = false;
    // After stop this is true from the start, so the rest of the queue isn't waited for one
    // timeout at a time.
    _awaitedGone = _exitProgram;
  }
  bool answered = false;
  if (_dataServer.sendData(_records.handshake, s)) {
    std::unique_lock<std::mutex> a(_activationLock);
    // The wait is limited because no frame can be released while it lasts.
    _activationVar.wait_for(a, std::chrono::milliseconds(_activationTimeoutMs.load()),
                            [this] { return _activationResponse || _awaitedGone; });
    answered = _activationResponse;
    _awaitedID = -1;
  } else {
    std::lock_guard<std::mutex> a(_activationLock);
    _awaitedID = -1;
  }
  if (!answered) {
    ar_log_warning() << "arBarrierServer: no response from barrier connection " << barrierID
                     << "; not activated.\n";
    return;
  }
  // Waited for from the next release on (the caller holds _waitingLock).
  _activeIDs.push_back(barrierID);
  _dataServer.activatePassiveSocket(barrierID);
  // The barrier connection is active by now whatever follows; a missing or refused companion just
  // isn't switched on.
  if (!bonded || bondedID < 0) {
    return;
  }
  arSocket* companion = bonded->getConnectedSocket(bondedID);
  if (!companion) {
    ar_log_warning() << "arBarrierServer: no companion connection " << bondedID << ".\n";
    return;
  }
  // A client may only switch on a data connection of its own host.
  const std::string barrierHost = hostOf(s->getPeerName());
  const std::string companionHost = hostOf(companion->getPeerName());
  // Two peer names that both read "NULL" would compare equal, so that case is refused by itself.
  if (barrierHost == "NULL" || barrierHost != companionHost) {
    ar_log_warning() << "arBarrierServer: companion connection " << bondedID << " is from "
                     << companionHost << ", not from " << barrierHost << "; not activated.\n";
    return;
  }
  bonded->activatePassiveSocket(bondedID);
}
