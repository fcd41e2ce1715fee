// Connection handshake and length-prefixed record reads. Everything a peer
// announces (record sizes, handshake text) is bounded here before use, since
// one malformed or hostile peer must cost no more than its own connection.
#include "arDataPoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <new>

#include "arDataTemplate.h"
#include "arDataType.h"
#include "arLogStream.h"
#include "arSocket.h"
#include "arSocketTextStream.h"
#include "arStringUtilities.h"
#include "arStructuredData.h"
#include "arStructuredDataParser.h"
#include "arTemplateDictionary.h"

namespace {

// That is 268435456 bytes, well inside an int, so a decoded size word can be compared with it
// directly.
const int kDefaultMaxRecord = 256 * 1024 * 1024;
// A handshake text is some sixty characters; this leaves room for extra keys.
const int kMaxHandshakeChars = 4096;

}  // namespace

// Endian code 0 is little; readers call a peer native when its code is 0. The caller puts in the
// ID before a handshake.
arStreamConfig ar_getLocalStreamConfig() {
  arStreamConfig c;
  c.endian = 0;
  return c;
}

// Any nonzero endian code is written as "big". The spaces between the pairs matter, because
// fillFromKeys splits on white space at the other end.
std::string ar_handshakeText(const arStreamConfig& local) {
  // The version written is always 2, whatever the configuration holds.
  return std::string("<config> <keys> endian=") + (local.endian != 0 ? "big" : "little") +
         " version=2 ID=" + ar_intToString(local.ID) + "</keys> </config>";
}

// The translation buffer takes its size from _dataBufferSize, so that member must stay declared
// before it. A _bufferSize of -1 means no socket size was chosen.
arDataPoint::arDataPoint(int dataBufferSize)
    : _bufferSize(-1),
      _dataBuffer(nullptr),
      _dataBufferSize(dataBufferSize > 256 ? dataBufferSize : 256),
      _translationBuffer(nullptr),
      _translationBufferSize(_dataBufferSize),
      _smallPacketOptimize(false),
      _maxRecordSize(kDefaultMaxRecord),
      _handshakeTimeout(10.0e6) {
  _dataBuffer = new char[_dataBufferSize];
  _translationBuffer = new char[_translationBufferSize];
}

arDataPoint::~arDataPoint() {
  delete[] _dataBuffer;
  delete[] _translationBuffer;
}

// Only stores the number; setReceiveBufferSize applies it, so sockets already set up keep the
// sizes they have.
void arDataPoint::setBufferSize(int numBytes) {
  if (numBytes < 256) {
    ar_log_debug() << "arDataPoint rounding buffer size " << numBytes << " up to 300.\n";
    numBytes = 300;
  } else if (numBytes > 1000000) {
    ar_log_debug() << "arDataPoint rounding buffer size " << numBytes << " down to 1000000.\n";
    numBytes = 1000000;
  }
  _bufferSize = numBytes;
}

// Lowering the cap does not shrink buffers that have already grown; it bounds what is asked for
// afterwards.
void arDataPoint::setMaxRecordSize(int numBytes) {
  // Never below the empty dictionary, which every connection must accept.
  _maxRecordSize = numBytes < 16 ? 16 : numBytes;
}

// Sets the send buffer as well as the receive buffer. With no size chosen it leaves the socket
// alone and reports success.
bool arDataPoint::setReceiveBufferSize(arSocket* socket) {
  if (_bufferSize <= 0) {
    return true;
  }
  if (!socket || !socket->setSendBufferSize(_bufferSize) ||
      !socket->setReceiveBufferSize(_bufferSize)) {
    std::cerr << "ambrel error: failed to set buffer size to " << _bufferSize << ".\n";
    return false;
  }
  return true;
}

// A buffer of 256 asked for 300 becomes 512; asked for 1000 it becomes exactly 1000. On failure
// buf and size are unchanged, so the caller still owns a usable buffer.
bool arDataPoint::_growBuffer(char*& buf, int& size, int needed) const {
  if (needed < 0 || needed > _maxRecordSize) {
    return false;
  }
  if (buf && size >= needed) {
    return true;
  }
  // Doubling, computed wide so that it cannot overflow, and never past the cap.
  long long grown = 2LL * (size > 0 ? size : 0);
  if (grown < needed) grown = needed;
  // Cannot cut below what is needed, since needed was checked against the same cap at the top.
  if (grown > _maxRecordSize) grown = _maxRecordSize;
  char* fresh = new (std::nothrow) char[size_t(grown)];
  if (!fresh) {
    return false;
  }
  // Freed only once the new block exists; the other way round, a failed allocation would leave buf
  // dangling.
  delete[] buf;
  buf = fresh;
  size = int(grown);
  return true;
}

// The size word counts its own four bytes and arrives in the peer's byte order. The wait for it
// has no time limit; bodyTimeout covers only what follows.
bool arDataPoint::_getDataCore(char*& dest, int& destSize, char*& trans, int& transSize, int& size,
                               bool& native, arSocket* fd, const arStreamConfig& remoteConfig,
                               int minSize, double bodyTimeout, RecordAdmission admit,
                               void* admitContext) {
  if (!fd) {
    return false;
  }
  char sizeBuffer[4];
  if (!fd->ar_safeRead(sizeBuffer, 4)) {
    return false;
  }
  size = ar_translateInt(sizeBuffer, remoteConfig);
  native = remoteConfig.endian == 0;
  // Also catches negative sizes, and keeps size - 4 from going below zero in the reads further
  // down. The body stays unread after a refusal, so the stream is out of step and the connection
  // cannot be read further.
  if (size < minSize || size > _maxRecordSize) {
    if (_logImpossibleSize.allow())
      ar_log_error() << "arDataPoint ignoring record of impossible size " << size << " (allowed "
                     << minSize << " to " << _maxRecordSize << ").\n";
    return false;
  }
  if (admit) {
    return _readAdmitted(dest, destSize, trans, transSize, size, native, fd, sizeBuffer,
                         bodyTimeout, admit, admitContext);
  }
  char* target;
  if (native) {
    if (!_growBuffer(dest, destSize, size)) {
      return false;
    }
    target = dest;
  } else {
    // Both buffers are made ready before the body is read, so the caller can translate from trans
    // into dest without growing anything.
    if (!_growBuffer(trans, transSize, size) || !_growBuffer(dest, destSize, size)) {
      return false;
    }
    target = trans;
  }
  // The size word goes back in front untranslated, so the buffer holds the whole record as sent; a
  // record of 12 then needs 8 more bytes.
  std::memcpy(target, sizeBuffer, 4);
  return fd->ar_safeRead(target + 4, size - 4, bodyTimeout);
}

// Starting with no buffer, a record of 1000 bytes is read as 4 + 252 into 256 bytes, then 256 more
// after growing to 512, then 488 after growing to 1000. A buffer already large enough is filled in
// one read.
bool arDataPoint::_readAdmitted(char*& dest, int& destSize, char*& trans, int& transSize, int size,
                                bool native, arSocket* fd, const char* sizeWord, double bodyTimeout,
                                RecordAdmission admit, void* admitContext) {
  // The record lands in a buffer that grows as its bytes arrive, doubling and never past the
  // record, each step admitted first: a peer that announces a large record and sends little of
  // it holds little, whatever it announced.
  char*& buf = native ? dest : trans;
  int& capacity = native ? destSize : transSize;
  if ((!buf || capacity < 4) && !_growBuffer(buf, capacity, 256)) {
    return false;
  }
  std::memcpy(buf, sizeWord, 4);
  int have = 4;
  const auto start = std::chrono::steady_clock::now();
  while (have < size) {
    if (have == capacity) {
      const int grown = int(std::min<long long>(size, 2LL * capacity));
      // The callback is told the sizes both buffers would have; only the one being filled changes.
      if (!admit(admitContext, size, native ? grown : destSize, native ? transSize : grown)) {
        return false;
      }
      char* fresh = new (std::nothrow) char[size_t(grown)];
      if (!fresh) {
        return false;
      }
      // Unlike _growBuffer, this must keep the contents: they are the part of the record that has
      // already arrived.
      std::memcpy(fresh, buf, size_t(have));
      delete[] buf;
      buf = fresh;
      capacity = grown;
    }
    // Stops at the end of the record even if the buffer is larger, so no byte of the next record
    // is taken.
    const int part = std::min(capacity, size) - have;
    double left = 0;
    // Worked out afresh for each part, so the limit covers the whole body and a slow trickle
    // cannot stretch it.
    if (bodyTimeout > 0) {
      left = bodyTimeout -
             std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                 .count();
      // A spent limit must fail here, because a time-out of zero passed to the read means no
      // limit.
      if (left <= 0) {
        return false;
      }
    }
    if (!fd->ar_safeRead(buf + have, part, left)) {
      return false;
    }
    have += part;
  }
  // A translated record's second buffer is made only once all of it has arrived, at the size
  // admitted: grown by doubling it would hold up to twice what is counted.
  if (!native && destSize < size) {
    if (!admit(admitContext, size, size, transSize)) {
      return false;
    }
    char* fresh = new (std::nothrow) char[size_t(size)];
    if (!fresh) {
      return false;
    }
    delete[] dest;
    dest = fresh;
    destSize = size;
  }
  return true;
}

bool arDataPoint::getDataCore(char*& dest, int& destSize, char*& trans, int& transSize, int& size,
                              bool& native, arSocket* fd, const arStreamConfig& remoteConfig) {
  return _getDataCore(dest, destSize, trans, transSize, size, native, fd, remoteConfig, 12);
}

// A foreign record is left in this object's own translation buffer, so the next call overwrites
// it, and two threads must not use this overload on one object at once.
bool arDataPoint::getDataCore(char*& dest, int& destSize, int& size, bool& native, arSocket* fd,
                              const arStreamConfig& remoteConfig) {
  return _getDataCore(dest, destSize, _translationBuffer, _translationBufferSize, size, native, fd,
                      remoteConfig, 12);
}

bool arDataPoint::getDataCore(char*& dest, int& destSize, bool& native, arSocket* fd,
                              const arStreamConfig& remoteConfig) {
  int size = 0;
  return getDataCore(dest, destSize, size, native, fd, remoteConfig);
}

// The buffer belongs to the caller whatever the status, and must be deleted even after a failure.
// The bytes stay in the peer's order.
int arDataPoint::_readDictionaryRecord(arSocket* fd, const arStreamConfig& remoteConfig, char*& buf,
                                       int& bufSize, int& size) {
  char sizeBuffer[4];
  // Part of the connection's set-up, so bounded like the handshake.
  if (!fd || !fd->ar_safeRead(sizeBuffer, 4, _handshakeTimeout)) {
    return 1;
  }
  size = ar_translateInt(sizeBuffer, remoteConfig);
  // The empty dictionary packs to 16 bytes; nothing valid is smaller.
  if (size < 16 || size > _maxRecordSize || !_growBuffer(buf, bufSize, size)) {
    return 2;
  }
  std::memcpy(buf, sizeBuffer, 4);
  return fd->ar_safeRead(buf + 4, size - 4, _handshakeTimeout) ? 0 : 3;
}

// [SECTION] handshake

namespace {

// Keys without '=' are counted, and the first kept, for the one line the caller logs of them.
void fillFromKeys(const std::string& keys, arStreamConfig& result, int& badKeys,
                  std::string& firstBadKey) {
  std::map<std::string, std::string> values;
  std::string token;
  auto takeToken = [&] {
    // Two separators in a row, or one at the start, give an empty token, which is not a bad key.
    if (token.empty()) {
      return;
    }
    // Only the first '=' splits, so "a=b=c" gives key "a" with value "b=c".
    const std::string::size_type eq = token.find('=');
    if (eq == std::string::npos) {
      if (badKeys++ == 0) firstBadKey = token;
    } else {
      // insert() keeps the first value of a repeated key.
      values.insert({token.substr(0, eq), token.substr(eq + 1)});
    }
    token.clear();
  };
  for (char c : keys) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      takeToken();
    } else {
      token += c;
    }
  }
  // The last pair usually ends with the text and not with a space, as "ID=3" does before the
  // closing tag, so it is taken here.
  takeToken();

  // The text could be read, so this is no refusal; valid turns true only after version, endian and
  // ID have all passed.
  result.refused = false;
  result.valid = false;
  auto v = values.find("version");
  if (v == values.end()) {
    // Negative versions are reasons: -2 for no version key, -3 for one that is not a number. The
    // server's rejectionReason puts them into words.
    result.version = -2;
    return;
  }
  int version = 0;
  if (!ar_stringToIntValid(v->second, version)) {
    result.version = -3;
    return;
  }
  result.version = version;
  // With another version the remaining keys are not looked at, and endian and ID keep their
  // starting values.
  if (version != 2) {
    return;
  }
  auto e = values.find("endian");
  if (e == values.end()) {
    // Code 2 stands for a missing endian key and 3 for an unknown word; both leave the result
    // invalid.
    result.endian = 2;
    return;
  }
  if (e->second == "little") {
    result.endian = 0;
  } else if (e->second == "big") {
    result.endian = 1;
  } else {
    result.endian = 3;
    return;
  }
  auto id = values.find("ID");
  int theID = 0;
  if (id == values.end() || !ar_stringToIntValid(id->second, theID)) {
    return;
  }
  result.ID = theID;
  result.valid = true;
}

// Version -1 remains when no handshake text could be read, which tells that case from the -2 and
// -3 of fillFromKeys.
arStreamConfig freshResult() {
  arStreamConfig r;
  r.endian = 0;
  r.version = -1;
  r.ID = -1;
  r.valid = false;
  r.refused = false;
  return r;
}

}  // namespace

// The template, dictionary and parser are local to the call, so handshakes on several threads do
// not share them. The template's names must match the tags ar_handshakeText writes.
arStreamConfig arDataPoint::_readHandshake(arSocket* fd) {
  arStreamConfig result = freshResult();
  arDataTemplate configTemplate("config");
  configTemplate.add("keys", AR_CHAR);
  arTemplateDictionary dictionary;
  dictionary.add(&configTemplate);
  arStructuredDataParser parser(&dictionary);
  // The text is the peer's: what is wrong with it goes out in one bounded line, not the parser's.
  std::string unreadable;
  parser.holdTextErrors(&unreadable);

  arSocketTextStream stream;
  stream.setSource(fd);
  stream.setLimits(kMaxHandshakeChars, _handshakeTimeout);
  arStructuredData* record = parser.parse(&stream);
  if (!record) {
    result.valid = false;
    // Set for any text that gives no record, garbled or cut short as well as absent; silent
    // singles out a peer that sent nothing at all.
    result.refused = true;
    result.silent = stream.charsRead() == 0;
    if (!unreadable.empty() && _logHandshake.allow()) {
      const std::string prefix = "arStructuredDataParser error: ";
      if (unreadable.compare(0, prefix.size(), prefix) == 0) unreadable.erase(0, prefix.size());
      if (!unreadable.empty() && unreadable.back() == '\n') unreadable.pop_back();
      ar_log_error() << "arDataPoint ignoring handshake from " << (fd ? fd->getPeerName() : "NULL")
                     << ": " << unreadable << "\n";
    }
    return result;
  }
  // Copied out before the record goes back to the parser, which may use it again.
  const std::string keys = record->getDataString("keys");
  parser.recycle(record);
  int badKeys = 0;
  std::string firstBadKey;
  fillFromKeys(keys, result, badKeys, firstBadKey);
  if (badKeys > 0 && _logHandshake.allow()) {
    ar_log_error() << "arDataPoint: handshake from " << (fd ? fd->getPeerName() : "NULL") << " has "
                   << badKeys << (badKeys == 1 ? " key" : " keys")
                   << " without '=' (the first: " << ar_excerptForLog(firstBadKey) << ").\n";
  }
  return result;
}

// One end must write first and the other read first: if both began by reading, each would wait for
// the other until its time-out.
arStreamConfig arDataPoint::handshakeConnectTo(arSocket* fd, arStreamConfig localConfig) {
  const std::string text = ar_handshakeText(localConfig);
  if (!fd || !fd->ar_safeWrite(text.data(), int(text.size()))) {
    arStreamConfig none = freshResult();
    // Nothing was read, so a failed write counts as a silent peer, with version -1 and valid
    // false.
    none.silent = true;
    return none;
  }
  return _readHandshake(fd);
}

// The reply goes out even when the peer's text was invalid. A failed write clears valid but keeps
// the version and ID that were read.
arStreamConfig arDataPoint::handshakeReceiveConnection(arSocket* fd, arStreamConfig localConfig) {
  arStreamConfig result = _readHandshake(fd);
  const std::string text = ar_handshakeText(localConfig);
  if (!fd || !fd->ar_safeWrite(text.data(), int(text.size()))) {
    result.valid = false;
  }
  return result;
}
