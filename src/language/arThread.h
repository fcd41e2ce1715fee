// Locks, events, condition variables and threads of the framework. Every lock operation carries
// a label naming its caller; no wait blocks in one unbounded piece (locks wait in 3000 ms slices,
// events in 5000 ms slices), though a wait as a whole lasts until it succeeds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class arNamedMutex;
class arLogStream;

// Labelled re-entrant mutex. The owning thread may take it again and releases it as often.
class arLock {
 public:
  explicit arLock(const char* name = nullptr);
  virtual ~arLock();
  arLock(const arLock&) = delete;
  arLock& operator=(const arLock&) = delete;

  // `label` must outlive the lock's use of it (pass a string literal). Returns once the lock is
  // held; a lock whose mutex cannot be recovered ends the process rather than run unguarded.
  void lock(const char* label = "anonymous arLock");
  void unlock();
  bool valid() const;

 protected:
  arLock(const char* name, bool global);

  enum class Taken { normally, abandoned, timedOut };
  // Takes the lock; reports problems on stderr only (the log's own lock cannot log through it).
  // A `waitMs` of 0 or more bounds the wait for another holder: `timedOut` then means that the
  // lock is not held. A negative one waits until the lock is held.
  Taken _take(const char* label, bool logProblems, int waitMs = -1);
  // Only a take that reached the mutex comes here (`me`: the calling thread's token);
  // re-entrant takes are counted without it.
  void _taken(const char* label, std::uint64_t me) {
    _holderToken.store(me, std::memory_order_relaxed);
    _depth = 1;
    _owner.store(label, std::memory_order_relaxed);
  }
  // Lets go of every hold of the calling thread, before the mutex goes.
  void _release();
  const char* _className() const { return _global ? "arGlobalLock" : "arLock"; }

  // The mutex in use: _own once opened, null when no mutex could be made.
  arNamedMutex* _mutex;
  // The lock's own mutex object, made in _ownRoom: a lock per database node makes a heap block
  // per lock cost more than the lock itself.
  arNamedMutex* _own;
  alignas(8) unsigned char _ownRoom[96];
  bool _fCreated;
  std::string _name;
  std::atomic<const char*> _owner;
  bool _global = false;
  // Which thread holds the lock, and how often: a release by any other thread is refused before
  // it reaches the mutex, and destruction releases only a hold of the destroying thread. The
  // holder is a number no other thread ever gets (thread IDs are reused once a thread ends), so
  // a lock abandoned by a thread that has ended is never taken for one held by a new thread.
  std::atomic<std::uint64_t> _holderToken{0};
  int _depth = 0;

  friend class arLogStream;
};

// Machine-wide named lock: every process of the machine using the same name shares it. When the
// shared object cannot be opened it falls back, with a message, to a lock for this process only.
class arGlobalLock : public arLock {
 public:
  explicit arGlobalLock(const char* name);
  // Whether the lock really excludes other processes (false after a fall-back).
  bool machineWide() const;
};

class arGuard {
 public:
  explicit arGuard(arLock& l, const char* label = "anonymous arGuard") : _l(l) { _l.lock(label); }
  ~arGuard() { _l.unlock(); }
  arGuard(const arGuard&) = delete;
  arGuard& operator=(const arGuard&) = delete;

 private:
  arLock& _l;
};

// Thread-safe int (reference counts, usage counts, reply-match counters): one atomic word, so
// that the many short-lived objects that carry one pay no mutex for it.
class arIntAtom {
 public:
  explicit arIntAtom(int x = 0) : _x(x) {}
  int operator++();     // returns the new value
  int operator--();     // returns the new value
  int operator++(int);  // returns the old value
  int operator--(int);  // returns the old value
  operator int();
  void set(int x);

 private:
  std::atomic<int> _x;
};

// Auto- or manual-reset event holding a single uncounted token: the building block of the
// condition variable and of both event classes.
class arEventFlag {
 public:
  explicit arEventFlag(bool autoReset = true) : _autoReset(autoReset) {}
  void set();
  void reset();
  // Waits at most `ms` milliseconds for the event; consumes it when auto-reset.
  bool waitFor(int ms);
  bool test();

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _set = false;
  const bool _autoReset;
};

class arConditionVar {
 public:
  explicit arConditionVar(const std::string& threadName = "NULL");
  // Wakes one thread inside wait(); lost when nobody waits.
  void signal();
  // Releases `l` once, waits, retakes `l`. True when woken, false when `ms` passed; a negative
  // `ms` waits until woken.
  bool wait(arLock& l, int ms = -1);
  // Length of one slice of an unbounded wait (5000 ms); tests shorten it.
  void setWaitSlice(int ms) { _sliceMs = ms < 1 ? 1 : ms; }

 private:
  arLock _lCount;
  int _numberWaiting = 0;
  arEventFlag _event{true};
  const std::string _threadName;
  std::atomic<int> _sliceMs{5000};
};

// Auto-reset event whose signal waits for a receiver.
class arSignalObject {
 public:
  void sendSignal();
  void receiveSignal();
  void reset();
  void setWaitSlice(int ms) { _sliceMs = ms < 1 ? 1 : ms; }

 private:
  arEventFlag _event{true};
  std::atomic<int> _sliceMs{5000};
};

class arThreadEvent {
 public:
  explicit arThreadEvent(bool autoReset = true) : _event(autoReset) {}
  void signal();
  void wait();
  // True when set at this moment; consumes the event when auto-reset.
  bool test();
  void reset();
  void setWaitSlice(int ms) { _sliceMs = ms < 1 ? 1 : ms; }

 private:
  arEventFlag _event;
  std::atomic<int> _sliceMs{5000};
};

// A lock with its condition variable (base of the record parser's queues and synchronisers).
class arLockable {
 public:
  explicit arLockable(const char* name = nullptr) : l(name), var(name ? name : "NULL") {}
  virtual ~arLockable() = default;
  void lock(const char* label = "arLockable") { l.lock(label); }
  void unlock() { l.unlock(); }
  bool wait(int ms = -1) { return var.wait(l, ms); }
  void signal() { var.signal(); }

  arLock l;
  arConditionVar var;
};

// Starts a function on a new thread. beginThread() is fire-and-forget: the thread runs until its
// function returns, and its owner stops it through a flag the thread polls. Owners that must see
// their threads end before they are destroyed use beginJoinable() and join() instead.
class arThread {
 public:
  arThread() = default;
  arThread(void (*threadFunction)(void*), void* parameter);
  // Joins a joinable thread that was not joined yet: its owner must have told it to stop.
  ~arThread();
  arThread(const arThread&) = delete;
  arThread& operator=(const arThread&) = delete;

  bool beginThread(void (*threadFunction)(void*), void* parameter);
  bool beginJoinable(void (*threadFunction)(void*), void* parameter);
  // Waits for a thread started by beginJoinable(); false when there is none to join.
  bool join();
  bool joinable() const { return _thread.joinable(); }
  // Identifier of the started thread; (uintptr_t)-1 when the start failed or none was started.
  uintptr_t getThreadID() const { return _threadID; }

 private:
  bool _start(void (*threadFunction)(void*), void* parameter, bool joinable);

  void (*_threadFunction)(void*) = nullptr;
  void* _parameter = nullptr;
  uintptr_t _threadID = uintptr_t(-1);
  arSignalObject _signal;
  std::thread _thread;
};
