// The serving end of record connections: listens, accepts connections that
// pass its address mask, runs the handshake, sends each new connection its
// template dictionary, then broadcasts records to its active connections and,
// with a consumer set, reads each connection's records on a thread of its own.
// Connections are accepted on a thread of the server's own as fast as they come
// and each is set up (handshake, dictionary) on its own thread, so a peer that
// stalls its set-up delays nobody else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "arDataPoint.h"
#include "arLogLimiter.h"
#include "arSocketAddress.h"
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
  // Which peers may connect (empty: all); `name` says in the log which list refused a peer.
  // Read when listening begins: an entry that does not read is reported then and admits nobody.
  void setAcceptMask(std::list<std::string>& mask, const std::string& name = "the accept mask") {
    _acceptMask = mask;
    _acceptMaskName = name;
  }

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
  // Before beginListening. With a positive limit (bytes) every connection gets an output queue
  // of that size: a send appends the record and writes what the socket takes at once, without
  // waiting; the rest is written as the socket takes it. A connection whose queue would overflow,
  // or that takes nothing within the send time-out, is dropped like a failed one. 0 (the
  // default): sends write directly, bounded by the send time-out.
  void setOutputQueueLimit(int bytes) { _outputQueueLimit = bytes > 0 ? bytes : 0; }
  // Once a record's size word has arrived, the rest must arrive within this many microseconds
  // or the connection is dropped. 0 or less (the default): no bound.
  void setRecordTimeout(double usec) { _recordTimeout = usec; }
  // Before beginListening. Bound (bytes) on what all connections together hold in output queues
  // and in records being received or handled, removed ones whose last records are still going
  // out included: when a connection would grow past it, the connection holding the most (that one
  // or another; a removed one then closes at once) is dropped with a warning. A record larger than
  // the buffer size given at construction is received into a buffer of its own size, given back
  // once it is handled; once whole it counts twice its size more (the parsed record and a copy the
  // consumer makes) until the consumer has returned, never more than the budget leaves beside its
  // buffers. A reader whose growth passes the budget only by what dropped connections have still
  // to give back waits for that, a quarter second at most. 0 (the default): no bound.
  void setMemoryBudget(long long bytes) { _memoryBudget = bytes > 0 ? bytes : 0; }
  long long getMemoryBudget() const { return _memoryBudget; }
  // What connections hold now against the budget, those just removed included until their
  // memory is given back. 0 without a budget.
  long long getMemoryHeld();
  // What connections have given back against the budget since the start, all told: an owner
  // that returns freed memory to the system sees from it when a holder has let go.
  long long getMemoryGivenBack();
  // Most connections at once, in set-up, set up, or removed with their last records still going
  // out; one more is closed as soon as it is accepted, with a warning (one line per 10 s, then a
  // count). 0 (the default): no bound.
  void setMaxConnections(int n) { _maxConnections = n > 0 ? n : 0; }
  int getMaxConnections() const { return _maxConnections; }
  // The owner promises to keep no socket pointer past the connection's disconnect callback (it
  // names connections by ID): a closed connection's socket is then freed once its reader has
  // ended, rather than with the server.
  void releaseClosedSockets(bool flag) { _releaseClosed = flag; }
  // Most connections in set-up (handshake and dictionary) at once; at the limit the oldest
  // set-up is refused to make room for the newest. Default 256.
  void setMaxPendingConnections(int n) { _maxPending = n > 0 ? n : 1; }

  // Consumer callbacks run with their sends to queued connections held back: the records are
  // queued in order at once. A queue that no other thread was writing becomes the calling
  // thread's to write, and it writes it once the callback has returned, outside its locks; a
  // queue that another thread is writing (another callback's, or the flusher's) is written by
  // that thread, in the same order. Other threads may do the same around a locked region; the
  // end writes the queues held back.
  static void beginHeldSends();
  static void endHeldSends();

  // The ID of the next connection (0 at construction); IDs count up from it.
  void setFirstID(int id) {
    arGuard g(_lockTransfer, "arDataServer::setFirstID");
    _nextID = id;
  }
  bool beginListening(arTemplateDictionary* theDictionary);
  arSocket* acceptConnection() { return _acceptConnection(true); }
  // Wakes a thread blocked in acceptConnection(), which then fails; later accepts fail too.
  // Accepting itself goes on through errors that pass (the process or the system out of
  // descriptors or memory: it pauses and tries again); only this, the destructor or a broken
  // listener end it.
  void stopListening();
  arSocket* acceptConnectionNoSend() { return _acceptConnection(false); }
  // True once accepting itself ended (no listener, the listening socket broke, or
  // stopListening): a null accept then means no more connections will come, not one rejected
  // peer. A caller that loops on the accept ends its loop then.
  bool listenerFailed() const { return _listenerFailed; }
  // The server dials a peer that plays the accepting role; the connection's
  // number, or -1.
  int dialUpFallThrough(const std::string& IPaddress, int port);

  bool sendData(arStructuredData* data);
  bool sendData(arStructuredData* data, arSocket* fd);
  // To the connection with this ID; false when there is none.
  bool sendDataToID(arStructuredData* data, int id);
  bool sendDataNoLock(arStructuredData* data, arSocket* fd);
  bool sendDataQueue(arQueuedData* data);
  bool sendDataQueue(arQueuedData* data, arSocket* fd);
  bool sendDataQueue(arQueuedData* data, std::list<arSocket*>* socketList);

  int getNumberConnected() const { return _numberConnected; }
  // Connections accepted whose set-up has not finished.
  int getNumberPending();
  int getNumberConnectedActive() const { return _numberConnectedActive; }
  // A new list the caller deletes.
  std::list<arSocket*>* getActiveSockets();
  arSocket* getConnectedSocket(int id);
  arSocket* getConnectedSocketNoLock(int id);
  bool checkPassiveSockets();
  void activatePassiveSocket(int socketID);
  void activatePassiveSockets();
  // Takes the connection out of every table and calls the disconnect function at once. What
  // was sent to it before still goes out, in order, before its socket closes (with output
  // queues: as soon as the socket takes it, at most the send time-out later), whichever thread
  // happens to be writing its queue. Nothing it sends is handled from then on: no consumer call
  // for it begins once this has returned (called from a consumer with atomic receives, none is
  // running either).
  bool removeConnection(int id);

  bool setSocketLabel(arSocket* theSocket, const std::string& theLabel);
  std::string getSocketLabel(int theSocketID);
  int getFirstIDWithLabel(const std::string& theSocketLabel);
  std::string dumpConnectionLabels();

 private:
  struct ReadTask;
  struct SetUp;
  struct Outbox;
  struct Held;
  struct Holding;
  struct OverBudget;

  arSocket* _acceptConnection(bool addToActive);
  void _acceptLoop();
  void _readAcceptMask();
  bool _admits(const arSocketAddress& peer) const;
  // Handshake and dictionary of one accepted connection, on its own thread.
  void _setUp(SetUp* task);
  void _reapSetUps(bool all);
  bool _setUpConnection(arSocket* s, const std::string& peerName, bool addToActive);
  // Caller holds _lockTransfer. Makes a set-up connection visible to every
  // other operation at once: tables, list, configuration, counts, reader.
  bool _publish(arSocket* s, int id, const arStreamConfig& config, bool active);
  // Caller holds _lockTransfer. With drainFirst, a queued connection's socket stays open until
  // what was queued for it before is written and taken in by the peer's end (bounded by the send
  // time-out); its queue's owner closes it then. Otherwise, and without a queue, the socket
  // closes at once.
  bool _removeConnection(arSocket* s, bool drainFirst = false);
  // A connection that failed before it was published: the disconnect
  // callback still hears of it.
  void _discard(arSocket* s);
  void _setLabelNoLock(int id, const std::string& label);
  bool _startReader(arSocket* s, const arStreamConfig& config,
                    const std::shared_ptr<Holding>& holding);
  void _reapReaders();
  bool _writeToAll(const char* data, int size);
  // Queued sends. Appends to s's queue and, when no other thread is writing that queue, writes
  // what the socket takes now (or at the end of held sends); transferLocked says whether the
  // caller holds the transfer lock. False when the connection is gone, was dropped or is
  // closing.
  // A record (when not null) is packed into the queue, otherwise size bytes of data go in.
  bool _queue(arSocket* s, const char* data, int size, arStructuredData* record,
              bool transferLocked);
  bool _queueTo(const std::shared_ptr<Outbox>& box, const char* data, int size,
                arStructuredData* record, bool transferLocked);
  void _drainHeld(Outbox* box);
  // Writes a queue its caller owns until it is empty or the socket takes no more; the rest
  // goes to the flusher. Takes no lock but the queue's own, and the transfer lock to drop a
  // failed connection when the caller does not hold it.
  void _drain(const std::shared_ptr<Outbox>& box, bool transferLocked);
  void _flushLoop();
  void _dropFailed(const std::shared_ptr<Outbox>& box, bool transferLocked, const char* why);
  // The end of a queue removed with drainFirst: by its owner once drained and taken in by the
  // peer's end, or by any thread when it cannot be.
  void _closeDrained(const std::shared_ptr<Outbox>& box, bool owner);
  // Gives a queue its caller owns to the flusher.
  void _handOver(const std::shared_ptr<Outbox>& box);
  // Whether a removed queue, all written, may close now: the peer's end holds it all, or its
  // time is up.
  bool _peerHasAll(Outbox& box);
  void _freeRetired();
  // Adds bytes (negative: given back) to what a connection holds. Growth that passes the budget
  // picks connections to drop into `victims`, the largest first, until the rest fits; with no
  // list the change is only counted. False when the connection itself is to go (or is gone).
  bool _charge(const std::shared_ptr<Holding>& h, long long bytes,
               std::vector<OverBudget>* victims);
  void _dropOverBudget(const std::vector<OverBudget>& victims, bool transferLocked);
  // Counts what a queue's buffers take now; caller holds the queue's lock.
  void _settle(Outbox& box);
  // The connection no longer competes for the budget: once removed, or once a removed one's
  // socket closes.
  void _forgetHolding(int id);
  static bool _admitRecord(void* task, int size, int recordSize, int transSize);
  // Brings what a reader is charged to `after` bytes. Growth past the budget picks the holders of
  // the most: others are dropped at once, this connection ends as its read or handling fails
  // (false).
  bool _chargeReader(ReadTask* task, long long after, int arriving);
  // Waits (a quarter second at most) while what is held passes the budget only by what removed
  // connections have still to give back.
  void _awaitMemoryGoing();
  // A whole large record is charged for its handling until it has been handled.
  bool _beginHandling(ReadTask* task, int size);
  void _endHandling(ReadTask* task);
  // One drop's warning: a named connection's on a line of its own, others through the limiter.
  void _logOverBudgetDrop(const OverBudget& victim, int recordSize, bool transferLocked);
  void _releaseLargeRecordBuffers(ReadTask* task);
  static Held* _heldList(int*& count);
  static void _readDataTask(void* task);
  void _readLoop(ReadTask* task);

  std::string _interfaceIP;
  int _portNumber;
  arSocket* _listeningSocket;
  std::list<arSocket*> _connectionSockets;
  // Atomic: the getters read them without the lock.
  std::atomic<int> _numberConnected;
  std::atomic<int> _numberConnectedActive;
  // Removed, their sockets open until their last records are out.
  std::atomic<int> _numberDraining{0};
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
  std::string _acceptMaskName;
  // The mask as read by beginListening; with entries none of which read, nobody is admitted.
  std::vector<arAcceptEntry> _admitted;
  bool _admitAll = true;

  // Sockets of removed connections: owners and callbacks may still hold the
  // pointers, so they are deleted only with the server.
  std::list<arSocket*> _retiredSockets;
  std::map<arSocket*, std::shared_ptr<Outbox>> _retiredBoxes;
  std::list<std::unique_ptr<ReadTask>> _readers;
  std::atomic<bool> _destroying;
  std::atomic<double> _sendTimeout{0};
  std::atomic<bool> _listenerFailed{false};
  double _recordTimeout = 0;
  bool _releaseClosed = false;
  int _maxConnections = 0;

  // The memory budget. _budgetLock guards what follows it and is taken last, after any queue's.
  long long _memoryBudget = 0;
  std::mutex _budgetLock;
  std::map<int, std::shared_ptr<Holding>> _holdings;  // connections whose sockets are open
  long long _memoryHeld = 0;                          // by every holding
  long long _memoryGoing = 0;                         // by those of removed connections
  long long _memoryGivenBack = 0;                     // ever, by all
  long long _memoryGoneBack = 0;                      // ever, by removed connections
  std::condition_variable _memoryReturned;            // some of _memoryGoing came back

  // Accepting and set-up. _setUpLock guards what follows it.
  std::mutex _setUpLock;
  std::condition_variable _setUpSignal;
  std::list<std::unique_ptr<SetUp>> _setUps;
  std::deque<arSocket*> _accepted;  // set up and published, not yet handed out
  int _failedSetUps = 0;            // set-ups that failed, not yet reported by an accept
  bool _acceptEnded = false;
  bool _acceptStarted = false;
  std::thread _acceptThread;
  std::atomic<bool> _acceptActive{true};
  // Set by stopListening: the listener's failure that follows is the server's own doing.
  std::atomic<bool> _stopping{false};
  // Wakes an accept thread that pauses after running out of descriptors or memory.
  std::condition_variable _acceptPauseSignal;
  int _maxPending = 256;

  // Lines that peers cause at will (refused, failed or timed-out connections), each kind
  // bounded so that a flood of peers cannot flood the log.
  arLogLimiter _logAccepted{"arDataServer getting connections", AR_LOG_REMARK};
  arLogLimiter _logRefused{"arDataServer refusing connections", AR_LOG_WARNING};
  arLogLimiter _logRejected{"arDataServer rejecting handshakes", AR_LOG_ERROR};
  arLogLimiter _logSetUpFailed{"arDataServer failing set-ups", AR_LOG_ERROR};
  arLogLimiter _logDropped{"arDataServer dropping connections", AR_LOG_ERROR};
  arLogLimiter _logOverBudget{"arDataServer dropping connections over the memory budget",
                              AR_LOG_WARNING};
  arLogLimiter _logNotAdmitted{"arDataServer refusing connections its accept mask does not admit",
                               AR_LOG_WARNING};
  // Peers refused at the connection bound come in floods: one line says it is reached.
  arLogLimiter _logAtMostConnections{"arDataServer refusing connections at the bound",
                                     AR_LOG_WARNING, 1, 10.0};

  // Output queues, by connection ID, and the flusher that writes those
  // whose sockets did not take everything at once.
  int _outputQueueLimit = 0;
  // Changed only with both the transfer lock and _outboxLock held, so that either lock lets a
  // thread read it; senders take only _outboxLock, shared.
  std::map<int, std::shared_ptr<Outbox>> _outboxes;
  std::shared_mutex _outboxLock;
  std::mutex _flushLock;
  std::condition_variable _flushSignal;
  std::vector<std::shared_ptr<Outbox>> _handedOver;
  bool _flushStop = false;
  std::thread _flushThread;
};
