// The frame barrier's server: remote participants (arBarrierClient) and at most one local
// participant arrive once per frame and are released together by one "server tuning" record.
// A participant joins between two frames together with its connection to a companion data
// server (activation), so it receives that frame's data and is waited for from its release on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "arBarrierProtocol.h"
#include "arDataServer.h"
#include "arLogLimiter.h"
#include "arReleaseCount.h"
#include "arTemplateDictionary.h"
#include "arThread.h"

class arKVHClient;
class arSocket;
class arStructuredData;

class arBarrierServer {
 public:
  arBarrierServer();
  // Ends the accept and release threads and the connections before anything is freed.
  ~arBarrierServer();
  arBarrierServer(const arBarrierServer&) = delete;
  arBarrierServer& operator=(const arBarrierServer&) = delete;

  // The service to register, the channel whose networks it is offered on, and the cluster
  // client that brokers its port.
  bool init(const std::string& serviceName, const std::string& channel, arKVHClient& client);
  void setServiceName(const std::string& serviceName) { _serviceName = serviceName; }
  // Registers the service for one port, listens on it (asking for other ports while it cannot)
  // and confirms it; messages go to stderr.
  bool start();
  // Serves on a port given by the caller instead of one brokered by the cluster. The port must
  // be free; false (and a message on stderr) otherwise.
  bool startOnPort(int port, const std::string& interfaceIP = "INADDR_ANY");
  // Final: `localSync` returns at once from now on, and the threads are ended.
  void stop();

  void registerLocal();
  void localSync();
  void setSignalObject(arSignalObject* signal) { _signalObject = signal; }
  void setSignalObjectRelease(arSignalObject* signal) { _signalObjectRelease = signal; }
  bool setServerSendSize(int size);

  bool checkWaitingSockets() const { return _queueLength.load() > 0; }
  void lockActivationQueue();
  void unlockActivationQueue();
  // A new list (the caller deletes it): for each queued client, in order, the socket `bonded`
  // holds under its bonded ID, or null.
  std::list<arSocket*>* getWaitingBondedSockets(arDataServer* bonded);
  bool activatePassiveSockets(arDataServer* bonded);

  int getNumberConnected() const { return _dataServer.getNumberConnected(); }
  int getNumberConnectedActive() const { return _dataServer.getNumberConnectedActive(); }
  int getDrawTime() const { return _drawTime; }
  int getRcvTime() const { return _rcvTime; }
  int getProcTime() const { return _procTime; }
  int getPort() const { return _dataServer.getPort(); }

  // Upper bound on waiting for one client's "response" during activation, in milliseconds.
  void setActivationTimeout(int ms) { _activationTimeoutMs = ms < 1 ? 1 : ms; }

 private:
  bool _serve();
  static void _acceptTask(void* server);
  static void _releaseTask(void* server);
  void _acceptLoop();
  void _releaseLoop();
  void _wake();
  static void _barrierDataFunction(arStructuredData* data, void* server, arSocket* s);
  static void _barrierDisconnectFunction(void* server, arSocket* s);
  static void _barrierUnknownFunction(int id, void* server, arSocket* s);
  void _onRecord(arStructuredData* data, arSocket* s);
  void _onDisconnect(arSocket* s);
  // Caller holds _waitingLock. Takes in the connections reported gone, then releases every
  // participant if all have arrived: the release's number, or 0 when none was due. The caller
  // then calls _afterRelease with it.
  uint64_t _releaseIfDueNoLock();
  // Outside _waitingLock, after a release: the signal objects, and the local participant unless
  // the releasing thread is the local participant itself.
  void _afterRelease(uint64_t release, bool wakeLocal);
  void _activateOne(int barrierID, int bondedID, arDataServer* bonded);

  arKVHClient* _client = nullptr;
  std::string _serviceName;
  std::string _channel;
  arBarrierTemplates _templates;
  arTemplateDictionary _theDictionary;
  arBarrierRecords _records;

  // The release decision. An arrival is the latest "client tuning" of an activated connection
  // (at most one per connection and release) or the local participant's localSync; a
  // connection that goes away takes its arrival with it. The vectors keep their room, so a
  // frame allocates nothing.
  std::mutex _waitingLock;
  std::vector<int> _activeIDs;   // connections this server activated and has not seen go
  std::vector<int> _arrivedIDs;  // those of them that arrived since the last release
  int _localWaiting = 0;
  uint64_t _releases = 0;  // counts releases, so the local participant sees its own
  // Connections that went away, reported by the disconnect handler. A leaf lock: that handler
  // runs under the data server's own lock, which a release takes while broadcasting, so it
  // must never need _waitingLock; the next evaluation of the rule takes them in.
  std::mutex _goneLock;
  std::vector<int> _goneIDs;
  std::atomic<bool> _anyGone{false};

  // Wakes the release thread, which evaluates the rule when a connection is lost or a local
  // participant registers; arrivals release by themselves. A leaf lock, as _goneLock.
  std::mutex _wakeLock;
  std::condition_variable _wakeVar;
  uint64_t _wakeCount = 0;

  // The latest release the local participant is told of; stop ends its wait for good.
  arReleaseCount _localReleases;

  arThread _releaseThread;
  arThread _connectionThread;
  std::atomic<bool> _started{false};
  std::atomic<bool> _runThreads{false};
  std::atomic<arSignalObject*> _signalObject{nullptr};
  std::atomic<arSignalObject*> _signalObjectRelease{nullptr};
  std::atomic<bool> _localConnection{false};
  std::atomic<bool> _exitProgram{false};
  std::atomic<int> _drawTime{0};
  std::atomic<int> _rcvTime{0};
  std::atomic<int> _procTime{0};
  std::atomic<int> _frameNum{0};
  std::atomic<int> _serverSendSize{0};

  std::list<std::pair<int, int>> _activationSocketIDs;
  std::atomic<int> _queueLength{0};
  std::mutex _queueActivationLock;
  std::atomic<bool> _activationQueueLockedExternally{false};

  // The activation in progress: which connection is awaited, whether its "response" came or the
  // connection went away.
  std::mutex _activationLock;
  std::condition_variable _activationVar;
  int _awaitedID = -1;
  bool _activationResponse = false;
  bool _awaitedGone = false;
  std::atomic<int> _activationTimeoutMs{2000};

  std::atomic<bool> _pumpPrimingFlag{true};
  std::mutex _stopLock;
  // A peer sends records as fast as it likes.
  arLogLimiter _logUnknown{"arBarrierServer ignoring unknown records", AR_LOG_WARNING};

  // Last, so that it goes first: its read threads, which call the handlers above, are joined
  // while everything they touch still exists.
  arDataServer _dataServer;
};
