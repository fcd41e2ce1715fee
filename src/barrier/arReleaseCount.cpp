// Watching, then sleeping. The sleeper announces itself before it looks at the count under the
// lock, and a releaser changes the count before it looks for sleepers, so one of the two always
// sees the other (both are sequentially consistent).
#include "arReleaseCount.h"

#include <chrono>

namespace {

// How long a waiter watches before it sleeps: about a frame's round trip between processes of
// one machine, so that a prompt release wakes nobody through the kernel.
constexpr auto kWatch = std::chrono::microseconds(0);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void arReleaseCount::bump() {
  _value.fetch_add(1);
  _wake();
}

void arReleaseCount::raiseTo(uint64_t n) {
  uint64_t now = _value.load();
  while (now < n && !_value.compare_exchange_weak(now, n)) {
  }
  _wake();
}

void arReleaseCount::stop() {
  _stopped = true;
  { std::lock_guard<std::mutex> g(_lock); }
  _var.notify_all();
}

void arReleaseCount::_wake() {
  if (_sleepers.load() == 0) {
    return;
  }
  { std::lock_guard<std::mutex> g(_lock); }
  _var.notify_all();
}

void arReleaseCount::waitBeyond(uint64_t seen) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (unsigned i = 1;; ++i) {
    if (_value.load(std::memory_order_acquire) > seen || _stopped.load()) {
      return;
    }
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
      break;
    }
    relax();
  }
  ++_sleepers;
  {
    std::unique_lock<std::mutex> l(_lock);
    _var.wait(l, [&] { return _value.load() > seen || _stopped.load(); });
  }
  --_sleepers;
}
