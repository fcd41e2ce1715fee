// The central server's core: components, the tag rule, naming, process look-ups, kill_ID and the
// once-per-component clean-up. Requests are dispatched through a table by template ID.
#include "arKVHServer.h"

#include "arLogStream.h"
#include "arSocket.h"
#include "arStringUtilities.h"

arKVHServer::arKVHServer(const std::string& name)
    : _name(name), _storage(new arStructuredDataParser(_l.getDictionary())) {
  _handlers[_l.AR_CONNECTION_ACK] = &arKVHServer::_handleConnectionAck;
  _handlers[_l.AR_PROCESS_INFO] = &arKVHServer::_handleProcessInfo;
  _handlers[_l.AR_KILL_ID] = &arKVHServer::_handleKillID;
  _handlers[_l.AR_ATTRIBUTE_GET_REQUEST] = &arKVHServer::_handleAttributeGet;
  _handlers[_l.AR_ATTRIBUTE_SET_REQUEST] = &arKVHServer::_handleAttributeSet;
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
  _server->setAcceptMask(_acceptMask);
  _server->setConsumerFunction(_consumeCallback);
  _server->setConsumerObject(this);
  _server->setDisconnectFunction(_disconnectCallback);
  _server->setDisconnectObject(this);
  _server->atomicReceive(true);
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
  _running = true;
  _stopCleanup = false;
  _cleanupThread = std::thread([this] { _cleanupLoop(); });
  _acceptThread = std::thread([this] { _acceptLoop(); });
  return true;
}

void arKVHServer::stop() {
  if (!_server) return;
  _running = false;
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
  arGuard g(_lock, "arKVHServer::stop");
  _components.clear();
}

int arKVHServer::numberComponents() {
  arGuard g(_lock, "arKVHServer::numberComponents");
  return static_cast<int>(_components.size());
}

void arKVHServer::addCleanupHook(std::function<void(int)> hook) {
  arGuard g(_lock, "arKVHServer::addCleanupHook");
  _cleanupHooks.push_back(std::move(hook));
}

void arKVHServer::_acceptLoop() {
  while (_running) {
    // Failures (a refused peer, a failed handshake) are logged by the data server.
    (void)_server->acceptConnection();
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
    _queueSignal.wait(q, [this] { return _stopCleanup || !_endedComponents.empty(); });
    if (_endedComponents.empty()) return;
    const int id = _endedComponents.front();
    _endedComponents.pop_front();
    q.unlock();
    {
      arGuard g(_lock, "arKVHServer::_cleanupLoop");
      auto it = _components.find(id);
      if (it != _components.end()) {
        ar_log_remark() << "kvhserver: component " << _describe(id) << " ended.\n";
        for (auto& hook : _cleanupHooks) hook(id);
        _components.erase(it);
      }
    }
    q.lock();
  }
}

void arKVHServer::_consume(arStructuredData* record, arSocket* socket) {
  const int id = socket->getID();
  arGuard g(_lock, "arKVHServer::_consume");
  auto it = _components.find(id);
  if (it == _components.end()) {
    // A connection already removed (its clean-up is queued or done) is not brought back.
    if (_server->getConnectedSocket(id) != socket) return;
    Component c;
    c.socket = socket;
    c.peer = socket->getPeerName();
    _components[id] = c;
  }
  auto handler = _handlers.find(record->getID());
  if (handler == _handlers.end()) {
    ar_log_warning() << "kvhserver ignoring record '" << record->getName() << "' from component "
                     << _describe(id) << ".\n";
    return;
  }
  (this->*(handler->second))(record, id);
}

arStructuredData* arKVHServer::_reply(int templateID, arStructuredData* request) {
  arStructuredData* reply = _storage->getStorage(templateID);
  for (int i = 0; i < reply->numberDataItems(); ++i) reply->setDataDimension(i, 0);
  int tag = -1;
  if (!request->dataOut(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1)) tag = -1;
  reply->dataIn(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  return reply;
}

bool arKVHServer::_send(arStructuredData* record, int componentID) {
  auto it = _components.find(componentID);
  if (it == _components.end()) return false;
  // A failed or timed-out send drops the connection; its clean-up follows on the clean-up thread.
  return _server->sendData(record, it->second.socket);
}

std::string arKVHServer::_describe(int componentID) {
  auto it = _components.find(componentID);
  if (it == _components.end()) return ar_intToString(componentID);
  return ar_intToString(componentID) + " (" + it->second.label + " at " + it->second.peer + ")";
}

void arKVHServer::_handleConnectionAck(arStructuredData* request, int componentID) {
  _components[componentID].label = request->getDataString(_l.AR_CONNECTION_ACK_LABEL);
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
    int asked = -1;
    if (request->dataOut(_l.AR_PROCESS_INFO_ID, &asked, AR_INT, 1)) {
      auto it = _components.find(asked);
      if (it != _components.end()) {
        id = asked;
        label = it->second.label;
      }
    }
  } else {
    ar_log_warning() << "kvhserver: unknown process_info type '" << type << "' from component "
                     << _describe(componentID) << ".\n";
  }
  reply->dataIn(_l.AR_PROCESS_INFO_ID, &id, AR_INT, 1);
  reply->dataInString(_l.AR_PROCESS_INFO_LABEL, label);
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleKillID(arStructuredData* request, int componentID) {
  int target = -1;
  if (!request->dataOut(_l.AR_KILL_ID_KILLID, &target, AR_INT, 1)) {
    ar_log_warning() << "kvhserver ignoring kill_ID without a target from component "
                     << _describe(componentID) << ".\n";
    return;
  }
  if (_components.find(target) == _components.end()) {
    ar_log_warning() << "kill_ID from component " << _describe(componentID)
                     << " names no component " << target << ".\n";
    return;
  }
  ar_log_warning() << "kill_ID from component " << _describe(componentID) << " ends component "
                   << _describe(target) << ".\n";
  arStructuredData* notice = _reply(_l.AR_KILL_ID, request);
  notice->dataIn(_l.AR_KILL_ID_KILLID, &target, AR_INT, 1);
  _send(notice, target);
  _done(notice);
  _server->removeConnection(target);
}

// [SECTION] parameters

void arKVHServer::setParameters(const std::map<std::string, std::string>& parameters) {
  arGuard g(_lock, "arKVHServer::setParameters");
  for (const auto& p : parameters) _parameters[p.first] = p.second;
}

std::string arKVHServer::getParameter(const std::string& key) {
  arGuard g(_lock, "arKVHServer::getParameter");
  auto it = _parameters.find(key);
  return it == _parameters.end() ? "NULL" : it->second;
}

std::string arKVHServer::_listing(const std::string& pattern, bool all) {
  std::string text =
      all ? "kvhserver parameters:\n" : "kvhserver parameters matching '" + pattern + "':\n";
  for (const auto& p : _parameters) {
    if (!all && p.first.find(pattern) == std::string::npos) continue;
    // A line end inside a value (an XML document) is written as the two characters \n, so
    // that it cannot start a line of its own.
    text += p.first + " = " + ar_replaceAll(p.second, "\n", "\\n") + "\n";
  }
  return text;
}

void arKVHServer::_handleAttributeGet(arStructuredData* request, int componentID) {
  const std::string attribute = request->getDataString(_l.AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE);
  const std::string type = request->getDataString(_l.AR_ATTRIBUTE_GET_REQUEST_TYPE);
  std::string value = "NULL";
  if (type == "value") {
    auto it = _parameters.find(attribute);
    if (it != _parameters.end()) value = it->second;
  } else if (type == "ALL" || type == "substring") {
    value = _listing(attribute, type == "ALL");
  } else {
    ar_log_warning() << "kvhserver: unknown attribute_get_request type '" << type
                     << "' from component " << _describe(componentID) << ".\n";
  }
  arStructuredData* reply = _reply(_l.AR_ATTRIBUTE_GET_RESPONSE, request);
  reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE, attribute);
  reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, value);
  _send(reply, componentID);
  _done(reply);
}

void arKVHServer::_handleAttributeSet(arStructuredData* request, int componentID) {
  const std::string attribute = request->getDataString(_l.AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE);
  const std::string value = request->getDataString(_l.AR_ATTRIBUTE_SET_REQUEST_VALUE);
  int type = 0;
  if (!request->dataOut(_l.AR_ATTRIBUTE_SET_REQUEST_TYPE, &type, AR_INT, 1)) type = 0;
  if (type == 1) {
    // Test-and-set: only an unset parameter takes the value; the answer is what is stored now.
    auto it = _parameters.find(attribute);
    if (it == _parameters.end() || it->second == "NULL") _parameters[attribute] = value;
    arStructuredData* reply = _reply(_l.AR_ATTRIBUTE_GET_RESPONSE, request);
    reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE, attribute);
    reply->dataInString(_l.AR_ATTRIBUTE_GET_RESPONSE_VALUE, _parameters[attribute]);
    _send(reply, componentID);
    _done(reply);
    return;
  }
  if (value == "NULL")
    _parameters.erase(attribute);
  else
    _parameters[attribute] = value;
  arStructuredData* ack = _reply(_l.AR_CONNECTION_ACK, request);
  ack->dataInString(_l.AR_CONNECTION_ACK_LABEL, _name);
  _send(ack, componentID);
  _done(ack);
}
