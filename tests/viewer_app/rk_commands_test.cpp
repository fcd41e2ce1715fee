// The shell's command set: every row of its table is taken (prefix rows with longer words),
// the replies a user sees, snapshot names and the formats refused.
#include "rk_commands.h"

#include <string>

#include "shell_fixture.h"
#include "tovka_host.h"

namespace {

// Types command lines into the shell through run() and compares the captured messages with the
// replies a user should see; the first test asks the command table directly. The fixture resets
// scene, settings and camera before each test, so nothing carries over between tests. Within a
// test the lines build on each other: a later reply often shows what an earlier line set, so the
// order of the cases is part of what is checked.
class CommandTest : public ShellTest {};

}  // namespace

TEST_F(CommandTest, EveryRowIsTakenAndPrefixRowsTakeLongerWords) {
  int n = 0;
  const RkCommandRow* rows = rk_command_table(&n);
  for (int i = 0; i < n; i++) {
    std::string w = rows[i].word;
    // Row addresses are compared, not words, so a row hidden behind an earlier prefix row would
    // fail here. The count is 2 because readpath is refused when it is 1, as the end of this test
    // shows.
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
    // These longer spellings are ones a user would type; each must lead to the row of the shorter
    // word. The null check stops the test before r->word is read.
    const RkCommandRow* r = rk_command_for(a.typed, 1);
    ASSERT_NE(r, nullptr) << a.typed;
    EXPECT_STREQ(r->word, a.row);
  }
  // With a count of 1, readpath has no file word and is not matched.
  EXPECT_EQ(rk_command_for("readpath", 1), nullptr);
  // An exact row refuses a longer word, although snapset, which begins with the same letters,
  // accepts one.
  EXPECT_EQ(rk_command_for("snapshotx", 1), nullptr);
}

TEST_F(CommandTest, Replies) {
  struct Case {
    const char* line;
    const char* reply;
  };
  // The cases run in this order on one state. "center 1,2,3,4" sets radius 4, the next line sets
  // 5, and "cen 4 5 6" gives only three numbers and so keeps 5. In the same way "jumpto" reports
  // the pose that "jump 0 0 30" left.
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
    // With the list emptied, a line that says nothing gives an empty last() instead of the
    // previous case's reply.
    lines.clear();
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(last(), c.reply) << c.line << "\n" << all();
  }
  // "exit" only sets a flag, so the test goes on. The values below were left by "focallength 5"
  // and by "cen 4 5 6", the last line to move the center.
  EXPECT_EQ(rk().quitnow, 1);
  EXPECT_FLOAT_EQ(rk().focallen, 5);
  EXPECT_FLOAT_EQ(tovka_scene_center()->x[0], 4);
  lines.clear();
  run("subcam what");
  // The first line is checked, not the last, because the state of the sub-camera may be printed
  // after it.
  EXPECT_EQ(lines.front(), "No subcams defined yet");
}

TEST_F(CommandTest, JumpKeepsWhatIsNotGiven) {
  run("jump 1 2 3 10 20 30");
  EXPECT_EQ(last(), "jump 1 2 3  10 20 30  (XYZ RxRyRz)");
  // One number replaces x alone: 1 becomes 5, while 2 3 and the angles 10 20 30 stay from the line
  // before.
  run("jump 5");
  EXPECT_EQ(last(), "jump 5 2 3  10 20 30  (XYZ RxRyRz)");
}

// With the head away from the origin, as the framework puts it, a pose that "jump" reports
// and is given back moves nothing.
TEST_F(CommandTest, JumpGivenItsOwnReplyStaysPut) {
  struct HeadAt : RkFrameworkLink {
    arMatrix4 headMatrix() override { return ar_translationMatrix(0.3f, 5, -1); }
  } head;
  // The link points to a local object, so it is taken back at the end of the test.
  rk_setlink(&head);
  for (const char* p : {"jump 0 -17.5 14 42 0 0", "jump 3 1 -2 -30 120 10", "jump 1 2 3 5 -60 0"}) {
    SCOPED_TRACE(p);
    run(p);
    run("jump");
    std::string reply = last();
    std::string given = p;
    // Drops the five characters of "jump " and leaves the numbers for sscanf.
    given.erase(0, 5);
    float want[6] = {0, 0, 0, 0, 0, 0}, got[6];
    sscanf(given.c_str(), "%f %f %f %f %f %f", &want[0], &want[1], &want[2], &want[3], &want[4],
           &want[5]);
    // Fewer than six numbers would leave part of got unset, so the test stops before comparing.
    ASSERT_EQ(sscanf(reply.c_str(), "jump %f %f %f %f %f %f", &got[0], &got[1], &got[2], &got[3],
                     &got[4], &got[5]),
              6)
        << reply;
    for (int i = 0; i < 6; i++) EXPECT_NEAR(got[i], want[i], 1e-3) << i << ": " << reply;
    arMatrix4 before = ar_getNavMatrix();
    // Cuts out what lies between "jump " and "(XYZ", so "jump 1 2 3  5 -60 0  (XYZ RxRyRz)" is
    // typed again as "jump 1 2 3  5 -60 0".
    std::string again = "jump " + reply.substr(5, reply.find("(XYZ") - 5);
    run(again.c_str());
    run("jump");
    EXPECT_EQ(last(), reply);
    arMatrix4 after = ar_getNavMatrix();
    // The matrix is compared as well as the text, because a reply with rounded numbers could hide
    // a small drift.
    for (int i = 0; i < 16; i++) EXPECT_NEAR(after.v[i], before.v[i], 1e-4) << i;
  }
  rk_setlink(nullptr);
}

// "help" lists the shell's commands, every one of its table, then the particle-set commands.
TEST_F(CommandTest, HelpListsEveryCommandOfThisViewer) {
  EXPECT_EQ(run("help"), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("tovkalens commands", 0), 0u) << lines[0];
  std::string text = all();
  EXPECT_NE(text.find("Particle-set commands of the viewer"), std::string::npos);
  EXPECT_EQ(text.find("dazure"), std::string::npos);
  EXPECT_EQ(text.find("Halmek"), std::string::npos);
  int n = 0;
  const RkCommandRow* rows = rk_command_table(&n);
  // The space in front keeps a word from being found as the tail of a longer one.
  for (int i = 0; i < n; i++)
    EXPECT_NE(text.find(std::string(" ") + rows[i].word), std::string::npos) << rows[i].word;
  size_t count = lines.size();
  lines.clear();
  EXPECT_EQ(run("?"), 1);
  EXPECT_EQ(lines.size(), count);
}

// Replies quote what they were given with its control bytes escaped, never raw.
TEST_F(CommandTest, RepliesCarryNoRawControlBytes) {
  // The literal is split after \x07 because the b and e of "bell" are hex digits and would be read
  // into the escape. The last two lines belong together: "object" repeats the name that the g1
  // line gave.
  for (const char* line : {"echo \x1b[2J\x07" "bell", "color \x1b[31m", "g1 = \x1b[5m", "object"}) {
    lines.clear();
    run(line);
    ASSERT_FALSE(lines.empty()) << line;
    for (const std::string& l : lines) {
      // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
      // fail the test against 0x20.
      for (unsigned char c : l) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << l;
      EXPECT_NE(l.find("\\x1b"), std::string::npos) << l;
    }
  }
}

TEST_F(CommandTest, SnapshotNames) {
  // One counter runs through the steps: 0, 1, then 7 from -n, and 8 under the new format. "%+5d"
  // pads +20 to five characters, hence the two spaces, and "%%" prints one percent sign. Formats
  // with %s or %n, two numbers or a long are refused; the old format stays and the next number is
  // still 21.
  const char* const steps[][2] = {
      {"snapshot", "snapshot snap.000.ppm not written"},
      {"snapshot", "snapshot snap.001.ppm not written"},
      {"snapset -n 7 frames", nullptr},
      {"snapshot", "snapshot frames.007.ppm not written"},
      {"snapset shot%02d.png", nullptr},
      {"snapshot", "snapshot shot08.png not written"},
      {"snapshot -w 3 -n 20 %%pic%+5d.jpg", "snapshot %pic  +20.jpg not written"},
      {"snapset \"%s%n\"", "keeping %%pic%+5d.jpg"},
      {"snapset a%d%d", "keeping %%pic%+5d.jpg"},
      {"snapset a%ld", "keeping %%pic%+5d.jpg"},
      {"snapshot", "snapshot %pic  +21.jpg not written"},
  };
  for (const auto& s : steps) {
    lines.clear();
    EXPECT_EQ(run(s[0]), 1) << s[0];
    if (s[1] != nullptr) {
      EXPECT_NE(last().find(s[1]), std::string::npos) << s[0] << "\n" << all();
      // The reply says where images do come from, and claims none.
      if (strncmp(s[0], "snapshot", 8) == 0) {
        EXPECT_NE(last().find("screenshot control message"), std::string::npos) << last();
        EXPECT_NE(last().find("tovkarender"), std::string::npos) << last();
      }
    } else {
      // A null reply marks a snapset that is accepted, and that must print nothing.
      EXPECT_TRUE(lines.empty()) << s[0] << "\n" << all();
    }
  }
}
