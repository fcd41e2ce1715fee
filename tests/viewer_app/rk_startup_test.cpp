// Start-up: the command-line words as the viewer reads them and the start-up files.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "shell_fixture.h"
#include "tovka_host.h"
#include "tovkabrains.h"

namespace {

// Feeds made-up command lines and start-up files to the shell and checks the settings, clock and
// data they leave behind. Words are handled from left to right through rk_startup_args; rk_readrc
// depends on HOME and the working folder, so that test replaces both and puts them back.
class StartupTest : public ShellTest {
 protected:
  void start(std::vector<std::string> words) {
    words.insert(words.begin(), "tovkalens");
    std::vector<char*> argv;
    // The pointers lead into words, which is not changed again and lives until the call returns.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    rk_startup_args(1, (int)words.size(), argv.data());
  }
};

}  // namespace

TEST_F(StartupTest, WordsRunReadOrRaiseTheLogLevel) {
  ScratchDir dir("rkstart");
  std::string stars = dir.write("stars.dat", "1 2 3\n4 5 6\n");
  start({"-c", "clip 1 100", "-plog", "-plog", "-c", "run", stars});
  EXPECT_TRUE(saw("clip 1 100")) << all();
  EXPECT_FLOAT_EQ(rk().clipfar, 100);
  // Each -plog raises the level by one, so two give 2. It is reset at once to keep later messages
  // out of a log file.
  EXPECT_EQ(tovkaLog, 2);
  tovkaLog = 0;
  EXPECT_EQ(clock_running(rk().clk), 1);
  EXPECT_GE(rk().st->ntimes, 1) << all();
  lines.clear();
  start({"-c", "nonsense words"});
  EXPECT_EQ(last(), "-c: Unrecognized control command: nonsense words");
  lines.clear();
  // A last word -c is a data file named -c.
  start({"-c"});
  EXPECT_TRUE(saw("-c: can't open")) << all();
}

TEST_F(StartupTest, StartupFilesFromHomeThenTheWorkingFolder) {
  ScratchDir home("rkhome"), work("rkwork");
  home.write(".tovkalensrc", "eval censize 3\n");
  work.write(".tovkalensrc", "eval focallen 9\n");
  const char* oldhome = getenv("HOME");
  // Copied, because setenv may make the pointer from getenv invalid.
  std::string keep = oldhome != nullptr ? oldhome : "";
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof(was)), nullptr);
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  rk_readrc(&rk().st);
  ASSERT_EQ(chdir(was), 0);
  if (oldhome != nullptr) setenv("HOME", keep.c_str(), 1);
  // Each file sets a different value, so both checks hold only if both files were read.
  EXPECT_FLOAT_EQ(rk().censize, 3);
  EXPECT_FLOAT_EQ(rk().focallen, 9);
}
