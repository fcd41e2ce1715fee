// The exchange and barrier of the frame loop between a master and a slave object of one process,
// wired over loopback as the connected start-up wires them (state server and client, barrier
// server and client, the state connection bonded to the barrier connection), each host's frames
// on its own thread: which hooks run in which role, the barrier holding the master, and a slave
// that loses its master.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "../language/log_capture.h"
#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arTime.h"
#include "ms_test_framework.h"

namespace {

struct Host : MSTestFramework {
  using arMasterSlaveFramework::_barrierClient;
  using arMasterSlaveFramework::_barrierServer;
  using arMasterSlaveFramework::_lastSyncTime;
  using arMasterSlaveFramework::_sync;
  Host() { addTransferField("frame", &frame, AR_INT, 1); }
  ~Host() override {
    if (_barrierServer) _barrierServer->stop();
    delete _barrierServer;
    _barrierServer = nullptr;
    delete _barrierClient;
    _barrierClient = nullptr;
  }
  void onPreExchange() override {
    ++frame;
    if (onMasterFrame) onMasterFrame(frame);
  }
  void onPlay() override { ++plays; }
  void onPostExchange() override {
    ++postExchanges;
    seen = frame;
    if (firstSeen < 0) firstSeen = frame;
  }

  int frame = 0;  // the transfer field: the master's frame number
  std::atomic<int> plays{0}, postExchanges{0}, seen{-1}, firstSeen{-1};
  std::function<void(int)> onMasterFrame;
};

// Starts the master's barrier server on a free loopback port; returns it or -1.
int startBarrier(Host& master) {
  master._barrierServer = new arBarrierServer;
  master._barrierServer->registerLocal();
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 200; ++i) {
    const int p = std::uniform_int_distribution<int>(20000, 50000)(rng);
    if (master._barrierServer->startOnPort(p, "127.0.0.1")) return p;
  }
  return -1;
}

// The slave joins as its connection task does: barrier first, then the state server (passive on
// the master until the barrier activates it), the two bonded.
bool join(Host& master, Host& slave, int statePort, int barrierPort) {
  slave._barrierClient = new arBarrierClient;
  slave._barrierClient->setServerAddress("127.0.0.1", barrierPort);
  if (!slave._barrierClient->start()) return false;
  for (int i = 0; i < 500 && !slave._barrierClient->checkConnection(); ++i) ar_usleep(10000);
  if (!slave._barrierClient->checkConnection()) return false;
  std::thread accept([&] { master._stateServer->acceptConnectionNoSend(); });
  const bool ok = slave._stateClient.dialUpFallThrough("127.0.0.1", statePort);
  accept.join();
  if (!ok) return false;
  slave._barrierClient->setBondedSocketID(slave._stateClient.getSocketIDRemote());
  slave._stateClientConnected = true;
  return true;
}

struct Exchange : ::testing::Test {
  void SetUp() override {
    slave.becomeSlave();
    master.buildRecord();
    slave.buildRecord();
    statePort = master.listen();
    barrierPort = startBarrier(master);
    ASSERT_GT(statePort, 0);
    ASSERT_GT(barrierPort, 0);
  }
  Host master, slave;
  int statePort = -1, barrierPort = -1;
};

}  // namespace

TEST_F(Exchange, AMasterWithoutSlavesNeverWaitsAtTheBarrier) {
  for (int i = 0; i < 50; ++i) master.loopQuantum();
  EXPECT_EQ(master.frame, 50);
  EXPECT_EQ(master.postExchanges, 50);
  EXPECT_EQ(master.plays, 50);
}

TEST_F(Exchange, AnUnconnectedSlavePlaysButSkipsPostExchangeAndTheBarrier) {
  for (int i = 0; i < 5; ++i) slave.loopQuantum();
  EXPECT_EQ(slave.plays, 5);
  EXPECT_EQ(slave.postExchanges, 0);
  EXPECT_TRUE(slave._sync());
}

// Every frame's record reaches the slave before its post-exchange hook, and the master does not
// begin frame n + 1 before the slave has run frame n and arrived at the barrier. Then the master
// goes: the slave's failed receive skips that frame's play and post-exchange, and from then on
// the slave frames alone, unconnected.
TEST_F(Exchange, TheBarrierKeepsAConnectedSlaveInStepAndALostMasterIsSurvived) {
  ASSERT_TRUE(join(master, slave, statePort, barrierPort));
  const int frames = 200;
  std::atomic<int> ahead{0};
  master.onMasterFrame = [&](int n) {
    // From the slave's second frame on, it has run the previous frame.
    if (slave.firstSeen >= 0 && n > slave.firstSeen + 1 && slave.seen < n - 1) ++ahead;
  };
  std::atomic<bool> slaveRunning{true};
  std::thread slaveFrames([&] {
    while (slaveRunning && slave._stateClientConnected) slave.loopQuantum();
  });
  // Frames until the barrier has activated the slave's state connection, then `frames` more.
  for (int i = 0; i < 1000 && master._stateServer->getNumberConnectedActive() == 0; ++i) {
    master.loopQuantum();
    ar_usleep(5000);
  }
  // The master gone, the slave's receive fails and its frames end.
  auto loseMaster = [&] {
    master._stateServer->stopListening();
    delete master._stateServer;
    master._stateServer = nullptr;
    slaveFrames.join();
  };
  if (master._stateServer->getNumberConnectedActive() != 1) {
    loseMaster();
    FAIL() << "the slave's state connection was never activated";
  }
  for (int i = 0; i < frames; ++i) master.loopQuantum();
  const int last = master.frame;
  // The slave got every frame from its first one on, each once, in order.
  for (int i = 0; i < 500 && slave.seen < last; ++i) ar_usleep(10000);
  EXPECT_EQ(slave.seen, last);
  EXPECT_GE(slave.firstSeen, 1);
  EXPECT_EQ(slave.postExchanges, last - slave.firstSeen + 1);
  EXPECT_EQ(ahead, 0) << "the master began a frame before the slave had run the previous one";
  EXPECT_EQ(master.getNumberSlavesConnected(), 1);

  const int playsBefore = slave.plays, postBefore = slave.postExchanges;
  {
    LogCapture log;
    loseMaster();
    EXPECT_TRUE(log.has("state client got no data.\n")) << log.text();
  }
  EXPECT_FALSE(slave._stateClientConnected);
  EXPECT_EQ(slave.plays, playsBefore);
  EXPECT_EQ(slave.postExchanges, postBefore);
  for (int i = 0; i < 3; ++i) slave.loopQuantum();
  EXPECT_EQ(slave.plays, playsBefore + 3);
  EXPECT_EQ(slave.postExchanges, postBefore);
  slaveRunning = false;
}
