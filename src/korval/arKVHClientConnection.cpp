// The server connection: dialling, the receive thread that files every record under its match
// tag, the waits for replies, and naming the connection. The receive thread is the only reader;
// requests may come from any thread (tags from the atom, sends under the data client's lock).
#include <iostream>

#include "arDataType.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

void arKVHClientDataThread(void* client) {
  static_cast<arKVHClient*>(client)->_dataThread();
}

void arKVHClient::closeConnection() {
  _closing = true;
  _dataClient.closeConnection();
  _connected = false;
}

bool arKVHClient::_connect() {
  if (!_dialUpFallThrough()) {
    _connected = false;
    ar_log_debug() << "Ambrel version: " << ar_versionString() << ".\n";
    return false;
  }
  const int id = getProcessID();
  ar_setLogLabel(_exeName + " " + ar_intToString(id));
  ar_log_debug() << "connected to kvhserver.\n";
  return true;
}

bool arKVHClient::reconnect() {
  if (_connected) closeConnection();
  {
    // The old receive thread clears _keepRunning as it ends; only then may it be restored, or
    // the new thread would end at once.
    arGuard g(_connectionLock, "arKVHClient::reconnect");
    _clientDataThread.join();
  }
  _keepRunning = true;
  return _connect();
}

bool arKVHClient::_dialUpFallThrough() {
  arGuard g(_connectionLock, "arKVHClient::_dialUpFallThrough");
  if (_connected) {
    ar_log_error() << "already connected to kvhserver " << _IPaddress << ":" << _port << ".\n";
    return false;
  }
  // The previous connection's thread was told to end when that connection closed.
  _clientDataThread.join();
  _closing = false;
  if (!_dataClient.dialUpFallThrough(_IPaddress.c_str(), _port)) {
    ar_log_error()
        << "dialUpFallThrough(): no kvhserver at " << _IPaddress << ":" << _port
        << ".\n  (Name it with -kvh server=IP/PORT -kvh user=NAME or in the login file ~/.kvh;\n"
           "   Open firewall tcp port "
        << _port << ".)\n";
    if (_dataClient.closedBeforeHandshake()) {
      ar_log_error() << "kvhserver at " << _IPaddress << ":" << _port
                     << " closed the connection before its handshake: it may be full "
                        "(--max-connections) or not admit this host (--accept).\n";
    }
    return false;
  }
  _connected = true;
  // The previous connection's parser goes with its last holder (a waiter that began before the
  // redial may still be inside it).
  std::atomic_store(&_dataParser, std::make_shared<arStructuredDataParser>(_l.getDictionary()));
  if (!_clientDataThread.beginJoinable(arKVHClientDataThread, this)) {
    ar_log_error() << "failed to start client data thread.\n";
    _dataClient.closeConnection();
    _connected = false;
    return false;
  }
  return true;
}

void arKVHClient::_dataThread() {
  const std::shared_ptr<arStructuredDataParser> parser = dataParser();
  while (true) {
    if (!_keepRunning) {
      // Told to stop between two records, before a read could fail: the destructor sets
      // _closing before it clears the flag, so a connection this process closed still says so.
      if (_closing) ar_log_debug() << "closed the connection to kvhserver.\n";
      break;
    }
    if (!_dataClient.getData(_receiveBuffer, _receiveBufferSize)) {
      _keepRunning = false;
      if (_closing)
        ar_log_debug() << "closed the connection to kvhserver.\n";
      else
        ar_log_critical() << "no kvhserver.\n";
      break;
    }
    const int id = ar_rawDataGetID(_receiveBuffer);
    int size = 0;
    if (id == _l.AR_MESSAGE) {
      if (!parser->parseIntoInternal(_receiveBuffer, size, _receiveBufferSize)) {
        ar_log_critical() << "malformed message record from kvhserver; closing the connection.\n";
        break;
      }
      continue;
    }
    if (id == _l.AR_KILL_ID) {
      ar_log_critical() << "kvhserver forcibly disconnected.\n";
      break;
    }
    arStructuredData* record = parser->parse(_receiveBuffer, size, _receiveBufferSize);
    if (!record) {
      ar_log_critical() << "malformed record (ID " << id
                        << ") from kvhserver; closing the connection.\n";
      break;
    }
    int tag = -1;
    if (!record->dataOut(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1)) tag = -1;
    parser->pushIntoInternalTagged(record, tag);
  }
  // Ends the connection for the sender side too, so that a request after this sends nothing.
  // Not connected before the waiters wake, so that none of them sees a live connection.
  _dataClient.closeConnection();
  _connected = false;
  parser->clearQueues();
}

int arKVHClient::_fillMatchField(arStructuredData* record) {
  const int tag = ++_match;
  record->dataIn(_l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  return tag;
}

bool arKVHClient::_sendData(arStructuredData* record) {
  return _dataClient.sendData(record);
}

arStructuredData* arKVHClient::_getTaggedData(int tag, int recordID, int timeout) {
  arStructuredData* record = nullptr;
  _getTaggedData(record, std::list<int>{tag}, recordID, timeout);
  return record;
}

int arKVHClient::_getTaggedData(arStructuredData*& record, std::list<int> tags, int recordID,
                                int timeout) {
  record = nullptr;
  const std::shared_ptr<arStructuredDataParser> parser = dataParser();
  if (!parser) return -1;
  const int tag = parser->getNextTaggedMessage(record, tags, recordID, timeout);
  // A record filed under -1 (it carried no tag) comes back with the tag -1 but is still handed
  // over, so that it is not lost.
  if (!record) return -1;
  return tag;
}

arStructuredData* arKVHClient::_getDataByID(int recordID) {
  const std::shared_ptr<arStructuredDataParser> parser = dataParser();
  return parser ? parser->getNextInternal(recordID) : nullptr;
}

bool arKVHClient::_setLabel(const std::string& label) {
  if (!_connected) return false;
  const std::shared_ptr<arStructuredDataParser> parser = dataParser();
  arStructuredData* request = parser->getStorage(_l.AR_CONNECTION_ACK);
  const int tag = _fillMatchField(request);
  if (!request->dataInString(_l.AR_CONNECTION_ACK_LABEL, _computerName + "/" + label) ||
      !_sendData(request)) {
    ar_log_error() << "failed to set label.\n";
    parser->recycle(request);
    return false;
  }
  _exeName = label;
  _dataClient.setLabel(_exeName);
  arStructuredData* reply = _getTaggedData(tag, _l.AR_CONNECTION_ACK);
  parser->recycle(request);
  if (!reply) {
    ar_log_error() << "got no kvhserver name.\n";
    return false;
  }
  _serverName = reply->getDataString(_l.AR_CONNECTION_ACK_LABEL);
  parser->recycle(reply);
  return true;
}

const std::string& arKVHClient::getServerName() {
  if (_serverName == "NULL") _setLabel(_exeName);
  return _serverName;
}

int arKVHClient::getProcessID() {
  if (!_connected) return -1;
  const std::shared_ptr<arStructuredDataParser> parser = dataParser();
  arStructuredData* request = parser->getStorage(_l.AR_PROCESS_INFO);
  const int tag = _fillMatchField(request);
  if (!request->dataInString(_l.AR_PROCESS_INFO_TYPE, "self") || !_sendData(request)) {
    ar_log_error() << "getProcessID() send failed.\n";
    parser->recycle(request);
    return -1;
  }
  parser->recycle(request);
  arStructuredData* reply = _getTaggedData(tag, _l.AR_PROCESS_INFO);
  if (!reply) {
    ar_log_error() << "ignoring illegal response packet.\n";
    return -1;
  }
  int id = -1;
  if (!reply->dataOut(_l.AR_PROCESS_INFO_ID, &id, AR_INT, 1)) id = -1;
  parser->recycle(reply);
  return id;
}

void ar_checkLoginServer(const std::string& expectedName, const std::string& IPaddress, int port) {
  arKVHClient probe;
  probe.setServerLocation(IPaddress, port);
  if (!probe._dialUpFallThrough()) return;
  const std::string name = probe.getServerName();
  if (name != expectedName) {
    ar_log_critical() << "expected kvhserver named '" << expectedName << "', not '"
                      << ar_escapeForLog(name) << "', at " << IPaddress << ":" << port << ".\n";
  }
  // The probe's destructor closes the connection and joins its receive thread.
}
