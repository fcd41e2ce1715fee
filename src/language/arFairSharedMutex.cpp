// The fair shared lock: one inner mutex guards the counts; readers wait for a writer's release,
// a writer for the readers ahead of it to leave. Writers take turns through a mutex of their
// own, as they would on a plain mutex.
#include "arFairSharedMutex.h"

void arFairSharedMutex::lock() {
  _writers.lock();
  std::unique_lock<std::mutex> g(_m);
  _writer = true;
  _writerGo.wait(g, [&] { return _readers == 0; });
}

void arFairSharedMutex::unlock() {
  {
    std::lock_guard<std::mutex> g(_m);
    _writer = false;
    if (_readersWaiting > 0) {
      // Counted as holders here, so that the next writer waits for them to leave.
      _readers += _readersWaiting;
      _readersWaiting = 0;
      ++_readPhase;
      _readersGo.notify_all();
    }
  }
  _writers.unlock();
}

void arFairSharedMutex::lock_shared() {
  std::unique_lock<std::mutex> g(_m);
  if (!_writer) {
    ++_readers;
    return;
  }
  ++_readersWaiting;
  const std::uint64_t phase = _readPhase;
  _readersGo.wait(g, [&] { return _readPhase != phase; });
}

void arFairSharedMutex::unlock_shared() {
  std::lock_guard<std::mutex> g(_m);
  if (--_readers == 0 && _writer) _writerGo.notify_one();
}
