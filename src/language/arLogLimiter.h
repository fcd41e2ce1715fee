// Bounds the log lines of one kind that peers can cause at will (refused connections, failed
// handshakes, time-outs), so that a flood of such peers cannot fill the disk with the log: a few
// lines each second go out, the rest are counted and the count goes out in one line.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "arLogStream.h"

class arLogLimiter {
 public:
  // `kind` names the lines in the count line; `level` is the level the lines are logged at.
  // At most `perWindow` lines each `windowSeconds`.
  arLogLimiter(const std::string& kind, int level, int perWindow = 10, double windowSeconds = 1.0);
  // Logs what is still held back.
  ~arLogLimiter();
  arLogLimiter(const arLogLimiter&) = delete;
  arLogLimiter& operator=(const arLogLimiter&) = delete;

  // Whether one more line of this kind may be logged now. Lines held back are counted, and the
  // count is logged as "<kind>: N more lines like this not logged in the last S s." once their
  // window ends, whether or not another line comes: one thread of the process watches every
  // limiter holding lines back.
  bool allow();
  // Logs the count of lines held back so far, if any, and starts a fresh window: for the end
  // of whatever caused them.
  void flush();
  // Lines held back since the last count line.
  long heldBack();

 private:
  friend class arLogLimiterWatch;
  using Clock = std::chrono::steady_clock;
  // Caller holds _lock. The count line to log for the window that ended, or "".
  std::string _endWindowNoLock(Clock::time_point now);
  // When the window holding lines back ends; Clock::time_point::max() when none holds any.
  Clock::time_point _dueNoLock() const;
  void _log(const std::string& line);

  const std::string _kind;
  const int _level;
  const int _perWindow;
  const Clock::duration _window;
  std::mutex _lock;
  Clock::time_point _windowStart;
  bool _open = false;  // a window runs
  int _passed = 0;     // lines let through in this window
  long _held = 0;      // lines held back since the last count line
};
