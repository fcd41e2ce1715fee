// Message output: standard error and the framework log by level, the length bound, log files
// after "-plog", and user text never taken as a format.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "log_capture.h"
#include "scratch_dir.h"
#include "shell_fixture.h"
#include "tovka_host.h"

namespace {

// Follows a message from msg or warn to its possible ends: the observer, standard error, the
// framework log and the log files. Messages may also be held, dropped back to a mark and released
// together, and two processes may append to one file. The tests change globals such as tovkaLog
// and processid, the working folder and even descriptor 2, so each puts back what it changed
// before it ends or leaves that to TearDown.
class MessageTest : public ShellTest {};

// A file that can't be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(MessageTest, LevelsReachTheLogByItsThreshold) {
  {
    LogCapture log;  // WARNING: msg lines stay out
    msg("fovy %g", 42.0);
    warn("pid %d accepted connection", -1);
    EXPECT_FALSE(log.has("fovy 42")) << log.text();
    EXPECT_TRUE(log.has("pid -1 accepted connection")) << log.text();
  }
  // The block above has ended the first capture, so this one alone sets the threshold, now low
  // enough for msg lines.
  LogCapture log(AR_LOG_REMARK);
  msg("fovy %g", 42.0);
  EXPECT_TRUE(log.has("fovy 42")) << log.text();
  // The observer got all three messages, also the one that the log's threshold kept out.
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 0}));
}

TEST_F(MessageTest, LongTextIsCutAndUserTextIsNeverAFormat) {
  std::string big(20000, 'x');
  msg("%s", big.c_str());
  // 10239 is 10240 less one, so 20000 characters are cut to what a 10240-byte buffer holds before
  // its final zero.
  EXPECT_EQ(last().size(), 10239u);
  lines.clear();
  // Taken as a format, %s and %n would use arguments that were never passed.
  EXPECT_EQ(run("echo %s%n%x"), 1);
  EXPECT_TRUE(saw("%s%n%x")) << all();
}

TEST_F(MessageTest, PlogWritesTheSharedOrThePerProcessFile) {
  ScratchDir dir("rkmsg");
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof(was)), nullptr);
  // The log files have relative names, so they land in the scratch folder and must be read before
  // the way back.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int pid = processid;
  processid = 42;  // before the start
  tovkaLog = 1;
  msg("before %d", 1);
  processid = -1;
  // Level 2 writes a file per process, with -1 zero-padded to four characters in its name: "-001".
  tovkaLog = 2;
  msg("standalone");
  tovkaLog = 0;
  processid = pid;
  std::string shared = slurp("tovka.log"), own = slurp("tovka.-001.log");
  ASSERT_EQ(chdir(was), 0);
  EXPECT_EQ(shared, "[42]: before 1\n");
  EXPECT_EQ(own, "[-1]: standalone\n");
}

TEST_F(MessageTest, HeldMessagesAreWrittenTogetherInOrderAtTheRelease) {
  ScratchDir dir("rkmsghold");
  const std::string err = dir.path() + "/stderr.txt";
  // Flushed before descriptor 2 is swapped, so earlier text does not end up in the file.
  fflush(stderr);
  int saved = dup(2);
  FILE* f = fopen(err.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 2);
  rk_msg_echo(true);
  rk_msg_hold();
  msg("one");
  warn("two");
  // The mark is the count held so far, 2; dropping back to it keeps "one" and "two" and removes
  // the third.
  size_t mark = rk_msg_held();
  msg("dropped");
  EXPECT_EQ(mark, 2u);
  EXPECT_TRUE(lines.empty()) << "nothing is written while held";
  fflush(stderr);
  const std::string whileHeld = slurp(err);
  rk_msg_drop(mark);
  rk_msg_release();
  msg("three");
  fflush(stderr);
  rk_msg_echo(false);
  dup2(saved, 2);
  close(saved);
  fclose(f);
  EXPECT_EQ(whileHeld, "");
  EXPECT_EQ(slurp(err), "one\ntwo\nthree\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 0}));
}

TEST_F(MessageTest, ALongHoldIsWrittenInPartsInOrderAndDropsOnlyWhatIsStillHeld) {
  std::string big(10000, 'x');
  rk_msg_hold();
  for (int i = 0; i < 200; i++) msg("%d %s", i, big.c_str());
  EXPECT_FALSE(lines.empty()) << "2 MB of text is not kept until the release";
  EXPECT_LT(lines.size(), 200u);
  // The count covers the whole hold, including messages already written: it is 200 although lines
  // has some of them by now.
  size_t mark = rk_msg_held();
  EXPECT_EQ(mark, 200u);
  msg("dropped");
  rk_msg_drop(mark);
  rk_msg_drop(0);  // what was written stays written; the rest goes
  msg("last");
  rk_msg_release();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "last");
  // The numbers must run 0, 1, 2 without a gap, which shows that the early part was written in
  // order. The last line, "last", has no number and is left out.
  for (size_t i = 0; i + 1 < lines.size(); i++)
    EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), std::to_string(i));
}

TEST_F(MessageTest, ProcessesSharingTheLogFileNeverSplitALine) {
  // Two writers at once, each with lines longer than a stdio buffer, one by one and a frame's
  // worth held and written together.
  ScratchDir dir("rkmsgshare");
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof(was)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const int kLines = 300;
  const size_t kLength = 6000;
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; w++) {
    pid_t pid = fork();
    if (pid == 0) {
      processid = 100 + w;
      tovkaLog = 1;
      const std::string text(kLength, (char)('a' + w));
      for (int i = 0; i < kLines;) {
        // Of every 20 lines the first 5 are held and released together and the other 15 go out
        // singly, so both ways of writing compete with the other process.
        if (i % 20 == 0) {
          rk_msg_hold();
          for (int k = 0; k < 5; k++, i++) msg("%s", text.c_str());
          rk_msg_release();
        } else {
          msg("%s", text.c_str());
          i++;
        }
      }
      // _exit leaves the child without running the parent's exit handlers or flushing copies of
      // its stdio buffers.
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
  }
  // Opened before the folder changes back, because the name is relative; the open stream stays
  // usable.
  std::ifstream in("tovka.log");
  ASSERT_EQ(chdir(was), 0);
  int count[2] = {0, 0}, bad = 0;
  std::string line;
  while (std::getline(in, line)) {
    bool whole = false;
    for (int w = 0; w < 2 && !whole; w++) {
      const std::string tag = "[" + std::to_string(100 + w) + "]: ";
      // A line counts only if tag and text both match one writer exactly, so a fragment or a
      // mixture ends up in bad.
      whole = line == tag + std::string(kLength, (char)('a' + w));
      count[w] += whole;
    }
    bad += !whole;
  }
  EXPECT_EQ(bad, 0) << "split or mixed lines";
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
}
