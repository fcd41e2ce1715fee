// A master and a slave object of one process on an in-process central server: the election, the
// role's objects, the connection task that joins them (and survives a bad peer), frames through
// the real barrier activation, the slave accounting, and the control-message table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../korval/korval_cluster.h"
#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arKorvalConfig.h"
#include "arSocket.h"
#include "ms_test_framework.h"

namespace {

// The framework with its cluster client connected to the test's server, as init leaves it.
struct ClusterFramework : MSTestFramework {
  ClusterFramework(LocalCluster& cluster, const std::string& label) {
    _clusterClient._takeConfig();
    connected = ::connectTo(_clusterClient, cluster.port, label);
    _label = label;
  }
  // Ends the tasks and services this test started, then frees what the framework keeps for the
  // life of its process.
  ~ClusterFramework() override {
    _stopRequested = true;
    if (_stateServer) _stateServer->stopListening();
    stop(false);
    eventually([&] { return connectionTaskEnded() || !_taskStarted; }, 20);
    _stateClient.closeConnection();
    _clusterClient.closeConnection();
    delete _barrierClient;
    _barrierClient = nullptr;
    delete _barrierServer;
    _barrierServer = nullptr;
  }
  bool startRole() {
    _harmonyInUse = true;  // keeps the master's network input source unstarted
    _taskStarted = true;
    return _startObjects();
  }
  bool connected = false;
  bool _taskStarted = false;

  using arMasterSlaveFramework::_barrierClient;
  using arMasterSlaveFramework::_barrierServer;
  using arMasterSlaveFramework::_determineMaster;
  using arMasterSlaveFramework::_framerateThrottle;
  using arMasterSlaveFramework::_harmonyInUse;
  using arMasterSlaveFramework::_initMasterObjects;
  using arMasterSlaveFramework::_initSlaveObjects;
  using arMasterSlaveFramework::_label;
  using arMasterSlaveFramework::_masterPort;
  using arMasterSlaveFramework::_networks;
  using arMasterSlaveFramework::_pauseFlag;
  using arMasterSlaveFramework::_requestReload;
  using arMasterSlaveFramework::_serviceName;
  using arMasterSlaveFramework::_serviceNameBarrier;
  using arMasterSlaveFramework::_startCalled;
  using arMasterSlaveFramework::_startObjects;
  using arMasterSlaveFramework::_startStateServer;
  using arMasterSlaveFramework::_stopDone;
  using arMasterSlaveFramework::_takeScreenshotRequest;
  using arMasterSlaveFramework::_unitConvertNavInputMatrix;
  using arMasterSlaveFramework::_useNavInputMatrix;
  using arMasterSlaveFramework::_userMessageQueue;
};

struct Cluster : ::testing::Test {
  LocalCluster cluster;
};

}  // namespace

TEST_F(Cluster, TheFirstToRegisterIsMasterAndTheSecondASlave) {
  ClusterFramework m(cluster, "msapp"), s(cluster, "msapp");
  ASSERT_TRUE(m.connected && s.connected);
  EXPECT_TRUE(m._determineMaster());
  EXPECT_TRUE(s._determineMaster());
  EXPECT_TRUE(m.getMaster());
  EXPECT_FALSE(s.getMaster());
  EXPECT_NE(m._serviceName.find("KVH_MASTER_msapp"), std::string::npos) << m._serviceName;
  EXPECT_NE(m._serviceNameBarrier.find("KVH_MASTER_msapp_BARRIER"), std::string::npos);
  // Another label elects its own master.
  ClusterFramework other(cluster, "otherapp");
  ASSERT_TRUE(other.connected);
  EXPECT_TRUE(other._determineMaster());
  EXPECT_TRUE(other.getMaster());
}

TEST_F(Cluster, SlaveAccountingOnEachRole) {
  ClusterFramework m(cluster, "msapp"), s(cluster, "msapp");
  ASSERT_TRUE(m._determineMaster() && s._determineMaster());
  LogCapture log(AR_LOG_REMARK);
  EXPECT_EQ(s.getNumberSlavesConnected(), -1);
  EXPECT_TRUE(log.has("slave ignoring getNumberSlavesConnected().\n"));
  EXPECT_EQ(s.getNumberSlavesExpected(), 0);
  EXPECT_TRUE(log.has("slave ignoring getNumberSlavesExpected().\n"));
  // No virtual computer: the master expects -1 slaves, so every slave is ready.
  EXPECT_EQ(m.getNumberSlavesExpected(), -1);
  EXPECT_TRUE(log.has("expects -1 slaves.\n"));
  EXPECT_TRUE(m.allSlavesReady());
  EXPECT_EQ(m.getNumberSlavesConnected(), 0);
}

TEST_F(Cluster, TheSlaveJoinsThroughTheConnectionTaskPastABadPeerAndGetsFrames) {
  ClusterFramework m(cluster, "msapp"), s(cluster, "msapp");
  ASSERT_TRUE(m._determineMaster() && s._determineMaster());
  ASSERT_TRUE(m._initMasterObjects());
  ASSERT_TRUE(s._initSlaveObjects());
  LogCapture log(AR_LOG_REMARK);
  ASSERT_TRUE(m.startRole());
  ASSERT_NE(m._stateServer, nullptr);

  // A peer that is no framework slave: it connects and leaves without a handshake.
  {
    arSocket raw(AR_STANDARD_SOCKET);
    ASSERT_GE(raw.ar_create(), 0);
    ASSERT_GE(raw.ar_connect("127.0.0.1", m._stateServer->getPort()), 0);
    raw.ar_close();
  }
  ASSERT_TRUE(s.startRole());
  ASSERT_TRUE(eventually([&] { return s.getConnected(); }, 30)) << log.text();
  EXPECT_TRUE(eventually([&] { return log.has("master got slave #"); }));
  EXPECT_TRUE(log.has("slave connected.\n"));
  EXPECT_FALSE(m.stopping()) << "one bad peer does not stop the master";

  // Frames: the slave's first read runs the barrier activation, which the master's send
  // completes; from then on each frame's record reaches the slave.
  std::atomic<bool> done{false};
  std::atomic<double> seen{0};
  std::thread reader([&] {
    while (!done && s._getData()) seen = s.getTime();
  });
  bool arrived = false;
  for (int frame = 1; frame <= 400 && !arrived; ++frame) {
    m._time = frame;
    ASSERT_TRUE(m._sendData());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    arrived = seen > 0;
  }
  EXPECT_TRUE(arrived);
  EXPECT_EQ(m.getNumberSlavesConnected(), 1);
  EXPECT_TRUE(s._barrierClient->checkActivation());
  done = true;
  // Unblock the reader: one more frame, then the master's services go.
  m._sendData();
  reader.join();
}

TEST_F(Cluster, ALostMasterIsFoundAgain) {
  auto m = std::make_unique<ClusterFramework>(cluster, "msapp");
  ClusterFramework s(cluster, "msapp");
  ASSERT_TRUE(m->_determineMaster() && s._determineMaster());
  ASSERT_TRUE(m->_initMasterObjects() && s._initSlaveObjects());
  LogCapture log(AR_LOG_REMARK);
  ASSERT_TRUE(m->startRole() && s.startRole());
  ASSERT_TRUE(eventually([&] { return s.getConnected(); }, 30)) << log.text();

  // The master goes; the slave notices at its next read, as the frame loop would.
  m.reset();
  EXPECT_FALSE(s._getData());
  EXPECT_FALSE(s.getConnected());
  EXPECT_TRUE(eventually([&] { return log.has("slave disconnected.\n"); }));

  // A new master of the same label: the slave connects to it.
  ClusterFramework again(cluster, "msapp");
  ASSERT_TRUE(again._determineMaster());
  ASSERT_TRUE(again.getMaster());
  ASSERT_TRUE(again._initMasterObjects());
  ASSERT_TRUE(again.startRole());
  EXPECT_TRUE(eventually([&] { return s.getConnected(); }, 30)) << log.text();
}

TEST_F(Cluster, ControlMessageTable) {
  ClusterFramework fw(cluster, "msapp");
  fw._setDataPath("NULL");
  struct Case {
    const char* type;
    const char* body;
    std::vector<std::string> responses;
  };
  const std::string L = "msapp";
  const Case cases[] = {
      {"log", "REMARK", {L + " set loglevel to REMARK"}},
      {"log", "LOUD", {"ERROR: " + L + " ignoring unrecognized loglevel 'LOUD'."}},
      {"performance", "on", {L + " showing performance graph"}},
      {"performance", "yes", {L + " hiding performance graph"}},
      {"reload", "", {L + " reloading rendering parameters."}},
      {"display_name", "", {fw.getKVHClient().getMode("graphics")}},
      {"user", "go", {}},
      {"color", "1/0/0", {}},
      {"screenshot", "NULL", {"ERROR: " + L + " screenshot failed: undefined KVH_DATA/path."}},
      {"demo", "on", {L + " enabled fixed-head mode."}},
      {"fixedhead", "off", {L + " disabled fixed-head mode."}},
      {"key", "ab", {}},
      {"delay", "on", {L + " enabled frame-rate throttle."}},
      {"delay", "off", {L + " disabled frame-rate throttle."}},
      {"pause", "on", {L + " pausing."}},
      {"pause", "off", {L + " unpausing."}},
      {"pause", "maybe", {"ERROR: " + L + " ignoring unexpected pause arg 'maybe'."}},
      {"use_nav_input_matrix", "on", {L + " enabling navigation from input matrix"}},
      {"use_nav_input_matrix", "off", {L + " disabling navigation from input matrix."}},
      {"use_nav_input_matrix",
       "x",
       {"ERROR: " + L + " ignoring unexpected use_nav_input_matrix arg 'x'."}},
      {"unit_convert_nav_input_matrix",
       "off",
       {L + " disabling unit-conversion of navigation input matrix"}},
      {"unit_convert_nav_input_matrix",
       "on",
       {L + " enabling unit-conversion of navigation input matrix"}},
      {"unit_convert_nav_input_matrix",
       "x",
       {"ERROR: " + L + " ignoring unexpected unit_convert_nav_input_matrix arg 'x'."}},
      {"hello", "", {"ERROR: " + L + ": unknown message type 'hello'"}},
  };
  static std::vector<int> keys;
  keys.clear();
  fw.setKeyboardCallback(
      [](arMasterSlaveFramework&, unsigned char k, int x, int y) { keys.push_back(k + x + y); });
  int id = 100;
  for (const Case& c : cases) {
    std::vector<std::string> got;
    LogCapture log;
    fw._handleControlMessage(++id, c.type, c.body,
                             [&](const std::string& text) { got.push_back(text); });
    EXPECT_EQ(got, c.responses) << c.type << " " << c.body;
    if (std::string(c.type) == "hello") {
      EXPECT_EQ(log.text(), "") << "no log line";
    }
  }
  ar_log().setLogLevel(AR_LOG_WARNING);
  EXPECT_EQ(keys, (std::vector<int>{'a', 'b'}));
  ASSERT_EQ(fw._userMessageQueue.size(), 1u);
  EXPECT_EQ(fw._userMessageQueue[0].messageID, 107);
  EXPECT_EQ(fw._userMessageQueue[0].messageBody, "go");
  EXPECT_EQ(fw.getNoDrawFillColor(), arVector3(1, 0, 0));
  EXPECT_FALSE(fw._showPerformance);
  EXPECT_TRUE(fw._requestReload);
  EXPECT_FALSE(fw._framerateThrottle);
  EXPECT_FALSE(fw._pauseFlag);
  EXPECT_FALSE(fw._useNavInputMatrix);
  EXPECT_TRUE(fw._unitConvertNavInputMatrix);
  EXPECT_FALSE(fw._head._fixedHeadMode);
}

TEST_F(Cluster, ColorScreenshotAndPauseBodies) {
  ClusterFramework fw(cluster, "msapp");
  auto send = [&](const char* type, const std::string& body) {
    std::vector<std::string> got;
    fw._handleControlMessage(1, type, body, [&](const std::string& t) { got.push_back(t); });
    return got;
  };
  send("color", "0.5");
  EXPECT_EQ(fw.getNoDrawFillColor(), arVector3(0.5f, -1, -1)) << "left-out parts stay";
  send("color", "off");
  EXPECT_EQ(fw.getNoDrawFillColor(), arVector3(-1, -1, -1));

  fw._setDataPath("/tmp");
  int x, y, w, h;
  EXPECT_EQ(send("screenshot", "0/0/1024/768"), std::vector<std::string>{"msapp took screenshot."});
  ASSERT_TRUE(fw._takeScreenshotRequest(x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), (std::vector<int>{0, 0, 1024, 768}));
  EXPECT_FALSE(fw._takeScreenshotRequest(x, y, w, h)) << "one request, one screenshot";
  send("screenshot", "NULL");
  ASSERT_TRUE(fw._takeScreenshotRequest(x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), (std::vector<int>{0, 0, 1024, 768}));
  send("screenshot", "10/20");
  ASSERT_TRUE(fw._takeScreenshotRequest(x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), (std::vector<int>{10, 20, 1024, 768}));
  for (const char* bad : {"-5/0/10/10", "0/0/0/10", "0/0/10/16385", "0/-1"}) {
    LogCapture log;
    EXPECT_EQ(send("screenshot", bad),
              std::vector<std::string>{"ERROR: msapp ignoring screenshot region '" +
                                       std::string(bad) + "'."})
        << bad;
    EXPECT_FALSE(fw._takeScreenshotRequest(x, y, w, h)) << bad;
  }

  // After a stop request a pause is answered but never taken.
  fw._stopRequested = true;
  EXPECT_EQ(send("pause", "on"), std::vector<std::string>{"msapp pausing."});
  EXPECT_FALSE(fw._pauseFlag);
}

TEST_F(Cluster, SendMasterMessageWithoutAVirtualComputerFindsNoMaster) {
  ClusterFramework fw(cluster, "msapp");
  ASSERT_TRUE(fw.connected);
  LogCapture log;
  EXPECT_FALSE(fw.sendMasterMessage("hello"));
  EXPECT_TRUE(log.has("sendMasterMessage() got no master process ID.\n")) << log.text();
}

TEST_F(Cluster, TheStateServerTakesTheTenthPortAfterNineRefusals) {
  arKorvalConfig config;
  ASSERT_TRUE(config.read());
  for (const bool tenthFree : {true, false}) {
    SCOPED_TRACE(tenthFree ? "the tenth port free" : "all ten refused");
    ClusterFramework m(cluster, tenthFree ? "tenth" : "never");
    ASSERT_TRUE(m._determineMaster() && m.getMaster());
    // Every port of the block that can be bound is held here, in ascending order: the broker
    // hands a service the lowest free port it has not failed on, so the state server tries
    // exactly these, one after the other.
    std::vector<std::unique_ptr<arSocket>> held;
    std::vector<int> ports;
    for (int p = config.getFirstPort(); p < config.getFirstPort() + config.getPortBlockSize();
         ++p) {
      if (p == cluster.port) continue;
      auto sock = std::make_unique<arSocket>(AR_LISTENING_SOCKET);
      if (sock->ar_create() < 0) continue;
      if (sock->ar_bind(nullptr, p) < 0 || sock->ar_listen(1) < 0) continue;
      held.push_back(std::move(sock));
      ports.push_back(p);
    }
    ASSERT_GE(ports.size(), 11u);
    ASSERT_EQ(ports[0], m._masterPort[0]);
    if (tenthFree) held[9].reset();
    LogCapture log;
    EXPECT_EQ(m._startStateServer(), tenthFree);
    for (int i = 0; i < 10; ++i) {
      const bool refused = !tenthFree || i < 9;
      EXPECT_EQ(log.has("master failed to listen on port " + std::to_string(ports[i]) + ".\n"),
                refused)
          << ports[i];
    }
    if (tenthFree) {
      EXPECT_EQ(m._stateServer->getPort(), ports[9]);
      EXPECT_EQ(m._masterPort[0], ports[9]);
    }
  }
}

TEST_F(Cluster, AMasterWhoseSoundServiceIsTakenFailsItsInit) {
  auto other = cluster.client("other");
  int port[1] = {-1};
  ASSERT_TRUE(
      other->registerService(other->createComplexServiceName("KVH_SOUND"), "sound", 1, port));
  ClusterFramework m(cluster, "msapp");
  ASSERT_TRUE(m._determineMaster() && m.getMaster());
  LogCapture log;
  EXPECT_FALSE(m._initMasterObjects());
  EXPECT_TRUE(log.has("master failed to init audio.\n")) << log.text();
}

TEST_F(Cluster, StopIsNotDelayedByATaskBlockedInAcceptOrWaitingForItsMaster) {
  ClusterFramework m(cluster, "msapp"), s(cluster, "msapp");
  ASSERT_TRUE(m._determineMaster() && s._determineMaster());
  ASSERT_TRUE(m._initMasterObjects() && s._initSlaveObjects());
  ASSERT_TRUE(m.startRole());
  // The master's task now waits in accept; the slave's has no barrier to connect to yet, as the
  // master's barrier server is stopped before the slave starts.
  m._barrierServer->stop();
  ASSERT_TRUE(s.startRole());
  std::thread stopper([&] {
    m.stop(false);
    s.stop(false);
  });
  stopper.join();  // hangs (and the test times out) if either stop waited for its task
  EXPECT_TRUE(m._stopDone);
  EXPECT_TRUE(s._stopDone);
  EXPECT_TRUE(eventually([&] { return s.connectionTaskEnded(); }));
}
