// The serving end of record connections: listens, accepts connections that
// pass its address mask, runs the handshake, sends each new connection its
// template dictionary, then broadcasts records to its active connections and,
// with a consumer set, reads each connection's records on a thread of its own.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "arDataPoint.h"
#include "arStreamConfig.h"
#include "arThread.h"

class arSocket;
class arStructuredData;
class arStructuredDataParser;
class arTemplateDictionary;
class arQueuedData;

class arDataServer : public arDataPoint {
 public:
  explicit arDataServer(int dataBufferSize);
  // Shuts down every connection and waits for the read threads to end.
  ~arDataServer();

  bool setPort(int port);
  int getPort() const { return _portNumber; }
  bool setInterface(const std::string& IPaddress);
  std::string getInterface() const { return _interfaceIP; }
  void setAcceptMask(std::list<std::string>& mask) { _acceptMask = mask; }

  void setConsumerFunction(void (*consumerFunction)(arStructuredData*, void*, arSocket*)) {
    _consumerFunction = consumerFunction;
  }
  void setConsumerObject(void* consumerObject) { _consumerObject = consumerObject; }
  void setDisconnectFunction(void (*disconnectFunction)(void*, arSocket*)) {
    _disconnectFunction = disconnectFunction;
  }
  void setDisconnectObject(void* disconnectObject) { _disconnectObject = disconnectObject; }
  // A record whose ID the dictionary lacks ends its connection, unless this function is set: it
  // is then told (record ID, consumer object, connection) and the record is skipped.
  void setUnknownRecordFunction(void (*unknownRecordFunction)(int, void*, arSocket*)) {
    _unknownRecordFunction = unknownRecordFunction;
  }
  void atomicReceive(bool atomicReceive) { _atomicReceive = atomicReceive; }
  // Bound on writing one record or batch to one connection, in microseconds; a connection that
  // does not take it in time is dropped like a failed one. 0 or less (the default): no bound.
  void setSendTimeout(double usec) { _sendTimeout = usec; }
  double getSendTimeout() const { return _sendTimeout; }

  // The ID of the next connection (0 at construction); IDs count up from it.
  void setFirstID(int id) {
    arGuard g(_lockTransfer, "arDataServer::setFirstID");
    _nextID = id;
  }
  bool beginListening(arTemplateDictionary* theDictionary);
  arSocket* acceptConnection() { return _acceptConnection(true); }
  // Wakes a thread blocked in acceptConnection(), which then fails; later accepts fail too.
  void stopListening();
  arSocket* acceptConnectionNoSend() { return _acceptConnection(false); }
  // True once accepting itself failed (no listener, or the listening socket broke): a null
  // accept then means no more connections will come, not one rejected peer.
  bool listenerFailed() const { return _listenerFailed; }
  // The server dials a peer that plays the accepting role; the connection's
  // number, or -1.
  int dialUpFallThrough(const std::string& IPaddress, int port);

  bool sendData(arStructuredData* data);
  bool sendData(arStructuredData* data, arSocket* fd);
  bool sendDataNoLock(arStructuredData* data, arSocket* fd);
  bool sendDataQueue(arQueuedData* data);
  bool sendDataQueue(arQueuedData* data, arSocket* fd);
  bool sendDataQueue(arQueuedData* data, std::list<arSocket*>* socketList);

  int getNumberConnected() const { return _numberConnected; }
  int getNumberConnectedActive() const { return _numberConnectedActive; }
  // A new list the caller deletes.
  std::list<arSocket*>* getActiveSockets();
  arSocket* getConnectedSocket(int id);
  arSocket* getConnectedSocketNoLock(int id);
  bool checkPassiveSockets();
  void activatePassiveSocket(int socketID);
  void activatePassiveSockets();
  bool removeConnection(int id);

  bool setSocketLabel(arSocket* theSocket, const std::string& theLabel);
  std::string getSocketLabel(int theSocketID);
  int getFirstIDWithLabel(const std::string& theSocketLabel);
  std::string dumpConnectionLabels();

 private:
  struct ReadTask;

  arSocket* _acceptConnection(bool addToActive);
  // Caller holds _lockTransfer. Makes a set-up connection visible to every
  // other operation at once: tables, list, configuration, counts, reader.
  bool _publish(arSocket* s, int id, const arStreamConfig& config, bool active);
  // Caller holds _lockTransfer.
  bool _removeConnection(arSocket* s);
  // A connection that failed before it was published: the disconnect
  // callback still hears of it.
  void _discard(arSocket* s);
  void _setLabelNoLock(int id, const std::string& label);
  bool _startReader(arSocket* s, const arStreamConfig& config);
  void _reapReaders();
  bool _writeToAll(const char* data, int size);
  static void _readDataTask(void* task);
  void _readLoop(ReadTask* task);

  std::string _interfaceIP;
  int _portNumber;
  arSocket* _listeningSocket;
  std::list<arSocket*> _connectionSockets;
  // Atomic: the getters read them without the lock.
  std::atomic<int> _numberConnected;
  std::atomic<int> _numberConnectedActive;
  int _nextID;
  std::map<int, std::string> _connectionLabels;
  std::map<int, arSocket*> _connectionIDs;
  std::map<int, arStreamConfig> _connectionConfigs;
  arLock _lockTransfer;
  arTemplateDictionary* _theDictionary;
  arStructuredDataParser* _dataParser;
  arLock _lockConsume;
  void (*_consumerFunction)(arStructuredData*, void*, arSocket*);
  void* _consumerObject;
  void (*_disconnectFunction)(void*, arSocket*);
  void* _disconnectObject;
  void (*_unknownRecordFunction)(int, void*, arSocket*) = nullptr;
  bool _atomicReceive;
  std::list<arSocket*> _passiveSockets;
  std::list<std::string> _acceptMask;

  // Sockets of removed connections: owners and callbacks may still hold the
  // pointers, so they are deleted only with the server.
  std::list<arSocket*> _retiredSockets;
  std::list<std::unique_ptr<ReadTask>> _readers;
  std::atomic<bool> _destroying;
  std::atomic<double> _sendTimeout{0};
  std::atomic<bool> _listenerFailed{false};
};
