// Camera paths and sub-cameras: reading path files, clamped frame jumps, focal lengths, play,
// and sub-camera definitions with their 7-character names.
#include "rk_paths.h"

#include <string>

#include "shell_fixture.h"
#include "tovka_host.h"

namespace {

// Reads small path files and checks frame moves, focal lengths and play through the shell's state
// and the camera matrix, then defines sub-cameras by call, by typed line and by data-file line. A
// failed read or a refused definition must leave the earlier state as it was, so several tests
// first set up something good and then try something bad.
class PathTest : public ShellTest {};

std::string fixture(const char* name) {
  return std::string(AMBREL_TEST_DATA_DIR) + "/viewer_app/" + name;
}

// Element 14 is the z translation. The frames differ in it, so it tells which one the camera
// stands at.
float camz() {
  Matrix c2w;
  tovka_getc2w(&c2w);
  return c2w.m[14];
}

}  // namespace

TEST_F(PathTest, FramesCommentsAndClampedJumps) {
  ASSERT_EQ(tovka_readpath(fixture("three.wf").c_str()), 1);
  EXPECT_TRUE(saw("3 frames in ")) << all();
  // Reading a path also moves the camera to its first frame.
  EXPECT_FLOAT_EQ(camz(), 10);
  // Frames count from 1 and a request is clamped: 5 becomes 3, and -2 becomes 1.
  EXPECT_EQ(run("frame 5"), 1);
  EXPECT_EQ(last(), "frame 3 (of 1..3)");
  EXPECT_FLOAT_EQ(camz(), 30);
  EXPECT_EQ(run("frame -2"), 1);
  EXPECT_EQ(last(), "frame 1 (of 1..3)");
  // play at the last frame goes back to the first.
  tovka_setframe(3);
  tovka_play(nullptr);
  EXPECT_EQ(rk().path.curframe, 1);
}

TEST_F(PathTest, ABadLineKeepsThePathInUse) {
  ASSERT_EQ(tovka_readpath(fixture("three.wf").c_str()), 1);
  lines.clear();
  EXPECT_EQ(tovka_readpath(fixture("bad.wf").c_str()), 0);
  // The bad line has six numbers where seven are the least allowed.
  EXPECT_TRUE(saw("bad.wf line 4: expected tx ty tz rx ry rz fovy [focallen], got: 1 2 3 4 5 6"))
      << all();
  EXPECT_EQ(rk().path.nframes, 3);
  EXPECT_EQ(tovka_readpath(fixture("nosuch.wf").c_str()), 0);
  EXPECT_TRUE(saw("nosuch.wf: cannot open: No such file or directory")) << all();
  EXPECT_EQ(rk().path.nframes, 3);
}

TEST_F(PathTest, FocalLengthsOnlyWhenEveryFrameHasOne) {
  ASSERT_EQ(tovka_readpath(fixture("focal.wf").c_str()), 1);
  ASSERT_NE(rk().path.focallens, nullptr);
  // The focal length follows the frame: 7 on reading, at frame 1, and 8 at frame 2.
  EXPECT_FLOAT_EQ(rk().focallen, 7);
  tovka_setframe(2);
  EXPECT_FLOAT_EQ(rk().focallen, 8);
  ASSERT_EQ(tovka_readpath(fixture("onemissing.wf").c_str()), 1);
  // One frame without a value drops the focal lengths of the whole path, and those of the path
  // before are not carried over.
  EXPECT_EQ(rk().path.focallens, nullptr);
}

TEST_F(PathTest, NoPath) {
  EXPECT_EQ(run("frame"), 1);
  EXPECT_EQ(last(), "frame 0 (of 0..-1)");
  EXPECT_EQ(tovka_setframe(2), -1);
  tovka_play(nullptr);  // moves nothing
  EXPECT_FLOAT_EQ(camz(), 0);
  // readpath without a file word is left to the core, which reports it unknown.
  EXPECT_EQ(run("readpath"), 0);
  // The command returns 1 although no file is found: the line was understood and the failure is
  // only reported.
  EXPECT_EQ(run("readpath nowhere"), 1);
  EXPECT_EQ(last(), "readpath: can't find \"nowhere\" nor data/record/... nor ...wf");
}

TEST_F(PathTest, SubCameras) {
  // A writable array, because strtok puts zeros into it and the words in v point into it.
  char left[] = "30 0 0 20 20 15 15";
  char* v[8];
  int n = 0;
  for (char* w = strtok(left, " "); w != nullptr; w = strtok(nullptr, " ")) v[n++] = w;
  // The name is cut to its first seven characters, "left2x3", so the shorter name below changes
  // this same sub-camera.
  EXPECT_EQ(tovka_make_subcam("left2x3456789", n, v), 1);
  char keep[] = ".", ten[] = "10";
  char* change[] = {keep, ten};
  // "." keeps the azimuth at 30 and "10" replaces the elevation. Two values are enough for a known
  // name; a new one needs all seven.
  EXPECT_EQ(tovka_make_subcam("left2x3", 2, change), 1);
  EXPECT_FLOAT_EQ(rk().sc[0].azim, 30);
  EXPECT_FLOAT_EQ(rk().sc[0].elev, 10);
  EXPECT_STREQ(rk().sc[0].name, "left2x3");
  char numbers[256];
  // Sub-cameras are numbered from 1 here, so number 1 is sc[0], and a number past the end gives an
  // empty name.
  EXPECT_STREQ(tovka_get_subcam(1, numbers), "left2x3");
  EXPECT_STREQ(numbers, "30 10 0 20 20 15 15");
  EXPECT_STREQ(tovka_get_subcam(2, numbers), "");

  struct Case {
    const char* line;
    const char* reply;
  };
  // The seven values are azimuth, elevation, roll, then left, right, bottom and top. The first
  // case fails because left and right are both 0.
  const Case refused[] = {
      {"subcam x 0 0 0 0 0 10 10", "subcam x -- degenerate?"},
      {"subcam y 1 2", "new subcam y: expected 7 parameters"},
      {"subcam z 1 two", "subcam z: what's ``two''?"},
  };
  for (const Case& c : refused) {
    lines.clear();
    EXPECT_EQ(run(c.line), 1);
    EXPECT_TRUE(saw(c.reply)) << c.line << "\n" << all();
  }
  EXPECT_EQ(rk().sc.size(), 1u);
  EXPECT_EQ(run("subcam bb 0 0 0 10 10 10 10"), 1);
  EXPECT_STREQ(tovka_subcam_list(), "left2x3 bb");
  lines.clear();
  EXPECT_EQ(run("subcam nosuch"), 1);
  ASSERT_EQ(lines.size(), 2u) << all();
  EXPECT_EQ(lines[0], "Known subcams: left2x3 bb");
  EXPECT_EQ(lines[1], "subcam off  0 0 0  37.1647 37.1647  21 21 # a e r   L R B T (default)");
}

TEST_F(PathTest, DataFileSubcamLines) {
  char sub[] = "subcam", name[] = "d", a[] = "1";
  char* few[] = {sub, name, a, nullptr};
  // Returns 1 because the line is a subcam line, even though it is too short; a line with another
  // first word gives 0.
  EXPECT_EQ(rk_read(nullptr, 3, few, (char*)"f.speck", nullptr), 1);
  EXPECT_EQ(last(), "f.speck: subcam: expected name az el rol L R B T, not d 1");
  char other[] = "other";
  char* no[] = {other, nullptr};
  EXPECT_EQ(rk_read(nullptr, 1, no, nullptr, nullptr), 0);
}
