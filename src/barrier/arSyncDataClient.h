// Consumer side of the per-frame record stream of arSyncDataServer. Its threads find the data
// service, receive the batches and hand them to the owner once per frame in consume(); in sync
// mode it takes part in the server's barrier, so the next batch leaves only after this frame.
// A client registered locally with a server in the same process takes the batches from memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "arBarrierClient.h"
#include "arDataClient.h"
#include "arThread.h"

class arKVHClient;
class arSyncDataServer;
class arTemplateDictionary;

class arSyncDataClient {
 public:
  using ConnectionCallback = bool (*)(void* owner, arTemplateDictionary* dictionary);
  using OwnerCallback = bool (*)(void* owner);
  using ConsumptionCallback = bool (*)(void* owner, char* buffer);

  arSyncDataClient();
  ~arSyncDataClient();
  arSyncDataClient(const arSyncDataClient&) = delete;
  arSyncDataClient& operator=(const arSyncDataClient&) = delete;

  bool setMode(int mode);
  void setServiceName(const std::string& name) { _serviceName = name; }
  void setNetworks(const std::string& networks) { _networks = networks; }
  void setBondedObject(void* owner) { _bondedObject = owner; }
  void setConnectionCallback(ConnectionCallback f) { _connectionCallback = f; }
  void setDisconnectCallback(OwnerCallback f) { _disconnectCallback = f; }
  void setConsumptionCallback(ConsumptionCallback f) { _consumptionCallback = f; }
  void setActionCallback(OwnerCallback f) { _actionCallback = f; }
  void setNullCallback(OwnerCallback f) { _nullCallback = f; }
  void setPostSyncCallback(OwnerCallback f) { _postSyncCallback = f; }

  bool init(arKVHClient& client);
  bool start();
  // Ends the connection and read threads and joins them; final. A connection thread still
  // waiting in service discovery is joined at destruction instead.
  void stop();
  void consume();
  void skipConsumption();
  void registerLocalConnection(arSyncDataServer* server);

  int getFrameTime() const { return static_cast<int>(_frameTime); }
  int getRecvTime() const { return static_cast<int>(_recvTime); }
  int getRecvSize() const { return static_cast<int>(_recvSize); }
  int getActionTime() const { return static_cast<int>(_drawTime); }
  int getProcTime() const { return static_cast<int>(_procTime); }
  int getServerSendSize() const { return static_cast<int>(_serverSendSize); }
  const std::string& getLabel() const { return _label; }
  bool connected() const { return _stateClientConnected; }

  // One step of the running estimates: the sample replaces the estimate after a jump of more
  // than a factor of 10, otherwise it is blended in with weight w; a zero sample keeps it.
  static float updateEstimate(float estimate, float sample, float w);

 private:
  struct Buffer {
    char* data;
    int size;
  };

  static void _connectionTask(void* client);
  static void _readTask(void* client);
  void _connectionLoop();
  void _readLoop();
  void _consumeLocal();
  // consume's own read of the next batch while it has the read turn: 1 a batch is on the
  // receive stack, 2 a skip or, after a failed read, what the wait for the connection thread
  // gave, -1 the client stops.
  int _readOwnBatch();
  // The one read of a batch, for both readers: asks for activation when the barrier client has
  // none, reads into a free buffer (returned in mine) and takes the samples; waitStart is when
  // the reader began to wait for it (0: now). False when the read failed: the buffers are back
  // in storage, the connection counts as lost and the read turn is the read thread's again.
  bool _readBatch(std::list<Buffer>& mine, bool onReadThread, double waitStart = 0);
  // A barrier connection without activation (a new one, or one made again while the data
  // connection lived) asks for it: on the read thread at once, from consume through the read
  // thread, so that the wait for the echo holds up no frame and skipConsumption still ends one.
  void _askActivation(bool onReadThread);
  std::list<Buffer> _takeStorage();
  void _updateEstimates(double frameStart, double afterWait, double beforeAction,
                        double afterAction);

  arKVHClient* _client = nullptr;
  std::string _label;
  std::string _serviceName;
  std::string _serviceNameBarrier;
  std::string _networks;
  int _mode = 0;

  std::mutex _swapLock;
  std::condition_variable _bufferSwapCondVar;
  std::condition_variable _dataWaitCondVar;
  int _dataAvailable = 0;        // guarded by _swapLock: 0 nothing, 1 a batch, 2 skip this frame
  bool _bufferSwapReady = true;  // guarded by _swapLock
  // Guarded by _swapLock. In mode 0, once the read thread has handed over a connection's first
  // batch, consume reads every later one itself (the read turn) until a read fails.
  bool _consumerReads = false;
  // Guarded by _swapLock: consume, which has the read turn, found the barrier client connected
  // but not activated and leaves the request to the read thread.
  bool _activationWanted = false;
  // The read thread waits here for the turn to come back or for an activation to ask for.
  std::condition_variable _readTurnVar;

  std::mutex _stackLock;  // guards the three stacks
  std::list<Buffer> _receiveStack;
  std::list<Buffer> _storageStack;
  std::list<Buffer> _consumeStack;

  std::atomic<bool> _stateClientConnected{false};
  std::atomic<bool> _exitProgram{false};
  std::atomic<bool> _readThreadRunning{false};
  std::atomic<bool> _connectionThreadRunning{false};
  std::atomic<bool> _inDiscovery{false};
  std::atomic<bool> _started{false};

  void* _bondedObject = nullptr;
  ConnectionCallback _connectionCallback = nullptr;
  OwnerCallback _disconnectCallback = nullptr;
  OwnerCallback _actionCallback = nullptr;
  OwnerCallback _nullCallback = nullptr;
  OwnerCallback _postSyncCallback = nullptr;
  ConsumptionCallback _consumptionCallback = nullptr;

  arDataClient _dataClient;
  arBarrierClient _barrierClient;
  bool _firstConsumption = true;  // whoever has the read turn

  // The estimates belong to the frame thread; the read thread's samples are atomic.
  float _frameTime = 100000;
  float _recvTime = 100000;
  float _recvSize = 10000;
  float _drawTime = 50000;
  float _procTime = 50000;
  float _serverSendSize = 10000;
  std::atomic<float> _oldRecvTime{100000};
  std::atomic<float> _oldRecvSize{10000};

  std::mutex _nullHandshakeLock;
  std::condition_variable _nullHandshakeVar;
  int _nullHandshakeState = 0;  // guarded: 0 idle, 1 reconnection waits, 2 handled or stopped

  arSyncDataServer* _syncServer = nullptr;
  std::mutex _stopLock;
  arThread _connectionThread;
  arThread _readThread;
};
