// The sleeper announces itself before it looks at the count under the lock, and a releaser
// changes the count before it looks for sleepers, so one of the two always sees the other (both
// are sequentially consistent).
#include "arReleaseCount.h"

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
  if (_value.load() > seen || _stopped.load()) {
    return;
  }
  ++_sleepers;
  {
    std::unique_lock<std::mutex> l(_lock);
    _var.wait(l, [&] { return _value.load() > seen || _stopped.load(); });
  }
  --_sleepers;
}
