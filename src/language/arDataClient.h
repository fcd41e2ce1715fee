// The dialling end of a record connection: connects, answers the handshake,
// receives the server's template dictionary, then reads and writes records.
#pragma once

#include <atomic>
#include <string>

#include "arDataPoint.h"
#include "arStreamConfig.h"
#include "arThread.h"

class arSocket;
class arStructuredData;
class arTemplateDictionary;

class arDataClient : public arDataPoint {
 public:
  explicit arDataClient(const std::string& exeName = "");
  ~arDataClient();

  void setLabel(const std::string& exeName);
  std::string getLabel() const { return _exeName; }

  // One attempt to connect and set up; true on success.
  bool dialUpFallThrough(const char* IPaddress, int port);
  // Retries for as long as the server refuses connections.
  bool dialUp(const char* IPaddress, int port);
  // Also wakes a thread blocked in getData(), which then returns false.
  void closeConnection();

  // One record (or one batch) into dest, translated to this machine's byte
  // order; dest is grown as needed and availableSize holds its capacity.
  bool getData(char*& dest, int& availableSize);
  bool getDataQueue(char*& dest, int& availableSize);
  bool sendData(arStructuredData* data);

  arTemplateDictionary* getDictionary() { return _theDictionary; }
  arSocket* getSocket() { return _socket; }
  int getSocketIDRemote() const { return _socketIDRemote; }
  arStreamConfig getRemoteStreamConfig() const { return _remoteStreamConfig; }
  bool connected() const { return _activeConnection; }
  // The last attempt reached a server that took the connection and closed it before its
  // handshake: one that is full, or that does not admit this host. A dial nobody answers, or
  // a server that stays silent, is not this.
  bool closedBeforeHandshake() const { return _closedBeforeHandshake; }

 private:
  bool _dialUpInit(const char* IPaddress, int port);
  bool _dialUpConnect(const char* IPaddress, int port);
  bool _dialUpActivate();
  bool _translateRecord(char* dest, int destSize, const char* src, int srcSize, int& outSize);

  arTemplateDictionary* _theDictionary;
  arSocket* _socket;
  std::string _exeName;
  int _socketIDRemote;
  arStreamConfig _remoteStreamConfig;
  std::atomic<bool> _activeConnection;
  bool _closedBeforeHandshake = false;
  arLock _lockSend;
};
