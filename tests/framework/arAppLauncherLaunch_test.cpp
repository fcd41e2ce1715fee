// Launching, relaunching and killing on a virtual computer of loopback hosts, each with its own
// computer name and kvhd, the test service standing in for the render program and the services.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "../graphics/gui_display.h"
#include "../language/log_capture.h"
#include "arAppLauncher.h"
#include "arStringUtilities.h"
#include "launch_cluster.h"

namespace {

using Params = std::map<std::string, std::string>;

Params wall() {
  return {{"wall/KVH_CONF/virtual", "true"},
          {"wall/KVH_CONF/location", "loc"},
          {"wall/KVH_DISPLAY/number_screens", "3"},
          {"wall/KVH_DISPLAY0/map", "h0/KVH_DISPLAY0"},
          {"wall/KVH_DISPLAY1/map", "h1/KVH_DISPLAY0"},
          {"wall/KVH_DISPLAY2/map", "h2/KVH_DISPLAY0"},
          {"wall/KVH_INPUT0/map", "h0/pad"},
          {"wall/KVH_MASTER/map", "KVH_DISPLAY0"}};
}

struct Wall : ::testing::Test {
  LaunchCluster lc;
  // Hosts h0..h2 with daemons (those named in `withDaemons`), and the definition.
  void SetUp() override { lc.cluster.server.setParameters(wall()); }
  void daemons(const std::string& names = "h0 h1 h2", const std::string& mode = "") {
    std::istringstream in(names);
    for (std::string n; in >> n;) ASSERT_TRUE(lc.daemon(lc.host(n), {}, mode));
  }
  std::unique_ptr<arAppLauncher> launcher(arKVHClient* c = nullptr) {
    auto l = std::make_unique<arAppLauncher>("tester", c ? c : lc.client.get());
    l->setAppType("distapp");
    l->setRenderProgram("tovkalens -c \"jump 0 0 30\"");
    l->setVircomp("wall");
    // Read now: reading the contexts puts the log back at the client's own level.
    l->setParameters();
    return l;
  }
  // The label of the lock's holder, or "free", as a client of its own sees it.
  std::unique_ptr<arKVHClient> observer = lc.clientAs("ann", "observer");
  std::string holder(arKVHClient&, const std::string& screen) {
    arKVHClient& c = *observer;
    int owner = -1;
    if (c.getLock(screen, owner)) {
      c.releaseLock(screen);
      return "free";
    }
    return c.getProcessLabel(owner);
  }
};

}  // namespace

TEST_F(Wall, LaunchesEveryScreenAndTheServiceThenKillsTheScreens) {
  daemons();
  auto l = launcher();
  LogCapture log(AR_LOG_REMARK);
  ASSERT_TRUE(l->launchApp()) << log.text();
  EXPECT_TRUE(log.has("host h0 starting service loc/KVH_INPUT0.\n"));
  for (const auto& host : lc.hosts) {
    EXPECT_EQ(holder(*lc.client, host->name() + "/KVH_DISPLAY0"), host->name() + "/tovkalens");
    // Each daemon got the quoted words as they were sent.
    EXPECT_NE(host->logText().find("tovkalens -c \"jump 0 0 30\""), std::string::npos);
  }
  const int input = lc.client->getServiceComponentID("loc/KVH_INPUT0");
  EXPECT_EQ(lc.client->getProcessLabel(input), "h0/Tarnhost");
  EXPECT_EQ(lc.client->getServiceInfo("loc/KVH_INPUT0"), "pad");
  // The demo lock is free again; the application lock stays with the launcher.
  EXPECT_EQ(holder(*lc.client, "loc/KVH_DEMO/lock"), "free");
  EXPECT_EQ(holder(*lc.client, "loc/KVH_DEMO/app"), "node1/tester");

  l->killApp();
  for (const char* h : {"h0", "h1", "h2"})
    EXPECT_EQ(holder(*lc.client, std::string(h) + "/KVH_DISPLAY0"), "free");
  EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), input);

  // Relaunching keeps the compatible service; killAll ends it too.
  ASSERT_TRUE(l->launchApp());
  EXPECT_TRUE(log.has("killed component with ID"));
  EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), input);
  EXPECT_TRUE(l->killAll());
  EXPECT_TRUE(log.has("killing services loc/KVH_INPUT0.\n"));
  EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), -1);
  EXPECT_EQ(holder(*lc.client, "h1/KVH_DISPLAY0"), "free");
}

TEST_F(Wall, ASecondUsersLaunchEndsTheFirstAndKeepsItsService) {
  // The daemons take either user.
  for (const char* n : {"h0", "h1", "h2"}) {
    LaunchHost& h = lc.host(n);
    h.startDaemon({"--users", "bob"});
    ASSERT_TRUE(waitFor([&] { return lc.client->getProcessID(n, "kvhd") != -1; }));
  }
  auto annClient = lc.clientAs("ann", "trigger");
  auto first = launcher(annClient.get());
  ASSERT_TRUE(first->launchApp());
  const int input = lc.client->getServiceComponentID("loc/KVH_INPUT0");
  const std::string firstScreen = lc.client->getProcessLabel(input);
  std::atomic<bool> firstDone{false};
  std::thread trigger([&] {
    first->waitForKill();
    annClient->closeConnection();  // the trigger process ends, and with it its application lock
    firstDone = true;
  });

  auto bobClient = lc.clientAs("bob", "trigger");
  auto second = launcher(bobClient.get());
  LogCapture log(AR_LOG_REMARK);
  EXPECT_TRUE(second->launchApp()) << log.text();
  trigger.join();
  EXPECT_TRUE(firstDone);
  EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), input);
  for (const char* h : {"h0", "h1", "h2"})
    EXPECT_EQ(holder(*lc.client, std::string(h) + "/KVH_DISPLAY0"), std::string(h) + "/tovkalens");
  int owner = -1;
  EXPECT_FALSE(lc.client->getLock("loc/KVH_DEMO/app", owner));
  EXPECT_EQ(owner, bobClient->getProcessID());
}

TEST_F(Wall, RefusalsBeforeAnythingStarts) {
  daemons("h0");
  {
    // Another launcher is reorganising.
    auto other = lc.clientAs("ann", "reorganizer");
    int owner = -1;
    ASSERT_TRUE(other->getLock("loc/KVH_DEMO/lock", owner));
    auto l = launcher();
    LogCapture log;
    EXPECT_FALSE(l->launchApp());
    EXPECT_TRUE(
        log.has("demo lock held for virtual computer wall.  Application node1/reorganizer "
                "is reorganizing the cluster.\n"));
    EXPECT_TRUE(log.has("failed to prepare launch.\n"));
    EXPECT_EQ(holder(*lc.client, "h0/KVH_DISPLAY0"), "free");
  }
  // The server lets the reorganiser's lock go once it has noticed the connection close.
  ASSERT_TRUE(waitFor([&] { return holder(*lc.client, "loc/KVH_DEMO/lock") == "free"; }));
  {
    auto l = launcher();
    arAppLauncher untyped("tester", lc.client.get());
    untyped.setVircomp("wall");
    LogCapture log;
    EXPECT_FALSE(untyped.launchApp());
    EXPECT_TRUE(log.has("undefined control host or application type.\n"));
    EXPECT_EQ(holder(*lc.client, "loc/KVH_DEMO/lock"), "free");
    EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), -1);
  }
}

TEST_F(Wall, MissingDaemonsAndMovedServices) {
  daemons("h0 h1");
  // The input service runs on h1 although the definition puts it on h0.
  lc.cluster.server.setParameters({{"wall/KVH_INPUT0/map", "h1/pad"}});
  auto l = launcher();
  {
    LogCapture log;
    EXPECT_TRUE(l->restartServices());
  }
  const int old = lc.client->getServiceComponentID("loc/KVH_INPUT0");
  ASSERT_NE(old, -1);
  lc.cluster.server.setParameters({{"wall/KVH_INPUT0/map", "h0/pad"}});
  auto moved = launcher();
  LogCapture log(AR_LOG_REMARK);
  EXPECT_TRUE(moved->launchApp()) << log.text();
  EXPECT_TRUE(log.has("moving service loc/KVH_INPUT0 from host h1 to h0.\n"));
  EXPECT_TRUE(log.has("no kvhd on host h2.\n"));
  const int now = lc.client->getServiceComponentID("loc/KVH_INPUT0");
  EXPECT_NE(now, old);
  EXPECT_EQ(lc.client->getProcessLabel(now), "h0/Tarnhost");
  EXPECT_EQ(holder(*lc.client, "h1/KVH_DISPLAY0"), "h1/tovkalens");

  // Another device name than the definition's: restarted.
  lc.cluster.server.setParameters({{"wall/KVH_INPUT0/map", "h0/joy"}});
  auto renamed = launcher();
  LogCapture again(AR_LOG_REMARK);
  EXPECT_TRUE(renamed->launchApp());
  EXPECT_TRUE(
      again.has("host h0 restarting service loc/KVH_INPUT0, because of mismatched info "
                "'joy'.\n"));
  EXPECT_EQ(lc.client->getServiceInfo("loc/KVH_INPUT0"), "joy");
}

TEST_F(Wall, AFailedComponentMakesTheLaunchFail) {
  daemons("h0 h1 h2", "fail");
  {
    // A failed init is a final answer: the wait for it ends at once.
    auto l = launcher();
    LogCapture log;
    EXPECT_TRUE(l->launchApp()) << log.text();
    EXPECT_EQ(holder(*lc.client, "h0/KVH_DISPLAY0"), "free");
  }
  // A daemon's refusal is a final "ERROR: " answer: logged with the host, and the launch fails.
  auto l = std::make_unique<arAppLauncher>("tester", lc.client.get());
  l->setAppType("distapp");
  l->setRenderProgram("nosuch -x");
  l->setVircomp("wall");
  LogCapture log;
  EXPECT_FALSE(l->launchApp());
  EXPECT_TRUE(log.has("h1: ERROR: kvhd on h1: program 'nosuch' is not listed.")) << log.text();
  EXPECT_TRUE(log.has("some components failed to launch.\n"));
}

// Components that never answer: each daemon gives the launch up, and the launch fails.
TEST_F(Wall, SlowALaunchNobodyAnswersFails) {
  daemons("h0 h1 h2", "silent");
  auto l = launcher();
  LogCapture log;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(l->launchApp());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(25));
  EXPECT_TRUE(log.has("timed out before getting component messages.  Aborting.\n")) << log.text();
  EXPECT_TRUE(log.has("; no answer from it.\n")) << log.text();
  // Each wait for an answer that simply runs out is no error.
  EXPECT_FALSE(log.has("no message response")) << log.text();
}

TEST_F(Wall, WaitForKillAnswersOtherTypesAndEndsOnQuit) {
  auto triggerClient = lc.clientAs("ann", "trigger");
  auto l = launcher(triggerClient.get());
  ASSERT_TRUE(l->setParameters());
  std::atomic<bool> done{false};
  std::thread t([&] {
    EXPECT_TRUE(l->waitForKill());
    done = true;
  });
  const int id = triggerClient->getProcessID();
  const int m = lc.client->sendMessage("foo", "x", id, true);
  std::string body;
  int match = -1;
  EXPECT_EQ(lc.client->getMessageResponse({m}, body, match, 10000), 1);
  EXPECT_EQ(body, "ERROR: loc trigger: unknown message type 'foo'");
  EXPECT_FALSE(done);
  lc.client->sendMessage("quit", "", id, false);
  t.join();
  EXPECT_TRUE(done);
}

TEST_F(Wall, KillAllScreenSaverAndUpdateRenderers) {
  {
    auto l = launcher();
    lc.client->_parseContextPair("log=DEBUG");
    LogCapture log(AR_LOG_DEBUG);
    EXPECT_TRUE(l->killAll());
    lc.client->_parseContextPair("log=WARNING");
    EXPECT_TRUE(log.has("no services to kill.\n"));
  }
  daemons("h0 h1");
  // h1 already shows the plain render program.
  const int m = lc.client->sendMessage("exec", "kvhrender", "mode/graphics=KVH_DISPLAY0",
                                       lc.client->getProcessID("h1", "kvhd"), true);
  std::string body;
  int match = -1;
  while (lc.client->getMessageResponse({m}, body, match, 10000) == -1) {
  }
  const int plain = lc.client->getProcessID("h1", "kvhrender");
  ASSERT_NE(plain, -1);
  auto l = launcher();
  {
    LogCapture log;
    EXPECT_TRUE(l->screenSaver());
    EXPECT_FALSE(log.has("no kvhd"));
  }
  EXPECT_EQ(lc.client->getProcessID("h1", "kvhrender"), plain);
  EXPECT_EQ(holder(*lc.client, "h0/KVH_DISPLAY0"), "h0/kvhrender");
  EXPECT_EQ(holder(*lc.client, "h2/KVH_DISPLAY0"), "free");

  // A screen without a display configuration is named, and its program still reloads.
  lc.cluster.server.setParameters(
      {{"wall/KVH_DISPLAY/number_screens", "1"}, {"wall/KVH_DISPLAY0/map", "node1/KVH_DISPLAY0"}});
  auto screen = lc.clientAs("ann", "viewer");
  int owner = -1;
  ASSERT_TRUE(screen->getLock("node1/KVH_DISPLAY0", owner));
  arAppLauncher fresh("tester", lc.client.get());
  fresh.setVircomp("wall");
  LogCapture log;
  fresh.updateRenderers("size", "640");
  EXPECT_TRUE(log.has("no config for screen node1/KVH_DISPLAY0.\n"));
  std::string type;
  EXPECT_NE(screen->receiveMessage(nullptr, &type, &body, nullptr), 0);
  EXPECT_EQ(type, "reload");
}

TEST_F(Wall, SlowAPreviousApplicationThatIgnoresQuit) {
  daemons("h0");
  auto stubborn = lc.clientAs("ann", "stubborn");
  int owner = -1;
  ASSERT_TRUE(stubborn->getLock("loc/KVH_DEMO/app", owner));
  auto l = launcher();
  LogCapture log;
  EXPECT_FALSE(l->launchApp());
  EXPECT_TRUE(log.has("killing slowly-exiting app.\n"));
  EXPECT_TRUE(log.has("failed to kill previous application.\n"));
  EXPECT_EQ(holder(*lc.client, "loc/KVH_DEMO/lock"), "free");
}

TEST_F(Wall, SlowComponentsThatOnlyAnswerPartly) {
  daemons("h0 h1 h2", "partial");
  auto l = launcher();
  LogCapture log(AR_LOG_REMARK);
  EXPECT_TRUE(l->launchApp());
  EXPECT_TRUE(log.has("ignored launch messages after 20-second timeout.\n"));
}

TEST_F(Wall, ATriggerLaunchesItsOwnCommandLineAndEndsOnQuit) {
  daemons();
  LaunchHost& t = lc.host("t0");
  const std::string out = t.dir() + "/trigger.log";
  const pid_t trigger =
      t.run({binDir() + "/ms_app_helper", "-kvh", "virtual=wall", "-kvh", "mode/default=trigger",
             "-kvh", "log=REMARK", "-c", "jump 0 0 30", "data/sample/sample.dat"},
            out);
  // Asking for a screen's holder takes its lock for a moment: asked while the trigger clears the
  // screens, the observer would be the holder it kills, and asked while the screen program
  // starts, the program would find its screen taken. So the program's own "started" line comes
  // first (it prints it after taking the lock).
  LaunchHost& h2 = *lc.hosts[2];
  ASSERT_TRUE(waitFor(
      [&] { return h2.logText().find("\nstarted ms_app_helper\n") != std::string::npos; }, 30))
      << readFile(out) << h2.logText();
  ASSERT_EQ(holder(*lc.client, "h2/KVH_DISPLAY0"), "h2/ms_app_helper") << readFile(out);
  ASSERT_TRUE(waitFor([&] { return lc.client->getProcessID("t0", "ms_app_helper") != -1; }));
  // Each screen got the trigger's words, packed, with the raised log level.
  for (const auto& host : lc.hosts) {
    if (host->name() == "t0") continue;
    EXPECT_NE(host->logText().find(
                  "ms_app_helper -c \"jump 0 0 30\" data/sample/sample.dat -kvh log=REMARK"),
              std::string::npos)
        << host->logText();
  }
  EXPECT_TRUE(waitFor([&] {
    return readFile(out).find("virtual computer 'wall', default mode 'trigger'.") !=
           std::string::npos;
  }));
  lc.client->sendMessage("quit", "", lc.client->getProcessID("t0", "ms_app_helper"), false);
  int status = -1;
  waitpid(trigger, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(out);
  for (const char* h : {"h0", "h1", "h2"})
    EXPECT_EQ(holder(*lc.client, std::string(h) + "/KVH_DISPLAY0"), "free");
}

TEST_F(Wall, TheToolPrintsThePlanAndRunsTheOperations) {
  daemons("h0");
  LaunchHost& t = lc.host("t1");
  const std::string out = t.dir() + "/tool.log";
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), binDir() + "/ambrel-vircomp");
    int status = -1;
    waitpid(t.run(args, out), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(tool({"wall"}), 0);
  const std::string plan = readFile(out);
  EXPECT_NE(plan.find("virtual computer wall at location loc\n"), std::string::npos) << plan;
  EXPECT_NE(plan.find("master screen h0/KVH_DISPLAY0\n"), std::string::npos);
  EXPECT_NE(plan.find("screen 2 h2/KVH_DISPLAY0 context virtual=wall;mode/graphics=KVH_DISPLAY0"),
            std::string::npos);
  EXPECT_NE(plan.find("service loc/KVH_INPUT0 on h0: Tarnhost pad 0 (info 'pad')"),
            std::string::npos);
  EXPECT_EQ(tool({"wall", "restart"}), 0);
  EXPECT_TRUE(waitFor([&] { return lc.client->getServiceComponentID("loc/KVH_INPUT0") != -1; }));
  EXPECT_EQ(tool({"wall", "killall"}), 0);
  EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), -1);
  EXPECT_EQ(tool({"wall", "screensaver"}), 0);
  EXPECT_EQ(holder(*lc.client, "h0/KVH_DISPLAY0"), "h0/kvhrender");
  EXPECT_EQ(tool({"wall", "update", "size"}), 2);
  EXPECT_EQ(tool({"wall", "bogus"}), 2);
  EXPECT_EQ(tool({"roof"}), 1);
}

// A wrong command line is told before anything is dialled: the login's "server" here only
// listens, and nobody knocks.
TEST(VircompTool, AWrongCommandLineIsUsageWithoutAServer) {
  KorvalEnv env;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  LaunchHost h(env.dir().path(), "t9", "ann", ntohs(at.sin_port));
  const std::vector<std::vector<std::string>> lines = {
      {}, {"-kvh", "log=ERROR"}, {"wall", "bogus"}, {"wall", "update", "size"}};
  for (const auto& words : lines) {
    std::vector<std::string> args = {binDir() + "/ambrel-vircomp"};
    args.insert(args.end(), words.begin(), words.end());
    SCOPED_TRACE(ar_packCommandLine(args));
    const std::string out = h.dir() + "/tool.log";
    unlink(out.c_str());
    int status = -1;
    waitpid(h.run(args, out), &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << readFile(out);
    EXPECT_NE(readFile(out).find("usage: ambrel-vircomp"), std::string::npos) << readFile(out);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  }
  close(listener);
}

// The whole road: a trigger launches a framework application on three screens; the named master
// screen's process is master and counts its two slaves; "quit" ends everything with status 0.
TEST_F(Wall, ATriggeredApplicationRunsOnEveryScreenAndQuits) {
  REQUIRE_DISPLAY();
  DisplayTurn turn;
  for (const char* n : {"h0", "h1", "h2"}) {
    LaunchHost& h = lc.host(n);
    h.writePrograms();
    {
      std::ofstream out(h.dir() + "/programs", std::ios::app);
      out << "ms_app_helper_real " << binDir() << "/ms_app_helper\n";
    }
    std::string programs = readFile(h.dir() + "/programs");
    // The render program is the application itself here, not the test service.
    programs =
        ar_replaceAll(programs, "ms_app_helper " + binDir() + "/launch_service_helper\n", "");
    programs = ar_replaceAll(programs, "ms_app_helper_real", "ms_app_helper");
    std::ofstream(h.dir() + "/programs") << programs;
    h.startDaemon({}, "", h.dir() + "/programs");
    ASSERT_TRUE(waitFor([&] { return lc.client->getProcessID(n, "kvhd") != -1; }));
  }
  LaunchHost& t = lc.host("t0");
  const std::string out = t.dir() + "/trigger.log";
  const pid_t trigger = t.run({binDir() + "/ms_app_helper", "-kvh", "virtual=wall", "-kvh",
                               "mode/default=trigger", "-kvh", "log=REMARK"},
                              out);
  LaunchHost& h0 = *lc.hosts[0];
  const bool counted =
      waitFor([&] { return h0.logText().find("master got slave #2") != std::string::npos; }, 150);
  if (!counted) {
    for (const auto& h : lc.hosts) {
      // The shared X server now and then refuses a window connection under load; that is not
      // the launch's doing.
      if (h->logText().find("failed to open display") != std::string::npos) {
        lc.client->sendMessage("quit", "", lc.client->getProcessID("t0", "ms_app_helper"), false);
        waitpid(trigger, nullptr, 0);
        GTEST_SKIP() << "the X server refused a window on " << h->name();
      }
    }
  }
  EXPECT_TRUE(counted) << h0.logText() << readFile(out);
  for (const auto& h : lc.hosts) {
    if (h->name() == "t0") continue;
    EXPECT_EQ(holder(*lc.client, h->name() + "/KVH_DISPLAY0"), h->name() + "/ms_app_helper");
    EXPECT_NE(h->logText().find(h->name() == "h0" ? "application master" : "application slave"),
              std::string::npos)
        << h->logText();
  }
  // Only the master registered the state service.
  EXPECT_EQ(
      lc.client->getProcessLabel(lc.client->getServiceComponentID("loc/KVH_MASTER_ms_app_helper")),
      "h0/ms_app_helper");
  lc.client->sendMessage("quit", "", lc.client->getProcessID("t0", "ms_app_helper"), false);
  int status = -1;
  waitpid(trigger, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(out);
  for (const char* h : {"h0", "h1", "h2"})
    EXPECT_TRUE(
        waitFor([&] { return holder(*lc.client, std::string(h) + "/KVH_DISPLAY0") == "free"; }));
  for (const auto& h : lc.hosts) {
    if (h->name() == "t0") continue;
    EXPECT_TRUE(waitFor([&] {
      return h->logText().find("ms_app_helper pid") != std::string::npos &&
             h->logText().find("ended, exit status 0") != std::string::npos;
    }));
  }
}

// A second user's trigger while the first application runs: the first trigger is told to quit,
// its processes end, the second application runs, and the input service of the first launch
// is kept.
TEST_F(Wall, ASecondUsersTriggerTakesTheVirtualComputerOver) {
  REQUIRE_DISPLAY();
  DisplayTurn turn;
  for (const char* n : {"h0", "h1", "h2"}) {
    LaunchHost& h = lc.host(n);
    const std::string service = binDir() + "/launch_service_helper";
    std::ofstream(h.dir() + "/programs")
        << "Tarnhost " << service << "\nms_app_helper " << binDir() << "/ms_app_helper\n";
    h.startDaemon({"--users", "bob"}, "", h.dir() + "/programs");
    ASSERT_TRUE(waitFor([&] { return lc.client->getProcessID(n, "kvhd") != -1; }));
  }
  LaunchHost& h0 = *lc.hosts[0];
  auto count = [&](const std::string& text) {
    const std::string log = h0.logText();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::vector<std::string> args = {
      binDir() + "/ms_app_helper", "-kvh", "virtual=wall", "-kvh",
      "mode/default=trigger",      "-kvh", "log=REMARK"};
  LaunchHost& annHost = lc.host("t0", "ann");
  const pid_t first = annHost.run(args, annHost.dir() + "/trigger.log");
  if (!waitFor([&] { return count("master got slave #") == 2; }, 150)) {
    if (h0.logText().find("failed to open display") != std::string::npos)
      GTEST_SKIP() << "the X server refused a window";
    FAIL() << h0.logText();
  }
  const int input = lc.client->getServiceComponentID("loc/KVH_INPUT0");
  ASSERT_NE(input, -1);

  LaunchHost& bobHost = lc.host("t1", "bob");
  const pid_t second = bobHost.run(args, bobHost.dir() + "/trigger.log");
  int status = -1;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Two more slaves for the second master (the line's number may be cut by another thread's line).
  EXPECT_TRUE(waitFor([&] { return count("master got slave #") == 4; }, 150)) << [&] {
    std::string all;
    for (const auto& h : lc.hosts) all += "--- " + h->name() + "\n" + h->logText();
    return all + "--- trigger t1\n" + readFile(bobHost.dir() + "/trigger.log");
  }();
  EXPECT_EQ(lc.client->getServiceComponentID("loc/KVH_INPUT0"), input);
  EXPECT_EQ(holder(*lc.client, "loc/KVH_DEMO/app"), "t1/ms_app_helper");

  lc.client->sendMessage("quit", "", lc.client->getProcessID("t1", "ms_app_helper"), false);
  waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* h : {"h0", "h1", "h2"})
    EXPECT_TRUE(
        waitFor([&] { return holder(*lc.client, std::string(h) + "/KVH_DISPLAY0") == "free"; }));
}
