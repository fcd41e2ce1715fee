// Host operations: the camera through the navigation matrix with the head offset, clip
// distances, focal length, the scene's objects as the shell makes them, and the clock.
#include <math.h>

#include "shell_fixture.h"
#include "tovka_host.h"
#include "tovkabrains.h"

namespace {

class HostOpsTest : public ShellTest {};

// A framework whose head stands at (0, 1.5, 0) and which records the clip planes it gets.
class HeadLink : public RkFrameworkLink {
 public:
  arMatrix4 headMatrix() override { return ar_translationMatrix(0, 1.5f, 0); }
  void setClipPlanes(float n, float f) override {
    nearClip = n;
    farClip = f;
    calls++;
  }
  double timeMs() override { return 2500; }
  float nearClip = -1, farClip = -1;
  int calls = 0;
};

}  // namespace

TEST_F(HostOpsTest, SetC2wTakesTheHeadOffsetOut) {
  HeadLink head;
  rk_setlink(&head);
  tovka_setc2w(&Tidentity);
  arMatrix4 nav = ar_getNavMatrix();
  EXPECT_FLOAT_EQ(nav.v[12], 0);
  EXPECT_FLOAT_EQ(nav.v[13], -1.5f);
  EXPECT_FLOAT_EQ(nav.v[14], 0);
  Matrix back;
  tovka_getc2w(&back);
  EXPECT_FLOAT_EQ(back.m[13], -1.5f);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4].rfind("head:   1.000 0.000", 0), 0u) << all();
  EXPECT_EQ(lines[lines.size() - 1],
            "navnow: 1.000 0.000 0.000 0.000  0.000 1.000 0.000 0.000  0.000 0.000 1.000 0.000  "
            "0.000 -1.500 0.000 1.000");
  EXPECT_DOUBLE_EQ(ambrel_time(), 2.5);
}

TEST_F(HostOpsTest, ClipSetsWhatParsesAndPassesBoth) {
  HeadLink head;
  rk_setlink(&head);
  EXPECT_STREQ(tovka_clip(nullptr, nullptr), "clip 0.1 2500");
  EXPECT_EQ(head.calls, 0);
  EXPECT_STREQ(tovka_clip("1", nullptr), "clip 1 2500");
  EXPECT_EQ(head.calls, 1);
  EXPECT_FLOAT_EQ(head.nearClip, 1);
  EXPECT_FLOAT_EQ(head.farClip, 2500);
  EXPECT_STREQ(tovka_clip("x", "100"), "clip 1 100");
  EXPECT_FLOAT_EQ(head.farClip, 100);
  EXPECT_STREQ(tovka_clip("near", "far"), "clip 1 100");
  EXPECT_EQ(head.calls, 2);
}

TEST_F(HostOpsTest, FixedAnswersAndFocalLength) {
  EXPECT_FLOAT_EQ(tovka_focal(nullptr), 3.0f);
  EXPECT_FLOAT_EQ(tovka_focal("5"), 5.0f);
  EXPECT_FLOAT_EQ(tovka_focal("soon"), 5.0f);
  EXPECT_FLOAT_EQ(tovka_fovy("60"), 42.0f);
  EXPECT_STREQ(tovka_stereo("on"), "nevermind");
  EXPECT_STREQ(tovka_winsize("100x100"), "314x159");
  EXPECT_FLOAT_EQ(tovka_pickrange("3"), 0.0f);
}

// Whatever the last lookup was (a naming, a command for another object, a selection), the
// object "object" names is the one whose set the next command changes.
TEST_F(HostOpsTest, TheNamedObjectIsTheOneCommandsChange) {
  ASSERT_EQ(tovka_object("g2", nullptr, 1), 2);  // a second object, as a data file makes it
  ASSERT_NE(run("g2 psize 1"), 0);
  const char* lookups[] = {"g2 = dust", "g2 psize 3", "g1", "object g2", "g1=stars", "g2 where"};
  for (const char* l : lookups) {
    run("g1");
    run(l);
    lines.clear();
    run("object");
    ASSERT_FALSE(lines.empty()) << l;
    int named = -1;
    ASSERT_EQ(sscanf(lines[0].c_str(), "object g%d", &named), 1) << lines[0];
    float was = tovka_scene_set(named)->psize;
    run("psize *2");
    EXPECT_FLOAT_EQ(tovka_scene_set(named)->psize, 2 * was) << l << ": " << lines[0];
  }
}

TEST_F(HostOpsTest, ObjectsTheShellMakes) {
  // Object 1 exists from the start; object 0 is an empty slot.
  EXPECT_EQ(tovka_scene_count(), 2);
  EXPECT_EQ(tovka_scene_set(0), nullptr);
  stuff* st = nullptr;
  EXPECT_EQ(tovka_object("g5", &st, 1), 5);
  EXPECT_EQ(tovka_scene_count(), 6);
  for (int i = 2; i <= 4; i++) EXPECT_EQ(tovka_scene_set(i), nullptr) << i;
  // Every set shares the shell's clock.
  EXPECT_EQ(st->clk, rk().clk);
  EXPECT_EQ(tovka_scene_set(1)->clk, rk().clk);
  EXPECT_EQ(tovka_object("c", &st, 1), TOVKA_NOOBJ);
}

TEST_F(HostOpsTest, SharedClockStartsStoppedAndRunningLeavesWallTimeAloneWhenUnchanged) {
  SClock* c = rk().clk;
  EXPECT_EQ(c->running, 0);
  EXPECT_EQ(c->continuous, 1);
  EXPECT_EQ(c->walltimed, 1);
  EXPECT_DOUBLE_EQ(c->speed, 1.0);
  c->walltimed = 0;
  tovka_set_running(rk().st, 0);
  EXPECT_EQ(c->walltimed, 0);
  tovka_set_running(rk().st, 1);
  EXPECT_EQ(c->walltimed, 1);
  EXPECT_EQ(clock_running(c), 1);
}

TEST_F(HostOpsTest, CommandFormatRunsOneLine) {
  EXPECT_EQ(dazure_commandfmt(&rk().st, "   "), 1);
  EXPECT_EQ(dazure_commandfmt(&rk().st, "clip %d %d", 2, 200), 1);
  EXPECT_EQ(last(), "clip 2 200");
  stuff* none = nullptr;
  EXPECT_EQ(dazure_commandfmt(&none, "clip"), 0);
  EXPECT_EQ(last(), "Unrecognized control command: clip");
}
