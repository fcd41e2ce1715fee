// The central server's core: accepts record connections in the cluster protocol, gives each a
// component ID (the data server's connection ID: positive, never reused), answers requests with
// the request's match tag, and runs every clean-up hook once when a component's connection ends.
// Threads: one accept thread; the data server's read threads hand records to _consume, each
// connection's in order and different connections' at once; one clean-up thread. Parameter
// requests take their component's serving lock and _parameterLock, a kill_ID its target's serving
// lock and then _lock, messages _lock shared, every other request _lock. Replies are queued under
// those locks and written once the request is handled, outside them, by whichever thread is writing
// that component's queue. Lock order: a component's serving lock, then _lock, then _parameterLock,
// then the data server's transfer lock; a parameter request holding its serving lock never waits
// for _lock. The shared locks let no stream of readers or writers keep the other side out. The data
// server calls _disconnected under its own lock, so that path only queues the ID.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arDataServer.h"
#include "arFairSharedMutex.h"
#include "arKorvalOSLanguage.h"
#include "arLogLimiter.h"
#include "arStructuredDataParser.h"
#include "arThread.h"
#include "arUDPSocket.h"

class arKVHServer {
 public:
  explicit arKVHServer(const std::string& name);
  ~arKVHServer();
  arKVHServer(const arKVHServer&) = delete;
  arKVHServer& operator=(const arKVHServer&) = delete;

  // Before start(): peers outside the mask are refused (empty: everyone).
  void setAcceptMask(const std::list<std::string>& mask) { _acceptMask = mask; }
  // A component that does not take a record within this many seconds is disconnected.
  void setSendTimeout(double seconds) { _sendTimeoutSeconds = seconds; }
  // Before start(): the largest record a component may send (bytes), and how long the rest of
  // a record may take once its size word has come (seconds); past either the connection ends.
  void setMaxRecordSize(int bytes) { _maxRecordBytes = bytes; }
  void setRecordTimeout(double seconds) { _recordTimeoutSeconds = seconds; }
  // The default record bound: well above a parameter file or a long message body.
  static const int kDefaultMaxRecordBytes = 16 * 1024 * 1024;
  // What may wait to be written to one component before it is dropped.
  static const int kOutputQueueBytes = 16 * 1024 * 1024;
  // Before start(): what all components together may hold in queued replies and records still
  // arriving (bytes); past it the one holding the most is disconnected.
  void setMemoryBudget(long long bytes) { _memoryBudget = bytes; }
  static const long long kDefaultMemoryBudget = 256LL * 1024 * 1024;
  // Before start(): most connections at once; more are refused. 0: none.
  void setMaxConnections(int n) { _maxConnections = n; }
  // The open-file limit less what the server keeps open of its own.
  static int defaultMaxConnections();
  static const int kOwnFiles = 32;
  // What the components hold now against the memory budget (0 before start()).
  long long memoryHeld();
  // What the components have given back of it since start(), all told (0 before start()).
  long long memoryGivenBack();
  // Binds and starts serving; false (with a log line) when the address or port cannot be used.
  bool start(const std::string& address, int port);
  void stop();
  // Answers discovery requests on UDP port 4620 that name this server or "*"; a server listening
  // on one address answers only requests that arrive on that address's interface.
  bool startDiscovery();

  const std::string& getName() const { return _name; }
  int getPort() const { return _port; }
  int numberComponents();

  // Runs once, with the component's ID, after its connection ended and before the ID is
  // forgotten. Hooks run on the clean-up thread with the server lock held.
  void addCleanupHook(std::function<void(int)> hook);

  // The parameter database: per-computer keys (computer/group/parameter) and global names.
  void setParameters(const std::map<std::string, std::string>& parameters);
  std::string getParameter(const std::string& key);

  arKorvalOSLanguage& language() { return _l; }

 private:
  // Orders a component's parameter requests, which run without the server lock, with a kill_ID
  // of it: each is answered before the kill's notice or has no effect. Its requests come one at a
  // time on its reader thread, so only they and kills of it take the lock.
  struct Serving {
    // Held by a parameter request from its check that the component is still served until its
    // answer is queued, and by a kill while it queues the notice and removes the component.
    std::mutex lock;
    // Kills waiting for the lock or holding it: a request waits for them to settle before it
    // goes on, so that the component's own stream of requests cannot keep a kill out.
    std::atomic<int> killsWanted{0};
    std::condition_variable settled;
    bool ended = false;  // under lock: killed, nothing more is served
  };
  struct Component {
    std::string label = "NULL";  // computer + "/" + label, as the component named itself
    std::string peer = "NULL";
    bool killed = false;  // by a kill_ID: nothing it sent is handled any more
    std::shared_ptr<Serving> serving = std::make_shared<Serving>();
  };
  struct Parameter {
    std::string value;
    size_t lineEnds = 0;  // in value: each is listed as two characters
  };
  typedef void (arKVHServer::*Handler)(arStructuredData* request, int componentID);

  static void _consumeCallback(arStructuredData* record, void* server, arSocket* socket);
  static void _disconnectCallback(void* server, arSocket* socket);
  void _consume(arStructuredData* record, arSocket* socket);
  void _disconnected(int componentID);
  // Takes the component's serving lock for one parameter request, once no kill of it waits;
  // false when the component is no longer served (killed, or its connection removed): the
  // request then has no effect and no answer.
  bool _serve(Serving& serving, std::unique_lock<std::mutex>& held, int componentID);
  void _acceptLoop();
  void _cleanupLoop();

  // Needs no lock: the record storage has its own, so the parameter handlers use it too.
  arStructuredData* _reply(int templateID, arStructuredData* request);
  bool _send(arStructuredData* record, int componentID);
  // An answer to the component's own request: needs no lock.
  bool _sendReply(arStructuredData* record, int componentID);
  // A large reply is freed rather than pooled, where it would keep its fields for good.
  void _done(arStructuredData* record);
  // The component's ID, label (cut and escaped) and peer, for a log line. Caller holds _lock.
  std::string _describe(int componentID);
  // What the largest record the server sends may hold (bytes): a larger one is never sent.
  int _largestReply() const { return std::min(_maxRecordBytes, int(kOutputQueueBytes)); }

  void _handleConnectionAck(arStructuredData* request, int componentID);
  void _handleProcessInfo(arStructuredData* request, int componentID);
  void _handleKillID(arStructuredData* request, int componentID);
  void _handleAttributeGet(arStructuredData* request, int componentID, Serving& serving);
  void _handleMessage(arStructuredData* request, int componentID);
  void _handleMessageAdmin(arStructuredData* request, int componentID);
  void _handleKillNotification(arStructuredData* request, int componentID);
  void _ack(arStructuredData* request, int componentID, int id, const char* status);
  void _sendTagged(int templateID, int tag, int componentID, arStructuredData* fill = nullptr);
  void _completeTrade(const std::string& key, int claimer, int claimTag);
  void _expireClaims();
  void _messagesCleanup(int componentID);
  void _handleLockRequest(arStructuredData* request, int componentID);
  void _handleLockRelease(arStructuredData* request, int componentID);
  void _handleLockListing(arStructuredData* request, int componentID);
  void _handleLockNotification(arStructuredData* request, int componentID);
  void _lockResponse(arStructuredData* request, int componentID, const std::string& name, bool ok,
                     int owner);
  void _freeLock(const std::string& name);
  void _locksCleanup(int componentID);
  void _handleRegisterService(arStructuredData* request, int componentID);
  void _handleRequestService(arStructuredData* request, int componentID);
  void _handleGetServices(arStructuredData* request, int componentID);
  void _handleServiceInfo(arStructuredData* request, int componentID);
  void _handleServiceRelease(arStructuredData* request, int componentID);
  void _brokerResult(int tag, int componentID, bool ok, const std::string& address,
                     const std::vector<int>& ports);
  bool _answerLookup(const std::string& name, const std::string& networks, int componentID,
                     int tag);
  void _servicesCleanup(int componentID);
  void _handleAttributeSet(arStructuredData* request, int componentID, Serving& serving);
  // Caller holds _parameterLock. The listing's length in bytes, without building it.
  size_t _listingSize(const std::string& pattern, bool all);
  // Caller holds _parameterLock. Writes the listing, _listingSize bytes, to `to`.
  void _writeListing(const std::string& pattern, bool all, char* to);
  // Caller holds _parameterLock exclusively. Store a value (with the line ends in it) and erase a
  // parameter, keeping the listing's length; what the parameter held is left in `value`, to be
  // freed outside the lock.
  void _store(const std::string& key, std::string& value, size_t lineEnds);
  void _erase(const std::string& key, std::string& value);

  arKorvalOSLanguage _l;
  std::string _name;
  int _port = -1;
  std::list<std::string> _acceptMask;
  double _sendTimeoutSeconds = 5.0;
  int _maxRecordBytes = kDefaultMaxRecordBytes;
  double _recordTimeoutSeconds = 10.0;
  long long _memoryBudget = kDefaultMemoryBudget;
  int _maxConnections = defaultMaxConnections();
  std::map<int, Handler> _handlers;

  // Taken exclusively by every request but messages, which take it shared (_consume), and
  // parameter requests, which take it only for the process list and never hold it while they
  // wait for their serving lock.
  arFairSharedMutex _lock;
  std::map<int, Component> _components;
  // Guarded by _parameterLock alone, not by _lock: parameter requests never wait for the others.
  arFairSharedMutex _parameterLock;
  std::map<std::string, Parameter> _parameters;
  // What an "ALL" listing's lines take, all told, kept as parameters change: a listing larger
  // than the largest reply is refused without walking the values.
  size_t _listedBytes = 0;

  struct Message {
    int sender = -1;
    int senderTag = -1;
    int owner = -1;
  };
  struct Trade {
    int messageID = 0;
    int offerer = -1;
    int offerTag = -1;
  };
  struct Claim {
    std::string key;
    int claimer = -1;
    int tag = -1;
    std::chrono::steady_clock::time_point deadline;
  };
  std::atomic<int> _nextMessageID{1};
  // Messages whose responses are awaited, by message ID. Message handlers run under _lock held
  // shared, several at once, and each may add one: they do so under _messagesAdded, which
  // nothing else takes. Everything else (reading, changing, erasing) needs _lock held
  // exclusively, which no handler then holds shared: a thread holding _lock only shared must
  // never read the map, since another may be adding to it.
  std::map<int, Message> _messages;
  std::mutex _messagesAdded;
  std::map<std::string, Trade> _trades;
  std::list<Claim> _claims;  // claims that came before their offer, held for a grace period
  std::map<int, std::list<std::pair<int, int>>> _killWatchers;  // target -> (watcher, tag)
  struct Service {
    int owner = -1;
    std::string computer;
    std::string networks, addresses;  // "/"-separated, aligned
    std::vector<int> ports;
    std::set<int> failed;  // ports that failed to bind: never handed out again
    bool confirmed = false;
  };
  struct Lookup {
    std::string name, networks, computer;
    int requester = -1;
    int tag = -1;
  };
  std::map<std::string, Service> _services;
  std::map<std::string, std::string> _serviceInfo;
  std::list<Lookup> _pendingLookups;
  std::map<std::string, std::list<std::pair<int, int>>> _serviceWatchers;
  std::map<std::string, int> _locks;                                    // name -> holder
  std::map<std::string, std::list<std::pair<int, int>>> _lockWatchers;  // name -> (watcher, tag)
  std::vector<std::function<void(int)>> _cleanupHooks;
  arStructuredDataParser* _storage;
  arDataServer* _server = nullptr;

  void _discoveryLoop();
  std::string _listenAddress;
  arUDPSocket* _discovery = nullptr;
  std::thread _discoveryThread;
  std::atomic<bool> _running{false};
  std::thread _acceptThread;
  std::thread _cleanupThread;
  std::mutex _queueLock;
  std::condition_variable _queueSignal;
  std::deque<int> _endedComponents;
  bool _stopCleanup = false;
  // Requests the server cannot serve, which a component may send as fast as it likes.
  arLogLimiter _logIgnored{"kvhserver ignoring requests", AR_LOG_WARNING};
  // "quit" messages, which a component may send as fast as it likes too.
  arLogLimiter _logQuit{"kvhserver quit messages", AR_LOG_WARNING};
};
