// The log stream: when pending text goes out, how lines look, level words and thresholds, the
// short time, and the log shared by processes (whole lines only, a killed or stopped lock holder).
#include "arLogStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arNamedMutex.h"

// Checks the exact text a log stream emits, by sending it to a string stream, a captured standard
// output or a file. The LogTest cases mostly share the process-wide ar_log(), which the fixture
// redirects and resets, and take() returns what came out since the previous look. The process
// cases start log_helper as a second process that either writes lines or holds a named lock. In
// the latter the order is essential: the helper must have reported "held" before it is killed or
// stopped, and only then does the stream under test log.
extern char** environ;

namespace {

// Each test runs in its own process (gtest_discover_tests), so changing ar_log() is harmless;
// the capture is still put back so a test run by hand in one process stays clean.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ar_log().setStream(_out); }
  // The stream must leave _out before the fixture is destroyed, or ar_log() would go on pointing
  // at a dead object. The level, header, clock and label are reset because they too outlive the
  // test.
  void TearDown() override {
    ar_log().setStream(std::cout);
    ar_log().setLogLevel(AR_LOG_WARNING);
    ar_log().setHeader("NULL");
    ar_log().setTimestamp(false);
    ar_log().setTimeSource(nullptr);
    ar_setLogLabel("kvh");
  }
  // Text emitted since the last call.
  std::string take() {
    // Emptying the buffer after each look lets every row of a table be compared with its own
    // output alone.
    const std::string s = _out.str();
    _out.str("");
    return s;
  }
  std::ostringstream _out;
};

// The rows run in order on one stream and depend on each other: those starting with "..." finish
// the text the row before left pending. 250 characters pass the limit of 200 and go out with a
// newline added; 150 stay; 150 + 60 = 210 go out as one line. An empty piece between two newlines
// of a string gives no line, whereas ar_endl with nothing pending writes a bare newline without
// label or level.
TEST_F(LogTest, PendingTextGoesOutAtNewlinesEndlAndPastTwoHundredCharacters) {
  const std::string s250(250, 'x'), s150(150, 'y'), s60(60, 'z');
  const struct {
    const char* what;
    std::function<void()> act;
    std::string expected;
  } cases[] = {
      {"REMARK under the default threshold", [] { ar_log_remark() << "x\n"; }, ""},
      {"WARNING under the default threshold", [] { ar_log_warning() << "x\n"; },
       "kvh WARNING: x\n"},
      {"250 characters go out at once", [&] { ar_log_error() << s250; },
       "kvh ERROR: " + s250 + "\n"},
      {"150 characters stay pending", [&] { ar_log_error() << s150; }, ""},
      {"... until ar_endl", [] { ar_log() << ar_endl; }, "kvh ERROR: " + s150 + "\n"},
      {"text pushed past 200 goes out whole", [&] { ar_log_error() << s150 << s60; },
       "kvh ERROR: " + s150 + s60 + "\n"},
      {"a newline inside a text emits what precedes it", [] { ar_log_warning() << "a\nb"; },
       "kvh WARNING: a\n"},
      {"... and keeps the rest", [] { ar_log() << ar_endl; }, "kvh WARNING: b\n"},
      {"ar_endl with nothing pending", [] { ar_log_warning() << ar_endl; }, "\n"},
      {"ar_endl after a newline gives an empty line", [] { ar_log_warning() << "c\n"
                                                                            << ar_endl; },
       "kvh WARNING: c\n\n"},
      {"a std::string is cut at every newline",
       [] { ar_log_warning() << std::string("d\n\ne\nf") << ar_endl; },
       "kvh WARNING: d\nkvh WARNING: e\nkvh WARNING: f\n"},
      {"a newline character ends the line too", [] { ar_log_warning() << "g" << '\n'; },
       "kvh WARNING: g\n"},
      {"values as a standard stream writes them",
       [] {
         // true comes out as 1 and the double is rounded to six significant digits, the defaults
         // of a standard stream.
         ar_log_warning() << true << " " << 0.1f << " " << 3.14159265 << " " << -7 << " "
                          << short(-3) << " " << 42u << " " << 'c' << " " << (const void*)0x10
                          << "\n";
       },
       "kvh WARNING: 1 0.1 3.14159 -7 -3 42 c 0x10\n"},
      {"a null text is shown, not fatal",
       [] { ar_log_warning() << static_cast<const char*>(nullptr) << " ok\n"; },
       "kvh WARNING: (null) ok\n"},
  };
  for (const auto& c : cases) {
    c.act();
    EXPECT_EQ(take(), c.expected) << c.what;
  }
}

TEST_F(LogTest, FilteredMessageDiscardsTextLeftPendingByAnEarlierOne) {
  ar_log_warning() << "left behind";
  // The level is now REMARK, below the threshold, so this ar_endl drops the pending text instead
  // of sending it out, and the next warning starts on an empty line.
  ar_log_remark() << ar_endl;
  ar_log_warning() << "next\n";
  EXPECT_EQ(take(), "kvh WARNING: next\n");
}

// Another thread's message coming between a message's level and its text, or between two parts
// of its text, changes neither: each line goes out whole under its own thread's level. A stream
// with a lock of its own, so that a process killed inside the shared one cannot add a line.
TEST_F(LogTest, MessagesOfTwoThreadsKeepTheirOwnLevelsAndText) {
  // The process id in the name keeps test processes that run at the same time from sharing a lock.
  const std::string name = "Global\\ambrel_log_threads_" + std::to_string(getpid());
  // Declared before the stream and so destroyed after it: the lock's name is removed once the
  // stream is gone, also when an assertion leaves the test early.
  struct Cleanup {
    std::string name;
    ~Cleanup() { arNamedMutex::remove(name); }
  } cleanup{name};
  arLogStream log(name.c_str());
  log.setStream(_out);
  const struct {
    const char* what;
    std::function<void()> before, other, after;
    std::string expected;
  } cases[] = {
      {"a filtered message after a critical one's level", [&] { log._setLevel(AR_LOG_CRITICAL); },
       [&] { log._setLevel(AR_LOG_DEBUG) << "hidden\n"; }, [&] { log << "kept\n"; },
       "kvh CRITICAL: kept\n"},
      {"a whole line after an error's level", [&] { log._setLevel(AR_LOG_ERROR); },
       [&] { log._setLevel(AR_LOG_WARNING) << "other\n"; }, [&] { log << "kept\n"; },
       "kvh WARNING: other\nkvh ERROR: kept\n"},
      {"a whole line inside a pending one", [&] { log._setLevel(AR_LOG_WARNING) << "first, "; },
       [&] { log._setLevel(AR_LOG_ERROR) << "other\n"; }, [&] { log << "second\n"; },
       "kvh ERROR: other\nkvh WARNING: first, second\n"},
      {"a line left pending by the other thread stays its own",
       [&] { log._setLevel(AR_LOG_ERROR) << "mine "; },
       [&] { log._setLevel(AR_LOG_WARNING) << "theirs "; }, [&] { log << "end" << ar_endl; },
       "kvh ERROR: mine end\n"},
  };
  for (const auto& c : cases) {
    c.before();
    // Joining the other thread between before() and after() fixes the interleaving, so the result
    // does not depend on timing. In the last row "theirs " is still pending when its thread ends,
    // and it must not turn up in this thread's line.
    std::thread t(c.other);
    t.join();
    c.after();
    EXPECT_EQ(take(), c.expected) << c.what;
  }
}

TEST_F(LogTest, HexSwitchPersistsAndShowsNegativesUnsigned) {
  // Nothing switches back, so a stream of its own keeps ar_log() decimal for the other tests.
  arLogStream log;
  log.setStream(_out);
  // Negative values show the bit pattern at the width of their own type: eight digits for the int,
  // four for the short. The next message, 16 written as 10, shows that the switch outlasts the
  // line it was set in.
  log._setLevel(AR_LOG_WARNING) << ar_hex << 255 << " " << -1 << " " << short(-1) << "\n";
  log._setLevel(AR_LOG_WARNING) << 16 << "\n";
  EXPECT_EQ(take(), "kvh WARNING: ff ffffffff ffff\nkvh WARNING: 10\n");
}

TEST_F(LogTest, HeaderAndLabelNameTheLine) {
  ar_setLogLabel("noded");
  EXPECT_EQ(ar_getLogLabel(), "noded");
  ar_log_error() << "one\n";
  ar_log().setHeader("hdr");
  ar_log_error() << "two\n";
  // The text "NULL" stands for no header, so lines go back to the label set above.
  ar_log().setHeader("NULL");
  ar_log_error() << "three\n";
  EXPECT_EQ(take(), "noded ERROR: one\nhdr ERROR: two\nnoded ERROR: three\n");
}

TEST_F(LogTest, ThresholdsAndLevelWords) {
  EXPECT_TRUE(ar_log().logLevelDefault());
  EXPECT_EQ(ar_log().logLevel(), "WARNING");
  EXPECT_TRUE(ar_log().setLogLevel(AR_LOG_SILENT));
  ar_log_critical() << "hidden\n";
  EXPECT_EQ(take(), "");
  EXPECT_FALSE(ar_log().logLevelDefault());
  // A level outside 0 to 5 is refused and the threshold stays where it was, here SILENT.
  for (int bad : {6, -1}) EXPECT_FALSE(ar_log().setLogLevel(bad)) << bad;
  EXPECT_EQ(ar_log().logLevel(), "SILENT");
  EXPECT_TRUE(ar_log().setLogLevel(AR_LOG_DEBUG));
  ar_log_debug() << "shown\n";
  EXPECT_EQ(take(), "kvh DEBUG: shown\n");

  // Level 6, one past DEBUG, is the answer for a word that is not recognized. The words are
  // case-sensitive, so "debug" is unknown, and so is the empty string.
  const struct {
    const char* word;
    int level;
  } words[] = {{"SILENT", 0}, {"CRITICAL", 1}, {"ERROR", 2}, {"WARNING", 3},
               {"REMARK", 4}, {"DEBUG", 5},    {"debug", 6}, {"", 6}};
  for (const auto& w : words) EXPECT_EQ(ar_stringToLogLevel(w.word), w.level) << w.word;
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(ar_stringToLogLevel(ar_logLevelToString(i)), i);
  for (int bad : {6, -1, 100}) EXPECT_EQ(ar_logLevelToString(bad), "INVALID_LOG_LEVEL");
  EXPECT_EQ(ar_logLevelsExpected(), "SILENT, CRITICAL, ERROR, WARNING, REMARK, DEBUG");
}

// The reply is written as CRITICAL so that it shows even under a strict threshold. Without the
// second argument, a refused word is reported by the return value alone. A refusal leaves the
// threshold unchanged.
TEST_F(LogTest, SetLogLevelFromAWord) {
  EXPECT_TRUE(ar_setLogLevel("REMARK", true));
  EXPECT_EQ(take(), "kvh CRITICAL: loglevel is REMARK.\n");
  EXPECT_FALSE(ar_setLogLevel("loud", true));
  EXPECT_EQ(take(), "kvh CRITICAL: ignoring unrecognized loglevel 'loud'.\n");
  EXPECT_EQ(ar_log().logLevel(), "REMARK");
  EXPECT_FALSE(ar_setLogLevel("debug"));
  EXPECT_EQ(take(), "");
}

// The weekday is dropped, and with it the first leading zero that follows: "May 02 09:20:45" loses
// the day's, while "May 12 09:20:45" loses the hour's because its day has none. Text without a
// space gives an empty result.
TEST(LogShortTimeTest, CutsTheDateText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2009:121:33645/Sat May 02 09:20:45 2009", "May 2 09:20:45"},
      {"2009:131:33645/Tue May 12 09:20:45 2009", "May 12 9:20:45"},
      {"2026:354:79505/Mon Dec 21 22:05:05 2026", "Dec 21 22:05:05 2026"},
      {"2026:1:5/Fri Jan 02 00:00:05 2026", "Jan 2 00:00:05 2026"},
      {"2026:0:5", ""},
      {"2026:0:5/nospace", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ar_logShortTime(c.in), c.out) << c.in;
}

TEST_F(LogTest, TimestampedLineCarriesTheShortTime) {
  // A fixed time source takes the place of the clock, so the line can be compared exactly. When
  // the source gives an empty text, the line has neither a time nor a doubled space.
  ar_log().setTimeSource([] { return std::string("2009:121:33645/Sat May 02 09:20:45 2009"); });
  ar_log().setTimestamp(true);
  ar_log_error() << "late\n";
  ar_log().setTimeSource([] { return std::string(""); });
  ar_log_error() << "no clock\n";
  EXPECT_EQ(take(), "kvh May 2 09:20:45 ERROR: late\nkvh ERROR: no clock\n");
}

TEST(LogLockTest, NamedLockThatCannotBeMadeIsSaidOnce) {
  // The capture has to start before the stream is constructed, because both warnings are written
  // by the constructor.
  testing::internal::CaptureStderr();
  arLogStream log("Global\\bad/name");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "arGlobalLock warning: CreateMutex('Global\\bad/name') failed (backslash?); backing "
            "off.\n"
            "arLogStream warning: no locks. Expect interleaving.\n");
  std::ostringstream out;
  log.setStream(out);
  log._setLevel(AR_LOG_ERROR) << "still logs\n";
  // out is declared after log and so destroyed first; the stream is moved off it while it still
  // exists.
  log.setStream(std::cout);
  EXPECT_EQ(out.str(), "kvh ERROR: still logs\n");
}

// Counts the whole "A" and "B" warning lines of kLength letters the log helpers write, and
// reports the first broken ones.
struct WholeLines {
  int a = 0, b = 0, bad = 0;
};

WholeLines countWholeLines(std::istream& in, size_t length) {
  const std::string lineA = "kvh WARNING: " + std::string(length, 'A');
  const std::string lineB = "kvh WARNING: " + std::string(length, 'B');
  WholeLines n;
  std::string line;
  // Lines mixed from two writers match neither expected text and count as broken. All of them are
  // counted, but only the first two are printed, so that a bad run does not flood the report.
  while (std::getline(in, line)) {
    if (line == lineA)
      ++n.a;
    else if (line == lineB)
      ++n.b;
    else if (++n.bad < 3)
      ADD_FAILURE() << "broken line: " << line.substr(0, 80);
  }
  return n;
}

pid_t spawnHelper(const std::vector<std::string>& args, int outFd) {
  const std::string helper = std::string(AMBREL_TEST_BIN_DIR) + "/log_helper";
  std::vector<char*> argv;
  // posix_spawn takes pointers to non-const characters. They point into helper and args, which
  // must stay alive until the call returns.
  argv.push_back(const_cast<char*>(helper.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list has to end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes a duplicate of outFd. Helpers given the same descriptor
  // therefore share one file position, and their output follows on instead of overwriting.
  posix_spawn_file_actions_adddup2(&fa, outFd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error code directly; a failure becomes -1, which callers catch by
  // requiring a pid above 0.
  return rc == 0 ? pid : -1;
}

TEST(LogProcessesTest, TwoProcessesSharingOneOutputLeaveOnlyWholeLines) {
  char path[] = "/tmp/ambrel_log_linesXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int kLines = 5000, kLength = 300;
  const pid_t a = spawnHelper({"lines", std::to_string(kLines), std::to_string(kLength), "A"}, fd);
  const pid_t b = spawnHelper({"lines", std::to_string(kLines), std::to_string(kLength), "B"}, fd);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Both helpers must have ended before the file is read, or lines still to come would be missing
  // from the counts.
  for (pid_t p : {a, b}) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(fd);

  // Opening the file by name gives a new position at its start; that of fd has moved to the end
  // with the helpers' writes.
  std::ifstream in(path);
  const WholeLines n = countWholeLines(in, kLength);
  unlink(path);
  EXPECT_EQ(n.bad, 0);
  EXPECT_EQ(n.a, kLines);
  EXPECT_EQ(n.b, kLines);
}

TEST(LogProcessesTest, HolderKilledInsideTheLogLockDoesNotBlockTheNextMessage) {
  const std::string name = "Global\\ambrel_log_" + std::to_string(getpid());
  struct Cleanup {
    std::string name;
    ~Cleanup() { arNamedMutex::remove(name); }
  } cleanup{name};
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t holder = spawnHelper({"hold", name}, pipeFd[1]);
  // The parent gives up its copy of the write end, so that a helper that dies before speaking
  // brings end of file to the read below instead of an endless wait.
  close(pipeFd[1]);
  ASSERT_GT(holder, 0);
  char said[8] = {};
  // This blocks until the helper writes its five bytes "held\n", which is how the test knows that
  // the lock is taken.
  const ssize_t n = read(pipeFd[0], said, 5);
  close(pipeFd[0]);
  // SIGKILL cannot be caught, so the helper has no chance to release the lock.
  kill(holder, SIGKILL);
  int status = 0;
  // Waiting makes certain that the holder is gone before the lock is tried. The text it sent is
  // checked after that, so a failed check leaves no helper running.
  waitpid(holder, &status, 0);
  ASSERT_EQ(std::string(said, n > 0 ? size_t(n) : 0), "held\n");

  alarm(60);  // a blocked log would otherwise hang the run
  testing::internal::CaptureStdout();
  {
    // Its first use of the lock finds the dead holder, so the report goes to standard output.
    arLogStream log(name.c_str());
    log._setLevel(AR_LOG_WARNING) << "after the kill\n";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  alarm(0);
  EXPECT_EQ(out, "kvh ERROR: arLock acquired abandoned lock.\nkvh WARNING: after the kill\n");
}

// A process stopped while it holds the machine-wide lock (SIGSTOP, a debugger) holds it until it
// goes on. The others' lines still come out, whole, and the lock is used again once it is free.
TEST(LogProcessesTest, HolderStoppedInsideTheLogLockDoesNotStopTheOthersLines) {
  const std::string name = "Global\\ambrel_log_stop_" + std::to_string(getpid());
  struct Cleanup {
    std::string name;
    pid_t holder = -1;
    ~Cleanup() {
      // The pid is -1 until a helper is started and after a failed start. kill() takes -1 to mean
      // every process the caller may signal, so it must not get that far.
      if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
      }
      arNamedMutex::remove(name);
    }
  } cleanup{name};
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  cleanup.holder = spawnHelper({"hold", name}, pipeFd[1]);
  close(pipeFd[1]);
  ASSERT_GT(cleanup.holder, 0);
  char said[8] = {};
  const ssize_t n = read(pipeFd[0], said, 5);
  close(pipeFd[0]);
  ASSERT_EQ(std::string(said, n > 0 ? size_t(n) : 0), "held\n");
  // A stopped process runs no code but keeps what it holds, so the lock stays taken with its owner
  // still alive and is not found abandoned.
  ASSERT_EQ(kill(cleanup.holder, SIGSTOP), 0);

  alarm(120);  // a blocked log would otherwise hang the run
  arLogStream log(name.c_str());
  testing::internal::CaptureStdout();
  log._setLevel(AR_LOG_WARNING) << "while it is stopped\n";
  // Two threads of this process at once: their lines stay whole without the machine-wide lock.
  const int kLines = 200, kLength = 300;
  // Each thread writes 200 lines of 300 copies of its own letter, so a line that mixes the two is
  // easy to recognize.
  auto writer = [&](char c) {
    const std::string text = std::string(size_t(kLength), c) + "\n";
    for (int i = 0; i < kLines; ++i) log._setLevel(AR_LOG_WARNING) << text;
  };
  std::thread a(writer, 'A'), b(writer, 'B');
  a.join();
  b.join();
  const std::string whileStopped = testing::internal::GetCapturedStdout();

  // Killed, the holder leaves the lock abandoned: the next line's report shows that it took the
  // lock again.
  kill(cleanup.holder, SIGKILL);
  waitpid(cleanup.holder, nullptr, 0);
  // Once waited for, the pid may be given to another process, so Cleanup must not signal it again.
  cleanup.holder = -1;
  testing::internal::CaptureStdout();
  log._setLevel(AR_LOG_WARNING) << "after the kill\n";
  const std::string afterKill = testing::internal::GetCapturedStdout();
  alarm(0);

  std::istringstream in(whileStopped);
  std::string line;
  // The first line is taken off separately, since countWholeLines() would count it as a broken
  // one.
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "kvh WARNING: while it is stopped");
  const WholeLines lines = countWholeLines(in, size_t(kLength));
  EXPECT_EQ(lines.bad, 0);
  EXPECT_EQ(lines.a, kLines);
  EXPECT_EQ(lines.b, kLines);
  EXPECT_EQ(afterKill, "kvh ERROR: arLock acquired abandoned lock.\nkvh WARNING: after the kill\n");
}

}  // namespace
