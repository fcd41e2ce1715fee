// A remote participant of the frame barrier: keeps a connection to the barrier server (and
// makes it again when it is lost), asks for activation with the connection ID of its owner's
// companion connection, and once per frame reports its arrival and waits for the release.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "arBarrierProtocol.h"
#include "arDataClient.h"
#include "arThread.h"

class arKVHClient;

class arBarrierClient {
 public:
  arBarrierClient();
  // Ends both threads (closing the connection) before anything is freed.
  ~arBarrierClient();
  arBarrierClient(const arBarrierClient&) = delete;
  arBarrierClient& operator=(const arBarrierClient&) = delete;

  // The cluster client that finds the barrier service; its label begins this client's messages.
  bool init(arKVHClient& client);
  void setServiceName(const std::string& serviceName) { _serviceName = serviceName; }
  void setNetworks(const std::string& networks) { _networks = networks; }
  // Dials this address and port instead of looking the service up in the cluster.
  void setServerAddress(const std::string& address, int port);
  bool setBondedSocketID(int id);
  bool start();

  bool checkConnection() const { return _connected; }
  bool requestActivation();
  bool checkActivation() const { return _activated; }
  void setTuningData(int drawTime, int rcvTime, int procTime, int frameNum);
  bool sync();
  int getServerSendSize() const { return _serverSendSize; }
  const std::string& getLabel() const { return _label; }
  void stop();

 private:
  static void _connectionTask(void* client);
  static void _dataTask(void* client);
  void _connectionLoop();
  void _dataLoop();
  bool _dial();
  void _lost();
  // Caller holds _readTurn: reads one record and acts on it. False when the connection ended.
  bool _readRecord(arBarrierRecordKind& kind);

  arKVHClient* _client = nullptr;
  std::string _label;
  std::string _serviceName;
  std::string _networks;
  std::mutex _addressLock;
  std::string _address;
  int _port = 0;

  int _drawTime = 0;
  int _rcvTime = 0;
  int _procTime = 0;
  int _frameNum = 0;
  std::atomic<int> _serverSendSize{0};
  arBarrierRecords _records;

  arDataClient _dataClient;
  // The right to read the connection (and to replace it): the data thread's until activation,
  // then the syncing thread's, which reads its own release, so that no thread has to wake
  // another for it. Taken before _sendLock and _activationLock. Guards the buffer.
  std::mutex _readTurn;
  char* _dataBuffer;
  int _bufferSize;

  // The activation handshake: the data thread hands the echo to requestActivation.
  std::mutex _activationLock;
  std::condition_variable _activationVar;
  bool _activationResponse = false;
  uint64_t _connectionCount = 0;  // guarded by _activationLock; one more per connection made

  std::atomic<int> _bondedSocketID{-1};
  std::atomic<bool> _activated{false};
  std::atomic<bool> _connected{false};
  std::atomic<bool> _keepRunningThread{false};
  arThread _connectionThread;
  arThread _dataThread;
  std::atomic<bool> _exitProgram{false};
  std::atomic<bool> _connectionThreadRunning{false};
  // The connection thread waits in the service lookup, which nothing can cut short: stop does
  // not wait for it, destruction does.
  std::atomic<bool> _inDiscovery{false};
  std::atomic<bool> _dataThreadRunning{false};
  // Serialises every send, and guards the tuning values and _finalSyncSent.
  std::mutex _sendLock;
  bool _finalSyncSent = false;
  std::mutex _stopLock;
};
