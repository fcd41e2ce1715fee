// Time stamps and their arithmetic, millisecond sleeps, the stopwatch, the polling back-off and
// the local-time text.
#include "arTime.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "arLogStream.h"

namespace {

// ar_difftime counts in microseconds, so 2500 comes back as 2.5 ms.
double msSince(const ar_timeval& t0) {
  return ar_difftime(ar_time(), t0) / 1000.;
}

// How often this thread has blocked so far.
long voluntarySwitches() {
  // RUSAGE_THREAD leaves out the switches of other threads. ru_nvcsw counts the times the thread
  // gave up the processor to wait, and being preempted does not add to it.
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

TEST(TimeStampTest, DifferencesAndSums) {
  // The first argument is the later time: 12.1 s - 10.25 s is 1850000 us, and swapping the two
  // changes the sign. ar_difftimeSafe raises zero and negative differences to 1, so its result can
  // be divided by.
  const ar_timeval a(10, 250000), b(12, 100000);
  EXPECT_EQ(ar_difftime(a, a), 0.);
  EXPECT_EQ(ar_difftime(b, a), 1850000.);
  EXPECT_EQ(ar_difftime(a, b), -1850000.);
  EXPECT_EQ(ar_difftimeSafe(a, a), 1.);
  EXPECT_EQ(ar_difftimeSafe(a, b), 1.);
  EXPECT_EQ(ar_difftimeSafe(b, a), 1850000.);

  const struct {
    ar_timeval a, b, sum;
  } sums[] = {{{5, 700000}, {1, 400000}, {7, 100000}},
              {{5, 100000}, {1, 200000}, {6, 300000}},
              {{0, 999999}, {0, 1}, {1, 0}}};
  // Each case is copied because ar_addtime writes the sum into its first argument and returns a
  // reference to it. The microseconds must carry: 700000 + 400000 gives one more second and
  // 100000, and a sum of exactly 1000000 carries too.
  for (auto c : sums) {
    ar_timeval& r = ar_addtime(c.a, c.b);
    EXPECT_EQ(&r, &c.a);
    EXPECT_EQ(r.sec, c.sum.sec);
    EXPECT_EQ(r.usec, c.sum.usec);
  }

  ar_timeval z(3, 4);
  z.zero();
  EXPECT_EQ(z.sec, 0);
  EXPECT_EQ(z.usec, 0);
}

TEST(TimeStampTest, ClockMovesForwardInMicroseconds) {
  const ar_timeval t0 = ar_time();
  EXPECT_GE(t0.usec, 0);
  EXPECT_LT(t0.usec, 1000000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double d = ar_difftime(ar_time(), t0);
  EXPECT_GE(d, 19000.);
  EXPECT_LT(d, 5000000.);
}

TEST(SleepTest, SleepsWholeMilliseconds) {
  ar_timeval t0 = ar_time();
  // The limit of 1.9 ms also accepts a sleep cut to 2 whole milliseconds.
  ar_usleep(2500);
  EXPECT_GE(msSince(t0), 1.9);
  // Below a millisecond it only yields. On a loaded machine a yield can take as long as a
  // sleep, so the clock cannot tell them apart; but a sleep blocks, and a yield never does.
  const long blockedBefore = voluntarySwitches();
  for (int i = 0; i < 50; ++i) ar_usleep(999);
  // If each call slept, the count would rise by about 50; 25 leaves room for a few unrelated
  // waits.
  EXPECT_LT(voluntarySwitches() - blockedBefore, 25);
}

class BackoffTest : public ::testing::Test {
 protected:
  void SetUp() override { ar_log().setStream(_log); }
  // The log must let go of _log before the fixture, and the stream with it, is destroyed.
  void TearDown() override { ar_log().setStream(std::cout); }
  std::ostringstream _log;
};

TEST_F(BackoffTest, OutOfRangeArgumentsAreRaisedWithOneErrorEach) {
  // The minimum is raised first, so the maximum of 0.2 ms is compared with the new 1000 us, not
  // with 500.
  arSleepBackoff b(0.5f, 0.2f, 1.0f);
  EXPECT_EQ(_log.str(),
            "kvh ERROR: arSleepBackoff minimum 500 rounded up to 1 msec.\n"
            "kvh ERROR: arSleepBackoff maximum 200 rounded up to minimum 1000.\n"
            "kvh ERROR: arSleepBackoff ratio 1 rounded up to 1.001.\n");
  // Minimum and maximum 1000 us: every sleep uses one millisecond.
  for (int i = 0; i < 3; ++i) b.sleep();
  EXPECT_FLOAT_EQ(b.msecElapsed(), 3.f);
}

TEST_F(BackoffTest, IntervalsGrowByTheRatioUpToTheMaximum) {
  // Each interval is the one before times the ratio, cut off at the maximum: 20 * 2 would be 40,
  // so 30 is used.
  const struct {
    float minMs, maxMs, ratio;
    std::vector<float> intervalsMs;
  } cases[] = {
      {6, 25, 1.1f, {6, 6.6f, 7.26f, 7.986f, 8.7846f}},
      {10, 10, 2, {10, 10, 10}},
      {20, 30, 2, {20, 30, 30}},
  };
  for (const auto& c : cases) {
    arSleepBackoff b(c.minMs, c.maxMs, c.ratio);
    float before = 0.f;
    for (float expected : c.intervalsMs) {
      b.sleep();
      // msecElapsed() adds up the nominal intervals, not measured time, which is why a tolerance
      // of 0.01 ms holds on a busy machine.
      EXPECT_NEAR(b.msecElapsed() - before, expected, 0.01f) << c.minMs << "/" << c.maxMs;
      before = b.msecElapsed();
    }
    b.reset();
    EXPECT_EQ(b.msecElapsed(), 0.f);
    b.sleep();
    EXPECT_NEAR(b.msecElapsed(), c.minMs, 0.01f) << "reset starts from the minimum again";
    b.resetElapsed();
    EXPECT_EQ(b.msecElapsed(), 0.f);
  }
  EXPECT_EQ(_log.str(), "");
}

TEST_F(BackoffTest, SleepsTheTruncatedInterval) {
  arSleepBackoff b(6, 25, 1.1f);
  const ar_timeval t0 = ar_time();
  for (int i = 0; i < 4; ++i) b.sleep();  // 6, 6, 7, 7 ms
  // The nominal intervals add up to 27.846 ms, but the whole milliseconds slept only to 26.
  EXPECT_GE(msSince(t0), 25.5);
}

TEST(TimerTest, RunsLapsAndFreezesWhenStopped) {
  arTimer t(200000.);
  EXPECT_FALSE(t.running());
  EXPECT_EQ(t.duration(), 200000.);
  t.start(200000.);
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.done());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(t.done());
  t.stop();
  // Both readings are taken after stop(), so run and lap can be compared exactly.
  const double run = t.runningTime();
  const double lap = t.lapTime();
  EXPECT_GE(run, 200000.);
  EXPECT_EQ(lap, run);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(t.runningTime(), run);
  EXPECT_EQ(t.lapTime(), lap);
  EXPECT_GE(t.totalTime(), run);

  t.start(200000.);
  EXPECT_LT(t.runningTime(), run) << "a new start begins from zero";
  // reset() stops the timer and clears its time but keeps the duration.
  t.reset();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(t.runningTime(), 0.);
  EXPECT_EQ(t.duration(), 200000.);
}

TEST(TimerTest, ElapsedIsDeprecated) {
  std::ostringstream log;
  ar_log().setStream(log);
  arTimer t;
  EXPECT_GE(t.elapsed(), 0.);
  ar_log().setStream(std::cout);
  EXPECT_EQ(log.str(), "kvh ERROR: arTimer::elapsed() deprecated. Use arTimer::totalTime().\n");
}

TEST(TimeStringTest, StampAndDateText) {
  // The text is in local time, so the zone is fixed first; tzset() makes the C library read the
  // new TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  // The stamp is year, day of the year counted from 0, and second of the day: 09:20:45 is 9 * 3600
  // + 20 * 60 + 45 = 33645.
  const struct {
    std::time_t t;
    const char* text;
  } cases[] = {{1241256045, "2009:121:33645/Sat May 02 09:20:45 2009"},
               {1767225605, "2026:0:5/Thu Jan 01 00:00:05 2026"}};
  for (const auto& c : cases) EXPECT_EQ(ar_timeString(c.t), c.text);
  EXPECT_EQ(ar_logShortTime(ar_timeString(1241256045)), "May 2 09:20:45");
  const std::string now = ar_currentTimeString();
  const size_t slash = now.find('/');
  ASSERT_NE(slash, std::string::npos);
  EXPECT_EQ(now.size() - slash - 1, 24u) << now;
}

}  // namespace
