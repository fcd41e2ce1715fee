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
#include <cstdlib>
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
  pid_t pid() const { return _pid; }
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

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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
  // The application's answer to the user message "windows": its window count and viewport
  // draws so far; {-1, -1} without an answer.
  std::pair<int, long> windows(App& app) {
    const char* const answer = "\nwindows ";
    const size_t before = occurrences(app.output(), answer);
    const int id = tool->getProcessID("node1", kLabel);
    if (id <= 0 || tool->sendMessage("user", "windows", id, false) < 0) return {-1, -1};
    if (!eventually([&] { return occurrences(app.output(), answer) > before; })) return {-1, -1};
    const std::string out = app.output();
    int count = -1;
    long draws = -1;
    std::sscanf(out.c_str() + out.rfind(answer), "\nwindows %d draws %ld", &count, &draws);
    return {count, draws};
  }
  DisplayTurn turn;
  LocalCluster cluster;
  std::unique_ptr<arKVHClient> tool;
};

// The process's peak resident memory in KiB (VmHWM), or -1.
long peakResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// "WxH" of an image file, through ImageMagick's identify.
std::string imageSize(const std::string& file) {
  FILE* p = popen(("identify -format '%wx%h' " + file).c_str(), "r");
  if (!p) return "";
  char size[64] = {};
  if (!fgets(size, sizeof(size), p)) size[0] = 0;
  pclose(p);
  return size;
}

// A display description of n small windows side by side.
std::string windowsDescription(int n) {
  std::string d = "<kvh_display>";
  for (int i = 0; i < n; ++i)
    d += "<kvh_window><size width=\"64\" height=\"64\"/><position x=\"" + std::to_string(80 * i) +
         "\" y=\"0\"/><kvh_viewport_list viewmode=\"normal\"><kvh_camera type=\"vr\"/>"
         "</kvh_viewport_list></kvh_window>";
  return d + "</kvh_display>";
}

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

TEST_F(Processes, AReloadOfADescriptionThatDoesNotLoadKeepsTheWindowsAndAGoodOneApplies) {
  ASSERT_TRUE(tool->setGlobalAttribute("reload_windows", windowsDescription(2)));
  ASSERT_TRUE(tool->setAttribute("node1", "KVH_DISPLAY12", "name", "reload_windows"));
  App app(dir(), "app", display(12));
  ASSERT_TRUE(app.says("application drawing\n")) << app.output();
  ASSERT_EQ(windows(app).first, 2) << app.output();

  const std::string reloading = std::string(kLabel) + " reloading rendering parameters.";
  const std::string failed = "reload failed: the rendering parameters of display 'KVH_DISPLAY12'";
  const struct {
    const char* what;
    std::string text;
  } bad[] = {
      {"no element at all", "<"},
      {"one window, then cut off",
       windowsDescription(2).substr(0, windowsDescription(1).size() - 14)},
      {"an unclosed window list", "<kvh_display>" + windowsDescription(1).substr(13, 60)},
  };
  size_t errors = 0;
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tool->setGlobalAttribute("reload_windows", c.text));
    EXPECT_EQ(ask("reload", ""), reloading);
    // The frame that reloads answers user messages after the reload.
    const std::pair<int, long> first = windows(app);
    EXPECT_EQ(first.first, 2) << app.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::pair<int, long> later = windows(app);
    EXPECT_EQ(later.first, 2);
    EXPECT_GT(later.second, first.second) << "the kept windows go on drawing";
    // One report per reload, not one per frame.
    EXPECT_EQ(occurrences(app.output(), failed), ++errors) << app.output();
  }
  // "display_name" only names the display: it reads nothing and the windows stay.
  EXPECT_EQ(ask("display_name", ""), "KVH_DISPLAY12");
  EXPECT_EQ(windows(app).first, 2);

  for (const int n : {1, 3}) {
    ASSERT_TRUE(tool->setGlobalAttribute("reload_windows", windowsDescription(n)));
    EXPECT_EQ(ask("reload", ""), reloading);
    EXPECT_TRUE(eventually([&] { return windows(app).first == n; })) << app.output();
  }
  EXPECT_EQ(occurrences(app.output(), failed), errors) << app.output();
}

TEST_F(Processes, AScreenshotRegionIsCutToTheWindow) {
  ASSERT_TRUE(tool->setGlobalAttribute("shot_window", windowsDescription(1)));
  ASSERT_TRUE(tool->setAttribute("node1", "KVH_DISPLAY13", "name", "shot_window"));
  App app(dir(), "app", display(13), {"KVH_DATA_path=" + dir()});
  ASSERT_TRUE(app.says("application drawing\n")) << app.output();
  const std::string took = std::string(kLabel) + " took screenshot.";
  int next = 0;
  // Asks for the region and waits for its file; the file's size.
  auto shoot = [&](const std::string& region) {
    if (ask("screenshot", region) != took) return std::string("refused");
    const std::string file = dir() + "/screenshot" + std::to_string(next++) + ".jpg";
    if (!eventually([&] { return !imageSize(file).empty(); })) return std::string("no file");
    return imageSize(file);
  };
  // The peak resident memory a screenshot of the whole window adds, then one of the largest
  // region a message may name: 16384 x 16384 pixels would be 768 MiB, the window has 12 KiB.
  EXPECT_EQ(shoot("0/0/64/64"), "64x64") << app.output();
  long before = peakResidentKiB(app.pid());
  ASSERT_GT(before, 0);
  EXPECT_EQ(shoot("0/0/64/64"), "64x64");
  const long whole = peakResidentKiB(app.pid()) - before;
  before = peakResidentKiB(app.pid());
  EXPECT_EQ(shoot("0/0/16384/16384"), "64x64") << app.output();
  const long largest = peakResidentKiB(app.pid()) - before;
  // The margin covers what else the process allocates meanwhile; an uncut region adds 768 MiB.
  EXPECT_LE(largest, whole + 32 * 1024) << "KiB more at the peak";
  std::printf("peak resident memory grew %ld KiB for the window, %ld KiB for the largest\n", whole,
              largest);
  EXPECT_EQ(shoot("10/20/16384/30"), "54x30");
  // Regions with no pixel in the window are refused as any other bad region.
  for (const char* outside : {"64/0/10/10", "0/64/10/10", "100/100/5/5"}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(ask("screenshot", outside),
              "ERROR: " + std::string(kLabel) + " ignoring screenshot region '" + outside + "'.");
  }
  EXPECT_EQ(shoot("NULL"), "54x30") << "the last accepted region stays";
}
