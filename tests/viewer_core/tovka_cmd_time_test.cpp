// Time, animation and object commands: what each sets on the set, the clock
// or the scene, and the replies they print.
#include <gtest/gtest.h>

#include <string>

#include "sclock.h"
#include "tovka_cmd_fixture.h"
#include "tovka_scene.h"

namespace {

// Runs the time, animation and object commands and checks the clock, the fields of the set, the
// scene and the replies. TimeCmd works on the fixture's own set, and load_steps() adds data where
// a test needs a time range. ObjectCmd builds three scene objects and hands one of them to a
// command through on(). Rows of a table share one set and one clock, so an expected reply often
// depends on the rows before it, and reordering them changes the results.
class TimeCmd : public CmdFixture {
 protected:
  // Six timesteps of one particle each.
  void load_steps() {
    std::string t;
    // Each pass adds a time line and one particle at 1 2 3, so the data times run from 0 to 5.
    for (int i = 0; i < 6; i++) t += "datatime " + std::to_string(i) + "\n1 2 3\n";
    load(t);
  }
};

TEST_F(TimeCmd, StepMovesTheClockAndStopsPlay) {
  load_steps();
  // The step size carries over between rows: after "+1" it is 1, so "+" goes from 3 to 4 and "-"
  // back to 3, and "+2" then reaches 5. The last row ends at -3 + 5 = 2.
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"step 2", "step 2"},   // a data time
      {"step +", "step 2"},   // the step size starts at 0
      {"step +1", "step 3"},  // sets the step size, then steps
      {"step +", "step 4"},
      {"step -", "step 3"},
      {"step", "step 3"},
      {"step +2", "step 5"},
      // A negative word is a time, not a step back; the clock wraps it into 0..5.
      {"step -3", "step 2"},
  };
  for (const Case& c : cases) {
    // Started again for each row, so the stopped clock checked below is the work of this command
    // and not of an earlier one.
    clock_set_running(st->clk, 1);
    EXPECT_EQ(run(tovka_cmd_step, c.line), 1);
    EXPECT_EQ(last(), c.reply) << c.line;
    EXPECT_EQ(clock_running(st->clk), 0) << c.line;
  }
}

TEST_F(TimeCmd, RunAndSpeeds) {
  // A value other than 0 beforehand shows that the command itself resets playnext; the same is
  // done before the later commands.
  st->playnext = 5;
  clock_set_running(st->clk, 0);
  EXPECT_EQ(run(tovka_cmd_run, "run"), 1);
  EXPECT_EQ(clock_running(st->clk), 1);
  EXPECT_EQ(st->playnext, 0);
  EXPECT_TRUE(out().empty());
  st->playnext = 5;
  run(tovka_cmd_run, "run off");
  EXPECT_EQ(clock_running(st->clk), 0);
  EXPECT_EQ(st->playnext, 0);

  st->playnext = 5;
  run(tovka_cmd_fspeed, "fspeed");
  EXPECT_EQ(st->playnext, 5);  // a bare report changes nothing
  run(tovka_cmd_fspeed, "fspeed 3");
  EXPECT_EQ(last(), "fspeed 3 steps per real-time second");
  EXPECT_EQ(st->playnext, 0);

  run(tovka_cmd_speed, "speed 4");
  EXPECT_EQ(last(), "speed 4 steps per anim second");
  // A star multiplies the current speed, 4 * 2 = 8. The word "fast" further down is no number and
  // leaves the 8 alone.
  run(tovka_cmd_speed, "speed *2");
  EXPECT_EQ(clock_speed(st->clk), 8);
  run(tovka_cmd_speed, "speed fast");
  EXPECT_EQ(last(), "speed 8 steps per anim second");

  run(tovka_cmd_fwd, "fwd off");
  // The field fwd holds a direction sign and not a switch, so "off" stores -1 rather than 0.
  EXPECT_EQ(st->clk->fwd, -1);
  EXPECT_TRUE(out().empty());
  run(tovka_cmd_fwd, "fwd on");
  EXPECT_EQ(st->clk->fwd, 1);
}

TEST_F(TimeCmd, TimebaseAndAlign) {
  run(tovka_cmd_timebase, "timebase 7");
  EXPECT_EQ(last(), "timebase 7 (datastep at time 0)");

  // Speed 0: the alignment is the data time itself.
  run(tovka_cmd_timealign, "timealign 5 2");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0], "Aligning datastep 5 at realtime 2");
  EXPECT_EQ(out()[1], "timebase 5 (always at that datastep since speed=0)");

  run(tovka_cmd_speed, "speed 2");
  // At speed 2 the base is 5 - 2 * 2 = 1, the datastep that belongs to realtime 0.
  run(tovka_cmd_timealign, "timealign 5 2");
  EXPECT_EQ(last(), "timebase 1 (datastep at realtime 0), or datastep 5 at realtime 2");

  // A bad argument prints the usage and keeps the base at 1. The report then gives the realtime of
  // datastep 0, which is (0 - 1) / 2 = -0.5.
  run(tovka_cmd_timealign, "timealign x 3");
  ASSERT_EQ(out().size(), 2u);
  EXPECT_EQ(out()[0], "Usage: timealign <datatime> <realtime>");
  EXPECT_EQ(out()[1], "timebase 1 (datastep at realtime 0), or datastep 0 at realtime -0.5");
}

TEST_F(TimeCmd, UserTimeRange) {
  // New limits switch the range on. Repeating the limits with another wrap value stores the wrap
  // but leaves the switch as it was, so "2 4 0.5" after "off" stays off. A single number replaces
  // the lower limit only: 3 turns 2 4 into 3 4.
  struct Case {
    const char* line;
    int on;
    const char* reply;
  } cases[] = {
      {"trange", 0, "trange off   (-3.40282e+38 3.40282e+38  0.1  tmin tmax twrap)"},
      {"trange 2 4", 1, "trange 2 4  0.1 (tmin tmax twrap)"},
      {"trange off", 0, "trange off   (2 4  0.1  tmin tmax twrap)"},
      {"trange 2 4 0.5", 0, "trange off   (2 4  0.5  tmin tmax twrap)"},  // same range
      {"trange 3", 1, "trange 3 4  0.5 (tmin tmax twrap)"},
      {"trange off", 0, "trange off   (3 4  0.5  tmin tmax twrap)"},
      {"trange on", 1, "trange 3 4  0.5 (tmin tmax twrap)"},
  };
  for (const Case& c : cases) {
    run(tovka_cmd_trange, c.line);
    EXPECT_EQ(st->usertrange, c.on) << c.line;
    EXPECT_EQ(last(), c.reply) << c.line;
  }
}

TEST_F(TimeCmd, Switches) {
  struct Case {
    tovka_cmdfunc f;
    const char* line;
    int TimeCmd_unused;
    const char* reply;
  } cases[] = {
      {tovka_cmd_datawait, "datawait toggle", 0, "datawait off"},
      {tovka_cmd_datawait, "datawait 1", 0, "datawait on"},
      {tovka_cmd_datawait, "datawait 5", 0, "datawait on"},  // not 0 or 1: nothing stored
      {tovka_cmd_skipblanktimes, "skipblanktimes on", 0, "blanktimes on (skip blank timesteps)"},
      {tovka_cmd_skipblanktimes, "skipblanktimes", 0, "blanktimes on (skip blank timesteps)"},
      {tovka_cmd_skipblanktimes, "skipblanktimes off", 0,
       "blanktimes off (show blankness at blank timesteps)"},
  };
  // Set before the table because its first row toggles and so depends on the starting state.
  st->datasync = -1;
  for (const Case& c : cases) {
    run(c.f, c.line);
    EXPECT_EQ(last(), c.reply) << c.line;
  }
  // Without an argument datawait prints nothing, unlike skipblanktimes, which reports its state.
  run(tovka_cmd_datawait, "datawait");
  EXPECT_TRUE(out().empty());
}

TEST_F(TimeCmd, GscaleAndClearobj) {
  run(tovka_cmd_gscale, "gscale 2.5");
  EXPECT_EQ(last(), "gscale 2.5 (scaling particles), then translating by 0 0 0");
  run(tovka_cmd_gscale, "gscale big");
  // 2.5 has an exact binary form, so comparing floats for equality holds here.
  EXPECT_EQ(st->gscale, 2.5f);

  load_ten();
  ASSERT_NE(st->sl, nullptr);
  // The structs are zeroed so that fields not set here hold no stray pointers when clearobj walks
  // over them. The mesh also gets a separate point array, so removing it involves more than one
  // block.
  st->staticellipsoids = (ellipsoid*)calloc(1, sizeof(ellipsoid));
  st->staticmeshes = (mesh*)calloc(1, sizeof(mesh));
  st->staticmeshes->pts = (Point*)calloc(4, sizeof(Point));
  run(tovka_cmd_clearobj, "clearobj");
  // The current batch and the lookup by time must both come back empty, since a leftover sl would
  // still name a batch that has been cleared.
  EXPECT_EQ(st->sl, nullptr);
  EXPECT_EQ(dazure_timedazure(st, 0, 0), nullptr);
  EXPECT_EQ(st->staticmeshes, nullptr);
  EXPECT_EQ(st->staticellipsoids, nullptr);
}

// Object commands work on the scene's objects.
class ObjectCmd : public CmdFixture {
 protected:
  // The scene is emptied first so that ids 0 to 2 are free whatever an earlier test left behind.
  // The fixture's own st is a separate set and is not one of these objects.
  void SetUp() override {
    CmdFixture::SetUp();
    testhost_resetscene();
    for (int i = 0; i < 3; i++) ASSERT_NE(tovka_scene_create(i), nullptr);
    st0 = tovka_scene_set(0);
    tovka_scene_setcurrent(0);
  }
  // Scene and camera outlive a single test, so both return to a neutral state; otherwise the
  // camera moved by the "where" test would show up in later ones.
  void TearDown() override {
    testhost_resetscene();
    testhost_setc2w(Tidentity);
    CmdFixture::TearDown();
  }
  // run() works on st, so the wanted set is swapped in for one command and the fixture's pointer
  // is put back afterwards. Whatever the command leaves in st is dropped with that, which is why
  // the tests look at current to see a switch of object.
  int on(stuff* set, tovka_cmdfunc f, const char* line) {
    stuff* keep = st;
    st = set;
    int r = run(f, line);
    st = keep;
    return r;
  }
  stuff* st0 = nullptr;
};

TEST_F(ObjectCmd, SelectAndAlias) {
  stuff* g2 = tovka_scene_set(2);
  EXPECT_EQ(on(st0, tovka_cmd_object, "g2"), 1);
  EXPECT_EQ(current, g2);
  EXPECT_EQ(last(), "object g2 selected (0 particles)");

  on(st0, tovka_cmd_object, "g2=stars");
  EXPECT_EQ(current, st0);  // naming does not select
  EXPECT_EQ(last(), "g2 = stars");
  EXPECT_STREQ(tovka_get_alias(g2), "stars");

  on(st0, tovka_cmd_object, "object stars");
  EXPECT_EQ(current, g2);
  EXPECT_EQ(last(), "object g2=stars selected (0 particles)");
  on(g2, tovka_cmd_object, "object");
  EXPECT_EQ(last(), "object g2=stars");

  // Spaces around the equals sign split the command into three words, which have to mean the same
  // as the joined "g2=stars".
  on(st0, tovka_cmd_object, "g1 = moon");
  EXPECT_STREQ(tovka_get_alias(tovka_scene_set(1)), "moon");
  on(st0, tovka_cmd_object, "g1 =");
  EXPECT_EQ(last(), "g1 =: expected an alias after \"=\"");
  EXPECT_STREQ(tovka_get_alias(tovka_scene_set(1)), "moon");

  EXPECT_EQ(on(st0, tovka_cmd_object, "g9"), 1);  // unknown: the host's message only
  EXPECT_EQ(current, st0);
}

TEST_F(ObjectCmd, Placement) {
  EXPECT_EQ(on(st0, tovka_cmd_tfm, "tfm 1 2 3"), -1);
  EXPECT_EQ(last(), "Usage: tfm [*] [/] [\"hpr\"] [16 numbers or 6 or 7 numbers] [=]");
  // Elements 12 to 14 of a matrix hold the translation, so a 0 here shows that the refused command
  // moved nothing.
  EXPECT_EQ(tovka_scene_o2w(0)->m[12], 0);

  // The angles come back from the matrix, hence the negative zero.
  on(st0, tovka_cmd_tfm, "tfm 1 2 3 0 0 0");
  EXPECT_EQ(last(), "obj2w:  x y z rx ry rz   1 2 3  -0 0 0  1");
  EXPECT_EQ(tovka_scene_o2w(0)->m[13], 2);

  on(st0, tovka_cmd_tfm, "tfm 9 9 9 0 0 0 =");  // a query changes nothing
  EXPECT_EQ(tovka_scene_o2w(0)->m[13], 2);
  EXPECT_EQ(last(), "obj2w:  x y z rx ry rz   9 9 9  -0 0 0  1");

  // A single number is a scale, and it replaces the whole placement: the translation 1 2 3 goes
  // back to 0 0 0.
  on(st0, tovka_cmd_tfm, "tfm 2");
  EXPECT_EQ(last(), "obj2w:  x y z rx ry rz   0 0 0  -0 0 0  2");
  // A star after the number, in the same word, postmultiplies onto the placement.
  on(st0, tovka_cmd_tfm, "tfm 3*");
  // The star combines the new scale with the old one, 2 * 3 = 6; without it the result would be 3.
  EXPECT_EQ(last(), "obj2w:  x y z rx ry rz   0 0 0  -0 0 0  6");

  // Angles in front of the first number select h p r naming; a separate option word works too.
  on(st0, tovka_cmd_tfm, "tfm hpr0 0 0 30 0 0");
  std::string a = last();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves the remaining angles open.
  EXPECT_EQ(a.rfind("obj2w:  x y z h p r   0 0 0  30 ", 0), 0u) << a;
  on(st0, tovka_cmd_tfm, "tfm hpr 0 0 0 30 0 0");
  EXPECT_EQ(last(), a);

  on(st0, tovka_cmd_tfm, "tfm -v");
  ASSERT_EQ(out().size(), 10u);
  EXPECT_EQ(out()[5].rfind("w2obj:", 0), 0u);
}

TEST_F(ObjectCmd, WhereReportsTheCamera) {
  Matrix c2w = Tidentity;
  c2w.m[14] = 10;
  testhost_setc2w(c2w);
  // The object sits at x = 4 and the camera at world 0 0 10, so in the object's frame the camera
  // is at 0 - 4 = -4 in x. Nothing is rotated, hence the equal viewing directions.
  Matrix o2w = Tidentity;
  o2w.m[12] = 4;
  tovka_seto2w(st0, 0, &o2w);
  on(st0, tovka_cmd_where, "where");
  ASSERT_EQ(out().size(), 5u);
  EXPECT_EQ(out()[0], "camera at 0 0 10 (w) -4 0 10 (g0)");
  EXPECT_EQ(out()[1], "looking to 0 0 -1 (w) 0 0 -1 (g0)");
  EXPECT_EQ(out()[2], "jump 0 0 10  -0 0 0  1");
  EXPECT_EQ(out()[3], "c2w: 1 0 0 0  0 1 0 0  0 0 1 0  0 0 10 1");
  EXPECT_EQ(out()[4], "c2obj: 1 0 0 0  0 1 0 0  0 0 1 0  -4 0 10 1");
}

}  // namespace
