// Producer side of a per-frame record stream: records are applied to the owner's state, queued,
// and shipped in batches to every activated client, paced by an embedded frame barrier. A client
// in the same process can take the batches from memory instead (arSyncDataClient).
//
// Modes: 0 sync (the barrier release triggers a batch), 1 manual swap (swapBuffers triggers a
// batch and waits for the barrier release), 2 manual swap without waiting. In mode 2 the send
// thread is registered as the barrier's local participant but never arrives, so the barrier never
// releases: use it only with clients in nosync mode, which never wait at the barrier.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "arBarrierServer.h"
#include "arDataServer.h"
#include "arQueuedData.h"
#include "arThread.h"

class arDatabaseNode;
class arKVHClient;
class arSocket;
class arStructuredData;
class arTemplateDictionary;

class arSyncDataServer {
 public:
  // Must send every new socket its first batch (the owner's state, possibly empty): a new client
  // takes part in the barrier only after that batch, so without it the send thread waits for the
  // client at the barrier for good.
  using ConnectionCallback = bool (*)(void* owner, arQueuedData* queue,
                                      std::list<arSocket*>* sockets);
  using MessageCallback = arDatabaseNode* (*)(void* owner, arStructuredData* record);

  arSyncDataServer();
  ~arSyncDataServer();
  arSyncDataServer(const arSyncDataServer&) = delete;
  arSyncDataServer& operator=(const arSyncDataServer&) = delete;

  bool setMode(int mode);
  bool setDictionary(arTemplateDictionary* dictionary);
  void setBondedObject(void* owner) { _bondedObject = owner; }
  void setConnectionCallback(ConnectionCallback f) { _connectionCallback = f; }
  void setMessageCallback(MessageCallback f) { _messageCallback = f; }
  void setServiceName(const std::string& name) { _serviceName = name; }
  void setChannel(const std::string& channel) { _channel = channel; }

  bool init(arKVHClient& client);
  bool start();
  // Ends the send thread (also while it waits at the barrier), the barrier server and the accept
  // thread, and joins them. Final.
  void stop();

  arDatabaseNode* receiveMessage(arStructuredData* record);
  void swapBuffers();
  arDataServer* dataServer() { return &_dataServer; }

  const std::string& getServiceName() const { return _serviceName; }
  const std::string& getBarrierServiceName() const { return _serviceNameBarrier; }

 private:
  friend class arSyncDataClient;  // the local hand-over of registerLocalConnection and consume

  static void _connectionTask(void* server);
  static void _sendTask(void* server);
  void _connectionLoop();
  void _sendLoop();
  void _sendLoopRemote();
  void _sendLoopLocal();
  // One frame of a remote stream: the swap, the activation of waiting clients with their state,
  // the send, and (but in mode 2) the barrier. Called with _cycleLock held.
  void _cycleRemote(uint64_t swaps);
  void _swapNoLock();
  uint64_t _swapsAsked();
  void _released(uint64_t swaps);

  arKVHClient* _client = nullptr;
  std::string _serviceName;
  std::string _serviceNameBarrier;
  std::string _channel;
  arDataServer _dataServer;
  std::atomic<int> _mode{0};
  arQueuedData* _dataQueue = nullptr;
  arSignalObject _signalObject;
  arSignalObject _signalObjectRelease;
  std::mutex _queueLock;
  std::condition_variable _messageBufferVar;
  bool _messageBufferFull = false;  // guarded by _queueLock
  arTemplateDictionary* _dictionary = nullptr;
  void* _bondedObject = nullptr;
  ConnectionCallback _connectionCallback = nullptr;
  MessageCallback _messageCallback = nullptr;

  std::atomic<bool> _exitProgram{false};
  std::atomic<bool> _sendThreadRunning{false};
  std::atomic<bool> _acceptRunning{false};
  std::atomic<bool> _locallyConnected{false};
  std::atomic<bool> _started{false};

  int _localConsumerReady = 0;  // 0 idle, 1 the consumer asks for a batch, 2 finished
  std::mutex _localConsumerReadyLock;
  std::condition_variable _localConsumerReadyVar;
  int _localProducerReady = 0;  // 0 idle, 1 a batch is in the front buffer, 2 finished
  std::mutex _localProducerReadyLock;
  std::condition_variable _localProducerReadyVar;

  // Swaps asked for by swapBuffers and swaps whose batch the barrier (or the local hand-over)
  // has released: a mode-1 swap waits for its own batch, not for an earlier release.
  std::mutex _swapCountLock;
  std::condition_variable _swapCountVar;
  uint64_t _swapsRequested = 0;
  uint64_t _swapsReleased = 0;

  // Held through one frame of a remote stream: a mode-1 swapBuffers runs its frame on the
  // caller's thread, the send thread only the frames that activate clients, never both at once.
  std::mutex _cycleLock;
  bool _warnedNoCallback = false;  // guarded by _cycleLock

  std::mutex _stopLock;
  // Declared after the data server it is bonded to, so it is destroyed first.
  arBarrierServer _barrierServer;
  arThread _connectionThread;
  arThread _sendThread;
};
