// Locks, events, condition variables and threads on top of arNamedMutex and the C++ runtime.
// Messages about the locking layer itself go to stderr: the log's own lock is one of these.
#include "arThread.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <new>
#include <system_error>

#include "arLogStream.h"
#include "arNamedMutex.h"

namespace {
constexpr int kLockSliceMs = 3000;

// The holder fields are compared only against the reading thread's own identity, and the
// mutex orders everything they guard: no fence is needed for them.
constexpr std::memory_order kOwn = std::memory_order_relaxed;

// This thread's token for arLock's re-entrant takes: never 0, never reused. Read once per lock
// and unlock, so it is a plain zero-initialised word (no initialisation guard) in the
// initial-exec model: the library is linked by its programs, not opened later, so the word sits
// in the static TLS block and costs one load instead of a call to the TLS resolver.
std::atomic<std::uint64_t> nextToken{1};
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t myToken = 0;

std::uint64_t threadToken() {
  std::uint64_t t = myToken;
  if (__builtin_expect(t == 0, 0)) {
    t = myToken = nextToken.fetch_add(1);
  }
  return t;
}

[[noreturn]] void stopUnguarded(const char* what) {
  // A lock that cannot exclude anyone must not let guarded code run as if it did.
  std::cerr << what << std::flush;
  std::abort();
}
}  // namespace

arLock::arLock(const char* name) : arLock(name, false) {}

arLock::arLock(const char* name, bool global)
    : _mutex(nullptr),
      _own(nullptr),
      _fCreated(false),
      _name(name ? name : "NONAME"),
      _owner("freshly constructed"),
      _global(global) {
  static_assert(sizeof(arNamedMutex) <= sizeof(_ownRoom) && alignof(arNamedMutex) <= 8,
                "arLock's room must hold an arNamedMutex");
  _own = new (_ownRoom) arNamedMutex;
  if (global && name) return;  // arGlobalLock opens its own mutex
  const int rc = _own->openAnonymous();
  if (rc) {
    std::cerr << _className() << " error: CreateMutex failed, GetLastError() == " << rc << ".\n";
    return;
  }
  _mutex = _own;
  _fCreated = true;
}

arLock::~arLock() {
  _release();
  _own->~arNamedMutex();
}

void arLock::_release() {
  if (!_mutex) return;
  // Every hold of the destroying thread goes: a private mutex must not be destroyed while
  // locked, and a shared one must not stay held by a thread that no longer knows it.
  const std::uint64_t me = threadToken();
  if (_holderToken.load(kOwn) == me && _depth > 0) {
    _depth = 0;
    _holderToken.store(0, kOwn);
    _mutex->unlock();
  }
}

bool arLock::valid() const {
  return _mutex != nullptr;
}

arLock::Taken arLock::_take(const char* label, bool logProblems, int waitMs) {
  // A thread taking a lock it already holds only counts the hold: the mutex is held once per
  // holding thread, however deep, and released when the outermost hold goes.
  const std::uint64_t me = threadToken();
  if (_mutex && _holderToken.load(kOwn) == me) {
    ++_depth;
    _owner.store(label, kOwn);
    return Taken::normally;
  }
  for (;;) {
    if (!_mutex) {
      std::cerr << "arLock warning: internal error.\n";
      if (_own->openAnonymous()) stopUnguarded("arLock unrecoverably failed to recreate handle.\n");
      _mutex = _own;
      _fCreated = true;
    }
    int error = 0;
    switch (_mutex->lock(waitMs < 0 ? kLockSliceMs : waitMs, &error)) {
      case arNamedMutex::Status::ok:
        _taken(label, me);
        return Taken::normally;
      case arNamedMutex::Status::abandoned:
        _taken(label, me);
        return Taken::abandoned;
      case arNamedMutex::Status::timedOut:
        if (waitMs >= 0) return Taken::timedOut;
        continue;
      case arNamedMutex::Status::invalid: {
        // Replace the handle before saying so: the message itself may need this very lock.
        if (_own->openAnonymous()) {
          _mutex = nullptr;
          stopUnguarded("arLock unrecoverably failed to recreate handle.\n");
        }
        _mutex = _own;
        _fCreated = true;
        if (logProblems)
          ar_log_error() << "arLock warning: invalid handle.\n";
        else
          std::cerr << "arLock warning: invalid handle.\n";
        continue;
      }
      case arNamedMutex::Status::failed: {
        const std::string text =
            "arLock internal error: GetLastError()==" + std::to_string(error) + ".\n";
        if (logProblems) ar_log_error() << text;
        stopUnguarded(text.c_str());
      }
    }
  }
}

void arLock::lock(const char* label) {
  // The usual cases without the detour through _take: a hold of this thread, or a mutex that
  // is free or comes free. Everything else _take handles.
  const std::uint64_t me = threadToken();
  if (__builtin_expect(_mutex != nullptr, 1)) {
    if (_holderToken.load(kOwn) == me) {
      ++_depth;
      _owner.store(label, kOwn);
      return;
    }
    int error = 0;
    const arNamedMutex::Status status = _mutex->lock(kLockSliceMs, &error);
    if (__builtin_expect(status == arNamedMutex::Status::ok, 1)) {
      _taken(label, me);
      return;
    }
    if (status == arNamedMutex::Status::abandoned) {
      _taken(label, me);
      ar_log_error() << "arLock acquired abandoned lock.\n";
      return;
    }
  }
  if (_take(label, true) == Taken::abandoned) ar_log_error() << "arLock acquired abandoned lock.\n";
}

void arLock::unlock() {
  if (__builtin_expect(!_mutex || _holderToken.load(kOwn) != threadToken(), 0)) {
    std::cerr << "arLock warning: failed to unlock.\n";
    _owner = "unowned";
    return;
  }
  if (--_depth > 0) return;
  _holderToken.store(0, kOwn);
  if (_mutex->unlock() != 0) {
    std::cerr << "arLock warning: failed to unlock.\n";
    _owner = "unowned";
  }
}

arGlobalLock::arGlobalLock(const char* name) : arLock(name, true) {
  if (!name) return;  // no name: the anonymous mutex the base made
  const int rc = _own->openShared(name);
  if (rc == 0) {
    _mutex = _own;
    _fCreated = true;
    return;
  }
  const std::string head = std::string("arGlobalLock warning: CreateMutex('") + name + "') failed";
  switch (rc) {
    case EEXIST:
      std::cerr << head << " (already exists).\n";
      break;
    case EACCES:
    case EPERM:
      std::cerr << head << " (access denied); backing off.\n";
      break;
    case EINVAL:
    case ENAMETOOLONG:
      std::cerr << head << " (backslash?); backing off.\n";
      break;
    default:
      std::cerr << head << "; backing off.\n";
  }
  // Every failure falls back to a lock of this process: still exclusion among its threads.
  if (_own->openAnonymous()) {
    std::cerr << "arGlobalLock warning: failed to create mutex.\n";
    return;
  }
  _mutex = _own;
  _fCreated = true;
}

bool arGlobalLock::machineWide() const {
  return _mutex && _mutex->shared();
}

int arIntAtom::operator++() {
  return ++_x;
}

int arIntAtom::operator--() {
  return --_x;
}

int arIntAtom::operator++(int) {
  return _x++;
}

int arIntAtom::operator--(int) {
  return _x--;
}

arIntAtom::operator int() {
  return _x.load();
}

void arIntAtom::set(int x) {
  _x.store(x);
}

void arEventFlag::set() {
  // Notified under the mutex: a waiter that wakes may destroy the event at once.
  std::lock_guard<std::mutex> g(_m);
  _set = true;
  if (_autoReset)
    _cv.notify_one();
  else
    _cv.notify_all();
}

void arEventFlag::reset() {
  std::lock_guard<std::mutex> g(_m);
  _set = false;
}

bool arEventFlag::waitFor(int ms) {
  std::unique_lock<std::mutex> lk(_m);
  if (!_cv.wait_for(lk, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return _set; }))
    return false;
  if (_autoReset) _set = false;
  return true;
}

bool arEventFlag::test() {
  std::lock_guard<std::mutex> g(_m);
  const bool was = _set;
  if (_autoReset) _set = false;
  return was;
}

arConditionVar::arConditionVar(const std::string& threadName) : _threadName(threadName) {}

void arConditionVar::signal() {
  arGuard g(_lCount, "arConditionVar::signal");
  if (_numberWaiting > 0) _event.set();
}

bool arConditionVar::wait(arLock& l, int ms) {
  _lCount.lock("arConditionVar::wait A");
  ++_numberWaiting;
  _lCount.unlock();
  l.unlock();

  bool woken = true;
  if (ms < 0) {
    int notices = 0;
    while (!_event.waitFor(_sliceMs)) {
      if (notices < 5) {
        ++notices;
        ar_log_debug() << "arConditionVar waited 5 seconds, thread " << _threadName << ".\n";
      }
    }
  } else {
    woken = _event.waitFor(ms);
  }

  _lCount.lock("arConditionVar::wait B");
  --_numberWaiting;
  _lCount.unlock();
  l.lock("arConditionVar::wait C");
  return woken;
}

void arSignalObject::sendSignal() {
  _event.set();
}

void arSignalObject::receiveSignal() {
  while (!_event.waitFor(_sliceMs))
    ar_log_debug() << "arSignalObject::receiveSignal() has been waiting for 5 seconds...\n";
}

void arSignalObject::reset() {
  _event.reset();
}

void arThreadEvent::signal() {
  _event.set();
}

void arThreadEvent::wait() {
  while (!_event.waitFor(_sliceMs))
    ar_log_debug() << "arThreadEvent::wait() has been waiting for 5 seconds...\n";
}

bool arThreadEvent::test() {
  return _event.test();
}

void arThreadEvent::reset() {
  _event.reset();
}

arThread::arThread(void (*threadFunction)(void*), void* parameter) {
  beginThread(threadFunction, parameter);
}

arThread::~arThread() {
  if (!_thread.joinable()) return;
  if (_thread.get_id() == std::this_thread::get_id())
    _thread.detach();  // the thread is destroying its own owner; it cannot wait for itself
  else
    _thread.join();
}

bool arThread::beginThread(void (*threadFunction)(void*), void* parameter) {
  return _start(threadFunction, parameter, false);
}

bool arThread::beginJoinable(void (*threadFunction)(void*), void* parameter) {
  if (_thread.joinable()) {
    std::cerr << "arThread error: beginJoinable() while an earlier thread is not joined.\n";
    return false;
  }
  return _start(threadFunction, parameter, true);
}

bool arThread::join() {
  if (!_thread.joinable() || _thread.get_id() == std::this_thread::get_id()) return false;
  _thread.join();
  return true;
}

bool arThread::_start(void (*threadFunction)(void*), void* parameter, bool joinable) {
  if (!threadFunction) {
    std::cerr << "arThread error: _beginthread failed: invalid argument.\n";
    _threadID = uintptr_t(-1);
    return false;
  }
  _threadFunction = threadFunction;
  _parameter = parameter;
  try {
    std::thread t(threadFunction, parameter);
    _threadID = uintptr_t(t.native_handle());
    if (joinable)
      _thread = std::move(t);
    else
      t.detach();
  } catch (const std::system_error& e) {
    std::cerr << "arThread error: _beginthread failed: ";
    if (e.code() == std::errc::resource_unavailable_try_again)
      std::cerr << "too many threads.\n";
    else if (e.code() == std::errc::invalid_argument)
      std::cerr << "invalid argument.\n";
    _threadID = uintptr_t(-1);
    return false;
  }
  return true;
}
