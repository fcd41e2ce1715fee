// The launch daemon on loopback: it starts listed programs with the message's context and words
// as sent, the program answers the message itself, and every request it must not run (user, list,
// quoting, unexecutable path) starts nothing and gets its "ERROR: " answer. Launches beyond its
// bound fail at once; a bad program list stops it with the line's fault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../language/log_capture.h"
#include "launch_cluster.h"

namespace {

struct Answer {
  int code;
  std::string body;
};

// Every response to one message until its final one (or a failure or time-out, code 0).
std::vector<Answer> answers(arKVHClient& c, int message, int timeoutMs = 20000) {
  std::vector<Answer> out;
  for (;;) {
    std::string body;
    int match = -1;
    const int r = c.getMessageResponse({message}, body, match, timeoutMs);
    out.push_back({r, body});
    if (r != -1) return out;
  }
}

int exec(arKVHClient& c, const std::string& host, const std::string& line,
         const std::string& context = "NULL") {
  const int kvhd = c.getProcessID(host, "kvhd");
  return kvhd == -1 ? -1 : c.sendMessage("exec", line, context, kvhd, true);
}

// The children of a process alive now (zombies not yet waited for included), from /proc.
int childrenOf(pid_t parent) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = readFile(entry.path().string() + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == parent) ++n;
  }
  return n;
}

int threadsOf(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

}  // namespace

TEST(Kvhd, StartsAListedProgramThatAnswersItself) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h1");
  ASSERT_TRUE(lc.daemon(h));
  const int m = exec(*lc.client, "h1", "tovkalens -c \"jump 0 0 30\" data/sample/sample.dat",
                     "virtual=wall;mode/graphics=KVH_DISPLAY3");
  ASSERT_GT(m, 0);
  const std::vector<Answer> a = answers(*lc.client, m);
  ASSERT_EQ(a.size(), 3u) << (a.empty() ? "" : a.back().body);
  EXPECT_EQ(a[0].code, -1);
  EXPECT_NE(a[0].body.find("qul launched pid"), std::string::npos) << a[0].body;
  EXPECT_EQ(a[1].code, -1);
  EXPECT_NE(a[1].body.find("args: tovkalens -c \"jump 0 0 30\" data/sample/sample.dat\n"),
            std::string::npos)
      << a[1].body;
  EXPECT_NE(a[1].body.find("context: virtual=wall;mode/graphics=KVH_DISPLAY3\n"),
            std::string::npos);
  EXPECT_EQ(a[2].code, 1);
  // The program runs under its listed name and holds the screen its context names.
  const int id = lc.client->getProcessID("h1", "tovkalens");
  EXPECT_NE(id, -1);
  int owner = -1;
  EXPECT_FALSE(lc.client->getLock("h1/KVH_DISPLAY3", owner));
  EXPECT_EQ(owner, id);
  EXPECT_TRUE(waitFor([&] {
    return h.logText().find("tovkalens -c \"jump 0 0 30\" data/sample/sample.dat") !=
           std::string::npos;
  }));
  std::list<int> ids = {id};
  lc.client->killIDs(&ids);
  EXPECT_TRUE(waitFor([&] { return h.logText().find("exit status 0") != std::string::npos; }));
}

TEST(Kvhd, StartsNothingItMayNot) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h2");
  const std::string work = h.dir() + "/work";
  std::filesystem::create_directory(work);
  {
    std::ofstream(h.dir() + "/plain") << "#!/bin/sh\ntouch f\n";
    chmod((h.dir() + "/plain").c_str(), 0644);
  }
  h.writePrograms("notexec " + h.dir() + "/plain\nmissing " + h.dir() + "/nothing\n");
  h.startDaemon({"--chdir", work, "--users", "bob"}, "", h.dir() + "/programs");
  ASSERT_TRUE(waitFor([&] { return lc.client->getProcessID("h2", "kvhd") != -1; }));
  auto carl = lc.clientAs("carl", "carl");

  struct Case {
    arKVHClient* sender;
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {carl.get(), "tovkalens x", "user 'carl' may not start programs here."},
      {lc.client.get(), "sh -c \"touch f\"", "program 'sh' is not listed."},
      {lc.client.get(), "x;touch f", "program 'x;touch' is not listed."},
      {lc.client.get(), "$(touch f)", "program '$(touch' is not listed."},
      {lc.client.get(), "tovkalens \"open", "unterminated quote"},
      {lc.client.get(), "", "empty command line."},
      {lc.client.get(), "notexec", "failed to start notexec: Permission denied."},
      {lc.client.get(), "missing", "failed to start missing: No such file or directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int m = exec(*c.sender, "h2", c.line);
    ASSERT_GT(m, 0);
    const std::vector<Answer> a = answers(*c.sender, m);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 1);
    EXPECT_EQ(a[0].body.rfind("ERROR: kvhd on h2: ", 0), 0u) << a[0].body;
    EXPECT_NE(a[0].body.find(c.reason), std::string::npos) << a[0].body;
  }
  EXPECT_FALSE(std::filesystem::exists(work + "/f"));
  EXPECT_FALSE(std::filesystem::exists(h.dir() + "/f"));
  EXPECT_EQ(lc.client->getProcessID("h2", "tovkalens"), -1);

  // Another user's quit is refused and logged; other types are refused.
  int m = carl->sendMessage("quit", "", lc.client->getProcessID("h2", "kvhd"), true);
  std::vector<Answer> a = answers(*carl, m);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].body, "ERROR: kvhd on h2: quit refused for user 'carl'.");
  EXPECT_TRUE(waitFor(
      [&] { return h.logText().find("quit refused for user 'carl'") != std::string::npos; }));
  m = lc.client->sendMessage("foo", "", lc.client->getProcessID("h2", "kvhd"), true);
  a = answers(*lc.client, m);
  EXPECT_EQ(a[0].body, "ERROR: kvhd on h2: unknown message type 'foo'.");

  // A user of --users may start programs, in the --chdir folder.
  auto bob = lc.clientAs("bob", "bob");
  m = exec(*bob, "h2", "Belmuse");
  a = answers(*bob, m);
  EXPECT_EQ(a.back().code, 1);
  EXPECT_NE(lc.client->getProcessID("h2", "Belmuse"), -1);

  // Its own user's quit ends it.
  m = lc.client->sendMessage("quit", "", lc.client->getProcessID("h2", "kvhd"), true);
  a = answers(*lc.client, m);
  EXPECT_EQ(a[0].body, "kvhd on h2 quitting.");
  EXPECT_EQ(h.waitDaemon(), 0);
}

TEST(Kvhd, ProgramsThatNeverAnswerOrEndFirst) {
  LaunchCluster lc;
  LaunchHost& fails = lc.host("h3");
  ASSERT_TRUE(lc.daemon(fails, {}, "fail"));
  int m = exec(*lc.client, "h3", "Tarnhost pad 0");
  std::vector<Answer> a = answers(*lc.client, m);
  // The launch response, then the failed init as the final answer.
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a.back().code, 1);
  EXPECT_NE(a.back().body.find("init failed"), std::string::npos) << a.back().body;
}

TEST(Kvhd, SlowAProgramThatNeverClaimsIsReported) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h4");
  ASSERT_TRUE(lc.daemon(h, {}, "silent"));
  const int m = exec(*lc.client, "h4", "kvhrender");
  const std::vector<Answer> a = answers(*lc.client, m, 30000);
  // A failure, with the daemon's reason: nobody took the launch over.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].code, 0);
  EXPECT_EQ(a[0].body.rfind("ERROR: kvhd on h4: started kvhrender pid ", 0), 0u) << a[0].body;
  EXPECT_NE(a[0].body.find("; no answer from it."), std::string::npos);
}

// The server goes and comes back on its port: the daemon registers again and serves.
TEST(Kvhd, SurvivesARestartedServer) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h6");
  ASSERT_TRUE(lc.daemon(h));
  lc.cluster.server.stop();
  ASSERT_TRUE(waitFor([&] { return h.logText().find("kvhd lost kvhserver") != std::string::npos; }))
      << h.logText();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  arKVHServer again("central");
  ASSERT_TRUE(again.start("127.0.0.1", lc.cluster.port));
  auto client = lc.clientAs("ann", "tester");
  ASSERT_TRUE(client->connected());
  EXPECT_TRUE(waitFor([&] { return client->getProcessID("h6", "kvhd") != -1; }, 10)) << h.logText();
  // The daemon is registered again a moment before its line saying so reaches the pipe.
  EXPECT_TRUE(waitFor([&] {
    return h.logText().find("kvhd back on kvhserver 127.0.0.1:") != std::string::npos;
  })) << h.logText();
  // It answers again, and it still ends only when asked.
  int m = exec(*client, "h6", "unlisted");
  ASSERT_GT(m, 0);
  EXPECT_EQ(answers(*client, m).back().body,
            "ERROR: kvhd on h6: program 'unlisted' is not listed.");
  m = client->sendMessage("quit", "", client->getProcessID("h6", "kvhd"), true);
  EXPECT_EQ(answers(*client, m)[0].body, "kvhd on h6 quitting.");
  EXPECT_EQ(h.waitDaemon(), 0);
  again.stop();
}

// A burst of execs at a daemon that runs at most 4 launches at once: never more children nor a
// thread per waiting request, every message answered, those beyond the bound with a failure that
// says so. A launch lasts until its program ends, and then frees its place.
TEST(Kvhd, ABurstOfExecsStaysWithinTheLaunchBound) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h7");
  ASSERT_TRUE(lc.daemon(h, {"--max-launches", "4"}));
  const pid_t kvhd = h.daemonPid();
  const int idleThreads = threadsOf(kvhd);
  ASSERT_GT(idleThreads, 0);
  std::atomic<bool> watching{true};
  std::atomic<int> mostChildren{0}, mostThreads{0};
  std::thread watch([&] {
    while (watching) {
      const int c = childrenOf(kvhd), t = threadsOf(kvhd);
      if (c > mostChildren) mostChildren = c;
      if (t > mostThreads) mostThreads = t;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Each Tarnhost registers an input service of its own slot and runs until it is told to quit.
  std::vector<int> sent;
  for (int i = 0; i < 100; ++i)
    sent.push_back(exec(*lc.client, "h7", "Tarnhost pad " + std::to_string(i)));
  int started = 0, refused = 0;
  for (int m : sent) {
    ASSERT_GT(m, 0);
    const std::vector<Answer> a = answers(*lc.client, m, 30000);
    if (a.back().code == 1) {
      ++started;
      continue;
    }
    ++refused;
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 0);
    EXPECT_EQ(a[0].body, "ERROR: kvhd on h7: 4 launches running, at most 4; nothing started.");
  }
  watching = false;
  watch.join();
  EXPECT_EQ(started, 4);
  EXPECT_EQ(refused, 96);
  EXPECT_LE(mostChildren.load(), 4);
  // One more: the log's watch of the windows its refusals were counted in, one for the process.
  EXPECT_LE(mostThreads.load(), idleThreads + 4 + 1);

  // One program ends: its place is free for the next exec.
  const int one = lc.client->getProcessID("h7", "Tarnhost");
  ASSERT_NE(one, -1);
  lc.client->sendMessage("quit", "", one, false);
  ASSERT_TRUE(waitFor([&] {
    return h.logText().find("Tarnhost pid") != std::string::npos &&
           h.logText().find("ended, exit status 0") != std::string::npos;
  })) << h.logText();
  std::vector<Answer> a;
  ASSERT_TRUE(waitFor([&] {
    a = answers(*lc.client, exec(*lc.client, "h7", "Tarnhost pad 100"), 30000);
    return a.back().code == 1;
  })) << a.back().body;
}

TEST(Kvhd, ABadProgramsLineStopsItWithTheLinesFault) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h8");
  const std::string list = h.writePrograms("bad name /x\n");
  const std::string cmd =
      binDir() + "/kvhd --programs " + list + " --allow-root > " + h.log() + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), 2);
  EXPECT_NE(h.logText().find(": line 7: program name 'bad name' holds a blank; names hold only "
                             "letters, digits, '.', '_' and '-'.\n"),
            std::string::npos)
      << h.logText();
}

// A user name the cluster cannot carry stops the daemon with the reason before it registers.
TEST(Kvhd, RefusesUserNamesTheClusterCannotCarry) {
  LaunchCluster lc;
  struct Case {
    const char* users;
    const char* fault;
  } cases[] = {
      {"a b",
       "user name 'a b' holds a blank; a user name may not hold '/', ';', '=', white "
       "space or control characters.\n"},
      {"bob,c/d", "user name 'c/d' holds '/'"},
      {"x;y", "user name 'x;y' holds ';'"},
      {"k=v", "user name 'k=v' holds '='"},
      {"tab\there", "user name 'tab\\there' holds a tab"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users);
    LaunchHost& h = lc.host("u" + std::to_string(n++));
    h.startDaemon({"--users", c.users});
    const pid_t pid = h.daemonPid();
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) {
      ADD_FAILURE() << "kvhd runs on:\n" << h.logText();
      continue;  // the host's end stops it
    }
    h.waitDaemon();  // forgets the pid reaped above
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << h.logText();
    EXPECT_NE(h.logText().find(std::string("kvhd: --users: ") + c.fault), std::string::npos)
        << h.logText();
    EXPECT_EQ(lc.client->getProcessID(h.name(), "kvhd"), -1);
  }
}

TEST(Kvhd, RefusesRootWithoutAllowRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  LaunchCluster lc;
  LaunchHost& h = lc.host("h5");
  // startDaemon adds --allow-root as root; run it by hand without.
  const std::string cmd =
      binDir() + "/kvhd --programs " + h.writePrograms() + " > " + h.log() + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(system(cmd.c_str())), 2);
  EXPECT_NE(h.logText().find("refusing to run as root without --allow-root"), std::string::npos);
}

TEST(Kvhd, RequestsAtOnceLogWholeLines) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h1");
  ASSERT_TRUE(lc.daemon(h));
  // Each request has its own thread: refused ones log two lines each, all at about once (as many
  // as a second's lines of each kind).
  std::vector<int> sent;
  for (int i = 0; i < 10; ++i)
    sent.push_back(exec(*lc.client, "h1", "unlisted" + std::to_string(i)));
  for (int m : sent) {
    ASSERT_GT(m, 0);
    EXPECT_EQ(answers(*lc.client, m).back().code, 1);
  }
  std::istringstream log(h.logText());
  int requests = 0, refusals = 0;
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(": ");
    const std::string text = at == std::string::npos ? line : line.substr(at + 2);
    if (text.compare(0, 12, "exec message") == 0) {
      ++requests;
      EXPECT_NE(line.find(" from user ann: unlisted"), std::string::npos) << line;
      EXPECT_EQ(line.find("exec message", line.find("exec message") + 1), std::string::npos)
          << line;
    } else if (text.compare(0, 15, "refused message") == 0) {
      ++refusals;
      EXPECT_NE(line.find(": program 'unlisted"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(refusals, 10);
}

// Whoever reaches the server can send the daemon messages as fast as it reads them: each is still
// answered, but the log holds a few lines of each kind a second and counts the rest, the count
// going out without waiting for a later message.
TEST(Kvhd, AFloodOfRefusedMessagesIsCountedNotLogged) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h9");
  ASSERT_TRUE(lc.daemon(h));
  const int kvhd = lc.client->getProcessID("h9", "kvhd");
  ASSERT_NE(kvhd, -1);
  const int kFlood = 300;
  std::vector<int> sent;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    // Half refused on the daemon's own thread, half on a launch thread each, with a request line.
    sent.push_back(i % 2 ? lc.client->sendMessage("nosuch\n" + std::to_string(i), "", kvhd, true)
                         : exec(*lc.client, "h9", "unlisted" + std::to_string(i)));
  }
  for (int m : sent) {
    ASSERT_GT(m, 0);
    const std::vector<Answer> a = answers(*lc.client, m);
    EXPECT_EQ(a.back().code, 1);
    EXPECT_EQ(a.back().body.rfind("ERROR: kvhd on h9: ", 0), 0u) << a.back().body;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto counted = [&](const std::string& kind) { return countedAfter(h.logText(), kind + ": "); };
  auto lines = [&](const std::string& start) {
    std::istringstream log(h.logText());
    long n = 0;
    for (std::string line; std::getline(log, line);) {
      const size_t at = line.find(": ");
      if (at != std::string::npos && line.compare(at + 2, start.size(), start) == 0) ++n;
    }
    return n;
  };
  // Everything is accounted for once the last window has ended, with no further message.
  // (An exec beyond the launch bound is refused before its request line.)
  EXPECT_TRUE(waitFor([&] {
    return lines("refused message") + counted("kvhd refusing messages") == kFlood;
  })) << h.logText();
  EXPECT_LE(lines("exec message") + counted("kvhd getting exec messages"), kFlood / 2);
  // Ten a second of each kind, in every window the flood reached.
  const long most = 10 * (long(seconds) + 2);
  EXPECT_LE(lines("refused message"), most) << h.logText();
  EXPECT_LE(lines("exec message"), most) << h.logText();
  EXPECT_GT(counted("kvhd refusing messages"), 0) << h.logText();
  // The sender's line end stays inside its line, escaped.
  EXPECT_EQ(h.logText().find("nosuch\n"), std::string::npos) << h.logText();
  EXPECT_NE(h.logText().find("unknown message type 'nosuch\\n"), std::string::npos) << h.logText();
}

// A launch is logged however many refusals came just before it, since only the lines of
// refused messages go through the limiter: launches are bounded already. The flood's lines are
// still counted, and the launch's command line shows escaped and cut.
TEST(Kvhd, ALaunchAfterAFloodOfRefusedExecsIsLogged) {
  LaunchCluster lc;
  LaunchHost& h = lc.host("h10");
  // A thread for every exec of the flood, so that the bound refuses none of them.
  ASSERT_TRUE(lc.daemon(h, {"--max-launches", "1024"}));
  const int kFlood = 300;
  std::vector<int> sent;
  for (int i = 0; i < kFlood; ++i)
    sent.push_back(exec(*lc.client, "h10", "unlisted" + std::to_string(i)));
  // Sent at once, so that it comes while the flood's window has used up its lines. Its words
  // (5,021 bytes packed) end in a long one.
  const int launch = exec(*lc.client, "h10", "Tarnhost pad 7 \"a\tb\" " + std::string(5000, 'x'));
  ASSERT_GT(launch, 0);
  for (int m : sent) {
    ASSERT_GT(m, 0);
    EXPECT_EQ(answers(*lc.client, m).back().code, 1);
  }
  EXPECT_EQ(answers(*lc.client, launch, 30000).back().code, 1);
  // The daemon numbers messages its own way: the line is known by its program, words and user.
  const std::string line =
      " from user ann: Tarnhost pad 7 \"a\\tb\" " + std::string(1003, 'x') + "... (5021 bytes)\n";
  EXPECT_TRUE(waitFor([&] { return h.logText().find(line) != std::string::npos; }))
      << h.logText().substr(0, 8192);
  EXPECT_TRUE(waitFor([&] {
    return countedAfter(h.logText(), "kvhd getting exec messages: ") > 0 &&
           countedAfter(h.logText(), "kvhd refusing messages: ") > 0;
  })) << h.logText().substr(0, 8192);
}
