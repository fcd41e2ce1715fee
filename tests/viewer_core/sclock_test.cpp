// The animation clock: wrapping with a dead band, rounding, base-time bookkeeping, ticking.
#include "sclock.h"

#include <gtest/gtest.h>
#include <math.h>

#include "tovka_testhost.h"

namespace {

// Builds clocks in a known state, sets fields such as curtime directly where a case needs an exact
// start, and checks what the clock functions return and store. Time moves either by a fixed step
// or by the test host's wall clock, which tests set and advance by hand, so expected values are
// exact and need no sleeping.
SClock make(double tmin, double tmax, double band, int continuous) {
  SClock c;
  clock_init(&c);
  clock_set_range(&c, tmin, tmax, band);
  c.continuous = continuous;
  c.speed = 1;
  return c;
}

}  // namespace

TEST(SClock, FreshClockIsStoppedForward) {
  SClock c;
  clock_init(&c);
  EXPECT_EQ(c.running, 0);
  EXPECT_EQ(c.fwd, 1);
  EXPECT_EQ(c.speed, 0);
  EXPECT_EQ(clock_time(&c), 0);
}

TEST(SClock, ReadsInsideRangeWrappingPastTheBand) {
  struct Case {
    double cur;
    double reads;
    double stored;
  } cases[] = {
      {9.05, 9, 9.05},   // inside the band past the end: waits
      {9.3, 0.2, 0.2},   // past the band: wraps to the start
      {-0.3, 8.8, 8.8},  // backward past the band: wraps to the end
      {-0.05, 0, -0.05}, {4.25, 4.25, 4.25},
  };
  // A wrap moves by the range plus the band, 9.1 here: 9.3 - 9.1 = 0.2, and -0.3 + 9.1 = 8.8.
  for (const Case& k : cases) {
    SClock c = make(0, 9, 0.1, 1);
    c.curtime = k.cur;
    // Reading comes before the stored check because clock_time itself writes the wrapped value
    // back.
    EXPECT_NEAR(clock_time(&c), k.reads, 1e-9) << k.cur;
    EXPECT_NEAR(c.curtime, k.stored, 1e-9) << k.cur;
  }
}

TEST(SClock, IntegerModeRoundsHalvesToEven) {
  SClock c = make(0, 9, 0.1, 0);
  c.curtime = 4.5;
  EXPECT_EQ(clock_time(&c), 4);
  c.curtime = 5.5;
  EXPECT_EQ(clock_time(&c), 6);
  c.curtime = 5.4;
  EXPECT_EQ(clock_time(&c), 5);
}

TEST(SClock, BaseTimeFollowsSpeedDirectionAndTime) {
  SClock c;
  clock_init(&c);
  c.speed = 2;
  c.curtime = 10;
  clock_set_speed(&c, 4);
  // The current time must not jump when the speed changes: (10 - 0) / 2 = 5 units have elapsed,
  // and 10 - 5 * 4 = -10.
  EXPECT_DOUBLE_EQ(c.basetime, -10);
  EXPECT_EQ(c.speed, 4);

  clock_init(&c);
  c.curtime = 10;
  c.basetime = 2;
  EXPECT_EQ(clock_set_fwd(&c, -1), -1);
  // Reversing mirrors the base around the current time: it was 8 below 10 and is now 8 above.
  EXPECT_DOUBLE_EQ(c.basetime, 18);
  EXPECT_EQ(clock_set_fwd(&c, -5), -1);  // unchanged direction leaves the base alone
  EXPECT_DOUBLE_EQ(c.basetime, 18);

  clock_set_time(&c, 12);
  EXPECT_DOUBLE_EQ(c.basetime, 20);
  clock_add(&c, 1);
  EXPECT_DOUBLE_EQ(c.basetime, 21);
  EXPECT_DOUBLE_EQ(c.curtime, 13);
}

TEST(SClock, NullClockIsIgnored) {
  EXPECT_EQ(clock_time(nullptr), 0);
  EXPECT_EQ(clock_fwd(nullptr), 0);
  EXPECT_EQ(clock_set_fwd(nullptr, 3), 1);
  // The direction is still worked out from the argument, and zero counts as backward.
  EXPECT_EQ(clock_set_fwd(nullptr, 0), -1);
  clock_tick(nullptr);
  clock_set_speed(nullptr, 1);
  clock_step(nullptr, 1);
  clock_set_range(nullptr, 0, 1, 0);
  EXPECT_EQ(clock_running(nullptr), 0);
}

TEST(SClock, SteppedTicksMoveByDeltaInTheDirection) {
  SClock c = make(0, 100, 0, 1);
  clock_set_step(&c, 0.5);
  clock_tick(&c);
  EXPECT_EQ(c.curtime, 0);  // stopped
  clock_set_running(&c, 1);
  clock_tick(&c);
  EXPECT_DOUBLE_EQ(c.curtime, 0.5);
  EXPECT_EQ(c.seqno, 2);  // the tick and the step
  clock_set_fwd(&c, -1);
  clock_tick(&c);
  EXPECT_DOUBLE_EQ(c.curtime, 0);
}

TEST(SClock, FirstWallTickAfterStartOnlyAnchors) {
  testhost_settime(100);
  SClock c = make(0, 1000, 0, 1);
  c.walltimed = 1;
  c.speed = 2;
  clock_set_running(&c, 1);
  clock_tick(&c);
  EXPECT_EQ(c.curtime, 0);
  testhost_advance(1.5);
  clock_tick(&c);
  // 1.5 seconds at speed 2 give 3.
  EXPECT_DOUBLE_EQ(c.curtime, 3);
  clock_set_running(&c, 1);  // re-anchors again
  testhost_advance(10);
  clock_tick(&c);
  // Without the new anchor the 10 seconds would count and give 23.
  EXPECT_DOUBLE_EQ(c.curtime, 3);
}

TEST(SClock, NegativeOrNanBandBecomesZero) {
  SClock c;
  clock_init(&c);
  clock_set_range(&c, 0, 5, -1);
  EXPECT_EQ(c.wrapband, 0);
  // NaN compares false with everything, so a plain test for less than zero would let it through.
  clock_set_range(&c, 0, 5, NAN);
  EXPECT_EQ(c.wrapband, 0);
}
