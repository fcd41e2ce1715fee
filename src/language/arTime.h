// The framework's clock: monotonic time stamps, their differences in microseconds, a stopwatch,
// millisecond sleeps, a growing sleep for polling loops and the local-time text of the log.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

struct ar_timeval {
  int32_t sec;
  int32_t usec;
  ar_timeval() : sec(0), usec(0) {}
  ar_timeval(int32_t s, int32_t u) : sec(s), usec(u) {}
  void zero() { sec = usec = 0; }
};

ar_timeval ar_time();
// a minus b, in microseconds.
double ar_difftime(const ar_timeval& a, const ar_timeval& b);
// Like ar_difftime, but never less than 1 (callers divide by it).
double ar_difftimeSafe(const ar_timeval& a, const ar_timeval& b);
ar_timeval& ar_addtime(ar_timeval& a, const ar_timeval& b);
// Sleeps microseconds / 1000 whole milliseconds; below one millisecond it only yields.
void ar_usleep(int microseconds);
// "2009:121:33645/Sat May 02 09:20:45 2009": year, day of year from 0, seconds since local
// midnight, then the date text. "" when the local time cannot be read.
std::string ar_currentTimeString();
// The same text for a given calendar time (the clock behind ar_currentTimeString).
std::string ar_timeString(std::time_t t);

// Stopwatch; every duration is in microseconds.
class arTimer {
 public:
  explicit arTimer(double duration = 0.);
  virtual ~arTimer() = default;
  void start(double duration = 0.);
  void stop();
  void reset();
  bool running() const { return _running; }
  double lapTime();
  double runningTime();
  bool done();
  double totalTime() const;
  double elapsed();
  double duration() const { return _duration; }
  void setRuntime(double runTime);

 private:
  bool _firstStart;
  ar_timeval _startTime;
  ar_timeval _lastStart;
  double _duration;
  double _lapTime;
  double _runTime;
  bool _running;
};

// Sleep that grows by a ratio from a minimum to a maximum (given in milliseconds) on every
// unsuccessful poll; reset() after a successful one starts short again.
class arSleepBackoff {
 public:
  arSleepBackoff(float minimumMsec, float maximumMsec, float ratio);
  void sleep();
  void reset();
  void resetElapsed() { _uElapsed = 0.f; }
  float msecElapsed() const { return _uElapsed / 1000.f; }
  // Tests replace the sleep: sleeper(microseconds) is called instead of ar_usleep.
  void setSleeper(std::function<void(int)> sleeper) { _sleeper = std::move(sleeper); }

 private:
  float _u;
  float _uMin;
  float _uMax;
  float _ratio;
  float _uElapsed;
  std::function<void(int)> _sleeper;
};
