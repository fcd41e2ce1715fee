// Start-up of the cluster client: which source of each setting wins, the connected and the
// standalone paths, the parameter files tried, and the pipe and launch handshake.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "FakeKvhServer.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

// Stands in for the argc and argv of main(). The pointers lead into the strings of words, so an
// Args must not be copied: the copy's argv would still point into the original.
struct Args {
  std::vector<std::string> words;
  std::vector<char*> argv;
  int argc = 0;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& s : words) argv.push_back(&s[0]);
    // The closing null matches what main() receives. argc is taken from words, so it does not
    // count the null.
    argv.push_back(nullptr);
    argc = static_cast<int>(words.size());
  }
  // Reads argv up to the current argc, both of which init() changes when it takes out the -kvh
  // pairs. The result is therefore what the program itself would get to see.
  std::vector<std::string> left() const {
    return std::vector<std::string>(argv.begin(), argv.begin() + argc);
  }
};

// Saves the login settings a client picks up in init(), so it has to be called after the KorvalEnv
// is made and before init().
void writeLogin(const std::string& user, const std::string& ip, int port) {
  arKorvalConfig c;
  c.setUserName(user);
  c.setServerName("central");
  c.setServerIP(ip);
  c.setServerPort(port);
  EXPECT_TRUE(c.writeLogin());
}

}  // namespace

// Every file assigns its own value to G/p, so that one attribute tells which file was loaded. No
// login is written, which keeps the client standalone.
TEST(KorvalStartup, StandaloneTriesTheDefaultParameterFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* context;   // KVHCONTEXT, or null
    const char* kvhParam;  // KVH_PARAM, or null
    const char* expected;  // G/p afterwards
  };
  const std::vector<Case> cases = {
      {"xml first",
       {{"kvh_parameters.xml", "<kvh_config><assign>NULL G p xml</assign></kvh_config>"},
        {"kvh_parameters.txt", "NULL G p txt\n"}},
       nullptr,
       nullptr,
       "xml"},
      {"then txt", {{"kvh_parameters.txt", "NULL G p txt\n"}}, nullptr, nullptr, "txt"},
      {"a named file only",
       {{"kvh_parameters.txt", "NULL G p txt\n"}, {"my.txt", "NULL G p mine\n"}},
       "parameter_file=my.txt",
       nullptr,
       "mine"},
      {"KVH_PARAM when nothing loaded",
       {{"kvh_parameters.txt", "NULL G p txt\n"}, {"other.txt", "NULL G p other\n"}},
       "parameter_file=missing.txt",
       "other.txt",
       "other"},
      {"KVH_PARAM not read after a load",
       {{"kvh_parameters.txt", "NULL G p txt\n"}, {"other.txt", "NULL G p other\n"}},
       nullptr,
       "other.txt",
       "txt"},
  };
  // The environment is rebuilt in every round, so files written for one case are not found by the
  // next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvalEnv env;
    for (const auto& f : k.files) env.dir().write(f.first, f.second);
    // The client looks for the parameter files along this path, so it must be set before init().
    setenv("KVH_SCRIPT_path", env.dir().path().c_str(), 1);
    if (k.context) setenv("KVHCONTEXT", k.context, 1);
    if (k.kvhParam) setenv("KVH_PARAM", k.kvhParam, 1);
    LogCapture log;
    arKVHClient c;
    Args a({"/usr/bin/viewer", "data.txt"});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(c.connected());
    // The label is the program name without its directory: /usr/bin/viewer becomes viewer.
    EXPECT_EQ(c.getLabel(), "viewer");
    EXPECT_TRUE(log.has("CRITICAL: standalone.\n"));
    EXPECT_EQ(c.getAttribute("NULL", "G", "p", ""), k.expected);
    unsetenv("KVH_SCRIPT_path");
    unsetenv("KVH_PARAM");
  }
}

// Standalone, with the log copied into the init response (as the framework runs it): a bad
// -kvh pair is shown once, and it leaves the arguments with its -kvh.
TEST(KorvalStartup, ABadPairIsShownOnceStandalone) {
  KorvalEnv env;
  arKVHClient c;
  c.simpleHandshaking(false);
  // The type is misspelt as sever, so the pair has the right form but an unknown type, and the
  // message names that type.
  Args a({"/usr/bin/viewer", "-kvh", "sever=x", "data.txt"});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
  std::string out = testing::internal::GetCapturedStdout();
  ar_log().setStream(std::cout);
  EXPECT_FALSE(c.connected());
  const std::string line = "bad type in context pair 'sever'";
  size_t first = out.find(line);
  ASSERT_NE(first, std::string::npos) << out;
  // Searching again from one past the first hit finds nothing, which proves that the line was
  // printed exactly once.
  EXPECT_EQ(out.find(line, first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("viewer error: invalid -kvh args.\n"), std::string::npos) << out;
  // Both -kvh and its value are gone although the pair was bad, and the program's own argument
  // keeps its place.
  EXPECT_EQ(a.left(), (std::vector<std::string>{"/usr/bin/viewer", "data.txt"}));
}

// Three sources each name another server and another user. Only the server in KVHCONTEXT is the
// one started here, so being connected already shows that it beat the login file and the -kvh
// arguments.
TEST(KorvalStartup, LaterSourcesWin) {
  KorvalEnv env;
  arKVHServer server("central");
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  writeLogin("fileuser", "10.0.0.4", 4700);
  setenv("KVHCONTEXT", ("server=127.0.0.1/" + std::to_string(port) + ";user=ctxuser").c_str(), 1);
  LogCapture log;
  arKVHClient c;
  Args a({"viewer", "-kvh", "server=10.0.0.5/4700", "-kvh", "user=arguser", "scene"});
  ASSERT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(c.getServerIP(), "127.0.0.1");
  EXPECT_EQ(c.getUserName(), "ctxuser");
  EXPECT_EQ(a.left(), (std::vector<std::string>{"viewer", "scene"}));
  EXPECT_NE(c.initResponseText().find("  |exe=viewer\n  |user=ctxuser\n"), std::string::npos);
  EXPECT_EQ(askProcessInfo(c, "self", 0).label, "NULL/viewer");

  // KVHCONTEXT still says ctxuser, so envuser can only win if KVHUSER ranks above it. A second
  // client is used because the first has already settled its user.
  setenv("KVHUSER", "envuser", 1);
  arKVHClient d;
  Args b({"viewer"});
  ASSERT_TRUE(d.init(b.argc, b.argv.data(), "NULL"));
  EXPECT_EQ(d.getUserName(), "envuser");
}

// Here init() succeeds with a server behind it, even with a bad -kvh pair: the mistake is reported
// in the init response and does not stop the connection.
TEST(KorvalStartup, ConnectedPathDetails) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* forced;
    const char* user;
    bool warned;
    const char* response;  // in the init response text
  };
  const std::vector<Case> cases = {
      {"forced label", {"viewer"}, "screen0", "ann", true, "  |exe=screen0\n"},
      {"forced label equal to the program", {"viewer"}, "viewer", "ann", false, "  |exe=viewer\n"},
      {"bad -kvh pair",
       {"viewer", "-kvh", "bad"},
       "NULL",
       "ann",
       false,
       "viewer error: invalid -kvh args.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvalEnv env;
    arKVHServer server("central");
    const int port = startSomewhere(server);
    ASSERT_GT(port, 0);
    writeLogin(k.user, "127.0.0.1", port);
    LogCapture log;
    arKVHClient c;
    Args a(k.args);
    ASSERT_TRUE(c.init(a.argc, a.argv.data(), k.forced));
    EXPECT_TRUE(c.connected());
    // The warning depends on the forced label differing from the program name. For viewer, screen0
    // warns, while viewer itself and NULL, which stands for no forced label, do not.
    EXPECT_EQ(log.has("Using supplied label"), k.warned);
    EXPECT_NE(c.initResponseText().find(k.response), std::string::npos) << c.initResponseText();
    if (std::string(k.name) == "bad -kvh pair") {
      EXPECT_EQ(a.left(), (std::vector<std::string>{"viewer"}));
    }
  }
}

// NULL means that no user is logged in, while the other names hold a slash, a semicolon or a space
// and are refused. In each case init() still succeeds as standalone and the user reads NULL.
TEST(KorvalStartup, WithoutAUserNothingIsDialled) {
  for (const char* user : {"NULL", "a/b", "semi;colon", "white space"}) {
    SCOPED_TRACE(user);
    KorvalEnv env;
    FakeKvhServer fake;
    ASSERT_TRUE(fake.start());
    // The address is that of a listening server, so an attempt to connect would succeed and be
    // counted.
    writeLogin(user, "127.0.0.1", fake.port());
    LogCapture log;
    arKVHClient c;
    Args a({"viewer"});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.getUserName(), "NULL");
    // Leaves time for a late connection to arrive. Checking for zero straight away could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fake.connections(), 0);
    // Having no user is not worth a complaint, but a name that was given and dropped is.
    EXPECT_EQ(log.has("ignoring a user name"), std::string(user) != "NULL");
  }
}

// The counterpart of the standalone tests: with both a user and a server on file, failing to reach
// the server makes init() return false instead of falling back to standalone.
TEST(KorvalStartup, AKnownServerThatDoesNotAnswerFailsInit) {
  KorvalEnv env;
  arSocket probe(AR_LISTENING_SOCKET);
  const int port = listenSomewhere(probe);
  ASSERT_GT(port, 0);
  // Listening and then closing yields a port number that was just free and that nobody answers on.
  probe.ar_close();
  writeLogin("ann", "127.0.0.1", port);
  LogCapture log;
  arKVHClient c;
  Args a({"viewer"});
  EXPECT_FALSE(c.init(a.argc, a.argv.data(), "NULL"));
  EXPECT_EQ(c.initResponseText(), "");
}

// KVHPIPEID is tried as the write end of a real pipe, as -1 and as a socket. The pipe gets its
// byte, -1 is passed over silently, and the socket is refused with a complaint. init() succeeds in
// all three cases.
TEST(KorvalStartup, PipeHandshake) {
  KorvalEnv env;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int sv[2];
  // The socket is one half of a pair, so anything written to it by mistake could be read at the
  // other end.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  struct Case {
    std::string value;
    bool written;
    bool complaint;
  };
  const Case cases[] = {
      {std::to_string(fds[1]), true, false},
      {"-1", false, false},
      {std::to_string(sv[0]), false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    setenv("KVHPIPEID", k.value.c_str(), 1);
    LogCapture log;
    arKVHClient c;
    Args a({"viewer"});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.has("unterminated pipe-based handshake.\n"), k.complaint);
    char byte = 0;
    // The pipe is read only where a byte is expected, since read() would block on an empty pipe
    // whose write end is still open.
    if (k.written) {
      ASSERT_EQ(read(fds[0], &byte, 1), 1);
      EXPECT_EQ(byte, 1);
    }
    char none;
    // MSG_DONTWAIT makes recv() return -1 when nothing is queued. A result of 0 would mean that
    // the other end had been closed, so this also shows that the socket was left open.
    EXPECT_EQ(recv(sv[1], &none, 1, MSG_DONTWAIT), -1);
  }
  unsetenv("KVHPIPEID");
  close(fds[0]);
  close(fds[1]);
  close(sv[0]);
  close(sv[1]);
}

TEST(KorvalStartup, StandaloneResponsesAfterALaunch) {
  KorvalEnv env;
  // Marks the process as one started by a launcher, although it has no server connection over
  // which a response could travel.
  setenv("KVHPIPEID", "-1", 1);
  arKVHClient c;
  c.simpleHandshaking(false);
  Args a({"viewer"});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
  EXPECT_FALSE(c.sendInitResponse(true));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("viewer: response failed during init.\n"), std::string::npos) << out;
  unsetenv("KVHPIPEID");

  // Simple handshaking prints nothing when nothing follows the headers.
  arKVHClient d;
  Args b({"viewer"});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(d.init(b.argc, b.argv.data(), "NULL"));
  testing::internal::GetCapturedStdout();
  // Starts a fresh capture, so that what init() printed cannot be taken for output of the two
  // responses.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(d.sendInitResponse(true));
  EXPECT_TRUE(d.sendStartResponse(true));
  const std::string quiet = testing::internal::GetCapturedStdout();
  // The exe line belongs to the header of a response, so its absence shows that the header was not
  // printed.
  EXPECT_EQ(quiet.find("  |exe="), std::string::npos) << quiet;
}

// The phase's own "inited."/"started." line is not something written after the header: at any
// log level a response holding nothing else stays unprinted.
TEST(KorvalStartup, HeadersAloneAreNotPrintedAtAnyLogLevel) {
  for (const bool connected : {false, true}) {
    for (const int level : {AR_LOG_WARNING, AR_LOG_REMARK}) {
      SCOPED_TRACE(std::string(connected ? "connected" : "standalone") + " at " +
                   ar_logLevelToString(level));
      KorvalEnv env;
      arKVHServer server("central");
      const int port = startSomewhere(server);
      ASSERT_GT(port, 0);
      // The server runs in both cases. Without a login on file the client does not know of it and
      // stays standalone.
      if (connected) writeLogin("ann", "127.0.0.1", port);
      arKVHClient c;
      Args a({"viewer"});
      testing::internal::CaptureStdout();
      EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
      EXPECT_EQ(c.connected(), connected);
      testing::internal::GetCapturedStdout();
      // The level is changed after init(), so it affects only the two responses. The log is shared
      // by the whole process, so it has to be put back below or later tests would run at this
      // level.
      ar_log().setLogLevel(level);
      testing::internal::CaptureStdout();
      EXPECT_TRUE(c.sendInitResponse(true));
      EXPECT_TRUE(c.sendStartResponse(true));
      const std::string out = testing::internal::GetCapturedStdout();
      ar_log().setLogLevel(AR_LOG_WARNING);
      EXPECT_EQ(out.find("  |exe="), std::string::npos) << out;
      // The log's own copy of the line, and no second one from a printed response.
      const size_t started = out.find("started.\n");
      // The started line is a remark: it shows at the remark level and is held back at the warning
      // level.
      EXPECT_EQ(started != std::string::npos, level == AR_LOG_REMARK) << out;
      if (started != std::string::npos) {
        EXPECT_EQ(out.find("started.\n", started + 1), std::string::npos) << out;
      }
    }
  }
}

// A process whose responses reach no launcher (started by hand, or its launch message taken by
// nobody) prints them, but every log line stands on standard output already: each shows once, as
// does the note on a bad -kvh pair.
TEST(KorvalStartup, ResponsesNobodyReceivesShowEachLineOnce) {
  struct Case {
    const char* name;
    const char* pipe;  // KVHPIPEID, or null
  };
  // In the second case KVHPIPEID claims a launcher, but no launch message was ever sent, so there
  // is nothing to claim and nobody to answer.
  const Case cases[] = {{"started by hand", nullptr}, {"launch message not claimed", "-1"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KorvalEnv env;
    arKVHServer server("central");
    const int port = startSomewhere(server);
    ASSERT_GT(port, 0);
    writeLogin("ann", "127.0.0.1", port);
    if (k.pipe) setenv("KVHPIPEID", k.pipe, 1);
    arKVHClient c;
    c.simpleHandshaking(false);
    Args a({"viewer", "-kvh", "bad"});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.init(a.argc, a.argv.data(), "NULL"));
    // One line is logged before each of the two responses, so that both the init and the start
    // phase have something that could be printed twice.
    ar_log_warning() << "textures loaded\n";
    EXPECT_TRUE(c.sendInitResponse(true));
    ar_log_warning() << "windows open\n";
    EXPECT_TRUE(c.sendStartResponse(true));
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KVHPIPEID");
    EXPECT_TRUE(c.connected());
    for (const char* line : {"WARNING: textures loaded\n", "WARNING: windows open\n",
                             "viewer error: invalid -kvh args.\n"}) {
      const size_t first = out.find(line);
      ASSERT_NE(first, std::string::npos) << line << " in\n" << out;
      EXPECT_EQ(out.find(line, first + 1), std::string::npos) << line << " in\n" << out;
    }
    // The responses held nothing the log did not print, so their headers stay unprinted too.
    EXPECT_EQ(out.find("  |exe="), std::string::npos) << out;
  }
}

// Plays all sides in one process: requester asks for a launch, launcher receives it and offers it
// for trade, and child claims it during init() and answers in the launcher's place.
TEST(KorvalStartup, AClaimedLaunchRespondsInOrder) {
  for (bool simple : {true, false}) {
    SCOPED_TRACE(simple ? "simple" : "full");
    KorvalEnv env;
    arKVHServer server("central");
    const int port = startSomewhere(server);
    ASSERT_GT(port, 0);
    arKVHClient requester, launcher;
    ASSERT_TRUE(connectTo(requester, port, "qul"));
    ASSERT_TRUE(connectTo(launcher, port, "kvhd"));
    // The last argument asks for a response. The handle returned is what the requester later waits
    // on.
    const int handle = requester.sendMessage("launch", "viewer", launcher.getProcessID(), true);
    std::string type, body;
    const int id = launcher.receiveMessage(nullptr, &type, &body, nullptr);
    ASSERT_GT(id, 0);
    // The key holds 42, which KVHTRADINGNUM passes to the child, and the program name viewer. The
    // trade must be open before the child's init(), which is where the claim is made.
    ASSERT_GE(launcher.startMessageOwnershipTrade(id, "NULL/42/viewer"), 0);

    setenv("KVHPIPEID", "-1", 1);
    setenv("KVHTRADINGNUM", "42", 1);
    writeLogin("ann", "127.0.0.1", port);
    arKVHClient child;
    if (!simple) child.simpleHandshaking(false);
    Args a({"viewer"});
    ASSERT_TRUE(child.init(a.argc, a.argv.data(), "NULL"));
    // The same id on both sides shows that the child now owns the message the launcher received.
    EXPECT_EQ(child.getLaunchingMessageID(), id);
    testing::internal::CaptureStdout();
    // Written straight into the init response, so it must reach the requester with full
    // handshaking. The simple kind sends no response that could carry it.
    child.initResponse() << "textures loaded\n";
    EXPECT_TRUE(child.sendInitResponse(true));
    EXPECT_TRUE(child.sendStartResponse(true));
    testing::internal::GetCapturedStdout();
    unsetenv("KVHPIPEID");
    unsetenv("KVHTRADINGNUM");

    std::vector<std::pair<int, std::string>> got;
    for (;;) {
      std::string text;
      int h = -2;
      const int r = requester.getMessageResponse({handle}, text, h, 5000);
      got.push_back({r, text});
      // A result of -1 marks a partial response with more to follow, and 1 marks the last one. The
      // loop goes on only after -1.
      if (r != -1) break;
    }
    if (simple) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].first, 1);
      EXPECT_NE(got[0].second.find("qul launched pid "), std::string::npos);
    } else {
      // Full handshaking gives three responses in order: the launch notice, the init response with
      // the extra line, and the final start response. With simple handshaking the launch notice is
      // itself the final one.
      ASSERT_EQ(got.size(), 3u);
      EXPECT_NE(got[0].second.find("qul launched pid "), std::string::npos);
      EXPECT_NE(got[1].second.find("textures loaded\n"), std::string::npos);
      EXPECT_EQ(got[2].first, 1);
    }
  }
}

// The same exchange as above, but with the launcher and the launched program as real processes, so
// the environment and the pipe pass between them as in a normal launch.
TEST(KorvalStartup, AProgramStartedByTheLauncherAnswersItsRequester) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "simple");
    KorvalEnv env;
    arKVHServer server("central");
    const int port = startSomewhere(server);
    ASSERT_GT(port, 0);
    Child launcher({binary("fake_launcher_helper"), std::to_string(port), AMBREL_TEST_BIN_DIR},
                   true);
    // Waits for the helper's first line, so the message is not sent before the helper can take it.
    // The number after the word is its component id: "ready 7" gives 7 once the six leading
    // characters are skipped.
    const std::string ready = launcher.readLine();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    arKVHClient requester;
    ASSERT_TRUE(connectTo(requester, port, "qul"));
    const int handle =
        requester.sendMessage("launch", full ? "launched_helper full" : "launched_helper",
                              std::stoi(ready.substr(6)), true);
    ASSERT_GE(handle, 0);
    std::vector<std::pair<int, std::string>> got;
    // At most three responses are expected, so five rounds are enough, and the limit keeps a
    // stream of partial responses from holding the test forever.
    for (int i = 0; i < 5; ++i) {
      std::string text;
      int h = -2;
      const int r = requester.getMessageResponse({handle}, text, h, 10000);
      got.push_back({r, text});
      if (r != -1) break;
    }
    EXPECT_EQ(launcher.readLine(), "pipe 1");
    // Stops the test here if a response is missing, since got[0] and got[1] are read below.
    ASSERT_EQ(got.size(), full ? 3u : 1u);
    EXPECT_NE(got[0].second.find("qul launched pid "), std::string::npos) << got[0].second;
    EXPECT_NE(got[0].second.find("  |exe=launched_helper\n"), std::string::npos);
    EXPECT_EQ(got.back().first, 1);
    if (full) {
      // The init response must still be partial, because the start response that closes the
      // exchange comes after it.
      EXPECT_EQ(got[1].first, -1);
      EXPECT_NE(got[1].second.find("textures loaded\n"), std::string::npos) << got[1].second;
    }
  }
}
