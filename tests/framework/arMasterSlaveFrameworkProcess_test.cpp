// The framework application as processes on an in-process central server: master and slave
// from one label, control messages sent by another component, the screen lock, "-kvhtype", and
// the end of the process when the server goes. Each process draws a window on the X display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../graphics/gui_display.h"
#include "../korval/korval_cluster.h"
#include "../language/net_test_support.h"
#include "arKorvalConfig.h"
#include "arSocket.h"

namespace {

const char* const kLabel = "ms_app_helper";

// One run of the test application, its standard output and error in a file.
class App {
 public:
  App(const std::string& dir, const std::string& name, std::vector<std::string> args,
      const std::vector<std::string>& env = {})
      : _log(dir + "/" + name + ".out") {
    args.insert(args.begin(), std::string(AMBREL_TEST_BIN_DIR) + "/" + kLabel);
    _pid = fork();
    if (_pid == 0) {
      const int fd = ::open(_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~App() {
    if (_pid > 0 && !_reaped) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }
  std::string output() const {
    std::ifstream in(_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool says(const std::string& text, double seconds = 30) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, seconds);
  }
  // The exit status within the time, or -1 (signal) / -2 (still running).
  int exitStatus(double seconds = 30) {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(_pid, &status, WNOHANG) == _pid; }, seconds);
    if (!ended) return -2;
    _reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string _log;
  pid_t _pid = -1;
  bool _reaped = false;
};

struct Processes : ::testing::Test {
  void SetUp() override {
    REQUIRE_DISPLAY();
    arKorvalConfig c;
    c.setUserName("tester");
    c.setServerName("central");
    c.setServerIP("127.0.0.1");
    c.setServerPort(cluster.port);
    ASSERT_TRUE(c.writeLogin());
    tool = cluster.client("tool");
  }
  const std::string& dir() const { return cluster.env.dir().path(); }
  std::vector<std::string> display(int n) const {
    return {"-kvh", "log=REMARK", "-kvh", "mode/graphics=KVH_DISPLAY" + std::to_string(n)};
  }
  // Sends a message to the application and waits for its final response.
  std::string ask(const std::string& type, const std::string& body) {
    int id = -1;
    eventually([&] { return (id = tool->getProcessID("node1", kLabel)) > 0; });
    const int match = tool->sendMessage(type, body, id, true);
    if (match < 0) return "send failed";
    std::string response;
    int handle = -1;
    tool->getMessageResponse({match}, response, handle, 20000);
    return response;
  }
  DisplayTurn turn;
  LocalCluster cluster;
  std::unique_ptr<arKVHClient> tool;
};

}  // namespace

TEST_F(Processes, OneLabelMakesAMasterAndASlaveThatConnects) {
  App master(dir(), "master", display(1));
  ASSERT_TRUE(master.says("application master")) << master.output();
  App slave(dir(), "slave", display(2));
  ASSERT_TRUE(slave.says("application slave")) << slave.output();
  EXPECT_TRUE(slave.says("slave connected.\n")) << slave.output();
  EXPECT_TRUE(master.says("master got slave #1.\n")) << master.output();
}

TEST_F(Processes, QuitAnswersFirstThenCleansUpAndExitsZero) {
  App app(dir(), "app", display(3));
  // In the frame loop: a quit during the start would end the process before any clean-up.
  ASSERT_TRUE(app.says("application drawing\n")) << app.output();
  EXPECT_EQ(ask("display_name", ""), "KVH_DISPLAY3");
  EXPECT_EQ(ask("performance", "on"), std::string(kLabel) + " showing performance graph");
  EXPECT_EQ(ask("quit", ""), std::string(kLabel) + " quitting");
  EXPECT_EQ(app.exitStatus(), 0) << app.output();
  EXPECT_TRUE(app.says("application cleanup ran")) << app.output();
}

TEST_F(Processes, UserMessagesReachTheApplicationInTheFrameLoop) {
  App app(dir(), "app", display(4));
  ASSERT_TRUE(app.says("application master")) << app.output();
  int id = -1;
  ASSERT_TRUE(eventually([&] { return (id = tool->getProcessID("node1", kLabel)) > 0; }));
  const int match = tool->sendMessage("user", "go", id, false);
  ASSERT_GE(match, 0);
  EXPECT_TRUE(app.says(" go\n")) << app.output();
}

TEST_F(Processes, ScreenshotMessageWritesTheFileInTheDataPath) {
  App app(dir(), "app", display(5), {"KVH_DATA_path=" + dir()});
  ASSERT_TRUE(app.says("application drawing\n")) << app.output();
  EXPECT_EQ(ask("screenshot", "NULL"), std::string(kLabel) + " took screenshot.");
  const std::string file = dir() + "/screenshot0.jpg";
  ASSERT_TRUE(eventually([&] { return std::ifstream(file).good(); })) << app.output();
  // Give the writer time to finish the file, then ask for its size.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FILE* p = popen(("identify -format '%wx%h' " + file).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char size[64] = {};
  if (!fgets(size, sizeof(size), p)) size[0] = 0;
  pclose(p);
  EXPECT_STREQ(size, "640x480");
}

TEST_F(Processes, AHeldScreenFailsTheStartAndNamesItsHolder) {
  int owner = -1;
  ASSERT_TRUE(tool->getLock("node1/KVH_DISPLAY6", owner));
  App app(dir(), "app", display(6));
  EXPECT_EQ(app.exitStatus(), 1) << app.output();
  const int holder = tool->getProcessID("node1", "tool");
  EXPECT_TRUE(
      app.says("failed to get screen resource held by component " + std::to_string(holder) + ".\n"))
      << app.output();
  EXPECT_TRUE(app.says("(End that component to proceed: ambrel-message --id " +
                       std::to_string(holder) + " quit)"))
      << app.output();
}

TEST_F(Processes, KvhtypeAnswersDistapp1AndExits) {
  std::vector<std::string> args = display(7);
  args.push_back("-kvhtype");
  App app(dir(), "app", args);
  EXPECT_EQ(app.exitStatus(), 0) << app.output();
  EXPECT_TRUE(app.says("distapp1")) << app.output();
}

// A kvh.conf without an interface: two processes of one label would both register on no
// network and never meet. Each says why at once and fails its start.
TEST_F(Processes, AHostWithoutANetworkSaysWhyAndFailsItsStart) {
  arKorvalConfig conf;
  conf.setComputerName("node1");
  ASSERT_TRUE(conf.write());
  App first(dir(), "first", display(9));
  App second(dir(), "second", display(10));
  const std::string why =
      "no network interface in kvh.conf (KVH_CONF); a slave on another host cannot reach this "
      "service.\n";
  for (App* app : {&first, &second}) {
    EXPECT_TRUE(app->says(why, 10)) << app->output();
    EXPECT_NE(app->exitStatus(), 0) << app->output();
    EXPECT_EQ(app->output().find("application drawing"), std::string::npos) << app->output();
  }
}

// Ended as "quit" ends it, but a failure: status 1.
TEST_F(Processes, ALostServerEndsTheProcessWithStatusOne) {
  App app(dir(), "app", display(8));
  ASSERT_TRUE(app.says("application drawing\n")) << app.output();
  tool->closeConnection();
  cluster.server.stop();
  EXPECT_EQ(app.exitStatus(), 1) << app.output();
  EXPECT_TRUE(app.says("application cleanup ran")) << app.output();
}

TEST_F(Processes, ASlaveOutlivesItsMasterAndJoinsTheNextOne) {
  auto master = std::make_unique<App>(dir(), "master1", display(9));
  ASSERT_TRUE(master->says("application drawing\n")) << master->output();
  App slave(dir(), "slave", display(10));
  ASSERT_TRUE(slave.says("slave connected.\n")) << slave.output();
  master.reset();  // killed
  EXPECT_TRUE(slave.says("slave disconnected.\n")) << slave.output();
  App again(dir(), "master2", display(9));
  ASSERT_TRUE(again.says("application master")) << again.output();
  EXPECT_TRUE(eventually([&] {
    const std::string out = slave.output();
    const size_t lost = out.find("slave disconnected.\n");
    return lost != std::string::npos && out.find("slave connected.\n", lost) != std::string::npos;
  })) << slave.output();
  EXPECT_TRUE(again.says("master got slave #1.\n")) << again.output();
}

TEST_F(Processes, AnUnreachableServerFailsInitWithoutAResponse) {
  // A login naming a server address where nothing listens.
  arSocket unused(AR_LISTENING_SOCKET);
  const int deadPort = listenSomewhere(unused);
  ASSERT_GT(deadPort, 0);
  unused.ar_close();
  arKorvalConfig c;
  c.setUserName("tester");
  c.setServerName("central");
  c.setServerIP("127.0.0.1");
  c.setServerPort(deadPort);
  ASSERT_TRUE(c.writeLogin());
  App app(dir(), "app", display(11));
  EXPECT_EQ(app.exitStatus(), 1) << app.output();
  EXPECT_TRUE(app.says("application init failed")) << app.output();
}
