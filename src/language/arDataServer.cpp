// Record server. One accept thread takes connections as they come; each new
// connection is set up (handshake, dictionary) on a thread of its own without
// the transfer lock, so a peer that never answers delays only its own set-up;
// then everything about it becomes visible together under the lock.
// Lock order: consume, transfer, set-up (_setUpLock), then one output queue's
// lock, then the memory budget's; the flusher thread takes the transfer lock only to drop a
// connection.
// The memory budget is in arDataServerBudget.cpp, the read threads in arDataServerReaders.cpp.
// [SECTION] set-up   [SECTION] accepting   [SECTION] tables   [SECTION] sending
// [SECTION] output queues   [SECTION] destruction
#include "arDataServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>
#include <vector>

#include "arDataServerParts.h"
#include "arDataTemplate.h"
#include "arDataType.h"
#include "arLogStream.h"
#include "arQueuedData.h"
#include "arSocket.h"
#include "arStringUtilities.h"
#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arTemplateDictionary.h"
#include "arTime.h"

namespace {

thread_local int tl_holdDepth = 0;

// A queue buffer larger than this is given back once it is empty.
const size_t kKeptQueueBytes = 64 * 1024;

// Grows s to exactly n bytes of capacity, keeping its contents (reserve would round up).
void reserveExactly(std::string& s, size_t n) {
  std::string grown;
  grown.reserve(n);
  grown.append(s);
  s.swap(grown);
}

// Appends, growing geometrically but never past `limit` unless the contents need it.
void appendBounded(std::string& s, const char* data, size_t n, size_t limit) {
  const size_t needed = s.size() + n;
  if (needed > s.capacity()) {
    reserveExactly(s, std::max(needed, std::min(2 * s.capacity(), limit)));
  }
  s.append(data, n);
}

void releaseIfLarge(std::string& s) {
  if (s.empty() && s.capacity() > kKeptQueueBytes) std::string().swap(s);
}

}  // namespace

// [SECTION] set-up

arDataServer::arDataServer(int dataBufferSize)
    : arDataPoint(dataBufferSize),
      _interfaceIP("INADDR_ANY"),
      _portNumber(-1),
      _listeningSocket(nullptr),
      _numberConnected(0),
      _numberConnectedActive(0),
      _nextID(0),
      _lockTransfer("DSERVE_TRANSFER"),
      _theDictionary(nullptr),
      _dataParser(nullptr),
      _lockConsume("DSERVE_CONSUME"),
      _consumerFunction(nullptr),
      _consumerObject(nullptr),
      _disconnectFunction(nullptr),
      _disconnectObject(nullptr),
      _atomicReceive(true),
      _destroying(false) {}

bool arDataServer::setPort(int port) {
  if (port < 1024 || port > 50000) {
    ar_log_error() << "arDataServer ignoring out-of-range (1024-50000) port value " << port
                   << ".\n";
    return false;
  }
  _portNumber = port;
  return true;
}

bool arDataServer::setInterface(const std::string& IPaddress) {
  if (IPaddress == "NULL") {
    ar_log_error() << "arDataServer ignoring NULL setInterface.\n";
    return false;
  }
  _interfaceIP = IPaddress;
  return true;
}

bool arDataServer::beginListening(arTemplateDictionary* theDictionary) {
  if (_portNumber == -1) {
    ar_log_error() << "arDataServer failed to listen on undefined port.\n";
    return false;
  }
  if (!theDictionary) {
    std::cerr << "arDataServer error: no dictionary.\n";
    return false;
  }
  _theDictionary = theDictionary;
  if (!_dataParser) {
    _dataParser = new arStructuredDataParser(_theDictionary);
  }
  if (!_listeningSocket) {
    _listeningSocket = new arSocket(AR_LISTENING_SOCKET);
  }
  if (_listeningSocket->ar_create() < 0 || !setReceiveBufferSize(_listeningSocket) ||
      !_listeningSocket->reuseAddress(true)) {
    ar_log_error() << "arDataServer failed to begin listening.\n";
    _listeningSocket->ar_close();
    return false;
  }
  _readAcceptMask();
  const char* ip = _interfaceIP == "INADDR_ANY" ? nullptr : _interfaceIP.c_str();
  if (_listeningSocket->ar_bind(ip, _portNumber) < 0) {
    ar_log_error() << "arDataServer failed to bind to " << _interfaceIP << ":" << _portNumber
                   << "\n\t(not this host's IP address?  port in use?).\n";
    _listeningSocket->ar_close();
    return false;
  }
  if (_listeningSocket->ar_listen(256) < 0) {
    ar_log_error() << "arDataServer failed to begin listening.\n";
    _listeningSocket->ar_close();
    return false;
  }
  return true;
}

// [SECTION] accepting

// Once, before the accept thread starts: each connection is then judged without reading text,
// and a bad entry is reported once, not with every peer.
void arDataServer::_readAcceptMask() {
  _admitted.clear();
  _admitAll = _acceptMask.empty();
  for (const std::string& text : _acceptMask) {
    const arAcceptEntry e = arSocketAddress::readAcceptEntry(text);
    if (!e.valid()) {
      ar_log_error() << "arDataServer: skipping " << _acceptMaskName << " entry " << e.error()
                     << ": it admits nobody.\n";
      continue;
    }
    const std::string caution = e.caution();
    if (!caution.empty()) {
      ar_log_warning() << "arDataServer: " << _acceptMaskName << " entry " << caution << ".\n";
    }
    _admitted.push_back(e);
  }
}

bool arDataServer::_admits(const arSocketAddress& peer) const {
  if (_admitAll) return true;
  const uint32_t a = peer.getAddress()->sin_addr.s_addr;
  for (const arAcceptEntry& e : _admitted) {
    if (e.admits(a)) return true;
  }
  return false;
}

namespace {

std::string rejectionReason(int version) {
  switch (version) {
    case -3:
      return "unparseable Ambrel version key";
    case -2:
      return "no Ambrel version key";
    case -1:
      return "not Ambrel";
    default:
      return "wrong Ambrel version " + std::to_string(version);
  }
}

}  // namespace

arSocket* arDataServer::_acceptConnection(bool addToActive) {
  if (!_listeningSocket) {
    ar_log_error() << "arDataServer can't acceptConnection before beginListening.\n";
    _listenerFailed = true;
    return nullptr;
  }
  _acceptActive = addToActive;
  std::unique_lock<std::mutex> l(_setUpLock);
  if (!_acceptStarted) {
    _acceptStarted = true;
    _acceptThread = std::thread([this] { _acceptLoop(); });
  }
  // One set-up's outcome per call: a connection ready for use, or null for one that failed.
  _setUpSignal.wait(l, [this] { return !_accepted.empty() || _failedSetUps > 0 || _acceptEnded; });
  if (!_accepted.empty()) {
    arSocket* s = _accepted.front();
    _accepted.pop_front();
    return s;
  }
  if (_failedSetUps > 0) {
    --_failedSetUps;
  }
  return nullptr;
}

int arDataServer::getNumberPending() {
  std::lock_guard<std::mutex> l(_setUpLock);
  int n = 0;
  for (const auto& t : _setUps) {
    if (!t->done) ++n;
  }
  return n;
}

namespace {

// The process or the system ran out of something a close or two gives back: the listener is
// sound, and the peers wait in its backlog meanwhile.
bool outOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// One peer's connection failed before it could be taken (the accept's manual page lists them):
// the next one may be fine.
bool peersOwnFailure(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void arDataServer::_acceptLoop() {
  // Zero while accepts work; otherwise the pause before the next try, doubled up to a second.
  std::chrono::milliseconds pause(0);
  while (!_destroying && !_stopping) {
    _reapReaders();
    _reapSetUps(false);
    arSocket* s = new arSocket(AR_STANDARD_SOCKET);
    arSocketAddress peer;
    if (_listeningSocket->ar_accept(s, &peer) < 0) {
      const int error = errno;
      delete s;
      if (_destroying || _stopping) {
        // The server's own stop closed the listener.
        break;
      }
      if (peersOwnFailure(error)) {
        continue;
      }
      if (!outOfResources(error)) {
        ar_log_error() << "arDataServer failed to _acceptConnection.\n";
        break;
      }
      if (pause.count() == 0) {
        // One line per episode, however long it lasts.
        ar_log_warning() << "arDataServer pausing its accepts: " << std::strerror(error)
                         << "; they go on once it passes.\n";
        pause = std::chrono::milliseconds(100);
      } else {
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      }
      std::unique_lock<std::mutex> l(_setUpLock);
      _acceptPauseSignal.wait_for(l, pause, [this] { return _destroying || _stopping; });
      continue;
    }
    if (pause.count() > 0) {
      ar_log_remark() << "arDataServer accepting again.\n";
      pause = std::chrono::milliseconds(0);
    }
    if (!_admits(peer)) {
      if (_logNotAdmitted.allow()) {
        ar_log_warning() << "arDataServer refusing connection from " << peer.getRepresentation()
                         << ": not admitted by " << _acceptMaskName << ".\n";
      }
      s->ar_close();
      delete s;
      continue;
    }
    if (_maxConnections > 0) {
      // Those in set-up hold a descriptor too; one published already is counted once. So do
      // removed ones still writing out their last records.
      int open = 0;
      {
        arGuard guard(_lockTransfer, "arDataServer::_acceptLoop");
        open = _numberConnected + _numberDraining;
        std::lock_guard<std::mutex> l(_setUpLock);
        for (const auto& t : _setUps) {
          if (!t->done && getConnectedSocketNoLock(t->socket->getID()) != t->socket) ++open;
        }
      }
      if (open >= _maxConnections) {
        if (_logAtMostConnections.allow()) {
          ar_log_warning() << "arDataServer refusing connection from " << peer.getRepresentation()
                           << ": " << open << " connections already, the most allowed.\n";
        }
        s->ar_close();
        delete s;
        continue;
      }
    }
    auto task = std::make_unique<SetUp>();
    task->server = this;
    task->socket = s;
    task->peer = peer.getRepresentation();
    task->active = _acceptActive;
    if (_logAccepted.allow()) {
      ar_log_remark() << "arDataServer got connection from " << task->peer << ".\n";
    }
    {
      arGuard guard(_lockTransfer, "arDataServer::_acceptLoop");
      s->setID(_nextID++);
    }
    std::lock_guard<std::mutex> l(_setUpLock);
    int pending = 0;
    SetUp* oldest = nullptr;
    for (const auto& t : _setUps) {
      if (!t->done && !t->refused) {
        ++pending;
        if (!oldest) oldest = t.get();
      }
    }
    if (pending >= _maxPending && oldest) {
      // Room for the newest: the oldest set-up has waited longest for its peer.
      if (_logRefused.allow()) {
        ar_log_warning() << "arDataServer refusing the oldest of " << pending
                         << " connections in set-up (from " << oldest->peer << ").\n";
      }
      oldest->refused = true;
      oldest->socket->ar_shutdown();
    }
    SetUp* raw = task.get();
    _setUps.push_back(std::move(task));
    if (!raw->thread.beginJoinable(
            [](void* t) {
              SetUp* u = static_cast<SetUp*>(t);
              u->server->_setUp(u);
            },
            raw)) {
      if (_logSetUpFailed.allow()) {
        ar_log_error() << "arDataServer failed to start a connection's set-up.\n";
      }
      _setUps.pop_back();
      s->ar_close();
      delete s;
    }
  }
  // No more connections will come: every accept from now on fails at once, and says why.
  _listenerFailed = true;
  {
    std::lock_guard<std::mutex> l(_setUpLock);
    _acceptEnded = true;
  }
  _setUpSignal.notify_all();
}

void arDataServer::_reapSetUps(bool all) {
  std::list<std::unique_ptr<SetUp>> finished;
  {
    std::lock_guard<std::mutex> l(_setUpLock);
    for (auto i = _setUps.begin(); i != _setUps.end();) {
      if ((*i)->done || all) {
        finished.push_back(std::move(*i));
        i = _setUps.erase(i);
      } else {
        ++i;
      }
    }
  }
  for (auto& t : finished) {
    t->thread.join();
  }
}

void arDataServer::_setUp(SetUp* task) {
  arSocket* s = task->socket;
  const bool ok = _setUpConnection(s, task->peer, task->active);
  {
    std::lock_guard<std::mutex> l(_setUpLock);
    task->done = true;
    if (ok) {
      _accepted.push_back(s);
    } else {
      ++_failedSetUps;
    }
  }
  _setUpSignal.notify_all();
  if (!ok && _releaseClosed) {
    _freeRetired();
  }
}

bool arDataServer::_setUpConnection(arSocket* s, const std::string& peerName, bool addToActive) {
  const int id = s->getID();
  if (!setReceiveBufferSize(s)) {
    _discard(s);
    return false;
  }
  // A peer that resets at once can make these fail.
  if (!s->smallPacketOptimize(_smallPacketOptimize)) {
    if (_logSetUpFailed.allow()) ar_log_error() << "arDataServer failed to smallPacketOptimize.\n";
    _discard(s);
    return false;
  }
  if (_keepAlive && !s->keepAlive(true)) {
    if (_logSetUpFailed.allow()) ar_log_error() << "arDataServer failed to set keep-alive.\n";
    _discard(s);
    return false;
  }
  if (!_theDictionary) {
    ar_log_error() << "arDataServer: no dictionary.\n";
    _discard(s);
    return false;
  }

  arStreamConfig local = ar_getLocalStreamConfig();
  local.ID = id;
  const arStreamConfig remote = handshakeConnectTo(s, local);
  if (!remote.valid) {
    if (remote.silent && s->peerHungUp(0)) {
      // Someone checking that the port is open (a launcher daemon looking for a lost server),
      // or a set-up refused to make room: nothing was wrong with what the peer sent.
      ar_log_debug() << "arDataServer: connection from " << peerName
                     << " closed before its handshake.\n";
    } else if (_logRejected.allow()) {
      ar_log_error() << "arDataServer rejected connection from " << peerName << ": "
                     << rejectionReason(remote.version) << ".\n";
    }
    _discard(s);
    return false;
  }

  const int dictionarySize = _theDictionary->size();
  if (dictionarySize <= 0) {
    ar_log_error() << "arDataServer failed to pack dictionary.\n";
    _discard(s);
    return false;
  }
  std::vector<char> packed(static_cast<size_t>(dictionarySize));
  _theDictionary->pack(packed.data());
  // A passive connection is published before its dictionary goes out. The peer knows its ID
  // from the handshake and, once it has the dictionary, may name that ID to another server
  // (a barrier client asking to be activated together with this connection), which then looks
  // it up here: it must be found by then. Nothing is sent on a passive connection until it is
  // activated, which its peer asks for only after reading the dictionary. An active connection
  // gets every broadcast, so it is published only after the dictionary.
  if (!addToActive) {
    arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
    if (!_publish(s, id, remote, false)) {
      return false;
    }
  }
  // Bounded like the handshake: a peer that stops reading here must not hold its set-up
  // forever.
  if (!s->ar_safeWrite(packed.data(), dictionarySize, _handshakeTimeout)) {
    if (_logSetUpFailed.allow()) ar_log_error() << "arDataServer failed to send dictionary.\n";
    if (addToActive) {
      _discard(s);
    } else {
      arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
      (void)_removeConnection(s);
    }
    return false;
  }
  if (addToActive) {
    arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
    if (!_publish(s, id, remote, true)) {
      return false;
    }
  }
  return true;
}

void arDataServer::stopListening() {
  {
    std::lock_guard<std::mutex> l(_setUpLock);
    _stopping = true;
  }
  _acceptPauseSignal.notify_all();
  if (_listeningSocket) _listeningSocket->ar_shutdown();
}

int arDataServer::dialUpFallThrough(const std::string& IPaddress, int port) {
  const std::string where = IPaddress + ":" + std::to_string(port);
  arSocket* s = new arSocket(AR_STANDARD_SOCKET);
  if (s->ar_create() < 0) {
    ar_log_error() << "arDataServer: dialUp(" << where << ") failed to create socket.\n";
    delete s;
    return -1;
  }
  if (!setReceiveBufferSize(s)) {
    s->ar_close();
    delete s;
    return -1;
  }
  if (!s->smallPacketOptimize(_smallPacketOptimize)) {
    ar_log_error() << "arDataServer: dialUp(" << where << ") failed to smallPacketOptimize.\n";
    s->ar_close();
    delete s;
    return -1;
  }
  if (s->ar_connect(IPaddress.c_str(), port) < 0) {
    ar_log_error() << "arDataServer failed to dialUp.\n";
    s->ar_close();
    delete s;
    return -1;
  }
  arStreamConfig local = ar_getLocalStreamConfig();
  local.ID = 0;
  const arStreamConfig remote = handshakeReceiveConnection(s, local);
  if (!remote.valid) {
    if (remote.refused) {
      ar_log_remark() << "arDataServer disconnected (host not on kvhserver's whitelist?).\n";
    } else {
      ar_log_error() << "arDataServer got wrong Ambrel protocol version " << remote.version
                     << ".\n";
    }
    s->ar_close();
    delete s;
    return -1;
  }
  // The peer's dictionary is read to keep the stream in step, then dropped:
  // this server goes on using its own.
  char* buf = nullptr;
  int bufSize = 0;
  int size = 0;
  const int status = _readDictionaryRecord(s, remote, buf, bufSize, size);
  delete[] buf;
  if (status != 0) {
    if (status == 1) {
      ar_log_error() << "arDataServer: dialUp got no dictionary size.\n";
    } else if (status == 2) {
      ar_log_error() << "arDataServer: dialUp failed to translate dictionary.\n";
    } else {
      ar_log_error() << "arDataServer: dialUp got no dictionary.\n";
    }
    s->ar_close();
    delete s;
    return -1;
  }

  arGuard guard(_lockTransfer, "arDataServer::dialUpFallThrough");
  const int id = _nextID++;
  s->setID(id);
  return _publish(s, id, remote, true) ? id : -1;
}

bool arDataServer::_publish(arSocket* s, int id, const arStreamConfig& config, bool active) {
  _connectionIDs[id] = s;
  _setLabelNoLock(id, "NULL");
  if (_connectionConfigs.count(id)) {
    ar_log_error() << "arDataServer erasing duplicate socket ID.\n";
  }
  _connectionConfigs[id] = config;
  (active ? _connectionSockets : _passiveSockets).push_back(s);
  std::shared_ptr<Holding> holding;
  if (_memoryBudget > 0) {
    holding = std::make_shared<Holding>();
    holding->id = id;
    holding->peer = s->getPeerName();
    std::lock_guard<std::mutex> l(_budgetLock);
    _holdings[id] = holding;
  }
  if (_outputQueueLimit > 0) {
    auto box = std::make_shared<Outbox>();
    box->socket = s;
    box->id = id;
    box->holding = holding;
    std::unique_lock<std::shared_mutex> l(_outboxLock);
    _outboxes[id] = box;
  }
  ++_numberConnected;
  if (active) {
    ++_numberConnectedActive;
  }
  if (_consumerFunction && !_startReader(s, config, holding)) {
    ar_log_error() << "arDataServer failed to start read thread.\n";
    _removeConnection(s);
    return false;
  }
  return true;
}

void arDataServer::_discard(arSocket* s) {
  arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
  s->ar_close();
  _retiredSockets.push_back(s);
  if (_disconnectFunction && !_destroying) {
    _disconnectFunction(_disconnectObject, s);
  }
}

// [SECTION] tables

void arDataServer::_setLabelNoLock(int id, const std::string& label) {
  auto old = _connectionLabels.find(id);
  if (old != _connectionLabels.end()) {
    ar_log_debug() << "Deleted socket label " << id << ", " << old->second << ".\n";
    _connectionLabels.erase(old);
  }
  _connectionLabels[id] = label;
  ar_log_debug() << "Added socket label " << id << ", " << label << ".\n";
}

bool arDataServer::_removeConnection(arSocket* s, bool drainFirst) {
  const int id = s->getID();
  auto entry = _connectionIDs.find(id);
  if (entry == _connectionIDs.end() || entry->second != s) {
    return false;
  }
  _connectionIDs.erase(entry);
  auto label = _connectionLabels.find(id);
  if (label == _connectionLabels.end()) {
    ar_log_error() << "arDataServer: inconsistent internal socket databases.\n";
  } else {
    ar_log_debug() << "Deleted socket label " << id << ", " << label->second << ".\n";
    _connectionLabels.erase(label);
  }
  _connectionConfigs.erase(id);
  for (const auto& r : _readers) {
    if (r->socket == s) r->removed = true;
  }

  bool wasActive = false;
  for (auto i = _connectionSockets.begin(); i != _connectionSockets.end(); ++i) {
    if (*i == s) {
      _connectionSockets.erase(i);
      wasActive = true;
      break;
    }
  }
  if (!wasActive) {
    _passiveSockets.remove(s);
  }
  --_numberConnected;
  if (wasActive) {
    --_numberConnectedActive;
  }
  bool closeNow = true;
  auto box = _outboxes.find(id);
  if (box != _outboxes.end()) {
    bool handOver = false;
    {
      Outbox& b = *box->second;
      std::lock_guard<std::mutex> l(b.lock);
      // Only an owned queue holds anything; an unowned one is empty and closes now, unless what
      // was written last is not yet all in the peer's end.
      if (drainFirst && !b.failed && (b.owned || b.socket->ar_unacknowledged() > 0)) {
        if (!b.owned) {
          b.owned = true;
          handOver = true;
        }
        b.closing = true;
        const double timeout = _sendTimeout;
        if (timeout > 0) {
          b.closeBy = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double, std::micro>(timeout));
        }
        closeNow = false;
      } else {
        b.failed = true;
        std::string().swap(b.pending);
        // An owner writing from the spare buffer gives it back when it sees the failure.
        if (!b.owned) std::string().swap(b.spare);
        _settle(b);
      }
    }
    if (handOver) _handOver(box->second);
    _retiredBoxes[s] = box->second;
    std::unique_lock<std::shared_mutex> l(_outboxLock);
    _outboxes.erase(box);
  }
  if (closeNow) {
    _forgetHolding(id);
  } else {
    // Until its socket closes it holds a descriptor and its queue: it counts against the bound
    // and competes for the budget like any other.
    ++_numberDraining;
  }
  // Wakes this connection's reader; the descriptor is released once the
  // reader has let go of it.
  if (closeNow) s->ar_close();
  _retiredSockets.push_back(s);
  if (_disconnectFunction && !_destroying) {
    _disconnectFunction(_disconnectObject, s);
  }
  return true;
}

std::list<arSocket*>* arDataServer::getActiveSockets() {
  arGuard guard(_lockTransfer, "arDataServer::getActiveSockets");
  return new std::list<arSocket*>(_connectionSockets);
}

arSocket* arDataServer::getConnectedSocket(int id) {
  arGuard guard(_lockTransfer, "arDataServer::getConnectedSocket");
  return getConnectedSocketNoLock(id);
}

arSocket* arDataServer::getConnectedSocketNoLock(int id) {
  auto i = _connectionIDs.find(id);
  return i == _connectionIDs.end() ? nullptr : i->second;
}

bool arDataServer::checkPassiveSockets() {
  arGuard guard(_lockTransfer, "arDataServer::checkPassiveSockets");
  return !_passiveSockets.empty();
}

void arDataServer::activatePassiveSocket(int socketID) {
  arGuard guard(_lockTransfer, "arDataServer::activatePassiveSocket socketID");
  for (auto i = _passiveSockets.begin(); i != _passiveSockets.end(); ++i) {
    if ((*i)->getID() == socketID) {
      _connectionSockets.push_back(*i);
      _passiveSockets.erase(i);
      ++_numberConnectedActive;
      return;
    }
  }
}

void arDataServer::activatePassiveSockets() {
  arGuard guard(_lockTransfer, "arDataServer::activatePassiveSockets");
  for (arSocket* s : _passiveSockets) {
    _connectionSockets.push_back(s);
    ++_numberConnectedActive;
  }
  _passiveSockets.clear();
}

bool arDataServer::removeConnection(int id) {
  arGuard guard(_lockTransfer, "arDataServer::removeConnection");
  arSocket* s = getConnectedSocketNoLock(id);
  return s && _removeConnection(s, true);
}

bool arDataServer::setSocketLabel(arSocket* theSocket, const std::string& theLabel) {
  if (!theSocket) {
    return false;
  }
  arGuard guard(_lockTransfer, "arDataServer::setSocketLabel");
  if (getConnectedSocketNoLock(theSocket->getID()) != theSocket) {
    return false;
  }
  _setLabelNoLock(theSocket->getID(), theLabel);
  return true;
}

std::string arDataServer::getSocketLabel(int theSocketID) {
  arGuard guard(_lockTransfer, "arDataServer::getSocketLabel");
  auto i = _connectionLabels.find(theSocketID);
  return i == _connectionLabels.end() ? "NULL" : i->second;
}

int arDataServer::getFirstIDWithLabel(const std::string& theSocketLabel) {
  arGuard guard(_lockTransfer, "arDataServer::getFirstIDWithLabel");
  for (const auto& entry : _connectionLabels) {
    if (entry.second == theSocketLabel) {
      return entry.first;
    }
  }
  return -1;
}

std::string arDataServer::dumpConnectionLabels() {
  arGuard guard(_lockTransfer, "arDataServer::dumpConnectionLabels");
  std::string result;
  for (const auto& entry : _connectionLabels) {
    result += entry.second + "/" + std::to_string(entry.first) + ":";
  }
  return result;
}

// [SECTION] sending

bool arDataServer::_writeToAll(const char* data, int size) {
  bool any = false;
  std::vector<arSocket*> failed;
  if (_outputQueueLimit > 0) {
    const std::vector<arSocket*> all(_connectionSockets.begin(), _connectionSockets.end());
    for (arSocket* s : all) {
      if (_queue(s, data, size, nullptr, true)) any = true;
    }
    return any;
  }
  for (arSocket* s : _connectionSockets) {
    if (s->ar_safeWrite(data, size, _sendTimeout)) {
      any = true;
    } else {
      failed.push_back(s);
    }
  }
  for (arSocket* s : failed) {
    _removeConnection(s);
  }
  return any;
}

bool arDataServer::sendData(arStructuredData* data) {
  if (!data) {
    return false;
  }
  arGuard guard(_lockTransfer, "arDataServer::sendData");
  const int size = data->size();
  if (size <= 0 || !_growBuffer(_dataBuffer, _dataBufferSize, size) || !data->pack(_dataBuffer)) {
    return false;
  }
  return _writeToAll(_dataBuffer, size);
}

bool arDataServer::sendData(arStructuredData* data, arSocket* fd) {
  if (_outputQueueLimit > 0 && fd && data) {
    return _queue(fd, nullptr, 0, data, false);
  }
  arGuard guard(_lockTransfer, "arDataServer::sendData fd");
  return sendDataNoLock(data, fd);
}

bool arDataServer::sendDataToID(arStructuredData* data, int id) {
  if (!data) {
    return false;
  }
  if (_outputQueueLimit > 0) {
    std::shared_ptr<Outbox> box;
    {
      std::shared_lock<std::shared_mutex> l(_outboxLock);
      auto i = _outboxes.find(id);
      if (i == _outboxes.end()) {
        return false;
      }
      box = i->second;
      ++box->users;
    }
    const bool ok = _queueTo(box, nullptr, 0, data, false);
    --box->users;
    return ok;
  }
  arGuard guard(_lockTransfer, "arDataServer::sendDataToID");
  arSocket* s = getConnectedSocketNoLock(id);
  return s && sendDataNoLock(data, s);
}

bool arDataServer::sendDataNoLock(arStructuredData* data, arSocket* fd) {
  if (!fd) {
    ar_log_error() << "arDataServer ignoring send to NULL socket.\n";
    return false;
  }
  if (!data) {
    return false;
  }
  const int size = data->size();
  if (size <= 0) {
    return false;
  }
  if (!_growBuffer(_dataBuffer, _dataBufferSize, size)) {
    ar_log_error() << "arDataServer failed to grow buffer.\n";
    return false;
  }
  if (!data->pack(_dataBuffer)) {
    return false;
  }
  if (_outputQueueLimit > 0) {
    return _queue(fd, _dataBuffer, size, nullptr, true);
  }
  if (!fd->ar_safeWrite(_dataBuffer, size, _sendTimeout)) {
    if (_logDropped.allow()) {
      ar_log_error() << "arDataServer failed to send data to specific socket.\n";
    }
    _removeConnection(fd);
    return false;
  }
  return true;
}

bool arDataServer::sendDataQueue(arQueuedData* data) {
  if (!data) {
    return false;
  }
  arGuard guard(_lockTransfer, "arDataServer::sendDataQueue");
  return _writeToAll(data->getFrontBufferRaw(), data->getFrontBufferSize());
}

bool arDataServer::sendDataQueue(arQueuedData* data, arSocket* fd) {
  if (!fd) {
    ar_log_error() << "arDataServer ignoring queue-send to NULL socket.\n";
    return false;
  }
  if (!data) {
    return false;
  }
  arGuard guard(_lockTransfer, "arDataServer::sendDataQueue fd");
  if (_outputQueueLimit > 0) {
    return _queue(fd, data->getFrontBufferRaw(), data->getFrontBufferSize(), nullptr, true);
  }
  if (!fd->ar_safeWrite(data->getFrontBufferRaw(), data->getFrontBufferSize(), _sendTimeout)) {
    if (_logDropped.allow()) {
      ar_log_error() << "arDataServer failed to send data to specific socket.\n";
    }
    _removeConnection(fd);
    return false;
  }
  return true;
}

bool arDataServer::sendDataQueue(arQueuedData* data, std::list<arSocket*>* socketList) {
  if (!data || !socketList) {
    return false;
  }
  arGuard guard(_lockTransfer, "arDataServer::sendDataQueue socketList");
  bool any = false;
  std::vector<arSocket*> failed;
  for (arSocket* s : *socketList) {
    if (s && _outputQueueLimit > 0) {
      if (_queue(s, data->getFrontBufferRaw(), data->getFrontBufferSize(), nullptr, true)) {
        any = true;
      }
      continue;
    }
    if (s && s->ar_safeWrite(data->getFrontBufferRaw(), data->getFrontBufferSize(), _sendTimeout)) {
      any = true;
    } else {
      if (_logDropped.allow()) ar_log_error() << "arDataServer failed to send data.\n";
      if (s) failed.push_back(s);
    }
  }
  for (arSocket* s : failed) {
    _removeConnection(s);
  }
  return any;
}

// [SECTION] output queues

// The queues a thread holds back, with their servers. Plain values, so that a thread's list
// needs nothing set up or torn down with the thread; a user count keeps each queue alive.
struct arDataServer::Held {
  arDataServer* server;
  Outbox* box;
};

namespace {

const int kMaxHeld = 64;

}  // namespace

arDataServer::Held* arDataServer::_heldList(int*& count) {
  thread_local Held held[kMaxHeld];
  thread_local int n = 0;
  count = &n;
  return held;
}

void arDataServer::beginHeldSends() {
  ++tl_holdDepth;
}

void arDataServer::endHeldSends() {
  if (tl_holdDepth > 0 && --tl_holdDepth > 0) {
    return;
  }
  int* count = nullptr;
  Held* held = _heldList(count);
  // A drain may end in a disconnect callback that sends again, which then writes at once.
  for (int i = 0; i < *count; ++i) {
    Held h = held[i];
    h.server->_drainHeld(h.box);
  }
  *count = 0;
}

void arDataServer::_drainHeld(Outbox* box) {
  // Alive: its user count keeps it among the server's queues.
  _drain(box->shared_from_this(), false);
  --box->users;
}

bool arDataServer::_queue(arSocket* s, const char* data, int size, arStructuredData* record,
                          bool transferLocked) {
  std::shared_ptr<Outbox> box;
  {
    // Holding the transfer lock is enough to read the table; otherwise its own lock, shared.
    std::shared_lock<std::shared_mutex> l(_outboxLock, std::defer_lock);
    if (!transferLocked) l.lock();
    auto i = _outboxes.find(s->getID());
    if (i == _outboxes.end() || i->second->socket != s) {
      return false;
    }
    box = i->second;
    ++box->users;
  }
  const bool ok = _queueTo(box, data, size, record, transferLocked);
  --box->users;
  return ok;
}

bool arDataServer::_queueTo(const std::shared_ptr<Outbox>& box, const char* data, int size,
                            arStructuredData* record, bool transferLocked) {
  bool overflow = false;
  bool mine = false;
  bool packed = true;
  std::vector<OverBudget> victims;
  bool overBudget = false;
  if (record) {
    size = record->size();
    if (size <= 0 || size > _maxRecordSize) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> l(box->lock);
    if (box->failed || box->closing) {
      return false;
    }
    const size_t limit = size_t(_outputQueueLimit);
    const size_t needed = box->pending.size() + size_t(size);
    if (box->queued + size_t(size) > limit) {
      overflow = true;
    } else if (needed > box->pending.capacity()) {
      // Counted before it is taken, so that the budget is kept rather than restored.
      const size_t grown = std::max(needed, std::min(2 * box->pending.capacity(), limit));
      if (box->holding) {
        overBudget = !_charge(box->holding, (long long)grown, &victims);
        box->charged += (long long)grown;
      }
      if (!overBudget) reserveExactly(box->pending, grown);
    }
    if (!overflow && !overBudget) {
      // A record is packed straight into the queue.
      const size_t at = box->pending.size();
      if (record) {
        box->pending.resize(at + size_t(size));
        if (!record->pack(&box->pending[at])) {
          box->pending.resize(at);
          packed = false;
        }
      } else {
        box->pending.append(data, size_t(size));
      }
      if (packed) {
        box->queued += size_t(size);
        if (!box->owned) {
          box->owned = true;
          mine = true;
        }
      }
    }
    if (box->holding) _settle(*box);
  }
  if (!victims.empty()) {
    _dropOverBudget(victims, transferLocked);
  }
  if (overflow) {
    _dropFailed(box, transferLocked, "its output queue is full");
    return false;
  }
  if (overBudget || !packed) {
    return false;
  }
  if (mine) {
    int* count = nullptr;
    Held* held = _heldList(count);
    if (tl_holdDepth > 0 && *count < kMaxHeld) {
      ++box->users;
      held[(*count)++] = Held{this, box.get()};
    } else {
      _drain(box, transferLocked);
    }
  }
  return true;
}

void arDataServer::_drain(const std::shared_ptr<Outbox>& box, bool transferLocked) {
  for (;;) {
    bool drained = false;
    {
      std::lock_guard<std::mutex> l(box->lock);
      if (box->failed || box->pending.empty()) {
        if (box->failed) {
          std::string().swap(box->spare);
          _settle(*box);
        }
        // Removed, with everything queued before written: it stays this thread's until it closes.
        drained = box->closing && !box->failed;
        if (!drained) {
          box->owned = false;
          return;
        }
      } else {
        box->spare.swap(box->pending);
      }
    }
    if (drained) {
      if (_peerHasAll(*box)) {
        _closeDrained(box, true);
      } else {
        // The flusher closes it once the peer's end holds it all.
        _handOver(box);
      }
      return;
    }
    std::string& out = box->spare;
    size_t at = 0;
    bool broken = false;
    while (at < out.size()) {
      const size_t chunk = std::min<size_t>(out.size() - at, size_t(INT_MAX));
      const int n = box->socket->ar_writeSome(out.data() + at, int(chunk));
      if (n < 0) {
        broken = true;
        break;
      }
      if (n == 0) {
        break;
      }
      at += size_t(n);
    }
    bool handOver = false;
    {
      std::lock_guard<std::mutex> l(box->lock);
      box->queued -= std::min(box->queued, at);
      if (broken || box->failed) {
        std::string().swap(out);
        box->owned = false;
      } else if (at < out.size()) {
        // What the socket did not take goes before what was appended meanwhile.
        out.erase(0, at);
        appendBounded(out, box->pending.data(), box->pending.size(), size_t(_outputQueueLimit));
        box->pending.swap(out);
        out.clear();
        handOver = true;
      } else {
        out.clear();
      }
      releaseIfLarge(out);
      _settle(*box);
    }
    if (broken) {
      _dropFailed(box, transferLocked, "a write failed");
      return;
    }
    if (handOver) {
      _handOver(box);
      return;
    }
  }
}

void arDataServer::_handOver(const std::shared_ptr<Outbox>& box) {
  {
    std::lock_guard<std::mutex> l(_flushLock);
    ++box->users;
    _handedOver.push_back(box);
    if (!_flushThread.joinable() && !_flushStop) {
      _flushThread = std::thread([this] { _flushLoop(); });
    }
  }
  _flushSignal.notify_one();
}

bool arDataServer::_peerHasAll(Outbox& box) {
  // Closed before then, with the peer still sending, the connection is reset, and the reset
  // throws away what the peer's end has not yet taken in.
  if (box.socket->ar_unacknowledged() <= 0) return true;
  std::lock_guard<std::mutex> l(box.lock);
  return std::chrono::steady_clock::now() > box.closeBy;
}

void arDataServer::_closeDrained(const std::shared_ptr<Outbox>& box, bool owner) {
  {
    std::lock_guard<std::mutex> l(box->lock);
    if (box->failed) {
      return;
    }
    box->failed = true;
    if (owner) box->owned = false;
    std::string().swap(box->pending);
    // An owner still writing from the spare buffer gives it back when it sees the failure.
    if (!box->owned) std::string().swap(box->spare);
    _settle(*box);
  }
  _forgetHolding(box->id);
  // Before the close, so that a peer that sees its connection end finds the place free.
  --_numberDraining;
  // Removed from the tables already; this wakes its reader, which then ends.
  box->socket->ar_close();
}

void arDataServer::_dropFailed(const std::shared_ptr<Outbox>& box, bool transferLocked,
                               const char* why) {
  bool closing = false;
  {
    std::lock_guard<std::mutex> l(box->lock);
    closing = box->closing;
  }
  if (closing) {
    // Removed already, with records still to go that it will not take now.
    _closeDrained(box, false);
    return;
  }
  std::unique_lock<arLock> l(_lockTransfer, std::defer_lock);
  if (!transferLocked) l.lock();
  auto i = _outboxes.find(box->id);
  if (i == _outboxes.end() || i->second != box) {
    return;
  }
  if (_logDropped.allow()) {
    ar_log_error() << "arDataServer dropping connection " << box->id << ": " << why << ".\n";
  }
  _removeConnection(box->socket);
}

void arDataServer::_flushLoop() {
  // The queues this thread owns, each with the time its socket last took something.
  std::vector<std::shared_ptr<Outbox>> owned;
  std::vector<std::chrono::steady_clock::time_point> since;
  std::vector<arSocket*> sockets;
  std::vector<char> ready, polledReady, lingering;
  std::vector<size_t> polled;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(_flushLock);
      if (owned.empty()) {
        _flushSignal.wait(l, [this] { return _flushStop || !_handedOver.empty(); });
      }
      if (_flushStop) {
        break;
      }
      for (auto& b : _handedOver) {
        owned.push_back(b);
        since.push_back(std::chrono::steady_clock::now());
      }
      _handedOver.clear();
    }
    sockets.clear();
    polled.clear();
    lingering.assign(owned.size(), 0);
    for (size_t i = 0; i < owned.size(); ++i) {
      Outbox& b = *owned[i];
      {
        // Removed, everything written, the peer's end not yet holding it all: it is looked at
        // each time round, not waited on (its socket can take more).
        std::lock_guard<std::mutex> l(b.lock);
        lingering[i] = b.closing && !b.failed && b.pending.empty();
      }
      if (!lingering[i]) {
        sockets.push_back(b.socket);
        polled.push_back(i);
      }
    }
    // A short wait, so that queues handed over meanwhile are taken up soon.
    (void)arSocket::ar_waitWritable(sockets, polledReady, 5);
    ready.assign(owned.size(), 0);
    for (size_t k = 0; k < polled.size(); ++k) ready[polled[k]] = polledReady[k];
    const auto now = std::chrono::steady_clock::now();
    const double timeout = _sendTimeout;
    for (size_t i = 0; i < owned.size();) {
      const std::shared_ptr<Outbox> box = owned[i];
      bool release = false;
      bool drop = false;
      bool drained = false;  // removed with records to go, and these are out now
      const char* why = "";
      if (lingering[i]) {
        if (_peerHasAll(*box)) {
          drained = true;
          release = true;
        }
      } else if (ready[i]) {
        // The spare buffer is the owner's: written from here, it stays counted against the
        // budget.
        std::string& chunk = box->spare;
        {
          std::lock_guard<std::mutex> l(box->lock);
          if (box->failed) {
            std::string().swap(chunk);
            _settle(*box);
            release = true;
          } else {
            chunk.swap(box->pending);
          }
        }
        if (!release) {
          const int n = chunk.empty()
                            ? 0
                            : box->socket->ar_writeSome(
                                  chunk.data(), int(std::min<size_t>(chunk.size(), INT_MAX)));
          std::lock_guard<std::mutex> l(box->lock);
          if (n < 0 || box->failed) {
            std::string().swap(chunk);
            if (n < 0) {
              drop = true;
              why = "a write failed";
            } else {
              release = true;
              box->owned = false;
            }
          } else {
            box->queued -= std::min(box->queued, size_t(n));
            chunk.erase(0, size_t(n));
            appendBounded(chunk, box->pending.data(), box->pending.size(),
                          size_t(_outputQueueLimit));
            box->pending.swap(chunk);
            chunk.clear();
            releaseIfLarge(chunk);
            if (n > 0) since[i] = now;
            if (box->pending.empty()) {
              releaseIfLarge(box->pending);
              // Drained: the next sender writes directly again. A removed one stays this
              // thread's until it closes.
              if (!box->closing) {
                box->owned = false;
                release = true;
              }
            }
          }
          _settle(*box);
        }
      }
      if (!release && !drop && !lingering[i] && timeout > 0 &&
          std::chrono::duration<double, std::micro>(now - since[i]).count() > timeout) {
        drop = true;
        why = "it took nothing within the send time-out";
      }
      if (!release && !drop) {
        std::lock_guard<std::mutex> l(box->lock);
        if (box->closing && now > box->closeBy) {
          drop = true;
          why = "it did not take its last records within the send time-out";
        }
      }
      if (drained) {
        _closeDrained(box, true);
      }
      if (drop) {
        {
          std::lock_guard<std::mutex> l(box->lock);
          box->owned = false;
        }
        _dropFailed(box, false, why);
        release = true;
      }
      if (release) {
        --box->users;
        owned.erase(owned.begin() + long(i));
        since.erase(since.begin() + long(i));
      } else {
        ++i;
      }
    }
  }
  for (auto& b : owned) {
    std::lock_guard<std::mutex> l(b->lock);
    b->owned = false;
    --b->users;
  }
}

void arDataServer::_freeRetired() {
  if (!_releaseClosed) {
    return;
  }
  arGuard guard(_lockTransfer, "arDataServer::_freeRetired");
  std::lock_guard<std::mutex> l(_setUpLock);
  for (auto i = _retiredSockets.begin(); i != _retiredSockets.end();) {
    arSocket* s = *i;
    bool inUse = std::find(_accepted.begin(), _accepted.end(), s) != _accepted.end();
    for (const auto& r : _readers) {
      if (r->socket == s) inUse = true;
    }
    for (const auto& t : _setUps) {
      if (t->socket == s && !t->done) inUse = true;
    }
    auto box = _retiredBoxes.find(s);
    if (box != _retiredBoxes.end() && box->second->users > 0) inUse = true;
    if (inUse) {
      ++i;
      continue;
    }
    if (box != _retiredBoxes.end()) _retiredBoxes.erase(box);
    delete s;
    i = _retiredSockets.erase(i);
  }
}

// [SECTION] destruction

arDataServer::~arDataServer() {
  {
    std::lock_guard<std::mutex> l(_setUpLock);
    _destroying = true;
  }
  _acceptPauseSignal.notify_all();
  if (_listeningSocket) {
    _listeningSocket->ar_shutdown();
  }
  if (_acceptThread.joinable()) {
    _acceptThread.join();
  }
  {
    std::lock_guard<std::mutex> l(_setUpLock);
    for (auto& t : _setUps) {
      if (!t->done) t->socket->ar_shutdown();
    }
  }
  _reapSetUps(true);
  {
    std::lock_guard<std::mutex> l(_flushLock);
    _flushStop = true;
    for (auto& b : _handedOver) --b->users;
    _handedOver.clear();
  }
  _flushSignal.notify_all();
  if (_flushThread.joinable()) {
    _flushThread.join();
  }
  std::list<std::unique_ptr<ReadTask>> readers;
  {
    arGuard guard(_lockTransfer, "arDataServer::~arDataServer");
    if (_numberConnected > 0) {
      ar_log_remark() << "arDataServer destructor closing sockets.\n";
    }
    for (arSocket* s : _connectionSockets) s->ar_shutdown();
    for (arSocket* s : _passiveSockets) s->ar_shutdown();
    // Removed ones whose last records were still going out: their readers wait on them too.
    for (arSocket* s : _retiredSockets) s->ar_shutdown();
    readers.swap(_readers);
  }
  // Readers take both locks on their way out, so they are joined unlocked.
  for (auto& t : readers) {
    t->thread.join();
  }
  {
    arGuard guard(_lockTransfer, "arDataServer::~arDataServer");
    for (arSocket* s : _connectionSockets) {
      s->ar_close();
      delete s;
      --_numberConnected;
    }
    _connectionSockets.clear();
    for (arSocket* s : _passiveSockets) {
      s->ar_close();
      delete s;
      --_numberConnected;
    }
    _passiveSockets.clear();
    if (_numberConnected > 0) {
      ar_log_error() << "arDataServer destructor confused.\n";
    }
    for (arSocket* s : _retiredSockets) delete s;
    _retiredSockets.clear();
    _retiredBoxes.clear();
    std::unique_lock<std::shared_mutex> l(_outboxLock);
    _outboxes.clear();
  }
  if (_listeningSocket) {
    _listeningSocket->ar_close();
    delete _listeningSocket;
  }
  delete _dataParser;
  for (arLogLimiter* l :
       {&_logAccepted, &_logRefused, &_logRejected, &_logSetUpFailed, &_logDropped, &_logOverBudget,
        &_logNotAdmitted, &_logAtMostConnections}) {
    l->flush();
  }
}
