// The command port on loopback: lines as clients send them (split, joined, unterminated, blank),
// the order of clients, the packet the slaves get, and the bounds on what a client can send.
#include "rk_cmdport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <grp.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "arStringUtilities.h"
#include "log_capture.h"
#include "net_test_support.h"
#include "rk_cmd.h"
#include "rk_peerowner.h"
#include "shell_fixture.h"

namespace {

using Words = std::vector<std::string>;

// Every descriptor of the process taken (under a limit lowered to a few above the ones in use)
// but `spare` of them, until release().
class FewDescriptors {
 public:
  explicit FewDescriptors(int spare) {
    ok = getrlimit(RLIMIT_NOFILE, &_was) == 0;
    for (int fd = dup(0); ok && fd >= 0; fd = dup(0)) {
      _fds.push_back(fd);
      if (_fds.size() == 1) {
        rlimit low = _was;
        low.rlim_cur = (rlim_t)fd + 8;
        ok = setrlimit(RLIMIT_NOFILE, &low) == 0;
      }
    }
    for (int i = 0; i < spare && !_fds.empty(); i++) {
      ::close(_fds.back());
      _fds.pop_back();
    }
  }
  ~FewDescriptors() { release(); }
  void release() {
    for (int fd : _fds) ::close(fd);
    _fds.clear();
    if (ok) ok = setrlimit(RLIMIT_NOFILE, &_was) == 0;
  }
  bool ok = false;

 private:
  rlimit _was;
  std::vector<int> _fds;
};

class PortTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 200 && portnumber < 0; i++) {
      int p = std::uniform_int_distribution<int>(20000, 60000)(rng);
      if (port.listen(p, {})) portnumber = p;
    }
    ASSERT_GT(portnumber, 0);
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    unsetenv("CMDTEST");
    ShellTest::TearDown();
  }

  int connectClient() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)portnumber);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (::connect(fd, (sockaddr*)&to, sizeof(to)) != 0) {
      ::close(fd);
      return -1;
    }
    fds.push_back(fd);
    return fd;
  }
  void send(int fd, const std::string& s) {
    ASSERT_EQ(::send(fd, s.data(), s.size(), 0), (ssize_t)s.size());
  }
  void closeClient(int fd) {
    ::close(fd);
    fds.erase(std::find(fds.begin(), fds.end(), fd));
  }

  // One frame of the master.
  int frame() { return rk_master_commands(port, portnumber, {}); }
  // A client connects and sends a line with `spare` descriptors left to the process (0: it
  // cannot be accepted; 1: its owner cannot be looked up), and closes after a while when
  // `closes`; then descriptors are free again. An open client is served then; one that closed
  // is refused as one that closed while it waited, and nothing of it runs.
  void meetShortage(int spare, bool closes) {
    lines.clear();
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(c, 0);
    fds.push_back(c);
    FewDescriptors few(spare);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)portnumber);
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    const bool connected = ::connect(c, (sockaddr*)&to, sizeof(to)) == 0;
    if (connected) send(c, "censize 6\n");
    bool ran = false;
    bool closed = false;
    const auto t = Clock::now();
    while (secondsSince(t) < 0.6) {
      if (closes && !closed && secondsSince(t) >= 0.3) {
        // The client lives in this process: closing it would free a descriptor for the gate.
        // Putting another file on its number closes the socket and keeps the number taken.
        closed = ::dup2(0, c) == c;
      }
      frame();
      ran = ran || rk().cmdbuf.size() > 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    few.release();
    if (closed) closeClient(c);
    ASSERT_TRUE(few.ok);
    ASSERT_TRUE(connected);
    ASSERT_EQ(closed, closes);
    EXPECT_FALSE(ran) << all();
    if (!closes) {
      EXPECT_EQ(nextCommands(), (Words{"censize 6"})) << all();
      EXPECT_FALSE(saw("refused")) << all();
      return;
    }
    EXPECT_TRUE(eventually([&] {
      frame();
      ran = ran || rk().cmdbuf.size() > 1;
      return saw("refused");
    })) << all();
    EXPECT_FALSE(ran) << all();
    EXPECT_TRUE(saw("it closed while it waited for a descriptor")) << all();
    EXPECT_FALSE(saw("closed before it was seen")) << all();
  }
  // Frames until the port has n clients.
  bool accepted(int n) {
    return eventually([&] {
      frame();
      return port.clients() == n;
    });
  }
  // Frames until one carries commands; the commands of that frame, each joined.
  std::vector<std::string> nextCommands() {
    std::vector<std::string> out;
    eventually([&] {
      frame();
      return rk().cmdbuf.size() > 1;
    });
    auto keep = [](const RkCmd&, const char* joined, void* etc) {
      static_cast<std::vector<std::string>*>(etc)->push_back(joined);
    };
    rk_thaw_packet(rk().cmdbuf.data(), (int)rk().cmdbuf.size(), keep, &out);
    return out;
  }

  RkCommandPort port;
  int portnumber = -1;
  std::vector<int> fds;
};

// The undefined-behaviour sanitizer (built with the address sanitizer here) tests memory through
// a pipe before it checks a virtual call it has not seen yet; with no descriptor left that test
// fails and the check ends the program. The thread-sanitizer tree runs these cases.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_DESCRIPTORS() GTEST_SKIP() << "the sanitizer's own checks need descriptors"
#else
#define SKIP_WITHOUT_DESCRIPTORS() (void)0
#endif

}  // namespace

TEST_F(PortTest, IdleFramesSendTheOneBytePacket) {
  EXPECT_EQ(frame(), 1);
  EXPECT_EQ(rk().cmdbuf, std::string(1, '\0'));
}

TEST_F(PortTest, TwoLinesInOneReadRunInOrderInOneFrame) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  lines.clear();
  send(c, "fov 30\r\nfovy 40\n");
  EXPECT_EQ(nextCommands(), (Words{"fov 30", "fovy 40"}));
  EXPECT_EQ(lines.size(), 2u + 2u) << all();  // two replies, two "processing" lines of the check
}

TEST_F(PortTest, ALineSplitOverTwoReadsRunsOnce) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  send(c, "fo");
  for (int i = 0; i < 5; i++) {
    frame();
    EXPECT_EQ(rk().cmdbuf.size(), 1u);
  }
  send(c, "v 30\n");
  EXPECT_EQ(nextCommands(), (Words{"fov 30"}));
  frame();
  EXPECT_EQ(rk().cmdbuf.size(), 1u);
}

TEST_F(PortTest, UnterminatedExitRunsAtTheClose) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  send(c, "exit");
  closeClient(c);
  EXPECT_EQ(nextCommands(), (Words{"exit"}));
  EXPECT_EQ(rk().quitnow, 1);
  EXPECT_TRUE(eventually([&] {
    frame();
    return port.clients() == 0;
  }));
}

TEST_F(PortTest, Exactly512BytesOfLinesThenCloseRunEveryLine) {
  std::string text;
  Words want;
  for (int i = 0; text.size() < 500; i++) {
    std::string l = "censize " + std::to_string(i);
    want.push_back(l);
    text += l + "\n";
  }
  text.resize(511, ' ');
  text += "\n";  // a last line of blanks, neither run nor forwarded
  ASSERT_EQ(text.size(), 512u);
  int c = connectClient();
  ASSERT_TRUE(accepted(1));  // a client gone before the port looked has no owner to check
  send(c, text);
  closeClient(c);
  std::vector<std::string> got;
  eventually([&] {
    Words w = nextCommands();
    got.insert(got.end(), w.begin(), w.end());
    return got.size() >= want.size();
  });
  EXPECT_EQ(got, want);
}

TEST_F(PortTest, BlankLinesAreNeitherRunNorForwarded) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  send(c, "\n   \n\t\r\nfov\n");
  EXPECT_EQ(nextCommands(), (Words{"fov"}));
}

TEST_F(PortTest, TheNewerClientRunsFirst) {
  int older = connectClient();
  ASSERT_TRUE(accepted(1));
  int newer = connectClient();
  ASSERT_TRUE(accepted(2));
  send(older, "censize 1\n");
  send(newer, "censize 2\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(nextCommands(), (Words{"censize 2", "censize 1"}));
}

TEST_F(PortTest, CmdtestDumpsThePacket) {
  setenv("CMDTEST", "1", 1);
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  send(c, "fov 30\n");
  nextCommands();
  EXPECT_TRUE(saw("Got 9-bytes of command packet")) << all();
  EXPECT_TRUE(saw("Offset 0..10: command [2] fov 30")) << all();
}

TEST_F(PortTest, UnknownCommandsAreReportedAndStillForwarded) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  send(c, "nosuchcommand %s%n 1\n");
  EXPECT_EQ(nextCommands(), (Words{"nosuchcommand %s%n 1"}));
  EXPECT_TRUE(saw("Unrecognized control command: nosuchcommand %s%n 1")) << all();
}

TEST_F(PortTest, AnHttpRequestIsClosedAndRunsNothing) {
  const char* const requests[] = {
      "POST / HTTP/1.1\r\nHost: localhost:8675\r\n\r\nexit\n",
      "GET /index.html HTTP/1.0\nexit\n",
      "Host: 127.0.0.1\nexit\n",
      "\r\n\r\nPUT /x HTTP/1.1\r\n\r\nexit\n",
  };
  for (const char* r : requests) {
    lines.clear();
    int c = connectClient();
    send(c, r);
    ASSERT_TRUE(eventually([&] {
      frame();
      return saw("sent an HTTP request");
    })) << r;
    EXPECT_EQ(rk().cmdbuf.size(), 1u) << r;
    EXPECT_EQ(rk().quitnow, 0) << r;
    EXPECT_EQ(port.clients(), 0) << r;
    char b;
    EXPECT_EQ(::recv(c, &b, 1, 0), 0) << r;
    closeClient(c);
  }
  EXPECT_FALSE(rk_looks_like_http("jump 0 0 30"));
  EXPECT_FALSE(rk_looks_like_http("GET"));
  EXPECT_FALSE(rk_looks_like_http("echo GET / HTTP/1.1"));
}

TEST_F(PortTest, AnOverlongLineIsDiscardedWithOneMessage) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  std::string big(200000, 'x');
  std::thread writer([&] {
    std::string all = "censize 5\n" + big + "\ncensize 7\n";
    size_t done = 0;
    while (done < all.size()) {
      ssize_t n = ::send(c, all.data() + done, all.size() - done, 0);
      if (n <= 0) break;
      done += (size_t)n;
    }
  });
  std::vector<std::string> got;
  eventually([&] {
    frame();
    auto keep = [](const RkCmd&, const char* joined, void* etc) {
      static_cast<std::vector<std::string>*>(etc)->push_back(joined);
    };
    rk_thaw_packet(rk().cmdbuf.data(), (int)rk().cmdbuf.size(), keep, &got);
    return got.size() >= 2;
  });
  writer.join();
  EXPECT_EQ(got, (Words{"censize 5", "censize 7"}));
  int discarded = 0;
  for (const std::string& l : lines) discarded += l.find("is discarded") != std::string::npos;
  EXPECT_EQ(discarded, 1) << all();
  EXPECT_TRUE(saw("from 127.0.0.1:")) << all();
}

TEST_F(PortTest, AFullListClosesItsLongestIdleClientForANewOne) {
  std::vector<int> idle;
  for (int i = 0; i < RK_MAXCLIENTS; i++) {
    idle.push_back(connectClient());
    ASSERT_GE(idle.back(), 0);
    if (i == 0) {
      ASSERT_TRUE(accepted(1));  // the first is the longest idle
    }
  }
  ASSERT_TRUE(accepted(RK_MAXCLIENTS));
  int fresh = connectClient();
  send(fresh, "censize 5\n");
  ASSERT_TRUE(eventually([&] { return port.pending() == 1; }));
  frame();  // one frame admits it and runs its line
  std::vector<std::string> got;
  auto keep = [](const RkCmd&, const char* joined, void* etc) {
    static_cast<std::vector<std::string>*>(etc)->push_back(joined);
  };
  rk_thaw_packet(rk().cmdbuf.data(), (int)rk().cmdbuf.size(), keep, &got);
  EXPECT_EQ(got, (Words{"censize 5"}));
  EXPECT_EQ(port.clients(), RK_MAXCLIENTS);
  char b;
  EXPECT_EQ(::recv(idle.front(), &b, 1, MSG_DONTWAIT), 0) << "the longest-idle client is closed";
  EXPECT_TRUE(saw("clients connected; closing 127.0.0.1:")) << all();
}

TEST_F(PortTest, OneFrameTakesEveryWaitingConnectionInTheOrderTheyCame) {
  // An older client, then ten one-line clients that came while the frame loop was held up (open
  // until the port has seen them, which a loaded machine may delay past the close of a quicker
  // client). The ten run in the order they connected, as printf ... >/dev/tcp/... one after
  // the other means, and ahead of the older client. Two of them stay: from the next frame on
  // they are older clients like any other, the newer first.
  int older = connectClient();
  ASSERT_TRUE(accepted(1));
  send(older, "censize 99\n");
  Words want;
  std::vector<int> cs;
  for (int i = 0; i < 10; i++) {
    cs.push_back(connectClient());
    send(cs.back(), "censize " + std::to_string(i) + "\n");
    want.push_back("censize " + std::to_string(i));
  }
  want.push_back("censize 99");
  ASSERT_TRUE(eventually([&] { return port.pending() == 10; }));
  const int first = cs[3], second = cs[7];
  for (int c : cs)
    if (c != first && c != second) closeClient(c);
  frame();
  std::vector<std::string> got;
  auto keep = [](const RkCmd&, const char* joined, void* etc) {
    static_cast<std::vector<std::string>*>(etc)->push_back(joined);
  };
  rk_thaw_packet(rk().cmdbuf.data(), (int)rk().cmdbuf.size(), keep, &got);
  EXPECT_EQ(got, want);
  EXPECT_EQ(port.clients(), 3) << "the eight that closed are done in the frame of their lines";
  send(first, "censize 13\n");
  send(second, "censize 17\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(nextCommands(), (Words{"censize 17", "censize 13"}));
  // A client of a later frame goes ahead of all of them.
  int newest = connectClient();
  ASSERT_TRUE(accepted(4));
  send(older, "censize 98\n");
  send(first, "censize 23\n");
  send(second, "censize 27\n");
  send(newest, "censize 97\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(nextCommands(), (Words{"censize 97", "censize 27", "censize 23", "censize 98"}));
}

TEST_F(PortTest, AFailingAcceptPausesTheGateWhichServesOnceDescriptorsAreFree) {
  SKIP_WITHOUT_DESCRIPTORS();
  // Out of descriptors: the waiting connection cannot be taken until some are free.
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes while it waits" : "stays open");
    ASSERT_NO_FATAL_FAILURE(meetShortage(0, closes));
    int notes = 0;
    for (const std::string& l : lines)
      notes += l.find("cannot be accepted (Too many open files)") != std::string::npos;
    EXPECT_EQ(notes, 1) << "one line for the episode\n" << all();
  }
}

TEST_F(PortTest, AnOwnerLookupWithoutADescriptorHoldsTheClientUntilItCanLook) {
  SKIP_WITHOUT_DESCRIPTORS();
  // The accept takes the last descriptor, so the owner cannot be asked for: the client, still
  // open, waits and is served once descriptors are free, not refused as one that had closed.
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes while it waits" : "stays open");
    ASSERT_NO_FATAL_FAILURE(meetShortage(1, closes));
    int notes = 0;
    for (const std::string& l : lines)
      notes += l.find("cannot be looked up (Too many open files)") != std::string::npos;
    EXPECT_EQ(notes, 1) << "one line for the episode\n" << all();
  }
}

TEST_F(PortTest, AClientSilentForTheIdleTimeOutIsClosed) {
  port.setIdleTimeout(0.3);
  int silent = connectClient();
  int talking = connectClient();
  ASSERT_TRUE(accepted(2));
  const auto t = Clock::now();
  ASSERT_TRUE(eventually([&] {
    send(talking, "\n");  // a blank line is input: it keeps the client
    frame();
    return port.clients() == 1;
  }));
  EXPECT_GE(secondsSince(t), 0.25);
  char b;
  EXPECT_EQ(::recv(silent, &b, 1, MSG_DONTWAIT), 0);
  EXPECT_TRUE(saw("command port: closing 127.0.0.1:")) << all();
  send(talking, "censize 3\n");
  EXPECT_EQ(nextCommands(), (Words{"censize 3"}));
}

TEST_F(PortTest, RepliesToOneClientsBadLinesAreLimited) {
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  std::string text;
  for (int i = 0; i < 300; i++) text += "nosuchcommand " + std::to_string(i) + "\n";
  text += "censize 4\n";
  send(c, text);
  std::vector<std::string> got;
  eventually([&] {
    frame();
    auto keep = [](const RkCmd&, const char* joined, void* etc) {
      static_cast<std::vector<std::string>*>(etc)->push_back(joined);
    };
    rk_thaw_packet(rk().cmdbuf.data(), (int)rk().cmdbuf.size(), keep, &got);
    return got.size() >= 301;
  });
  EXPECT_EQ(got.size(), 301u) << "every line still runs and is forwarded";
  closeClient(c);
  EXPECT_TRUE(eventually([&] {
    frame();
    return port.clients() == 0;
  }));
  int replies = 0, notes = 0;
  for (const std::string& l : lines) {
    replies += l.rfind("Unrecognized control command: nosuchcommand", 0) == 0;
    notes += l.find("replies to bad lines from 127.0.0.1:") != std::string::npos;
  }
  EXPECT_EQ(replies, RK_BAD_REPLIES) << all();
  EXPECT_EQ(notes, 1) << all();
  EXPECT_TRUE(saw("200 replies to bad lines")) << all();
  EXPECT_TRUE(saw("censize 4")) << "a good line's reply is written";
}

TEST_F(PortTest, AClientOfAnotherUserIsRefusedAndRunsNothing) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to send as another user";
  }
  // The sender changes to the user nobody and sends one line; it then closes at once, as
  // printf ... >/dev/tcp/127.0.0.1/PORT does, or waits until the port closes it.
  auto sendAsNobody = [&](const char* line, bool wait) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(2);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons((uint16_t)portnumber);
      to.sin_addr.s_addr = inet_addr("127.0.0.1");
      if (::connect(fd, (sockaddr*)&to, sizeof(to)) != 0) _exit(3);
      ::send(fd, line, strlen(line), MSG_NOSIGNAL);  // the port may have closed it already
      timeval tv = {10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      char b;
      ssize_t r = wait ? ::recv(fd, &b, 1, 0) : 0;
      if (r > 0 || (r < 0 && errno == EAGAIN)) _exit(5);  // a close or reset is the end
      ::close(fd);
      _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  };
  EXPECT_EQ(sendAsNobody("censize 9\n", true), 0) << "the port closes it";
  EXPECT_EQ(sendAsNobody("exit\n", false), 0);
  for (int i = 0; i < 50; i++) {
    frame();
    EXPECT_EQ(rk().cmdbuf.size(), 1u) << "nothing of it is run or forwarded";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rk().quitnow, 0);
  int refusals = 0;
  for (const std::string& l : lines) refusals += l.find("of uid 65534") != std::string::npos;
  EXPECT_EQ(refusals, 1) << "logged once, with its uid\n" << all();
  // The viewer's own user is still served.
  int c = connectClient();
  ASSERT_TRUE(accepted(1));
  send(c, "censize 8\n");
  closeClient(c);
  EXPECT_EQ(nextCommands(), (Words{"censize 8"}));
}

TEST_F(PortTest, ResetsOfAnotherUserDoNotHoldUpTheViewersOwnUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to connect as another user";
  }
  // Four processes of nobody connect and reset as fast as they can; each of the own user's
  // lines meanwhile runs at once (a gate that looked for every reset client in the socket
  // tables took seconds for each of them).
  const double kFlood = 2.5;
  std::vector<pid_t> flood;
  for (int i = 0; i < 4; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(2);
      const auto t = Clock::now();
      for (int n = 0; n < 1000000 && secondsSince(t) < kFlood; n++) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)portnumber);
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        ::connect(fd, (sockaddr*)&to, sizeof(to));
        ::close(fd);
      }
      _exit(0);
    }
    flood.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double worst = 0;
  for (int i = 0; i < 4; i++) {
    const auto t = Clock::now();
    int c = connectClient();
    ASSERT_GE(c, 0);
    const std::string line = "censize " + std::to_string(i + 1);
    send(c, line + "\n");
    closeClient(c);
    EXPECT_EQ(nextCommands(), (Words{line}));
    worst = std::max(worst, secondsSince(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (pid_t pid : flood) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
  }
  EXPECT_LT(worst, 3.0) << "seconds for the slowest of the own user's lines";
}

TEST_F(PortTest, APortThatCannotBeBoundIsAnErrorAndTheViewerRunsOn) {
  RkCommandPort second;
  lines.clear();
  EXPECT_EQ(rk_master_commands(second, portnumber, {}), 1);
  EXPECT_FALSE(saw("listening on port")) << all();
  EXPECT_TRUE(saw("cannot be bound")) << all();
  EXPECT_EQ(levels.back(), 2);
  lines.clear();
  EXPECT_EQ(rk_master_commands(second, portnumber, {}), 1);
  EXPECT_TRUE(lines.empty()) << "reported once\n" << all();
}

TEST(TcpOwner, SocketTableLines) {
  // The client's end 127.0.0.1:7967 (1F1F) of a connection to port 8675 (21E3).
  const char* head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  const char* listener =
      "   0: 0100007F:21E3 00000000:0000 0A 00000000:00000000 00:00000000 00000000   500 0 93\n";
  const char* server =
      "   1: 0100007F:21E3 0100007F:1F1F 01 00000000:00000000 00:00000000 00000000   500 0 94\n";
  const char* mine =
      "   2: 0100007F:1F1F 0100007F:21E3 01 00000000:00000000 00:00000000 00000000   500 0 95\n";
  const char* nobodys =
      "   3: 0100007F:1F1F 0100007F:21E3 01 00000000:00000000 00:00000000 00000000 65534 0 96\n";
  const char* closed =
      "   4: 0100007F:1F1F 0100007F:21E3 06 00000000:00000000 03:00001759 00000000     0 0 0\n";
  const char* otherPort =
      "   5: 0100007F:1F1F 0100007F:0016 01 00000000:00000000 00:00000000 00000000    77 0 97\n";
  const char* mapped =
      "   6: 0000000000000000FFFF00000100007F:1F1F 0000000000000000FFFF00000100007F:21E3 01 "
      "00000000:00000000 00:00000000 00000000 65534 0 98\n";
  const char* plain6 =
      "   7: 00000000000000000000000001000000:1F1F 00000000000000000000000001000000:21E3 01 "
      "00000000:00000000 00:00000000 00000000 77 0 99\n";
  struct Case {
    std::string table;
    bool v6;
    long owner;
  } cases[] = {
      {std::string(head) + listener + server + mine, false, 500},
      {std::string(head) + listener + server + nobodys, false, 65534},
      {std::string(head) + closed, false, RK_OWNER_UNKNOWN},
      {std::string(head) + mine + nobodys, false, RK_OWNER_UNKNOWN},
      {std::string(head) + listener + server + otherPort, false, RK_OWNER_NONE},
      {std::string(head) + mapped, true, 65534},
      {std::string(head) + plain6, true, RK_OWNER_NONE},
      {std::string(head) + mapped, false, RK_OWNER_NONE},
      {std::string(mine).substr(0, 40) + "\n" + "garbage 1F1F:::\n\n", false, RK_OWNER_NONE},
      {std::string(mine, strlen(mine) - 1), false, 500},  // no newline at the end
  };
  for (const Case& c : cases) {
    long owner = RK_OWNER_NONE;
    rk_tcp_owner_scan(c.table.data(), c.table.size(), c.v6, htonl(0x7f000001), 7967, 8675, &owner);
    EXPECT_EQ(owner, c.owner) << c.table;
  }
}

TEST(TcpOwner, ThisProcessOwnsItsOwnLoopbackClient) {
  // A client's IPv4 socket, and an IPv6 one dialling the IPv4 address (::ffff:127.0.0.1).
  arSocket l(AR_LISTENING_SOCKET);
  int port = listenSomewhere(l);
  ASSERT_GT(port, 0);
  for (int family : {AF_INET, AF_INET6}) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    uint16_t mine = 0;
    if (family == AF_INET) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons((uint16_t)port);
      to.sin_addr.s_addr = inet_addr("127.0.0.1");
      ASSERT_EQ(::connect(fd, (sockaddr*)&to, sizeof(to)), 0);
      sockaddr_in me{};
      socklen_t len = sizeof(me);
      ASSERT_EQ(getsockname(fd, (sockaddr*)&me, &len), 0);
      mine = ntohs(me.sin_port);
    } else {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons((uint16_t)port);
      ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
      ASSERT_EQ(::connect(fd, (sockaddr*)&to, sizeof(to)), 0);
      sockaddr_in6 me{};
      socklen_t len = sizeof(me);
      ASSERT_EQ(getsockname(fd, (sockaddr*)&me, &len), 0);
      mine = ntohs(me.sin6_port);
    }
    RkTcpOwner owners;
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(owners.owner(lo, mine, lo, (uint16_t)port), (long)geteuid()) << family;
    EXPECT_EQ(owners.owner(lo, mine, lo, (uint16_t)(port ^ 1)), RK_OWNER_NONE) << family;
    ::close(fd);
  }
}

TEST(TcpOwner, AnUnknownSocketIsNeverLookedForInTheTablesAndTheTablesAreReadRarely) {
  arSocket l(AR_LISTENING_SOCKET);
  int port = listenSomewhere(l);
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(::connect(fd, (sockaddr*)&to, sizeof(to)), 0);
  sockaddr_in me{};
  socklen_t len = sizeof(me);
  ASSERT_EQ(getsockname(fd, (sockaddr*)&me, &len), 0);
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  const uint16_t gone = (uint16_t)(ntohs(me.sin_port) ^ 1);  // as a client that reset
  // The kernel's diagnostics know every socket there is: one they do not know is gone.
  RkTcpOwner owners;
  for (int i = 0; i < 20; i++)
    EXPECT_EQ(owners.owner(me.sin_addr.s_addr, gone, lo, (uint16_t)port), RK_OWNER_NONE);
  EXPECT_EQ(owners.tableReads(), 0);
  // Without them, the tables answer, but only a few times a second.
  RkTcpOwner tables(3);
  tables.useTablesOnly();
  EXPECT_EQ(tables.owner(me.sin_addr.s_addr, ntohs(me.sin_port), lo, (uint16_t)port),
            (long)geteuid());
  for (int i = 0; i < 50; i++) {
    long o = tables.owner(me.sin_addr.s_addr, gone, lo, (uint16_t)port);
    EXPECT_TRUE(o == RK_OWNER_NONE || o == RK_OWNER_UNKNOWN) << o;
  }
  EXPECT_LE(tables.tableReads(), 6);
  ::close(fd);
}

TEST(TcpOwner, WithoutADescriptorTheLookupSaysSoAndLooksAgainLater) {
  SKIP_WITHOUT_DESCRIPTORS();
  // Neither the diagnostics nor the tables can be asked: that is no answer about the socket.
  arSocket l(AR_LISTENING_SOCKET);
  int port = listenSomewhere(l);
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  ASSERT_EQ(::connect(fd, (sockaddr*)&to, sizeof(to)), 0);
  sockaddr_in me{};
  socklen_t len = sizeof(me);
  ASSERT_EQ(getsockname(fd, (sockaddr*)&me, &len), 0);
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  for (bool tablesOnly : {false, true}) {
    RkTcpOwner owners;
    if (tablesOnly) owners.useTablesOnly();
    FewDescriptors none(0);
    const long starved = owners.owner(me.sin_addr.s_addr, ntohs(me.sin_port), lo, (uint16_t)port);
    none.release();
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(starved, RK_OWNER_NO_DESCRIPTOR) << tablesOnly;
    EXPECT_EQ(owners.shortage(), EMFILE) << tablesOnly;
    EXPECT_EQ(owners.owner(me.sin_addr.s_addr, ntohs(me.sin_port), lo, (uint16_t)port),
              (long)geteuid())
        << tablesOnly;
    // The diagnostics are still asked: the shortage did not pass for their absence.
    EXPECT_EQ(owners.tableReads(), tablesOnly ? 1 : 0);
  }
  ::close(fd);
}

TEST(TcpOwner, AddressesOfThisHost) {
  EXPECT_TRUE(rk_local_address(inet_addr("127.0.0.1")));
  EXPECT_TRUE(rk_local_address(inet_addr("127.3.4.5")));
  ifaddrs* all = nullptr;
  ASSERT_EQ(getifaddrs(&all), 0);
  bool testNet = false;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t a = ((const sockaddr_in*)i->ifa_addr)->sin_addr.s_addr;
    EXPECT_TRUE(rk_local_address(a)) << i->ifa_name;
    testNet = testNet || a == inet_addr("192.0.2.77");
  }
  freeifaddrs(all);
  if (!testNet) {
    EXPECT_FALSE(rk_local_address(inet_addr("192.0.2.77")));
  }
}

TEST(IdleSetting, ParameterText) {
  EXPECT_EQ(rk_idle_setting("NULL"), RK_IDLE_TIMEOUT);
  EXPECT_EQ(rk_idle_setting(""), RK_IDLE_TIMEOUT);
  EXPECT_EQ(rk_idle_setting(" 2.5 "), 2.5);
  EXPECT_EQ(rk_idle_setting("0"), 0.0);
  EXPECT_EQ(rk_idle_setting("soon"), RK_IDLE_TIMEOUT);
  EXPECT_EQ(rk_idle_setting("5x"), RK_IDLE_TIMEOUT);
}

TEST(AcceptList, ParameterText) {
  EXPECT_TRUE(rk_accept_list("NULL").empty());
  EXPECT_TRUE(rk_accept_list("").empty());
  EXPECT_EQ(rk_accept_list(" 10.77.0.2, 10.1.0.0/255.255.0.0;x "),
            (std::list<std::string>{"10.77.0.2", "10.1.0.0/255.255.0.0", "x"}));
  EXPECT_EQ(rk_accept_list("10.77.0.0/24\r\n10.1.0.0/16\r"),
            (std::list<std::string>{"10.77.0.0/24", "10.1.0.0/16"}));
}

namespace {

// A client from a loopback address of its own (the list judges the peer's address; loopback
// peers of this user pass the owner check). -1 when it cannot connect.
int connectFrom(const char* from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = inet_addr(from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (::bind(fd, (sockaddr*)&me, sizeof(me)) != 0 ||
      ::connect(fd, (sockaddr*)&to, sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int keepWords(int argc, char** argv, void* etc) {
  std::string line;
  for (int i = 0; i < argc; i++) line += (i ? " " : "") + std::string(argv[i]);
  static_cast<std::vector<std::string>*>(etc)->push_back(line);
  return 1;
}

class AcceptListTest : public ShellTest {};

}  // namespace

// Settings as they are written, blanks, CR and LF included, against a peer inside the list
// (127.0.0.2) and one outside it (127.0.0.5): only the one inside runs its line, a bad entry is
// named once when the port opens and admits nobody, and no connection logs anything about the
// list's text.
TEST_F(AcceptListTest, OnlyPeersTheListAdmitsRunTheirLines) {
  struct Case {
    const char* setting;
    bool inside;      // 127.0.0.2 is admitted
    const char* bad;  // an entry named as bad, or ""
  };
  const Case cases[] = {
      {"127.0.0.2", true, ""},
      {"127.0.0.2\r", true, ""},
      {"127.0.0.2\n", true, ""},
      {"127.0.0.2/32\r\n", true, ""},
      {"127.0.0.2/255.255.255.254", true, ""},
      {"127.0.0.2/32 ,10.1.0.0/16", true, ""},
      {"not-an-address 127.0.0.2", true, "'not-an-address'"},
      {"10.77.0.0/24\r", false, ""},
      {"10.77.0.0/24\n", false, ""},
      // With no entry that reads the port is loopback-only, as without a list: 10.9.9.9 keeps
      // these lists in force.
      {"127.0.0.2/0x18 10.9.9.9", false, "'127.0.0.2/0x18'"},
      {"127.0.0.2/0x18\r10.9.9.9", false, "'127.0.0.2/0x18'"},
      {"127.0.0.2/33,10.9.9.9", false, "'127.0.0.2/33'"},
      {"127.0.0.2/-1;10.9.9.9", false, "'127.0.0.2/-1'"},
      {"127.0.0.002 10.9.9.9", false, "'127.0.0.002'"},
  };
  std::mt19937 rng(std::random_device{}());
  for (const Case& c : cases) {
    SCOPED_TRACE(ar_escapeForLog(c.setting));
    lines.clear();
    LogCapture log;
    RkCommandPort port;
    int portnumber = -1;
    for (int i = 0; i < 200 && portnumber < 0; i++) {
      int p = std::uniform_int_distribution<int>(20000, 60000)(rng);
      lines.clear();  // each try reads the list again; the one that binds counts
      if (port.listen(p, rk_accept_list(c.setting))) portnumber = p;
    }
    ASSERT_GT(portnumber, 0);
    int named = 0;
    for (const std::string& l : lines)
      named += l.find("skipping what admits nobody") != std::string::npos &&
               l.find(RK_ACCEPT_SETTING) != std::string::npos;
    EXPECT_EQ(named, *c.bad ? 1 : 0) << all();
    if (*c.bad) {
      EXPECT_TRUE(saw(c.bad)) << all();
    }

    const int in = connectFrom("127.0.0.2", portnumber), out = connectFrom("127.0.0.5", portnumber);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::send(out, "echo outside\n", 13, 0), 13);
    ASSERT_EQ(::send(in, "echo inside\n", 12, 0), 12);
    std::vector<std::string> ran;
    std::string packet;
    const int refusals = c.inside ? 1 : 2;
    EXPECT_TRUE(eventually([&] {
      port.frame(keepWords, &ran, packet);
      int n = 0;
      for (const std::string& l : lines)
        n += l.find("not admitted by " + std::string(RK_ACCEPT_SETTING)) != std::string::npos;
      return n == refusals && ran.size() == (c.inside ? 1u : 0u);
    })) << all();
    for (int i = 0; i < 5; i++) port.frame(keepWords, &ran, packet);
    EXPECT_EQ(ran, c.inside ? std::vector<std::string>{"echo inside"} : std::vector<std::string>{});
    EXPECT_FALSE(log.has("invalid mask")) << log.text();
    EXPECT_FALSE(log.has("invalid address")) << log.text();
    ::close(in);
    ::close(out);
  }
}

TEST_F(AcceptListTest, AListAdmittingEveryAddressOrWithAScatteredMaskIsWarnedOf) {
  const std::list<std::string> good =
      rk_accept_checked({"10.0.0.0/0", "10.1.0.0/255.0.255.0", "10.2.0.0/16"});
  EXPECT_EQ(good, (std::list<std::string>{"10.0.0.0/0", "10.1.0.0/255.0.255.0", "10.2.0.0/16"}));
  EXPECT_TRUE(saw("'10.0.0.0/0' admits every address")) << all();
  EXPECT_TRUE(saw("'10.1.0.0/255.0.255.0' has a mask whose ones are not all leading")) << all();
  EXPECT_FALSE(saw("10.2.0.0/16")) << all();
  EXPECT_FALSE(saw("skipping")) << all();
}
