// A lock held by one writer or by several readers at once, in which neither side can keep the
// other out: a reader that comes while a writer holds it or waits for it goes after that writer,
// and a writer's release lets in every reader that waited before the next writer goes. Writers
// take turns among themselves as on a plain mutex. For servers whose requests take it on behalf
// of peers, which could otherwise keep one of them waiting as long as they like by coming one
// after another.
// Not re-entrant: a thread holding it shared that takes it shared again may wait forever behind
// a writer. Usable with std::unique_lock and std::shared_lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class arFairSharedMutex {
 public:
  arFairSharedMutex() = default;
  arFairSharedMutex(const arFairSharedMutex&) = delete;
  arFairSharedMutex& operator=(const arFairSharedMutex&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  std::mutex _writers;  // held by the writer that holds the lock or waits for its readers
  std::mutex _m;
  std::condition_variable _readersGo;
  std::condition_variable _writerGo;
  int _readers = 0;         // holding it shared, those a writer's release let in included
  int _readersWaiting = 0;  // for the writer's release
  bool _writer = false;     // a writer holds it or waits for the readers in it to leave
  // Counts the releases that let waiting readers in: a waiting reader goes once it changes.
  std::uint64_t _readPhase = 0;
};
