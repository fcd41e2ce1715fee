// What both ends of a record connection share: the connection handshake, the
// reading of one length-prefixed record, and the buffers and socket settings
// applied to each new connection.
#pragma once

#include <string>

#include "arLogLimiter.h"
#include "arStreamConfig.h"

class arSocket;

// This machine's stream configuration (little-endian).
arStreamConfig ar_getLocalStreamConfig();

// The handshake text one side writes, e.g.
// "<config> <keys> endian=little version=2 ID=3</keys> </config>".
std::string ar_handshakeText(const arStreamConfig& local);

class arDataPoint {
 public:
  explicit arDataPoint(int dataBufferSize);
  ~arDataPoint();
  arDataPoint(const arDataPoint&) = delete;
  arDataPoint& operator=(const arDataPoint&) = delete;

  // Socket buffer size for new connections; clamped to 300..1000000.
  void setBufferSize(int numBytes);
  int getBufferSize() const { return _bufferSize; }
  void smallPacketOptimize(bool flag) { _smallPacketOptimize = flag; }
  // TCP keep-alive with short probes on every new connection (off by default).
  void setKeepAlive(bool flag) { _keepAlive = flag; }
  bool getKeepAlive() const { return _keepAlive; }
  bool setReceiveBufferSize(arSocket* socket);

  // Largest record or batch a peer may announce; a bigger size word fails the
  // read (the connection is then closed by its owner). It also bounds what
  // this side packs for sending. Default 256 MiB.
  void setMaxRecordSize(int numBytes);
  int getMaxRecordSize() const { return _maxRecordSize; }
  // Bound on the whole handshake read, and on each read or write of the
  // dictionary that follows it, in microseconds (default 10 s); 0 or less
  // waits without limit. Records afterwards are read without a time-out.
  void setHandshakeTimeout(double usec) { _handshakeTimeout = usec; }
  double getHandshakeTimeout() const { return _handshakeTimeout; }

  // Reads one length-prefixed record. With a native peer it lands in dest;
  // otherwise in trans, still in the peer's byte order (dest is grown too, to
  // take the translation). False when the read failed, the size word is
  // impossible, or a buffer could not grow.
  bool getDataCore(char*& dest, int& destSize, char*& trans, int& transSize, int& size,
                   bool& native, arSocket* fd, const arStreamConfig& remoteConfig);
  bool getDataCore(char*& dest, int& destSize, int& size, bool& native, arSocket* fd,
                   const arStreamConfig& remoteConfig);
  bool getDataCore(char*& dest, int& destSize, bool& native, arSocket* fd,
                   const arStreamConfig& remoteConfig);

  // The side that writes its text first (the accepting side).
  arStreamConfig handshakeConnectTo(arSocket* fd, arStreamConfig localConfig);
  // The side that reads first (the dialling side).
  arStreamConfig handshakeReceiveConnection(arSocket* fd, arStreamConfig localConfig);

 protected:
  // Grows buf to hold `needed` bytes (contents not kept), refusing sizes
  // above the record cap; false on refusal or allocation failure.
  bool _growBuffer(char*& buf, int& size, int needed) const;
  // Asked before a buffer grows for a record whose size word has passed the bounds (context, the
  // size announced, the sizes the record buffer and the translation buffer would then have);
  // false fails the read.
  typedef bool (*RecordAdmission)(void* context, int size, int destSize, int transSize);
  // getDataCore with the smallest acceptable size word (8 for a batch). With a positive
  // bodyTimeout (microseconds) the rest of a record must arrive within that time of its size word.
  // With an admission, the buffer that takes the record grows as its bytes arrive (by doubling),
  // and dest grows for a translation only once the record has arrived.
  bool _getDataCore(char*& dest, int& destSize, char*& trans, int& transSize, int& size,
                    bool& native, arSocket* fd, const arStreamConfig& remoteConfig, int minSize,
                    double bodyTimeout = 0, RecordAdmission admit = nullptr,
                    void* admitContext = nullptr);
  bool _readAdmitted(char*& dest, int& destSize, char*& trans, int& transSize, int size,
                     bool native, arSocket* fd, const char* sizeWord, double bodyTimeout,
                     RecordAdmission admit, void* admitContext);
  // Reads the dictionary record that follows the handshake into buf (grown
  // as needed). 0 on success; 1 no size word, 2 impossible size, 3 the rest
  // did not arrive.
  int _readDictionaryRecord(arSocket* fd, const arStreamConfig& remoteConfig, char*& buf,
                            int& bufSize, int& size);
  arStreamConfig _readHandshake(arSocket* fd);

  int _bufferSize;
  char* _dataBuffer;
  int _dataBufferSize;
  char* _translationBuffer;
  int _translationBufferSize;
  bool _smallPacketOptimize;
  bool _keepAlive = false;
  int _maxRecordSize;
  double _handshakeTimeout;
  // What peers send: at most one line per handshake, and these lines bounded for all of them.
  arLogLimiter _logHandshake{"arDataPoint reading handshakes", AR_LOG_ERROR};
  arLogLimiter _logImpossibleSize{"arDataPoint ignoring records of impossible size", AR_LOG_ERROR};
};
