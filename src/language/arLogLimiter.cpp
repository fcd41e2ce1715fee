// A fixed window per kind of line: the first lines of a window pass, the rest are counted, and
// the count goes out when the window ends. One watching thread, started when some limiter first
// holds a line back and ended with the last limiter, writes the counts of windows that end with
// nobody logging.
#include "arLogLimiter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "arLogStream.h"

// Lock order: the watch's _lock, then a limiter's; a limiter never takes the watch's lock while
// it holds its own.
class arLogLimiterWatch {
 public:
  // Never destroyed: limiters of static storage may end after any other static object.
  static arLogLimiterWatch& get() {
    static arLogLimiterWatch* watch = new arLogLimiterWatch;
    return *watch;
  }
  void add(arLogLimiter* l) {
    std::lock_guard<std::mutex> g(_lock);
    _limiters.insert(l);
  }
  // Once it returns, the watch neither looks at l nor still writes a line it took from l.
  void remove(arLogLimiter* l) {
    std::thread ending;
    {
      std::lock_guard<std::mutex> g(_lock);
      _limiters.erase(l);
      if (_limiters.empty() && _thread.joinable()) {
        ++_generation;
        ending = std::move(_thread);
      }
    }
    _signal.notify_all();
    if (ending.joinable()) {
      ending.join();
    } else {
      std::lock_guard<std::mutex> w(_writing);
    }
  }
  // Some limiter began holding lines back: its window's end is to be watched.
  void wake() {
    {
      std::lock_guard<std::mutex> g(_lock);
      if (!_thread.joinable() && !_limiters.empty()) {
        try {
          _thread = std::thread(&arLogLimiterWatch::_run, this, _generation);
        } catch (const std::system_error&) {
          // No thread: the count then goes out with the next line of its kind, or a flush.
        }
      }
    }
    _signal.notify_all();
  }

 private:
  using Clock = arLogLimiter::Clock;
  void _run(unsigned generation) {
    std::unique_lock<std::mutex> g(_lock);
    while (generation == _generation) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      std::vector<std::pair<arLogLimiter*, std::string>> lines;
      for (arLogLimiter* l : _limiters) {
        std::lock_guard<std::mutex> m(l->_lock);
        const Clock::time_point due = l->_dueNoLock();
        if (due <= now) {
          lines.emplace_back(l, l->_endWindowNoLock(now));
        } else if (due < next) {
          next = due;
        }
      }
      if (!lines.empty()) {
        // Written unlocked, so that limiters go on counting meanwhile; a limiter that ends
        // waits for _writing.
        std::unique_lock<std::mutex> w(_writing);
        g.unlock();
        for (const auto& line : lines) line.first->_log(line.second);
        w.unlock();
        g.lock();
        continue;
      }
      if (next == Clock::time_point::max()) {
        _signal.wait(g);
      } else {
        _signal.wait_until(g, next);
      }
    }
  }

  std::mutex _lock;
  std::condition_variable _signal;
  std::set<arLogLimiter*> _limiters;
  std::thread _thread;
  // Raised to end the thread that runs; a thread started later watches under the new value.
  unsigned _generation = 0;
  std::mutex _writing;
};

arLogLimiter::arLogLimiter(const std::string& kind, int level, int perWindow, double windowSeconds)
    : _kind(kind),
      _level(level),
      _perWindow(perWindow > 0 ? perWindow : 1),
      _window(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(windowSeconds > 0 ? windowSeconds : 1.0))) {
  arLogLimiterWatch::get().add(this);
}

arLogLimiter::~arLogLimiter() {
  arLogLimiterWatch::get().remove(this);
  flush();
}

std::string arLogLimiter::_endWindowNoLock(Clock::time_point now) {
  std::string line;
  if (_held > 0) {
    // The lines held back all came within the window, however late its count goes out.
    const Clock::duration span = std::min(now - _windowStart, _window);
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", std::chrono::duration<double>(span).count());
    line = _kind + ": " + std::to_string(_held) + " more lines like this not logged in the last " +
           seconds + " s.\n";
  }
  _held = 0;
  _passed = 0;
  _open = false;
  return line;
}

arLogLimiter::Clock::time_point arLogLimiter::_dueNoLock() const {
  return _open && _held > 0 ? _windowStart + _window : Clock::time_point::max();
}

void arLogLimiter::_log(const std::string& line) {
  if (line.empty()) return;
  // The count line goes out at the level of the lines it stands for; the text is ours.
  ar_log()._setLevel(_level) << line;
}

bool arLogLimiter::allow() {
  std::string count;
  bool pass = false;
  bool firstHeld = false;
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
      firstHeld = _held++ == 0;
    }
  }
  _log(count);
  if (firstHeld) arLogLimiterWatch::get().wake();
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
