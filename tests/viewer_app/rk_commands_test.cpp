// The shell's command set: every row of its table is taken (prefix rows with longer words),
// the replies a user sees, snapshot names and the formats refused.
#include "rk_commands.h"

#include <string>

#include "shell_fixture.h"
#include "tovka_host.h"

namespace {

class CommandTest : public ShellTest {};

}  // namespace

TEST_F(CommandTest, EveryRowIsTakenAndPrefixRowsTakeLongerWords) {
  int n = 0;
  const RkCommandRow* rows = rk_command_table(&n);
  for (int i = 0; i < n; i++) {
    std::string w = rows[i].word;
    EXPECT_EQ(rk_command_for(w.c_str(), 2), &rows[i]) << w;
    if (rows[i].match == RK_PREFIX) {
      EXPECT_EQ(rk_command_for((w + "x").c_str(), 2), &rows[i]) << w;
    }
  }
  struct Alias {
    const char* typed;
    const char* row;
  };
  for (const Alias& a : {Alias{"jumpto", "jump"}, Alias{"homebase", "home"},
                         Alias{"snapsetx", "snapset"}, Alias{"focallength", "focallen"}}) {
    const RkCommandRow* r = rk_command_for(a.typed, 1);
    ASSERT_NE(r, nullptr) << a.typed;
    EXPECT_STREQ(r->word, a.row);
  }
  EXPECT_EQ(rk_command_for("readpath", 1), nullptr);
  EXPECT_EQ(rk_command_for("snapshotx", 1), nullptr);
}

TEST_F(CommandTest, Replies) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"clip", "clip 0.1 2500"},
      {"clip 1 100", "clip 1 100"},
      {"fov 60", "fovy 42"},
      {"fovy", "fovy 42"},
      {"stereo on", "stereo nevermind"},
      {"winsize 640x480", "winsize 314x159"},
      {"pickrange 5", "pickrange 0"},
      {"focallength 5", "focallength 5"},
      {"focalpoint 1 2 3", "focalpoint off # 0 0 0  0 # pointxyz minfocallen"},
      {"censize 2", "censize 2  (interest-marker size)"},
      {"center 1,2,3,4", "center 1 2 3  4(radius)"},
      {"center 1 2 3 5", "center 1 2 3  5(radius)"},
      {"cen 4 5 6", "center 4 5 6  5(radius)"},
      {"home", "home 0 0 0  0 0 0  (XYZ RxRyRz)"},
      {"jump 0 0 30", "jump 0 0 30  0 0 0  (XYZ RxRyRz)"},
      {"jumpto", "jump 0 0 30  0 0 0  (XYZ RxRyRz)"},
      {"homebase 1 2 3", "home 1 2 3  0 0 0  (XYZ RxRyRz)"},
      {"subcam", "subcam off  0 0 0  37.1647 37.1647  21 21 # a e r   L R B T (default)"},
      {"exit", "exiting"},
  };
  for (const Case& c : cases) {
    lines.clear();
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(last(), c.reply) << c.line << "\n" << all();
  }
  EXPECT_EQ(rk().quitnow, 1);
  EXPECT_FLOAT_EQ(rk().focallen, 5);
  EXPECT_FLOAT_EQ(tovka_scene_center()->x[0], 4);
  lines.clear();
  run("subcam what");
  EXPECT_EQ(lines.front(), "No subcams defined yet");
}

TEST_F(CommandTest, JumpKeepsWhatIsNotGiven) {
  run("jump 1 2 3 10 20 30");
  EXPECT_EQ(last(), "jump 1 2 3  10 20 30  (XYZ RxRyRz)");
  run("jump 5");
  EXPECT_EQ(last(), "jump 5 2 3  10 20 30  (XYZ RxRyRz)");
}

TEST_F(CommandTest, SnapshotNames) {
  const char* const steps[][2] = {
      {"snapshot", "Snapped snap.000.ppm"},
      {"snapshot", "Snapped snap.001.ppm"},
      {"snapset -n 7 frames", nullptr},
      {"snapshot", "Snapped frames.007.ppm"},
      {"snapset shot%02d.png", nullptr},
      {"snapshot", "Snapped shot08.png"},
      {"snapshot -w 3 -n 20 %%pic%+5d.jpg", "Snapped %pic  +20.jpg"},
      {"snapset \"%s%n\"", "keeping %%pic%+5d.jpg"},
      {"snapset a%d%d", "keeping %%pic%+5d.jpg"},
      {"snapset a%ld", "keeping %%pic%+5d.jpg"},
      {"snapshot", "Snapped %pic  +21.jpg"},
  };
  for (const auto& s : steps) {
    lines.clear();
    EXPECT_EQ(run(s[0]), 1) << s[0];
    if (s[1] != nullptr) {
      EXPECT_NE(last().find(s[1]), std::string::npos) << s[0] << "\n" << all();
    } else {
      EXPECT_TRUE(lines.empty()) << s[0] << "\n" << all();
    }
  }
}
