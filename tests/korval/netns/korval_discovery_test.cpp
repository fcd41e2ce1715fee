// Server discovery by broadcast, on the fixed UDP port 4620: these cases run inside a private
// network namespace of their own (see tests/korval/CMakeLists.txt), never on the host's network.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../language/log_capture.h"
#include "arKVHClient.h"
#include "arUDPSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Broadcast address of the loopback network: one datagram sent here can reach several sockets of
// this host bound to port 4620.
const char* loopbackBroadcast = "127.255.255.255";

// A fake central server's discovery side: answers requests naming it (or "*") by broadcast.
class Responder {
 public:
  // Binding happens here and not on the thread, so ok() is settled when the constructor returns,
  // and a request sent right after it waits in the socket until the thread reads.
  Responder(const std::string& name, int port, int answers = 1) : _name(name) {
    arSocketAddress any;
    any.setAddress(nullptr, 4620);
    _s.ar_create();
    _s.setBroadcast(true);
    // Set before the bind: two responders and the clients share port 4620 on one host, and without
    // it the second bind would fail.
    _s.reuseAddress(true);
    _ok = _s.ar_bind(&any) == 0;
    _thread = std::thread([this, port, answers] {
      char packet[200];
      while (!_stop) {
        arSocketAddress from;
        const int n = _s.ar_read(packet, 200, &from);
        if (n <= 0 || _stop) continue;
        // Byte 4 is 0 in a request and 1 in an answer. Answers go out by broadcast to the port
        // this socket is bound to, so they can come back here; without the check they would be
        // taken for requests.
        if (n != 200 || packet[4] != 0) continue;
        const std::string wanted(packet + 5, strnlen(packet + 5, 127));
        {
          // Recorded before the name is compared, so requests() also shows names this responder
          // doesn't answer; the check of the cut name needs that.
          std::lock_guard<std::mutex> g(_m);
          _requests.push_back(wanted);
        }
        if (wanted != "*" && wanted != _name) continue;
        // Zero filled, and the copies below stop short of the next field: the name may take bytes
        // 5 to 130, so byte 131 stays zero and ends it. The address starts at 132 and the port, as
        // decimal text, at 164.
        char answer[200] = {0};
        answer[3] = 2;
        answer[4] = 1;
        std::strncpy(answer + 5, _name.c_str(), 126);
        std::strncpy(answer + 132, "127.0.0.1", 31);
        std::strncpy(answer + 164, std::to_string(port).c_str(), 35);
        arSocketAddress to;
        to.setAddress(loopbackBroadcast, 4620);
        for (int i = 0; i < answers; ++i) _s.ar_write(answer, 200, &to);
      }
    });
  }
  ~Responder() {
    // The flag goes up before the shutdown, so the woken thread sees it and leaves; the socket is
    // closed after the join, when the thread can no longer use it.
    _stop = true;
    _s.ar_shutdown();
    _thread.join();
    _s.ar_close();
  }
  bool ok() const { return _ok; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(_m);
    return _requests;
  }

 private:
  std::string _name;
  arUDPSocket _s;
  bool _ok = false;
  std::atomic<bool> _stop{false};
  std::thread _thread;
  std::mutex _m;
  std::vector<std::string> _requests;
};

void sendRaw(const std::vector<char>& bytes) {
  arUDPSocket s;
  s.ar_create();
  s.setBroadcast(true);
  arSocketAddress to;
  to.setAddress(loopbackBroadcast, 4620);
  s.ar_write(bytes.data(), static_cast<int>(bytes.size()), &to);
  s.ar_close();
}

}  // namespace

TEST(KorvalDiscovery, NoAnswerEndsTheWindowAndTheNextWorksTheSame) {
  arKVHClient c;
  for (int i = 0; i < 2; ++i) {
    const auto t = Clock::now();
    EXPECT_FALSE(c.discoverKVHServer("nobody", loopbackBroadcast));
    // The lower bound shows the call waited out its window; the second round shows the first left
    // nothing behind that shortens or breaks it.
    EXPECT_GE(since(t), 1.4);
    EXPECT_LT(since(t), 4.0);
  }
  EXPECT_EQ(c.getServerIP(), "NULL");
  LogCapture log;
  EXPECT_TRUE(c.launchDiscoveryThreads());
  EXPECT_TRUE(log.has("ignoring relaunch of discovery threads.\n"));
}

TEST(KorvalDiscovery, FindsTheNamedServerAndListsEveryServerOnce) {
  // beta sends its answer twice, which the listing below must merge into one entry.
  Responder a("alpha", 4701), b("beta", 4702, 2);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  arKVHClient c;
  const auto t = Clock::now();
  ASSERT_TRUE(c.discoverKVHServer("beta", loopbackBroadcast));
  // Shorter than the window an unanswered request waits out, so the answer itself ended the wait.
  EXPECT_LT(since(t), 1.4);
  EXPECT_EQ(c.getServerIP(), "127.0.0.1");
  EXPECT_EQ(c.getServerPort(), 4702);

  // Garbage in the window is dropped: a short datagram and a 200-byte one of the wrong form.
  std::thread noise([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendRaw(std::vector<char>(7, 'x'));
    std::vector<char> junk(200, 'x');
    sendRaw(junk);
  });
  const std::vector<std::string> found = c.findKVHServers(loopbackBroadcast);
  noise.join();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE((found[0] == "alpha/127.0.0.1:4701" && found[1] == "beta/127.0.0.1:4702") ||
              (found[1] == "alpha/127.0.0.1:4701" && found[0] == "beta/127.0.0.1:4702"));

  testing::internal::CaptureStdout();
  c.printKVHServers(loopbackBroadcast);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("beta/127.0.0.1:4702\n"), out.rfind("beta/127.0.0.1:4702\n"));
  EXPECT_NE(out.find("alpha/127.0.0.1:4701\n"), std::string::npos);

  // A long name is cut to 126 characters.
  LogCapture log;
  EXPECT_FALSE(c.discoverKVHServer(std::string(200, 'n'), loopbackBroadcast));
  bool cut = false;
  // The responder reads names of up to 127 bytes, so one cut a byte later would show as 127 and
  // fail to match.
  for (const std::string& r : a.requests()) cut = cut || r == std::string(126, 'n');
  EXPECT_TRUE(cut);
}

TEST(KorvalDiscovery, TwoClientsOnOneHostBothHearTheAnswer) {
  Responder a("alpha", 4701);
  ASSERT_TRUE(a.ok());
  arKVHClient first, second;
  ASSERT_TRUE(first.launchDiscoveryThreads());
  ASSERT_TRUE(second.launchDiscoveryThreads());
  std::atomic<bool> secondFound{false};
  std::thread t([&] { secondFound = second.discoverKVHServer("alpha", loopbackBroadcast); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(first.discoverKVHServer("alpha", loopbackBroadcast));
  t.join();
  EXPECT_TRUE(secondFound.load());
}

TEST(KorvalDiscovery, KvhserverAnswersAndTheClientConnectsToIt) {
  const std::string bin = AMBREL_TEST_BIN_DIR;
  auto start = [&](const char* name, int port) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl((bin + "/kvhserver").c_str(), "kvhserver", "--name", name, "--port",
            std::to_string(port).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const pid_t a = start("kvhA", 4700), b = start("kvhB", 4710);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  arKVHClient c;
  const auto t = Clock::now();
  // Kept in a variable and asserted after the kills: an ASSERT here would leave the test with both
  // servers still running.
  const bool found = c.discoverKVHServer("kvhB", loopbackBroadcast);
  EXPECT_LT(since(t), 1.4);
  std::vector<std::string> all;
  if (found) {
    EXPECT_EQ(c.getServerIP(), "127.0.0.1");
    EXPECT_EQ(c.getServerPort(), 4710);
    EXPECT_TRUE(c._connect());
    EXPECT_EQ(c.getServerName(), "kvhB");
    all = c.findKVHServers(loopbackBroadcast);
  }
  kill(a, SIGKILL);
  kill(b, SIGKILL);
  waitpid(a, nullptr, 0);
  waitpid(b, nullptr, 0);
  ASSERT_TRUE(found);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE((all[0] == "kvhA/127.0.0.1:4700" && all[1] == "kvhB/127.0.0.1:4710") ||
              (all[1] == "kvhA/127.0.0.1:4700" && all[0] == "kvhB/127.0.0.1:4710"));
}
