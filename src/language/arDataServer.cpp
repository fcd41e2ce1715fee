// Record server. A new connection is set up (handshake, dictionary) without
// the transfer lock, so a peer that never answers delays only its own set-up;
// then everything about it becomes visible together under the lock.
// [SECTION] set-up   [SECTION] accepting   [SECTION] tables   [SECTION] sending
// [SECTION] read threads   [SECTION] destruction
#include "arDataServer.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "arDataTemplate.h"
#include "arDataType.h"
#include "arLogStream.h"
#include "arQueuedData.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arTemplateDictionary.h"
#include "arTime.h"

struct arDataServer::ReadTask {
  arDataServer* server = nullptr;
  arSocket* socket = nullptr;
  arStreamConfig config;
  int bufferSize = 256;
  arThread thread;
  std::atomic<bool> done{false};
};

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
  _listeningSocket->setAcceptMask(_acceptMask);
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
  ar_usleep(30000);
  _reapReaders();

  arSocket* s = new arSocket(AR_STANDARD_SOCKET);
  arSocketAddress peer;
  if (_listeningSocket->ar_accept(s, &peer) < 0) {
    ar_log_error() << "arDataServer failed to _acceptConnection.\n";
    _listenerFailed = true;
    delete s;
    return nullptr;
  }
  const std::string peerName = peer.getRepresentation();
  ar_log_remark() << "arDataServer got connection from " << peerName << ".\n";

  int id;
  {
    arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
    id = _nextID++;
  }
  s->setID(id);

  if (!setReceiveBufferSize(s)) {
    _discard(s);
    return nullptr;
  }
  if (!s->smallPacketOptimize(_smallPacketOptimize)) {
    ar_log_error() << "arDataServer failed to smallPacketOptimize.\n";
    _discard(s);
    return nullptr;
  }
  if (_keepAlive && !s->keepAlive(true)) {
    ar_log_error() << "arDataServer failed to set keep-alive.\n";
    _discard(s);
    return nullptr;
  }
  if (!_theDictionary) {
    ar_log_error() << "arDataServer: no dictionary.\n";
    _discard(s);
    return nullptr;
  }

  arStreamConfig local = ar_getLocalStreamConfig();
  local.ID = id;
  const arStreamConfig remote = handshakeConnectTo(s, local);
  if (!remote.valid) {
    ar_log_error() << "arDataServer rejected connection from " << peerName << ": "
                   << rejectionReason(remote.version) << ".\n";
    _discard(s);
    return nullptr;
  }

  const int dictionarySize = _theDictionary->size();
  if (dictionarySize <= 0) {
    ar_log_error() << "arDataServer failed to pack dictionary.\n";
    _discard(s);
    return nullptr;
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
      return nullptr;
    }
  }
  // Bounded like the handshake: a peer that stops reading here must not
  // hold the accepting thread forever.
  if (!s->ar_safeWrite(packed.data(), dictionarySize, _handshakeTimeout)) {
    ar_log_error() << "arDataServer failed to send dictionary.\n";
    if (addToActive) {
      _discard(s);
    } else {
      arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
      (void)_removeConnection(s);
    }
    return nullptr;
  }
  if (addToActive) {
    arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
    if (!_publish(s, id, remote, true)) {
      return nullptr;
    }
  }
  return s;
}

void arDataServer::stopListening() {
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
  ++_numberConnected;
  if (active) {
    ++_numberConnectedActive;
  }
  if (_consumerFunction && !_startReader(s, config)) {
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

bool arDataServer::_removeConnection(arSocket* s) {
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
  // Wakes this connection's reader; the descriptor is released once the
  // reader has let go of it.
  s->ar_close();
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
  return s && _removeConnection(s);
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
  arGuard guard(_lockTransfer, "arDataServer::sendData fd");
  return sendDataNoLock(data, fd);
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
  if (!fd->ar_safeWrite(_dataBuffer, size, _sendTimeout)) {
    ar_log_error() << "arDataServer failed to send data to specific socket.\n";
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
  if (!fd->ar_safeWrite(data->getFrontBufferRaw(), data->getFrontBufferSize(), _sendTimeout)) {
    ar_log_error() << "arDataServer failed to send data to specific socket.\n";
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
    if (s && s->ar_safeWrite(data->getFrontBufferRaw(), data->getFrontBufferSize(), _sendTimeout)) {
      any = true;
    } else {
      ar_log_error() << "arDataServer failed to send data.\n";
      if (s) failed.push_back(s);
    }
  }
  for (arSocket* s : failed) {
    _removeConnection(s);
  }
  return any;
}

// [SECTION] read threads

bool arDataServer::_startReader(arSocket* s, const arStreamConfig& config) {
  auto task = std::make_unique<ReadTask>();
  task->server = this;
  task->socket = s;
  task->config = config;
  // Taken under the transfer lock, which guards the shared buffer's size.
  task->bufferSize = _dataBufferSize;
  ReadTask* raw = task.get();
  _readers.push_back(std::move(task));
  if (!raw->thread.beginJoinable(_readDataTask, raw)) {
    _readers.pop_back();
    return false;
  }
  return true;
}

void arDataServer::_reapReaders() {
  std::list<std::unique_ptr<ReadTask>> finished;
  {
    arGuard guard(_lockTransfer, "arDataServer::_acceptConnection");
    for (auto i = _readers.begin(); i != _readers.end();) {
      if ((*i)->done) {
        finished.push_back(std::move(*i));
        i = _readers.erase(i);
      } else {
        ++i;
      }
    }
  }
  for (auto& t : finished) {
    t->thread.join();
  }
}

void arDataServer::_readDataTask(void* task) {
  ReadTask* t = static_cast<ReadTask*>(task);
  t->server->_readLoop(t);
  t->done = true;
}

void arDataServer::_readLoop(ReadTask* task) {
  arSocket* s = task->socket;
  const arStreamConfig& config = task->config;
  int recordSize = task->bufferSize;
  int transSize = task->bufferSize;
  char* record = new char[recordSize];
  char* trans = new char[transSize];
  for (;;) {
    int size = 0;
    bool native = true;
    if (!_getDataCore(record, recordSize, trans, transSize, size, native, s, config, 12)) {
      break;
    }
    if (_unknownRecordFunction && _theDictionary) {
      // The header is whole (the size was checked), so the record can be stepped over.
      const int id = native ? ar_rawDataGetID(record) : ar_translateInt(trans + 4, config);
      if (!_theDictionary->find(id)) {
        _unknownRecordFunction(id, _consumerObject, s);
        continue;
      }
    }
    if (!native) {
      if (!_theDictionary) {
        ar_log_error() << "arDataServer: no dictionary.\n";
        break;
      }
      arGuard guard(_lockConsume, "arDataServer::_readDataTask");
      arDataTemplate* t = _theDictionary->find(ar_translateInt(trans + 4, config));
      if (!t || t->translate(record, trans, size, config) < 0) {
        ar_log_error() << "arDataServer failed to translate record.\n";
        break;
      }
    }
    if (_atomicReceive) {
      _lockConsume.lock("arDataServer::_readDataTask A");
    }
    int parsedSize = 0;
    arStructuredData* data = _dataParser->parse(record, parsedSize, size);
    if (data) {
      _consumerFunction(data, _consumerObject, s);
      _dataParser->recycle(data);
    }
    if (_atomicReceive) {
      _lockConsume.unlock();
    }
    if (!data) {
      ar_log_error() << "arDataServer failed to parse record.\n";
      break;
    }
  }
  delete[] record;
  delete[] trans;
  const bool atomic = _atomicReceive;
  if (atomic) {
    _lockConsume.lock("arDataServer::_readDataTask B");
  }
  _lockTransfer.lock("arDataServer::_readDataTask C");
  _removeConnection(s);
  _lockTransfer.unlock();
  if (atomic) {
    _lockConsume.unlock();
  }
}

// [SECTION] destruction

arDataServer::~arDataServer() {
  _destroying = true;
  if (_listeningSocket) {
    _listeningSocket->ar_shutdown();
  }
  std::list<std::unique_ptr<ReadTask>> readers;
  {
    arGuard guard(_lockTransfer, "arDataServer::~arDataServer");
    if (_numberConnected > 0) {
      ar_log_remark() << "arDataServer destructor closing sockets.\n";
    }
    for (arSocket* s : _connectionSockets) s->ar_shutdown();
    for (arSocket* s : _passiveSockets) s->ar_shutdown();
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
  }
  if (_listeningSocket) {
    _listeningSocket->ar_close();
    delete _listeningSocket;
  }
  delete _dataParser;
}
