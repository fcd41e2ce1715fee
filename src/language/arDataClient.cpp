// Record client. Reads run on the owner's thread without locks; writes from
// any thread are serialised by the send lock, which also guards the packing
// buffer.
#include "arDataClient.h"

#include <cstring>
#include <string>

#include "arDataTemplate.h"
#include "arDataType.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "arTime.h"

// Connects to a record server, receives its template dictionary and then exchanges structured
// records with it. A dial runs in three steps: check the arguments and prepare a socket, connect,
// then shake hands and read the dictionary; the connection counts as active after the last one
// succeeds. Incoming records already in this machine's format go straight to the caller's buffer,
// and others are translated through the dictionary using the peer's stream configuration. Outgoing
// records are packed into one shared buffer and written under the send lock.
arDataClient::arDataClient(const std::string& exeName)
    : arDataPoint(256),
      _theDictionary(nullptr),
      _socket(nullptr),
      _socketIDRemote(-1),
      _activeConnection(false),
      _lockSend("DCLIENT_SEND") {
  setLabel(exeName);
}

// The client owns both the dictionary and the socket object. closeConnection() leaves the object
// allocated for the next dial, so it is freed here.
arDataClient::~arDataClient() {
  delete _theDictionary;
  if (_socket) {
    _socket->ar_close();
    delete _socket;
  }
}

void arDataClient::setLabel(const std::string& exeName) {
  _exeName = exeName.empty() ? "Ambrel arDataClient" : exeName;
}

// A null pointer and the text "NULL" are refused alike. On failure after ar_create() the new
// descriptor is closed here, so callers have nothing to undo.
bool arDataClient::_dialUpInit(const char* IPaddress, int port) {
  _closedBeforeHandshake = false;
  const std::string ip = IPaddress ? IPaddress : "NULL";
  if (ip == "NULL") {
    if (port == 0) {
      ar_log_error() << _exeName << ": dialUp: no IP address or port.\n";
    } else {
      ar_log_error() << _exeName << ": dialUp: NULL IP address for port " << port << ".\n";
    }
    return false;
  }
  if (ip.size() < 7) {
    ar_log_error() << _exeName << ": invalid IP address in dialUp(" << ip << ":" << port << ").\n";
    return false;
  }
  if (port < 1000 || port > 65535) {
    ar_log_error() << _exeName << ": out-of-range port in dialUp(" << ip << ":" << port
                   << ").  Try 1000 to 65535.\n";
    return false;
  }
  if (!_socket) {
    _socket = new arSocket(AR_STANDARD_SOCKET);
  }
  // A fresh descriptor replaces any earlier connection, which is gone from
  // here on whatever this attempt gives.
  _activeConnection = false;
  if (_socket->ar_create() < 0) {
    ar_log_error() << _exeName << ": no socket created for dialUp(" << ip << ":" << port << ").\n";
    return false;
  }
  // Set before connecting, because TCP agrees on its window scaling while the connection is being
  // set up.
  if (!setReceiveBufferSize(_socket)) {
    _socket->ar_close();
    return false;
  }
  if (!_socket->smallPacketOptimize(_smallPacketOptimize)) {
    ar_log_error() << _exeName << ": no smallPacketOptimize for dialUp(" << ip << ":" << port
                   << ").\n";
    _socket->ar_close();
    return false;
  }
  if (_keepAlive && !_socket->keepAlive(true)) {
    ar_log_error() << _exeName << ": no keep-alive for dialUp(" << ip << ":" << port << ").\n";
    _socket->ar_close();
    return false;
  }
  return true;
}

bool arDataClient::_dialUpConnect(const char* IPaddress, int port) {
  if (_socket->ar_connect(IPaddress, port) < 0) {
    _socket->ar_close();
    return false;
  }
  return true;
}

// Needs a connected socket. Failures close the socket directly, since closeConnection() does
// nothing until _activeConnection is set at the end.
bool arDataClient::_dialUpActivate() {
  arStreamConfig local = ar_getLocalStreamConfig();
  local.ID = 0;
  _remoteStreamConfig = handshakeReceiveConnection(_socket, local);
  if (!_remoteStreamConfig.valid) {
    if (_remoteStreamConfig.refused) {
      // Set only when the peer refused, sent nothing and has hung up, which tells a closed door
      // from a version mismatch.
      _closedBeforeHandshake = _remoteStreamConfig.silent && _socket->peerHungUp(0);
      ar_log_remark() << _exeName << ": connection got closed.\n"
                      << "  (Maybe this IP address isn't on the kvhserver's whitelist.)\n";
    } else {
      ar_log_error() << _exeName << ": remote data point has wrong kvh protocol version, "
                     << _remoteStreamConfig.version << ".\n";
    }
    _socket->ar_close();
    return false;
  }
  _socketIDRemote = _remoteStreamConfig.ID;

  char* buf = nullptr;
  int bufSize = 0;
  int size = 0;
  const int status = _readDictionaryRecord(_socket, _remoteStreamConfig, buf, bufSize, size);
  bool ok = status == 0;
  if (status == 1) {
    ar_log_error() << _exeName << ": dialUp failed to read dictionary size.\n";
  } else if (status == 2) {
    ar_log_error() << _exeName << ": dialUp failed to translate dictionary size.\n";
  } else if (status == 3) {
    ar_log_error() << _exeName << ": dialUp failed to get dictionary.\n";
  }
  if (ok) {
    arTemplateDictionary* received = new arTemplateDictionary();
    // The old dictionary is replaced only once the new one has unpacked, so a failed dial leaves
    // the earlier one in place.
    if (received->unpack(buf, size, _remoteStreamConfig)) {
      delete _theDictionary;
      _theDictionary = received;
    } else {
      ar_log_error() << _exeName << ": dialUp failed to unpack dictionary.\n";
      delete received;
      ok = false;
    }
  }
  delete[] buf;
  if (!ok) {
    _socket->ar_close();
    return false;
  }
  _activeConnection = true;
  return true;
}

// Makes a single attempt. Each step runs only if the one before it succeeded, and the debug line
// names the step that failed.
bool arDataClient::dialUpFallThrough(const char* IPaddress, int port) {
  const char* ip = IPaddress ? IPaddress : "NULL";
  const char* failed = nullptr;
  if (!_dialUpInit(IPaddress, port)) {
    failed = "arDataClient._dialUpInit(";
  } else if (!_dialUpConnect(IPaddress, port)) {
    failed = "arDataClient._dialUpConnect(";
  } else if (!_dialUpActivate()) {
    failed = "arDataClient._dialUpActivate(";
  }
  if (failed) {
    ar_log_debug() << failed << ip << ":" << port << ") failed.\n";
    return false;
  }
  return true;
}

// Retries failed connects without limit, so it blocks until something accepts. Bad arguments, a
// socket that cannot be prepared or a failed handshake return false at once. Each turn starts
// again at _dialUpInit() because a failed connect has closed the descriptor.
bool arDataClient::dialUp(const char* IPaddress, int port) {
  arSleepBackoff backoff(15, 200, 1.4f);
  for (;;) {
    if (!_dialUpInit(IPaddress, port)) {
      return false;
    }
    if (_dialUpConnect(IPaddress, port)) {
      return _dialUpActivate();
    }
    backoff.sleep();
  }
}

void arDataClient::closeConnection() {
  // The exchange lets one caller alone see true, so repeated or simultaneous calls close the
  // socket once.
  if (_activeConnection.exchange(false) && _socket) {
    _socket->ar_close();
  }
}

bool arDataClient::_translateRecord(char* dest, int destSize, const char* src, int srcSize,
                                    int& outSize) {
  if (!_theDictionary) {
    ar_log_error() << _exeName << ": no dictionary.\n";
    return false;
  }
  // A record starts with its size, and its template ID follows at byte 4. The 12-byte minimum
  // keeps that read inside the record; a short record, an unknown ID or too small a destination
  // all end as -1.
  arDataTemplate* t =
      srcSize >= 12 ? _theDictionary->find(ar_translateInt(src + 4, _remoteStreamConfig)) : nullptr;
  outSize = t && srcSize <= destSize ? t->translate(dest, src, srcSize, _remoteStreamConfig) : -1;
  if (outSize < 0) {
    ar_log_error() << _exeName << " failed to translate data record.\n";
    return false;
  }
  return true;
}

bool arDataClient::getData(char*& dest, int& availableSize) {
  int size = 0;
  bool native = true;
  if (!getDataCore(dest, availableSize, size, native, _socket, _remoteStreamConfig)) {
    // Nothing can be read after a broken or impossible record.
    closeConnection();
    return false;
  }
  if (native) {
    return true;
  }
  int translated = 0;
  // A failed translation returns false but leaves the connection open, unlike a failed read.
  return _translateRecord(dest, availableSize, _translationBuffer, size, translated);
}

bool arDataClient::getDataQueue(char*& dest, int& availableSize) {
  int size = 0;
  bool native = true;
  // The 8 covers the two integers at the head of a queue, which are read below before any record.
  if (!_getDataCore(dest, availableSize, _translationBuffer, _translationBufferSize, size, native,
                    _socket, _remoteStreamConfig, 8)) {
    closeConnection();
    return false;
  }
  if (native) {
    return true;
  }
  const char* src = _translationBuffer;
  int sp = 0;
  int dp = 0;
  ar_translateInt(dest, dp, src, sp, _remoteStreamConfig);
  const int count = ar_translateInt(dest, dp, src, sp, _remoteStreamConfig);
  // sp advances by the size each record has in the source, dp by its translated size. With records
  // of 40 and 24 bytes, sp goes from 8 to 48 to 72.
  for (int i = 0; i < count; ++i) {
    const int left = size - sp;
    const int recordSize = left >= 12 ? ar_translateInt(src + sp, _remoteStreamConfig) : -1;
    // Checked before translating, so a wrong size cannot lead past the received bytes: with 30
    // bytes left, a record claiming 40 ends the call, and so does a remainder under 12.
    if (recordSize < 12 || recordSize > left) {
      ar_log_error() << _exeName << " failed to translate data record.\n";
      return false;
    }
    int translated = 0;
    if (!_translateRecord(dest + dp, availableSize - dp, src + sp, recordSize, translated)) {
      return false;
    }
    sp += recordSize;
    dp += translated;
  }
  return true;
}

bool arDataClient::sendData(arStructuredData* data) {
  if (!data) {
    ar_log_error() << _exeName << " ignoring sendData(NULL)\n";
    return false;
  }
  if (!_socket) {
    return false;
  }
  // Held from sizing through the write: another sender could otherwise repack or regrow
  // _dataBuffer while it is being sent, or mix its bytes into this record.
  arGuard guard(_lockSend, "arDataClient::sendData");
  const int size = data->size();
  if (size <= 0 || !_growBuffer(_dataBuffer, _dataBufferSize, size) || !data->pack(_dataBuffer)) {
    return false;
  }
  return _socket->ar_safeWrite(_dataBuffer, size);
}
