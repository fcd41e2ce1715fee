// The central server's core: components, the tag rule, naming, process look-ups, kill_ID and the
// once-per-component clean-up. Requests are dispatched through a table by template ID, but for
// parameter requests and kill_ID, which _consume runs before it takes the server lock.
#include "arKVHServer.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <shared_mutex>

#include "arLogStream.h"
#include "arProcessResources.h"
#include "arSocket.h"
#include "arStringUtilities.h"
#include "arTime.h"

namespace {

// The first int of a component's field, or `fallback` when the field holds none. A component may
// leave any field empty; reading it anyway would make the record codec log a line each time.
int intOf(arStructuredData* r, int field, int fallback) {
  int v = fallback;
  if (r->getDataDimension(field) < 1 || !r->dataOut(field, &v, AR_INT, 1)) return fallback;
  return v;
}

std::vector<int> intsOf(arStructuredData* r, int field) {
  const int n = r->getDataDimension(field);
  std::vector<int> v(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) r->dataOut(field, v.data(), AR_INT, n);
  return v;
}

}  // namespace

arKVHServer::arKVHServer(const std::string& name)
    : _name(name), _storage(new arStructuredDataParser(_l.getDictionary())) {
  _handlers[_l.AR_CONNECTION_ACK] = &arKVHServer::_handleConnectionAck;
  _handlers[_l.AR_PROCESS_INFO] = &arKVHServer::_handleProcessInfo;
  _handlers[_l.AR_KILL_ID] = &arKVHServer::_handleKillID;
  _handlers[_l.AR_MESSAGE] = &arKVHServer::_handleMessage;
  _handlers[_l.AR_MESSAGE_ADMIN] = &arKVHServer::_handleMessageAdmin;
  _handlers[_l.AR_KILL_NOTIFICATION] = &arKVHServer::_handleKillNotification;
  _handlers[_l.AR_LOCK_REQUEST] = &arKVHServer::_handleLockRequest;
  _handlers[_l.AR_REGISTER_SERVICE] = &arKVHServer::_handleRegisterService;
  _handlers[_l.AR_REQUEST_SERVICE] = &arKVHServer::_handleRequestService;
  _handlers[_l.AR_GET_SERVICES] = &arKVHServer::_handleGetServices;
  _handlers[_l.AR_SERVICE_INFO] = &arKVHServer::_handleServiceInfo;
  _handlers[_l.AR_SERVICE_RELEASE] = &arKVHServer::_handleServiceRelease;
  _handlers[_l.AR_LOCK_RELEASE] = &arKVHServer::_handleLockRelease;
  _handlers[_l.AR_LOCK_LISTING] = &arKVHServer::_handleLockListing;
  _handlers[_l.AR_LOCK_NOTIFICATION] = &arKVHServer::_handleLockNotification;
}

arKVHServer::~arKVHServer() {
  stop();
  delete _storage;
}

bool arKVHServer::start(const std::string& address, int port) {
  if (_server) {
    ar_log_error() << "kvhserver already started.\n";
    return false;
  }
  _server = new arDataServer(64000);
  _server->smallPacketOptimize(true);
  _server->setKeepAlive(true);
  _server->setSendTimeout(_sendTimeoutSeconds * 1e6);
  // A component that stops reading costs only its own queue, never another's reply.
  _server->setOutputQueueLimit(kOutputQueueBytes);
  _server->setMaxRecordSize(_maxRecordBytes);
  _server->setRecordTimeout(_recordTimeoutSeconds * 1e6);
  _server->setMemoryBudget(_memoryBudget);
  _server->setMaxConnections(_maxConnections);
  // Components are named by ID everywhere here, so closed connections cost nothing lasting.
  _server->releaseClosedSockets(true);
  _server->setAcceptMask(_acceptMask, "--accept");
  _server->setConsumerFunction(_consumeCallback);
  _server->setConsumerObject(this);
  _server->setDisconnectFunction(_disconnectCallback);
  _server->setDisconnectObject(this);
  // Components' requests run at once, each under the lock of what it touches (_consume).
  _server->atomicReceive(false);
  // Component IDs are positive: -1 and 0 mean none to the clients.
  _server->setFirstID(1);
  if (!_server->setPort(port) || !_server->setInterface(address) ||
      !_server->beginListening(_l.getDictionary())) {
    ar_log_error() << "kvhserver failed to listen on " << address << ":" << port << ".\n";
    delete _server;
    _server = nullptr;
    return false;
  }
  _port = port;
  _listenAddress = address;
  _running = true;
  _stopCleanup = false;
  _cleanupThread = std::thread([this] { _cleanupLoop(); });
  _acceptThread = std::thread([this] { _acceptLoop(); });
  return true;
}

void arKVHServer::stop() {
  if (!_server) return;
  _running = false;
  if (_discovery) {
    _discovery->ar_shutdown();
    if (_discoveryThread.joinable()) _discoveryThread.join();
    _discovery->ar_close();
    delete _discovery;
    _discovery = nullptr;
  }
  _server->stopListening();
  if (_acceptThread.joinable()) _acceptThread.join();
  {
    std::lock_guard<std::mutex> g(_queueLock);
    _stopCleanup = true;
  }
  _queueSignal.notify_all();
  if (_cleanupThread.joinable()) _cleanupThread.join();
  // Ends every connection and joins the read threads; no consumer runs after this.
  delete _server;
  _server = nullptr;
  std::unique_lock<arFairSharedMutex> g(_lock);
  _components.clear();
}

int arKVHServer::defaultMaxConnections() {
  const long limit = ar_openFileLimit(1024);
  return int(std::min<long>(std::max<long>(limit - kOwnFiles, 1), 1000000));
}

long long arKVHServer::memoryHeld() {
  return _server ? _server->getMemoryHeld() : 0;
}

long long arKVHServer::memoryGivenBack() {
  return _server ? _server->getMemoryGivenBack() : 0;
}

int arKVHServer::numberComponents() {
  std::unique_lock<arFairSharedMutex> g(_lock);
  return static_cast<int>(_components.size());
}

void arKVHServer::addCleanupHook(std::function<void(int)> hook) {
  std::unique_lock<arFairSharedMutex> g(_lock);
  _cleanupHooks.push_back(std::move(hook));
}

void arKVHServer::_acceptLoop() {
  // Failures (a refused peer, a failed handshake) are logged by the data server, which also
  // rides out a shortage of descriptors itself; a null accept on a listener that ended means
  // none will come again.
  while (_running) {
    if (!_server->acceptConnection() && _server->listenerFailed()) break;
  }
}

void arKVHServer::_consumeCallback(arStructuredData* record, void* server, arSocket* socket) {
  static_cast<arKVHServer*>(server)->_consume(record, socket);
}

void arKVHServer::_disconnectCallback(void* server, arSocket* socket) {
  if (socket) static_cast<arKVHServer*>(server)->_disconnected(socket->getID());
}

void arKVHServer::_disconnected(int componentID) {
  {
    std::lock_guard<std::mutex> g(_queueLock);
    _endedComponents.push_back(componentID);
  }
  _queueSignal.notify_one();
}

void arKVHServer::_cleanupLoop() {
  std::unique_lock<std::mutex> q(_queueLock);
  for (;;) {
    _queueSignal.wait_for(q, std::chrono::milliseconds(100),
                          [this] { return _stopCleanup || !_endedComponents.empty(); });
    if (_endedComponents.empty()) {
      if (_stopCleanup) return;
      q.unlock();
      arDataServer::beginHeldSends();
      {
        std::unique_lock<arFairSharedMutex> g(_lock);
        _expireClaims();
      }
      arDataServer::endHeldSends();
      q.lock();
      continue;
    }
    const int id = _endedComponents.front();
    _endedComponents.pop_front();
    q.unlock();
    // What the clean-up sends is written once the server lock is released.
    arDataServer::beginHeldSends();
    {
      std::unique_lock<arFairSharedMutex> g(_lock);
      auto it = _components.find(id);
      if (it != _components.end()) {
        ar_log_remark() << "kvhserver: component " << _describe(id) << " ended.\n";
        _messagesCleanup(id);
        _locksCleanup(id);
        _servicesCleanup(id);
        for (auto& hook : _cleanupHooks) hook(id);
        _components.erase(it);
      }
    }
    arDataServer::endHeldSends();
    q.lock();
  }
}

void arKVHServer::_consume(arStructuredData* record, arSocket* socket) {
  const int id = socket->getID();
  // Each connection's records come on a reader thread of its own, so the thread remembers the
  // component it registered, and its serving state, and later records skip the server lock for
  // it.
  struct Registered {
    const arKVHServer* server;
    int id;
    std::shared_ptr<Serving> serving;
  };
  thread_local Registered registered{nullptr, -1, nullptr};
  if (registered.server != this || registered.id != id) {
    std::unique_lock<arFairSharedMutex> g(_lock);
    auto it = _components.find(id);
    if (it == _components.end()) {
      // A connection already removed (its clean-up is queued or done) is not brought back.
      if (_server->getConnectedSocket(id) != socket) return;
      Component c;
      c.peer = socket->getPeerName();
      it = _components.emplace(id, std::move(c)).first;
    }
    registered = Registered{this, id, it->second.serving};
  }
  // Parameter requests touch only the parameters and take their own lock.
  const int type = record->getID();
  if (type == _l.AR_ATTRIBUTE_GET_REQUEST) {
    _handleAttributeGet(record, id, *registered.serving);
    return;
  }
  if (type == _l.AR_ATTRIBUTE_SET_REQUEST) {
    _handleAttributeSet(record, id, *registered.serving);
    return;
  }
  auto handler = _handlers.find(type);
  if (handler == _handlers.end()) {
    if (_logIgnored.allow()) {
      std::shared_lock<arFairSharedMutex> g(_lock);
      ar_log_warning() << "kvhserver ignoring record '" << record->getName() << "' from component "
                       << _describe(id) << ".\n";
    }
    return;
  }
  // A kill orders itself with its target's parameter requests before it takes the server lock.
  if (type == _l.AR_KILL_ID) {
    _handleKillID(record, id);
    return;
  }
  // A message only reads the components (and adds to the awaited messages under a lock of
  // their own), so messages of different components go on together; every other request runs
  // under the server lock.
  std::shared_lock<arFairSharedMutex> shared(_lock, std::defer_lock);
  std::unique_lock<arFairSharedMutex> exclusive(_lock, std::defer_lock);
  if (type == _l.AR_MESSAGE) {
    shared.lock();
  } else {
    exclusive.lock();
  }
  // Its clean-up may have run while its last records were still being read; a kill_ID may have
  // come while this record waited for the lock.
  auto component = _components.find(id);
  if (component == _components.end() || component->second.killed) return;
  (this->*(handler->second))(record, id);
}

arStructuredData* arKVHServer::_reply(int templateID, arStructuredData* request) {
  arStructuredData* reply = _storage->getStorage(templateID);
  for (int i = 0; i < reply->numberDataItems(); ++i) reply->setDataDimension(i, 0);
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  reply->dataIn(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  return reply;
}

bool arKVHServer::_sendReply(arStructuredData* record, int componentID) {
  return _server->sendDataToID(record, componentID);
}

bool arKVHServer::_send(arStructuredData* record, int componentID) {
  auto it = _components.find(componentID);
  if (it == _components.end()) return false;
  // A failed send or a full queue drops the connection; its clean-up follows on the clean-up
  // thread.
  return _server->sendDataToID(record, componentID);
}

void arKVHServer::_done(arStructuredData* record) {
  // Replies larger than this are not kept for reuse.
  const int kPooledReplyBytes = 64 * 1024;
  if (record->size() > kPooledReplyBytes) {
    delete record;
  } else {
    _storage->recycle(record);
  }
}

std::string arKVHServer::_describe(int componentID) {
  auto it = _components.find(componentID);
  if (it == _components.end()) return ar_intToString(componentID);
  // A component names itself as it likes, at any length.
  const size_t kShown = 120;
  return ar_intToString(componentID) + " (" + ar_excerptForLog(it->second.label, kShown) + " at " +
         it->second.peer + ")";
}

void arKVHServer::_handleConnectionAck(arStructuredData* request, int componentID) {
  _components[componentID].label = request->getDataString(_l.AR_CONNECTION_ACK_LABEL);
  // The data server names a registered component when it drops one over the memory budget.
  _server->setSocketLabel(_server->getConnectedSocket(componentID), _components[componentID].label);
  arStructuredData* reply = _reply(_l.AR_CONNECTION_ACK, request);
  reply->dataInString(_l.AR_CONNECTION_ACK_LABEL, _name);
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleProcessInfo(arStructuredData* request, int componentID) {
  const std::string type = request->getDataString(_l.AR_PROCESS_INFO_TYPE);
  arStructuredData* reply = _reply(_l.AR_PROCESS_INFO, request);
  reply->dataInString(_l.AR_PROCESS_INFO_TYPE, type);
  int id = -1;
  std::string label = "NULL";
  if (type == "self") {
    id = componentID;
    label = _components[componentID].label;
  } else if (type == "ID") {
    // IDs grow with every connection, so the map's first match is the lowest ID.
    const std::string wanted = request->getDataString(_l.AR_PROCESS_INFO_LABEL);
    for (const auto& c : _components) {
      if (c.second.label == wanted) {
        id = c.first;
        label = wanted;
        break;
      }
    }
  } else if (type == "label") {
    const int asked = intOf(request, _l.AR_PROCESS_INFO_ID, -1);
    auto it = _components.find(asked);
    if (it != _components.end()) {
      id = asked;
      label = it->second.label;
    }
  } else {
    if (_logIgnored.allow())
      ar_log_warning() << "kvhserver: unknown process_info type '" << ar_excerptForLog(type)
                       << "' from component " << _describe(componentID) << ".\n";
  }
  reply->dataIn(_l.AR_PROCESS_INFO_ID, &id, AR_INT, 1);
  reply->dataInString(_l.AR_PROCESS_INFO_LABEL, label);
  _send(reply, componentID);
  _done(reply);
}

// Runs without the server lock held: it first waits for the target's parameter request in
// hand, if any, and only then takes the server lock, so that the requests of other components go
// on meanwhile and no other request waits behind a kill for longer than the kill itself.
void arKVHServer::_handleKillID(arStructuredData* request, int componentID) {
  const int target = intOf(request, _l.AR_KILL_ID_KILLID, -1);
  std::shared_ptr<Serving> serving;
  {
    std::shared_lock<arFairSharedMutex> g(_lock);
    auto killer = _components.find(componentID);
    if (killer == _components.end() || killer->second.killed) return;
    auto it = _components.find(target);
    if (it != _components.end() && !it->second.killed) {
      serving = it->second.serving;
    } else if (_logIgnored.allow()) {
      if (request->getDataDimension(_l.AR_KILL_ID_KILLID) < 1)
        ar_log_warning() << "kvhserver ignoring kill_ID without a target from component "
                         << _describe(componentID) << ".\n";
      else
        ar_log_warning() << "kill_ID from component " << _describe(componentID)
                         << " names no component " << target << ".\n";
    }
  }
  if (!serving) return;
  ++serving->killsWanted;
  std::unique_lock<std::mutex> held(serving->lock);
  {
    std::unique_lock<arFairSharedMutex> g(_lock);
    auto killer = _components.find(componentID);
    auto it = _components.find(target);
    // Either may have been killed or have ended while this waited.
    if (killer != _components.end() && !killer->second.killed && it != _components.end() &&
        !it->second.killed) {
      ar_log_warning() << "kill_ID from component " << _describe(componentID) << " ends component "
                       << _describe(target) << ".\n";
      it->second.killed = true;
      serving->ended = true;
      arStructuredData* notice = _reply(_l.AR_KILL_ID, request);
      notice->dataIn(_l.AR_KILL_ID_KILLID, &target, AR_INT, 1);
      _send(notice, target);
      _done(notice);
      // The connection's socket closes only once what was queued for it, the notice last, is
      // out (or the send time-out has passed), whichever thread is writing its queue.
      _server->removeConnection(target);
    }
  }
  --serving->killsWanted;
  serving->settled.notify_all();
}

// [SECTION] parameters

namespace {

const char kListingHead[] = "kvhserver parameters:\n";

std::string listingHead(const std::string& pattern, bool all) {
  return all ? kListingHead : "kvhserver parameters matching '" + pattern + "':\n";
}

// A parameter's line in a listing: "key = value\n", a line end inside the value (an XML
// document) written as the two characters \n, so that it cannot start a line of its own.
size_t listedLength(const std::string& key, const std::string& value, size_t lineEnds) {
  return key.size() + 3 + value.size() + lineEnds + 1;
}

size_t lineEndsIn(const std::string& value) {
  // memchr, since values are large and line ends in them few.
  size_t n = 0;
  const char* p = value.data();
  const char* const end = p + value.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
    ++n;
    ++p;
  }
  return n;
}

char* put(char* to, const char* from, size_t n) {
  std::memcpy(to, from, n);
  return to + n;
}

}  // namespace

void arKVHServer::setParameters(const std::map<std::string, std::string>& parameters) {
  std::unique_lock<arFairSharedMutex> g(_parameterLock);
  for (const auto& p : parameters) {
    std::string value = p.second;
    _store(p.first, value, lineEndsIn(value));
  }
}

std::string arKVHServer::getParameter(const std::string& key) {
  std::shared_lock<arFairSharedMutex> g(_parameterLock);
  auto it = _parameters.find(key);
  return it == _parameters.end() ? "NULL" : it->second.value;
}

void arKVHServer::_store(const std::string& key, std::string& value, size_t lineEnds) {
  auto it = _parameters.find(key);
  if (it == _parameters.end()) {
    it = _parameters.emplace(key, Parameter()).first;
  } else {
    _listedBytes -= listedLength(key, it->second.value, it->second.lineEnds);
  }
  it->second.value.swap(value);
  it->second.lineEnds = lineEnds;
  _listedBytes += listedLength(key, it->second.value, it->second.lineEnds);
}

void arKVHServer::_erase(const std::string& key, std::string& value) {
  auto it = _parameters.find(key);
  if (it == _parameters.end()) return;
  _listedBytes -= listedLength(key, it->second.value, it->second.lineEnds);
  value.swap(it->second.value);
  _parameters.erase(it);
}

size_t arKVHServer::_listingSize(const std::string& pattern, bool all) {
  size_t n = listingHead(pattern, all).size();
  if (all) return n + _listedBytes;
  for (const auto& p : _parameters)
    if (p.first.find(pattern) != std::string::npos)
      n += listedLength(p.first, p.second.value, p.second.lineEnds);
  return n;
}

void arKVHServer::_writeListing(const std::string& pattern, bool all, char* to) {
  const std::string head = listingHead(pattern, all);
  to = put(to, head.data(), head.size());
  for (const auto& p : _parameters) {
    if (!all && p.first.find(pattern) == std::string::npos) continue;
    to = put(to, p.first.data(), p.first.size());
    to = put(to, " = ", 3);
    const char* v = p.second.value.data();
    const char* const end = v + p.second.value.size();
    while (v < end) {
      const char* lineEnd = static_cast<const char*>(std::memchr(v, '\n', size_t(end - v)));
      if (!lineEnd) {
        to = put(to, v, size_t(end - v));
        break;
      }
      to = put(to, v, size_t(lineEnd - v));
      to = put(to, "\\n", 2);
      v = lineEnd + 1;
    }
    *to++ = '\n';
  }
}

bool arKVHServer::_serve(Serving& serving, std::unique_lock<std::mutex>& held, int componentID) {
  held = std::unique_lock<std::mutex>(serving.lock);
  serving.settled.wait(held, [&] { return serving.killsWanted == 0 || serving.ended; });
  return !serving.ended && _server->getConnectedSocket(componentID) != nullptr;
}

// Runs without the server lock: the parameters have a lock of their own, taken shared here while
// they are read; the serving lock is held until the answer is queued.
void arKVHServer::_handleAttributeGet(arStructuredData* request, int componentID,
                                      Serving& serving) {
  const std::string attribute = request->getDataString(_l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE);
  const std::string type = request->getDataString(_l.AR_ATTRIBUTE_GET_REQUEST_TYPE);
  arStructuredData* reply = _reply(_l.AR_ATTRIBUTE_GET_RESPONSE, request);
  reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE, attribute);
  std::unique_lock<std::mutex> held;
  bool served = true;
  size_t refused = 0;  // the size of a listing too large to send
  if (type == "value") {
    served = _serve(serving, held, componentID);
    bool found = false;
    if (served) {
      // Copied straight from the table into the reply: the one copy of the value a get makes.
      std::shared_lock<arFairSharedMutex> parameters(_parameterLock);
      auto it = _parameters.find(attribute);
      if (it != _parameters.end()) {
        reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, it->second.value);
        found = true;
      }
    }
    if (!found) reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, "NULL");
  } else if (type == "ALL" || type == "substring") {
    const bool all = type == "ALL";
    served = _serve(serving, held, componentID);
    if (served) {
      std::shared_lock<arFairSharedMutex> parameters(_parameterLock);
      const size_t n = _listingSize(attribute, all);
      // The reply's size with the listing in it is at most its size without it, the listing
      // and 7 bytes of padding. A larger one would never be sent, and the client would wait
      // for it as long as it is connected.
      const size_t replySize = size_t(reply->size()) + n + 7;
      if (replySize > size_t(_largestReply()) ||
          !reply->setDataDimension(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, int(n))) {
        refused = n;
      } else {
        // Written straight into the reply: the listing is the one copy of what it lists.
        _writeListing(
            attribute, all,
            static_cast<char*>(reply->getDataPtr(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, AR_CHAR)));
      }
    }
    if (refused) reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, "NULL");
  } else {
    std::string value = "NULL";
    {
      std::unique_lock<arFairSharedMutex> g(_lock);
      if (type == "NULL" && attribute == "NULL") {
        value = "kvhserver processes:\n";
        for (const auto& c : _components)
          value += ar_intToString(c.first) + " " + c.second.label + " " + c.second.peer + "\n";
      } else if (_logIgnored.allow()) {
        ar_log_warning() << "kvhserver: unknown attribute_get_request type '"
                         << ar_excerptForLog(type) << "' from component " << _describe(componentID)
                         << ".\n";
      }
    }
    reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, value);
    // Taken only now: held while waiting for the server lock, it would keep a kill of this
    // component waiting, which takes the two the other way round.
    served = _serve(serving, held, componentID);
  }
  if (served) _sendReply(reply, componentID);
  if (held.owns_lock()) held.unlock();
  _done(reply);
  if (refused && _logIgnored.allow()) {
    std::shared_lock<arFairSharedMutex> g(_lock);
    ar_log_warning() << "kvhserver refusing a listing of " << refused << " bytes for component "
                     << _describe(componentID)
                     << ": its reply would be larger than the largest record sent ("
                     << _largestReply() << " bytes).\n";
  }
}

// Runs without the server lock, as the get does; the parameters' lock is taken exclusively while
// they change, the serving lock until the answer is queued.
void arKVHServer::_handleAttributeSet(arStructuredData* request, int componentID,
                                      Serving& serving) {
  const std::string attribute = request->getDataString(_l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE);
  std::string value = request->getDataString(_l.AR_ATTRIBUTE_SET_REQUEST_VALUE);
  const int type = intOf(request, _l.AR_ATTRIBUTE_SET_REQUEST_TYPE, 0);
  const size_t lineEnds = lineEndsIn(value);  // counted before the parameters' lock is taken
  std::unique_lock<std::mutex> held;
  if (!_serve(serving, held, componentID)) return;
  if (type == 1) {
    // Test-and-set: only an unset parameter takes the value; the answer is what is stored now.
    std::string stored;
    {
      std::unique_lock<arFairSharedMutex> parameters(_parameterLock);
      auto it = _parameters.find(attribute);
      if (it == _parameters.end() || it->second.value == "NULL") _store(attribute, value, lineEnds);
      stored = _parameters[attribute].value;
    }
    arStructuredData* reply = _reply(_l.AR_ATTRIBUTE_GET_RESPONSE, request);
    reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE, attribute);
    reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, stored);
    _sendReply(reply, componentID);
    _done(reply);
    return;
  }
  {
    std::unique_lock<arFairSharedMutex> parameters(_parameterLock);
    if (value == "NULL")
      _erase(attribute, value);
    else
      _store(attribute, value, lineEnds);
  }
  arStructuredData* ack = _reply(_l.AR_CONNECTION_ACK, request);
  ack->dataInString(_l.AR_CONNECTION_ACK_LABEL, _name);
  _sendReply(ack, componentID);
  _done(ack);
}

// [SECTION] messages

void arKVHServer::_sendTagged(int templateID, int tag, int componentID, arStructuredData* fill) {
  arStructuredData* r = _storage->getStorage(templateID);
  if (fill) *r = *fill;
  r->dataIn(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  _send(r, componentID);
  _done(r);
}

void arKVHServer::_ack(arStructuredData* request, int componentID, int id, const char* status) {
  arStructuredData* ack = _reply(_l.AR_MESSAGE_ACK, request);
  ack->dataIn(_l.AR_MESSAGE_ACK_ID, &id, AR_INT, 1);
  ack->dataInString(_l.AR_MESSAGE_ACK_STATUS, status);
  _send(ack, componentID);
  _done(ack);
}

void arKVHServer::_handleMessage(arStructuredData* request, int componentID) {
  const int destination = intOf(request, _l.AR_MESSAGE_DESTINATION, -1);
  const int response = intOf(request, _l.AR_MESSAGE_RESPONSE, 0);
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  const std::string type = request->getDataString(_l.AR_MESSAGE_TYPE);
  if (_components.find(destination) == _components.end()) {
    _ack(request, componentID, -1, "KVH_FAILURE");
    return;
  }
  if (type == "quit" && _logQuit.allow()) {
    ar_log_warning() << "quit message from component " << _describe(componentID) << " to component "
                     << _describe(destination) << ".\n";
  }
  const int id = _nextMessageID++;  // atomic: messages are handled under a shared lock
  arStructuredData* delivery = _storage->getStorage(_l.AR_MESSAGE);
  *delivery = *request;
  delivery->dataIn(_l.AR_MESSAGE_ID, &id, AR_INT, 1);
  const int none = -1;
  delivery->dataIn(_l.AR_KORVAL_MATCH, &none, AR_INT, 1);
  const bool delivered = _send(delivery, destination);
  _done(delivery);
  if (!delivered) {
    _ack(request, componentID, -1, "KVH_FAILURE");
    return;
  }
  if (response) {
    std::lock_guard<std::mutex> m(_messagesAdded);
    _messages[id] = Message{componentID, tag, destination};
  }
  _ack(request, componentID, id, "KVH_SUCCESS");
}

void arKVHServer::_handleMessageAdmin(arStructuredData* request, int componentID) {
  // An ownership request and a revocation carry no ID.
  const int id = intOf(request, _l.AR_MESSAGE_ADMIN_ID, 0);
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  const std::string type = request->getDataString(_l.AR_MESSAGE_ADMIN_TYPE);
  const std::string body = request->getDataString(_l.AR_MESSAGE_ADMIN_BODY);
  if (type == "KVH Response") {
    auto it = _messages.find(id);
    // Only the message's current owner may answer it.
    if (it == _messages.end() || it->second.owner != componentID) {
      _ack(request, componentID, id, "KVH_FAILURE");
      return;
    }
    const Message m = it->second;
    const bool final = request->getDataString(_l.AR_MESSAGE_ADMIN_STATUS) != "KVH_CONTINUE";
    if (final) _messages.erase(it);
    _sendTagged(_l.AR_MESSAGE_ADMIN, m.senderTag, m.sender, request);
    _ack(request, componentID, id, "KVH_SUCCESS");
  } else if (type == "KVH Trade Message") {
    auto it = _messages.find(id);
    if (it == _messages.end() || it->second.owner != componentID || _trades.count(body)) {
      _ack(request, componentID, id, "KVH_FAILURE");
      return;
    }
    _trades[body] = Trade{id, componentID, tag};
    _ack(request, componentID, id, "KVH_SUCCESS");
    for (auto c = _claims.begin(); c != _claims.end(); ++c) {
      if (c->key == body) {
        const Claim claim = *c;
        _claims.erase(c);
        _completeTrade(body, claim.claimer, claim.tag);
        break;
      }
    }
  } else if (type == "KVH Message Request") {
    if (_trades.count(body)) {
      _completeTrade(body, componentID, tag);
    } else {
      // A launcher's offer and its child's claim race: hold the claim for a while.
      _claims.push_back(Claim{body, componentID, tag,
                              std::chrono::steady_clock::now() + std::chrono::seconds(5)});
    }
  } else if (type == "KVH Revoke Trade") {
    auto it = _trades.find(body);
    if (it == _trades.end() || it->second.offerer != componentID) {
      _ack(request, componentID, 0, "KVH_FAILURE");
      return;
    }
    _trades.erase(it);
    _ack(request, componentID, 0, "KVH_SUCCESS");
  } else {
    if (_logIgnored.allow())
      ar_log_warning() << "kvhserver ignoring message_admin type '" << ar_excerptForLog(type)
                       << "' from component " << _describe(componentID) << ".\n";
    _ack(request, componentID, id, "KVH_FAILURE");
  }
}

void arKVHServer::_completeTrade(const std::string& key, int claimer, int claimTag) {
  const Trade t = _trades[key];
  _trades.erase(key);
  auto m = _messages.find(t.messageID);
  arStructuredData* ack = _storage->getStorage(_l.AR_MESSAGE_ACK);
  int id = t.messageID;
  const char* status = "KVH_SUCCESS";
  if (m == _messages.end()) {
    id = 0;
    status = "KVH_FAILURE";
  } else {
    m->second.owner = claimer;
  }
  ack->dataIn(_l.AR_MESSAGE_ACK_ID, &id, AR_INT, 1);
  ack->dataInString(_l.AR_MESSAGE_ACK_STATUS, status);
  ack->dataIn(_l.AR_KORVAL_MATCH, &claimTag, AR_INT, 1);
  _send(ack, claimer);
  // The offerer's second acknowledgement, under the tag of its offer.
  ack->dataIn(_l.AR_KORVAL_MATCH, &t.offerTag, AR_INT, 1);
  _send(ack, t.offerer);
  _done(ack);
}

void arKVHServer::_expireClaims() {
  const auto now = std::chrono::steady_clock::now();
  for (auto c = _claims.begin(); c != _claims.end();) {
    if (c->deadline > now) {
      ++c;
      continue;
    }
    arStructuredData* ack = _storage->getStorage(_l.AR_MESSAGE_ACK);
    const int zero = 0;
    ack->dataIn(_l.AR_MESSAGE_ACK_ID, &zero, AR_INT, 1);
    ack->dataInString(_l.AR_MESSAGE_ACK_STATUS, "KVH_FAILURE");
    ack->dataIn(_l.AR_KORVAL_MATCH, &c->tag, AR_INT, 1);
    _send(ack, c->claimer);
    _done(ack);
    c = _claims.erase(c);
  }
}

void arKVHServer::_handleKillNotification(arStructuredData* request, int componentID) {
  const int target = intOf(request, _l.AR_KILL_NOTIFICATION_ID, -1);
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  if (_components.find(target) == _components.end()) {
    // Already gone: answered at once.
    _sendTagged(_l.AR_KILL_NOTIFICATION, tag, componentID, request);
    return;
  }
  _killWatchers[target].push_back({componentID, tag});
}

void arKVHServer::_messagesCleanup(int componentID) {
  for (auto it = _messages.begin(); it != _messages.end();) {
    if (it->second.owner == componentID && it->second.sender != componentID) {
      arStructuredData* failure = _storage->getStorage(_l.AR_MESSAGE_ADMIN);
      const int id = it->first;
      failure->dataIn(_l.AR_MESSAGE_ADMIN_ID, &id, AR_INT, 1);
      failure->dataInString(_l.AR_MESSAGE_ADMIN_STATUS, "KVH_FAILURE");
      failure->dataInString(_l.AR_MESSAGE_ADMIN_TYPE, "KVH Response");
      failure->dataInString(_l.AR_MESSAGE_ADMIN_BODY, "");
      failure->dataIn(_l.AR_KORVAL_MATCH, &it->second.senderTag, AR_INT, 1);
      _send(failure, it->second.sender);
      _done(failure);
      it = _messages.erase(it);
    } else if (it->second.sender == componentID) {
      it = _messages.erase(it);
    } else {
      ++it;
    }
  }
  for (auto t = _trades.begin(); t != _trades.end();)
    t = t->second.offerer == componentID ? _trades.erase(t) : std::next(t);
  _claims.remove_if([componentID](const Claim& c) { return c.claimer == componentID; });
  auto watchers = _killWatchers.find(componentID);
  if (watchers != _killWatchers.end()) {
    for (const auto& w : watchers->second) {
      arStructuredData* note = _storage->getStorage(_l.AR_KILL_NOTIFICATION);
      note->dataIn(_l.AR_KILL_NOTIFICATION_ID, &componentID, AR_INT, 1);
      note->dataIn(_l.AR_KORVAL_MATCH, &w.second, AR_INT, 1);
      _send(note, w.first);
      _done(note);
    }
    _killWatchers.erase(watchers);
  }
}

// [SECTION] locks

void arKVHServer::_lockResponse(arStructuredData* request, int componentID, const std::string& name,
                                bool ok, int owner) {
  arStructuredData* reply = _reply(_l.AR_LOCK_RESPONSE, request);
  reply->dataInString(_l.AR_LOCK_RESPONSE_NAME, name);
  reply->dataInString(_l.AR_LOCK_RESPONSE_STATUS, ok ? "KVH_SUCCESS" : "KVH_FAILURE");
  reply->dataIn(_l.AR_LOCK_RESPONSE_OWNER, &owner, AR_INT, 1);
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleLockRequest(arStructuredData* request, int componentID) {
  const std::string name = request->getDataString(_l.AR_LOCK_REQUEST_NAME);
  auto it = _locks.find(name);
  if (it != _locks.end() && it->second != componentID) {
    _lockResponse(request, componentID, name, false, it->second);
    return;
  }
  // The holder taking its own lock again succeeds.
  _locks[name] = componentID;
  _lockResponse(request, componentID, name, true, componentID);
}

void arKVHServer::_handleLockRelease(arStructuredData* request, int componentID) {
  const std::string name = request->getDataString(_l.AR_LOCK_RELEASE_NAME);
  auto it = _locks.find(name);
  if (it == _locks.end() || it->second != componentID) {
    _lockResponse(request, componentID, name, false, it == _locks.end() ? -1 : it->second);
    return;
  }
  _freeLock(name);
  _lockResponse(request, componentID, name, true, -1);
}

void arKVHServer::_handleLockListing(arStructuredData* request, int componentID) {
  std::string names, computers;
  std::vector<int> owners;
  for (const auto& lock : _locks) {
    if (!owners.empty()) {
      names += ";";
      computers += ";";
    }
    names += lock.first;
    const std::string label =
        _components.count(lock.second) ? _components[lock.second].label : "NULL";
    computers += label.substr(0, label.find('/'));
    owners.push_back(lock.second);
  }
  arStructuredData* reply = _reply(_l.AR_LOCK_LISTING, request);
  reply->dataInString(_l.AR_LOCK_LISTING_LOCKS, names);
  reply->dataInString(_l.AR_LOCK_LISTING_COMPUTERS, computers);
  reply->dataIn(_l.AR_LOCK_LISTING_COMPONENTS, owners.data(), AR_INT,
                static_cast<int>(owners.size()));
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleLockNotification(arStructuredData* request, int componentID) {
  const std::string name = request->getDataString(_l.AR_LOCK_NOTIFICATION_NAME);
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  if (_locks.find(name) == _locks.end()) {
    // A free lock is answered at once: the waiter would otherwise sit out its whole time-out.
    _sendTagged(_l.AR_LOCK_NOTIFICATION, tag, componentID, request);
    return;
  }
  _lockWatchers[name].push_back({componentID, tag});
}

void arKVHServer::_freeLock(const std::string& name) {
  _locks.erase(name);
  auto watchers = _lockWatchers.find(name);
  if (watchers == _lockWatchers.end()) return;
  for (const auto& w : watchers->second) {
    arStructuredData* note = _storage->getStorage(_l.AR_LOCK_NOTIFICATION);
    note->dataInString(_l.AR_LOCK_NOTIFICATION_NAME, name);
    note->dataIn(_l.AR_KORVAL_MATCH, &w.second, AR_INT, 1);
    _send(note, w.first);
    _done(note);
  }
  _lockWatchers.erase(watchers);
}

void arKVHServer::_locksCleanup(int componentID) {
  std::vector<std::string> held;
  for (const auto& lock : _locks)
    if (lock.second == componentID) held.push_back(lock.first);
  for (const std::string& name : held) _freeLock(name);
  for (auto& w : _lockWatchers)
    w.second.remove_if(
        [componentID](const std::pair<int, int>& p) { return p.first == componentID; });
}

// [SECTION] services

void arKVHServer::_brokerResult(int tag, int componentID, bool ok, const std::string& address,
                                const std::vector<int>& ports) {
  arStructuredData* reply = _storage->getStorage(_l.AR_BROKER_RESULT);
  reply->dataIn(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  reply->dataInString(_l.AR_BROKER_RESULT_STATUS, ok ? "KVH_SUCCESS" : "KVH_FAILURE");
  reply->dataInString(_l.AR_BROKER_RESULT_ADDRESS, address);
  reply->setDataDimension(_l.AR_BROKER_RESULT_PORT, 0);
  if (!ports.empty())
    reply->dataIn(_l.AR_BROKER_RESULT_PORT, ports.data(), AR_INT, static_cast<int>(ports.size()));
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleRegisterService(arStructuredData* request, int componentID) {
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  const int size = intOf(request, _l.AR_REGISTER_SERVICE_SIZE, 0);
  const std::string status = request->getDataString(_l.AR_REGISTER_SERVICE_STATUS);
  const std::string name = request->getDataString(_l.AR_REGISTER_SERVICE_TAG);
  const std::vector<int> block = intsOf(request, _l.AR_REGISTER_SERVICE_BLOCK);
  const std::vector<int> carried = intsOf(request, _l.AR_REGISTER_SERVICE_PORT);
  auto existing = _services.find(name);
  // A name registered by another component is refused: this is the master election.
  if (existing != _services.end() && existing->second.owner != componentID) {
    _brokerResult(tag, componentID, false, "NULL", {});
    return;
  }
  if (status == "KVH_SUCCESS") {
    if (existing == _services.end()) {
      _brokerResult(tag, componentID, false, "NULL", {});
      return;
    }
    Service& s = existing->second;
    s.ports = carried;
    s.networks = request->getDataString(_l.AR_REGISTER_SERVICE_NETWORKS);
    s.addresses = request->getDataString(_l.AR_REGISTER_SERVICE_ADDRESSES);
    s.confirmed = true;
    _brokerResult(tag, componentID, true, "NULL", s.ports);
    // A service becomes visible at its confirmation: pending lookups are answered now.
    for (auto l = _pendingLookups.begin(); l != _pendingLookups.end();) {
      if (l->name == name && _answerLookup(l->name, l->networks, l->requester, l->tag))
        l = _pendingLookups.erase(l);
      else
        ++l;
    }
    return;
  }
  if (status != "KVH_TRY" && status != "KVH_RETRY") {
    _brokerResult(tag, componentID, false, "NULL", {});
    return;
  }
  // The block must lie in the port range, and a retry may name only ports of that block, no
  // more of them than it asks for: anything else is refused at once, so that no request costs
  // more than one pass over the block.
  const long first = block.size() == 2 ? block[0] : 0;
  const long last = block.size() == 2 ? first + block[1] : 0;  // one past the block
  if (block.size() != 2 || size < 1 || size > 100 || block[1] < 1 || first < 1 || last > 65536 ||
      (status == "KVH_RETRY" && static_cast<int>(carried.size()) > size)) {
    _brokerResult(tag, componentID, false, "NULL", {});
    return;
  }
  if (status == "KVH_RETRY") {
    for (int p : carried) {
      if (p < first || p >= last) {
        _brokerResult(tag, componentID, false, "NULL", {});
        return;
      }
    }
  }
  Service fresh;
  Service& s = existing == _services.end() ? fresh : existing->second;
  if (status == "KVH_RETRY") s.failed.insert(carried.begin(), carried.end());
  const std::string computer = request->getDataString(_l.AR_REGISTER_SERVICE_COMPUTER);
  // Ports in use by this computer's other live registrations.
  std::set<int> taken;
  for (const auto& other : _services)
    if (other.first != name && other.second.computer == computer)
      taken.insert(other.second.ports.begin(), other.second.ports.end());
  std::vector<int> ports;
  for (long p = first; p < last && static_cast<int>(ports.size()) < size; ++p) {
    const int port = static_cast<int>(p);
    if (port < 1024 || port == _port || taken.count(port) || s.failed.count(port)) continue;
    ports.push_back(port);
  }
  if (static_cast<int>(ports.size()) < size) {
    _brokerResult(tag, componentID, false, "NULL", {});
    return;
  }
  s.owner = componentID;
  s.computer = computer;
  s.ports = ports;
  s.confirmed = false;
  if (existing == _services.end()) _services[name] = s;
  _brokerResult(tag, componentID, true, "NULL", ports);
}

bool arKVHServer::_answerLookup(const std::string& name, const std::string& networks,
                                int componentID, int tag) {
  auto it = _services.find(name);
  if (it == _services.end() || !it->second.confirmed) return false;
  const arSlashString wanted(networks), theirs(it->second.networks),
      addresses(it->second.addresses);
  // The provider's address on the first of the consumer's networks that the provider offers.
  for (int i = 0; i < wanted.size(); ++i) {
    for (int j = 0; j < theirs.size(); ++j) {
      if (wanted[i] == theirs[j] && j < addresses.size()) {
        _brokerResult(tag, componentID, true, addresses[j], it->second.ports);
        return true;
      }
    }
  }
  return false;
}

void arKVHServer::_handleRequestService(arStructuredData* request, int componentID) {
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  const std::string name = request->getDataString(_l.AR_REQUEST_SERVICE_TAG);
  const std::string networks = request->getDataString(_l.AR_REQUEST_SERVICE_NETWORKS);
  if (_answerLookup(name, networks, componentID, tag)) return;
  if (request->getDataString(_l.AR_REQUEST_SERVICE_ASYNC) == "KVH_TRUE") {
    _pendingLookups.push_back(Lookup{
        name, networks, request->getDataString(_l.AR_REQUEST_SERVICE_COMPUTER), componentID, tag});
    return;
  }
  _brokerResult(tag, componentID, false, "NULL", {});
}

void arKVHServer::_handleGetServices(arStructuredData* request, int componentID) {
  const std::string type = request->getDataString(_l.AR_GET_SERVICES_TYPE);
  const std::string wanted = request->getDataString(_l.AR_GET_SERVICES_SERVICES);
  std::string names, computers;
  std::vector<int> ids;
  auto add = [&](const std::string& name, const std::string& computer, int id) {
    if (!ids.empty()) {
      names += ";";
      computers += "/";
    }
    names += name;
    computers += computer;
    ids.push_back(id);
  };
  if (type == "pending") {
    for (const auto& l : _pendingLookups)
      if (wanted == "NULL" || wanted == l.name) add(l.name, l.computer, l.requester);
  } else {
    for (const auto& s : _services)
      if (s.second.confirmed && (wanted == "NULL" || wanted == s.first))
        add(s.first, s.second.computer, s.second.owner);
  }
  arStructuredData* reply = _reply(_l.AR_GET_SERVICES, request);
  reply->dataInString(_l.AR_GET_SERVICES_TYPE, type);
  reply->dataInString(_l.AR_GET_SERVICES_SERVICES, names);
  reply->dataInString(_l.AR_GET_SERVICES_COMPUTERS, computers);
  // An empty list still needs a source: a vector without elements may give none.
  const int none = 0;
  reply->dataIn(_l.AR_GET_SERVICES_COMPONENTS, ids.empty() ? &none : ids.data(), AR_INT,
                static_cast<int>(ids.size()));
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleServiceInfo(arStructuredData* request, int componentID) {
  const std::string op = request->getDataString(_l.AR_SERVICE_INFO_OP);
  const std::string name = request->getDataString(_l.AR_SERVICE_INFO_TAG);
  std::string status = "KVH_FAILURE";
  if (op == "set") {
    _serviceInfo[name] = request->getDataString(_l.AR_SERVICE_INFO_STATUS);
    status = "KVH_SUCCESS";
  } else if (op == "get") {
    auto it = _serviceInfo.find(name);
    status = it == _serviceInfo.end() ? "" : it->second;
  }
  arStructuredData* reply = _reply(_l.AR_SERVICE_INFO, request);
  reply->dataInString(_l.AR_SERVICE_INFO_OP, op);
  reply->dataInString(_l.AR_SERVICE_INFO_TAG, name);
  reply->dataInString(_l.AR_SERVICE_INFO_STATUS, status);
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleServiceRelease(arStructuredData* request, int componentID) {
  const std::string name = request->getDataString(_l.AR_SERVICE_RELEASE_NAME);
  const int tag = intOf(request, _l.AR_KORVAL_MATCH, -1);
  if (_services.find(name) == _services.end()) {
    _sendTagged(_l.AR_SERVICE_RELEASE, tag, componentID, request);
    return;
  }
  _serviceWatchers[name].push_back({componentID, tag});
}

void arKVHServer::_servicesCleanup(int componentID) {
  _pendingLookups.remove_if([componentID](const Lookup& l) { return l.requester == componentID; });
  for (auto& w : _serviceWatchers)
    w.second.remove_if(
        [componentID](const std::pair<int, int>& p) { return p.first == componentID; });
  for (auto it = _services.begin(); it != _services.end();) {
    if (it->second.owner != componentID) {
      ++it;
      continue;
    }
    const std::string name = it->first;
    it = _services.erase(it);
    _serviceInfo.erase(name);
    auto watchers = _serviceWatchers.find(name);
    if (watchers == _serviceWatchers.end()) continue;
    for (const auto& w : watchers->second) {
      arStructuredData* note = _storage->getStorage(_l.AR_SERVICE_RELEASE);
      note->dataInString(_l.AR_SERVICE_RELEASE_NAME, name);
      note->dataIn(_l.AR_KORVAL_MATCH, &w.second, AR_INT, 1);
      _send(note, w.first);
      _done(note);
    }
    _serviceWatchers.erase(watchers);
  }
}

// [SECTION] discovery

namespace {

// The broadcast address of the local interface that holds `local`, or "NULL".
std::string broadcastOf(const std::string& local) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "NULL";
  std::string result = "NULL";
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    arSocketAddress a, m;
    std::memcpy(a.getAddress(), i->ifa_addr, sizeof(sockaddr_in));
    std::memcpy(m.getAddress(), i->ifa_netmask, sizeof(sockaddr_in));
    if (a.getRepresentation() != local) continue;
    result = a.broadcastAddress(m.getRepresentation().c_str());
    break;
  }
  freeifaddrs(list);
  return result;
}

}  // namespace

bool arKVHServer::startDiscovery() {
  if (!_server || _discovery) return false;
  auto* s = new arUDPSocket;
  arSocketAddress any;
  any.setAddress(nullptr, 4620);
  if (s->ar_create() < 0 || s->setBroadcast(true) < 0 || s->reuseAddress(true) < 0 ||
      s->receivingInterface(true) < 0 || s->ar_bind(&any) < 0) {
    ar_log_warning() << "kvhserver: no discovery answers (UDP port 4620 unavailable).\n";
    s->ar_close();
    delete s;
    return false;
  }
  _discovery = s;
  _discoveryThread = std::thread([this] { _discoveryLoop(); });
  return true;
}

void arKVHServer::_discoveryLoop() {
  char packet[201];
  const bool anyAddress = _listenAddress == "0.0.0.0" || _listenAddress == "INADDR_ANY";
  while (_running) {
    std::memset(packet, 0, sizeof(packet));
    arSocketAddress from;
    std::string local;
    int index = -1;
    const int n = _discovery->ar_readWithInterface(packet, sizeof(packet), &from, local, index);
    if (!_running) break;
    if (n < 0) {
      ar_usleep(40000);
      continue;
    }
    if (n != 200 || packet[0] || packet[1] || packet[2] || packet[3] != 2 || packet[4] != 0)
      continue;
    const char* end = static_cast<const char*>(std::memchr(packet + 5, 0, 127));
    const std::string wanted(packet + 5, end ? end - (packet + 5) : 127);
    if (wanted != "*" && wanted != _name) continue;
    // Answered with the address the request came in on, and only where this server listens.
    if (local == "NULL" || (!anyAddress && local != _listenAddress)) continue;
    const std::string broadcast = broadcastOf(local);
    if (broadcast == "NULL") continue;
    char answer[200];
    std::memset(answer, 0, sizeof(answer));
    answer[3] = 2;
    answer[4] = 1;
    ar_stringToBuffer(_name, answer + 5, 127);
    ar_stringToBuffer(local, answer + 132, 32);
    ar_stringToBuffer(ar_intToString(_port), answer + 164, 36);
    arSocketAddress to;
    if (to.setAddress(broadcast.c_str(), 4620)) _discovery->ar_write(answer, 200, &to);
  }
}
