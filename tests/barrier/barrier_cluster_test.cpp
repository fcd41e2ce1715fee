// The barrier through the cluster: the server registers its service for a brokered port and
// confirms it, the client finds it by discovery (waiting until it is registered), and start's
// refusals.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <string>

#include "../korval/korval_cluster.h"
#include "../korval/korval_env.h"
#include "../korval/korval_support.h"
#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arKorvalConfig.h"

namespace {

using Cluster = LocalCluster;

// Runs barrier servers and clients, mostly against a local cluster server, to check discovery,
// refusals and reconnection. A slave joins in a fixed order: it connects, asks for activation, the
// server sees the waiting socket and activates it, and then both sides sync. The client's blocking
// calls run through std::async so that the test thread can play the master meanwhile. States
// reached in the background are polled with eventually.
const char* kService = "KVH_MASTER_test_BARRIER/ann";

}  // namespace

TEST(BarrierCluster, AClientFindsTheRegisteredBarrierAndWaitsForIt) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto masterCluster = cluster.client("master");
  auto slaveCluster = cluster.client("slave");

  // The slave looks for the service before the master has registered it.
  arBarrierClient client;
  client.setServiceName(kService);
  client.setNetworks("internet");
  client.init(*slaveCluster);
  EXPECT_EQ(client.getLabel(), slaveCluster->getLabel());
  // start succeeds although no service is registered yet; the search goes on in the background
  // until the server below appears.
  ASSERT_TRUE(client.start());

  arBarrierServer server;
  server.init(kService, "default", *masterCluster);
  server.registerLocal();
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(eventually([&] { return client.checkConnection(); }));
  // The request is answered only when the server activates the socket, so calling it on the test
  // thread would block the steps that answer it.
  auto asked = std::async(std::launch::async, [&] { return client.requestActivation(); });
  ASSERT_TRUE(eventually([&] { return server.checkWaitingSockets(); }));
  server.activatePassiveSockets(nullptr);
  ASSERT_TRUE(asked.get());
  // Set before the sync, so that the client must hold the 4 by the time its own sync has returned.
  server.setServerSendSize(4);
  auto arrived = std::async(std::launch::async, [&] { return client.sync(); });
  // registerLocal made the test thread a participant, so the barrier needs this call as well as
  // the client's sync.
  server.localSync();
  EXPECT_TRUE(arrived.get());
  EXPECT_EQ(client.getServerSendSize(), 4);
}

TEST(BarrierCluster, StartRefusesWithoutInitChannelOrName) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto first = cluster.client("first");
  auto second = cluster.client("second");
  arBarrierServer holder;
  holder.init(kService, "default", *first);
  // The holder lives through the whole loop on its own cluster connection, so the nameTaken case
  // meets a name in use.
  ASSERT_TRUE(holder.start());

  enum How { noInit, noChannel, nameTaken };
  struct Case {
    How how;
    std::string message;
  };
  const Case cases[] = {
      {noInit, "arBarrierServer error: init not called.\n"},
      {noChannel, "arBarrierServer error: no channel.\n"},
      {nameTaken,
       std::string("arBarrierServer error: failed to register service \"") + kService + "\".\n"},
  };
  // Every case gets a fresh server. noInit matches neither condition below, so its start runs with
  // no init at all.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    arBarrierServer server;
    if (k.how == noChannel) server.init(kService, "NULL", *second);
    if (k.how == nameTaken) server.init(kService, "default", *second);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(server.start());
    // The whole of stderr is compared, so an extra line fails the case too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message);
  }
}

TEST(BarrierCluster, AClientWithoutClusterOrAddressSaysSo) {
  LogCapture log;
  arBarrierClient client;
  // start answers true even without a cluster or an address; the trouble shows only in the log.
  ASSERT_TRUE(client.start());
  EXPECT_TRUE(
      eventually([&] { return log.has("arBarrierClient: barrier client uninitialized.\n"); }));
  client.stop();
  EXPECT_FALSE(client.checkConnection());
}

TEST(BarrierCluster, ASlaveFollowsItsMasterToTheRestartedService) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto slaveCluster = cluster.client("slave");
  arBarrierClient client;
  client.setServiceName(kService);
  client.setNetworks("internet");
  client.init(*slaveCluster);
  ASSERT_TRUE(client.start());
  // One client lives through both runs while each run makes a new master, so the second run passes
  // only if the client reconnects by itself.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Each master's cluster connection ends with it, and its service name is freed.
    auto masterCluster = cluster.client("master");
    auto server = std::make_unique<arBarrierServer>();
    server->init(kService, "default", *masterCluster);
    server->registerLocal();
    // The cluster server may hold the previous master's name a little longer, so start is repeated
    // until the name is free.
    ASSERT_TRUE(eventually([&] { return server->start(); }));
    ASSERT_TRUE(eventually([&] { return client.checkConnection(); }));
    auto asked = std::async(std::launch::async, [&] { return client.requestActivation(); });
    ASSERT_TRUE(eventually([&] { return server->checkWaitingSockets(); }));
    server->activatePassiveSockets(nullptr);
    ASSERT_TRUE(asked.get());
    // The sizes are 1 and then 2, so a value left over from the first run cannot pass in the
    // second.
    server->setServerSendSize(run + 1);
    auto arrived = std::async(std::launch::async, [&] { return client.sync(); });
    server->localSync();
    EXPECT_TRUE(arrived.get());
    EXPECT_EQ(client.getServerSendSize(), run + 1);
    // The master goes while the slave waits at the barrier: the slave's sync returns.
    auto waiting = std::async(std::launch::async, [&] { return client.sync(); });
    // The server was initialised with this cluster connection, so it is destroyed before the
    // connection.
    server.reset();
    masterCluster.reset();
    // A sync cut short by the master's end still answers true; the loss shows in checkConnection.
    EXPECT_TRUE(waiting.get());
    // Waiting for the loss keeps the next run's connection check from being met by the old
    // connection.
    EXPECT_TRUE(eventually([&] { return !client.checkConnection(); }));
  }
}
