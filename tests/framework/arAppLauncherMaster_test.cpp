// The virtual computer's master screen decides the election: two framework objects of one label
// on two screens of "wall", one process each in real use, here two objects on one server.
#include <gtest/gtest.h>

#include <string>

#include "../korval/korval_cluster.h"
#include "../language/log_capture.h"
#include "ms_test_framework.h"

namespace {

struct ScreenFramework : MSTestFramework {
  ScreenFramework(LocalCluster& cluster, const std::string& screen) {
    _clusterClient._takeConfig();
    _clusterClient._parseContextPair("virtual=wall");
    _clusterClient._parseContextPair("mode/graphics=" + screen);
    connected = ::connectTo(_clusterClient, cluster.port, "viewer");
    _label = "viewer";
    _launcher.setKVHClient(&_clusterClient);
  }
  ~ScreenFramework() override { _clusterClient.closeConnection(); }
  bool connected = false;
  using arMasterSlaveFramework::_clusterClient;
  using arMasterSlaveFramework::_determineMaster;
  using arMasterSlaveFramework::_launcher;
};

void define(LocalCluster& c, const std::string& master) {
  c.server.setParameters({{"wall/KVH_CONF/virtual", "true"},
                          {"wall/KVH_DISPLAY/number_screens", "2"},
                          {"wall/KVH_DISPLAY0/map", "node1/KVH_DISPLAY0"},
                          {"wall/KVH_DISPLAY1/map", "node1/KVH_DISPLAY1"},
                          {"wall/KVH_INPUT0/map", "node1/pad"},
                          {"wall/KVH_MASTER/map", master}});
}

}  // namespace

TEST(LauncherElection, TheMasterScreenIsMasterWhoeverComesFirst) {
  LocalCluster cluster;
  define(cluster, "KVH_DISPLAY1");
  ScreenFramework first(cluster, "KVH_DISPLAY0"), master(cluster, "KVH_DISPLAY1");
  ASSERT_TRUE(first.connected && master.connected);
  ASSERT_TRUE(first._launcher.setParameters() && master._launcher.setParameters());
  // The first to come registers nothing and is a slave; the master screen registers.
  ASSERT_TRUE(first._determineMaster());
  EXPECT_FALSE(first.getMaster());
  EXPECT_EQ(first._clusterClient.getServiceComponentID(
                first._clusterClient.createComplexServiceName("KVH_MASTER_viewer")),
            -1);
  ASSERT_TRUE(master._determineMaster());
  EXPECT_TRUE(master.getMaster());
  EXPECT_EQ(first.getNumberSlavesExpected(), 0);  // a slave expects none, with its error line

  // A user message from a slave reaches the holder of the master screen's lock.
  int owner = -1;
  ASSERT_TRUE(master._clusterClient.getLock("node1/KVH_DISPLAY1", owner));
  EXPECT_TRUE(first.sendMasterMessage("hello"));
  std::string type, body;
  EXPECT_GT(master._clusterClient.receiveMessage(nullptr, &type, &body, nullptr), 0);
  EXPECT_EQ(type, "user");
  EXPECT_EQ(body, "hello");
}

TEST(LauncherElection, WithoutAMasterScreenTheFirstComerWins) {
  LocalCluster cluster;
  define(cluster, "NULL");
  ScreenFramework first(cluster, "KVH_DISPLAY1"), second(cluster, "KVH_DISPLAY0");
  ASSERT_TRUE(first._launcher.setParameters() && second._launcher.setParameters());
  EXPECT_FALSE(first._launcher.isMaster());
  EXPECT_FALSE(second._launcher.isMaster());
  ASSERT_TRUE(first._determineMaster() && second._determineMaster());
  EXPECT_TRUE(first.getMaster());
  EXPECT_FALSE(second.getMaster());
  LogCapture log;
  EXPECT_FALSE(second.sendMasterMessage("x"));  // nobody holds the (unnamed) master screen
  EXPECT_TRUE(log.has("sendMasterMessage() got no master process ID.\n"));
}
