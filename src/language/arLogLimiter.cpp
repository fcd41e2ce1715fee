// A fixed window per kind of line: the first lines of a window pass, the rest are counted, and
// the first line after the window reports the count before it goes out itself.
#include "arLogLimiter.h"

#include <cstdio>

#include "arLogStream.h"

arLogLimiter::arLogLimiter(const std::string& kind, int level, int perWindow, double windowSeconds)
    : _kind(kind),
      _level(level),
      _perWindow(perWindow > 0 ? perWindow : 1),
      _window(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(windowSeconds > 0 ? windowSeconds : 1.0))) {}

std::string arLogLimiter::_endWindowNoLock(Clock::time_point now) {
  std::string line;
  if (_held > 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f",
                  std::chrono::duration<double>(now - _windowStart).count());
    line = _kind + ": " + std::to_string(_held) + " more lines like this not logged in the last " +
           seconds + " s.\n";
  }
  _held = 0;
  _passed = 0;
  _open = false;
  return line;
}

void arLogLimiter::_log(const std::string& line) {
  if (line.empty()) return;
  // The count line goes out at the level of the lines it stands for; the text is ours.
  ar_log()._setLevel(_level) << line;
}

bool arLogLimiter::allow() {
  std::string count;
  bool pass = false;
  {
    std::lock_guard<std::mutex> g(_lock);
    const Clock::time_point now = Clock::now();
    if (_open && now - _windowStart >= _window) {
      count = _endWindowNoLock(now);
    }
    if (!_open) {
      _open = true;
      _windowStart = now;
    }
    if (_passed < _perWindow) {
      ++_passed;
      pass = true;
    } else {
      ++_held;
    }
  }
  _log(count);
  return pass;
}

void arLogLimiter::flush() {
  std::string count;
  {
    std::lock_guard<std::mutex> g(_lock);
    count = _endWindowNoLock(Clock::now());
  }
  _log(count);
}

long arLogLimiter::heldBack() {
  std::lock_guard<std::mutex> g(_lock);
  return _held;
}
