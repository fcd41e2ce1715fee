// Monotonic time stamps, sleeps, the stopwatch, the polling back-off and the local-time text.
#include "arTime.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "arLogStream.h"

// The clock counts from an arbitrary point, so stamps serve for differences and not as dates.
ar_timeval ar_time() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ar_timeval(int32_t(ts.tv_sec), int32_t(ts.tv_nsec / 1000));
}

// Microseconds from b to a, negative when a is earlier. With a = 5 s 200000 and b = 3 s 900000 it
// is 2000000 - 700000 = 1300000.
double ar_difftime(const ar_timeval& a, const ar_timeval& b) {
  // In floating point throughout, so stamps far apart cannot overflow an int.
  return (double(a.sec) - double(b.sec)) * 1000000. + (double(a.usec) - double(b.usec));
}

// Never below 1, even for equal or reversed stamps, so the result can be used as a divisor.
double ar_difftimeSafe(const ar_timeval& a, const ar_timeval& b) {
  const double d = ar_difftime(a, b);
  return d <= 1. ? 1. : d;
}

ar_timeval& ar_addtime(ar_timeval& a, const ar_timeval& b) {
  a.usec += b.usec;
  a.sec += b.sec;
  // One carry is enough while both usec parts are below 1000000, as their sum is then at most
  // 1999998.
  if (a.usec >= 1000000) {
    a.usec -= 1000000;
    ++a.sec;
  }
  return a;
}

void ar_usleep(int microseconds) {
  // Whole milliseconds only: 2500 sleeps for 2 ms, while anything under 1000, negatives included,
  // just yields the processor.
  const int ms = microseconds / 1000;
  if (ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else
    std::this_thread::yield();
}

std::string ar_timeString(std::time_t t) {
  std::tm tm;
  if (!localtime_r(&t, &tm)) return "";
  // Year, day of the year counted from 0, and second of the day: 1 January 2024 at 01:02:03 gives
  // "2024:0:3723".
  const std::string stamp = std::to_string(tm.tm_year + 1900) + ":" + std::to_string(tm.tm_yday) +
                            ":" + std::to_string(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  // English names whatever the process locale, as the log's short time expects.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return stamp;
  char date[64];
  const int n = std::snprintf(date, sizeof date, "%s %s %02d %02d:%02d:%02d %d", days[tm.tm_wday],
                              months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                              tm.tm_year + 1900);
  // snprintf returns the length it needed, so a value of 64 or more means the date was cut short.
  if (n <= 0 || size_t(n) >= sizeof date) return stamp;
  return stamp + "/" + date;
}

std::string ar_currentTimeString() {
  return ar_timeString(std::time(nullptr));
}

arTimer::arTimer(double duration)
    : _firstStart(true),
      _startTime(ar_time()),
      _lastStart(_startTime),
      _duration(duration),
      _lapTime(0.),
      _runTime(0.),
      _running(false) {}

void arTimer::start(double duration) {
  if (_firstStart || duration > 0.) {
    _runTime = 0.;
    _startTime = _lastStart = ar_time();
    _lapTime = 0.;
    _running = false;
  } else if (_running) {
    stop();
  }
  _lastStart = ar_time();
  _duration = duration;
  _running = true;
}

void arTimer::stop() {
  // Without this check a second stop() would add time since the last start to the total again.
  if (!_running) return;
  _lapTime = ar_difftime(ar_time(), _lastStart);
  _runTime += _lapTime;
  _running = false;
}

void arTimer::reset() {
  _startTime = _lastStart = ar_time();
  _lapTime = _runTime = 0.;
  _running = false;
}

double arTimer::lapTime() {
  if (_running) _lapTime = ar_difftime(ar_time(), _lastStart);
  return _lapTime;
}

double arTimer::runningTime() {
  if (!_running) return _runTime;
  _lapTime = ar_difftime(ar_time(), _lastStart);
  // The open lap is added to the result but not to _runTime, which stop() does; repeated calls
  // therefore never count it twice.
  return _runTime + _lapTime;
}

bool arTimer::done() {
  // Both sides are in microseconds; a duration of zero or less is done at once.
  return runningTime() >= _duration;
}

// Runs from _startTime regardless of stops, so paused time counts too.
double arTimer::totalTime() const {
  return ar_difftime(ar_time(), _startTime);
}

double arTimer::elapsed() {
  ar_log_error() << "arTimer::elapsed() deprecated. Use arTimer::totalTime().\n";
  return totalTime();
}

void arTimer::setRuntime(double) {}

arSleepBackoff::arSleepBackoff(float minimumMsec, float maximumMsec, float ratio)
    : _u(0.f),
      _uMin(minimumMsec * 1000.f),
      _uMax(maximumMsec * 1000.f),
      _ratio(ratio),
      _uElapsed(0.f) {
  // The minimum is settled before the maximum is compared with it: 0.5 and 0.2 msec become 500 and
  // 200, then both end at 1000 microseconds.
  if (_uMin < 1000.f) {
    ar_log_error() << "arSleepBackoff minimum " << _uMin << " rounded up to " << 1.f << " msec.\n";
    _uMin = 1000.f;
  }
  if (_uMin > _uMax) {
    ar_log_error() << "arSleepBackoff maximum " << _uMax << " rounded up to minimum " << _uMin
                   << ".\n";
    _uMax = _uMin;
  }
  if (_ratio < 1.001f) {
    ar_log_error() << "arSleepBackoff ratio " << _ratio << " rounded up to " << 1.001f << ".\n";
    _ratio = 1.001f;
  }
  _u = _uMin;
}

void arSleepBackoff::sleep() {
  // A maximum beyond what an int holds (about 35 minutes) sleeps the longest int; converting
  // the float itself would be undefined.
  const int us = _u >= 2147483520.f ? 2147483520 : (_u > 0.f ? int(_u) : 0);
  // A _sleeper, when set, receives the microseconds in place of a real sleep.
  if (_sleeper) {
    _sleeper(us);
  } else {
    ar_usleep(us);
  }
  // Adds the requested time, not the time measured. The interval grows only after the sleep, so a
  // minimum of 1 msec, maximum of 5 and ratio of 2 give 1, 2, 4, 5, 5.
  _uElapsed += _u;
  _u *= _ratio;
  if (_u > _uMax) _u = _uMax;
}

void arSleepBackoff::reset() {
  _u = _uMin;
  _uElapsed = 0.f;
}
