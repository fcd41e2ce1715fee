// A count of releases that one thread waits to see pass a value it noted: the barrier's release
// of its local participant and a barrier client's release of its syncing thread. A release that
// finds nobody asleep costs the releaser no system call, and one that finds the waiter asleep
// wakes it after letting go of the lock, so the waiter does not wake into a held mutex. (Watching
// the count before sleeping was tried and lost: on a busy machine the watcher keeps the CPU from
// the very thread that would release it.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class arReleaseCount {
 public:
  uint64_t value() const { return _value.load(); }
  // Counts one release and wakes the waiter.
  void bump();
  // Raises the count to `n` (a later value never goes back) and wakes the waiter.
  void raiseTo(uint64_t n);
  // Returns once the count is above `seen`, or at once after stop.
  void waitBeyond(uint64_t seen);
  // For good: every wait returns.
  void stop();

 private:
  void _wake();

  std::atomic<uint64_t> _value{0};
  std::atomic<int> _sleepers{0};
  std::atomic<bool> _stopped{false};
  std::mutex _lock;
  std::condition_variable _var;
};
