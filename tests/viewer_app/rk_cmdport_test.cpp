// The command port on loopback: lines as clients send them (split, joined, unterminated, blank),
// the order of clients, the packet the slaves get, and the bounds on what a client can send.
#include "rk_cmdport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_test_support.h"
#include "rk_cmd.h"
#include "shell_fixture.h"

namespace {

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

using Words = std::vector<std::string>;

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

TEST_F(PortTest, ClientsBeyondTheLimitAreClosedAtOnce) {
  std::vector<int> cs;
  for (int i = 0; i < RK_MAXCLIENTS + 3; i++) {
    int c = connectClient();
    ASSERT_GE(c, 0);
    cs.push_back(c);
  }
  for (int i = 0; i < RK_MAXCLIENTS + 10; i++) frame();
  EXPECT_EQ(port.clients(), RK_MAXCLIENTS);
  // The last ones were closed by the port.
  char b;
  EXPECT_EQ(::recv(cs.back(), &b, 1, 0), 0);
  EXPECT_TRUE(saw("clients connected already; closing")) << all();
}

TEST(AcceptList, ParameterText) {
  EXPECT_TRUE(rk_accept_list("NULL").empty());
  EXPECT_TRUE(rk_accept_list("").empty());
  EXPECT_EQ(rk_accept_list(" 10.77.0.2, 10.1.0.0/255.255.0.0;x "),
            (std::list<std::string>{"10.77.0.2", "10.1.0.0/255.255.0.0", "x"}));
}
