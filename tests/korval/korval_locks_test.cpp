// Service names per user or per location of virtual computers, and cluster-wide locks: granted,
// refused with the holder's ID, freed when the holder's connection ends, listed and watched.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "korval_env.h"
#include "korval_support.h"

// Runs arKVHClient objects against an arKVHServer in the same process, and one client with no
// connection at all. The names test builds service names from a context string and a stored
// location, then stores parameters through a server and reads back the virtual computers and their
// triggers. The main lock test needs two connections: one client takes locks, the other is
// refused, asks to hear of the release and gets the lock once the first client is destroyed. Its
// steps depend on their order, since each relies on the lock state that the one before left on the
// server.
TEST(KorvalNames, ServiceNamesAndVirtualComputers) {
  struct Case {
    const char* context;
    const char* service;
    const char* expected;
  };
  // Just vc1 gets a location below, so its name starts with "lab", while vc2 falls back to its own
  // name. With no virtual computer the user is appended instead.
  const Case cases[] = {
      {"user=user1", "KVH_INPUT0", "KVH_INPUT0/user1"},
      {"user=user1;virtual=vc1", "KVH_SOUND", "lab/KVH_SOUND"},
      {"user=user1;virtual=vc2", "KVH_SOUND", "vc2/KVH_SOUND"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.context);
    KorvalEnv env;
    setenv("KVHCONTEXT", k.context, 1);
    arKVHClient c;
    ASSERT_TRUE(c._parseContext());
    c.setAttribute("vc1", "KVH_CONF", "location", "lab");
    EXPECT_EQ(c.createComplexServiceName(k.service), k.expected);
  }
  KorvalEnv env;
  arKVHServer server("central");
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  arKVHClient c;
  EXPECT_EQ(c.getVirtualComputers(), "");
  ASSERT_TRUE(connectTo(c, port));
  EXPECT_EQ(c.getVirtualComputers(), "");
  c.setAttribute("vc1", "KVH_CONF", "virtual", "true");
  // The spelling matters: "True" is enough for vc2 to be listed, yet getTrigger answers "NULL" for
  // it although its map names node4.
  c.setAttribute("vc2", "KVH_CONF", "virtual", "True");
  c.setAttribute("vc1", "KVH_TRIGGER", "map", "node3");
  c.setAttribute("vc2", "KVH_TRIGGER", "map", "node4");
  EXPECT_EQ(c.getVirtualComputers(), "vc1 vc2");
  EXPECT_EQ(c.getTrigger("vc1"), "node3");
  EXPECT_EQ(c.getTrigger("vc2"), "NULL");
  EXPECT_EQ(c.getTrigger("node9"), "NULL");
}

TEST(KorvalLocks, GrantedRefusedAndFreedWithTheirHolder) {
  KorvalEnv env;
  arKVHServer server("central");
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  arKVHClient other;
  ASSERT_TRUE(connectTo(other, port, "other"));
  // Held by pointer so that the connection can be ended in the middle of the test.
  auto h = std::make_unique<arKVHClient>();
  ASSERT_TRUE(connectTo(*h, port, "screen"));
  const int holderID = h->getProcessID();
  int owner = -7;
  EXPECT_TRUE(h->getLock("node1/KVH_DISPLAY0", owner));
  // A client that asks again for a lock it holds is granted it again.
  EXPECT_TRUE(h->getLock("node1/KVH_DISPLAY0", owner));
  EXPECT_TRUE(h->getLock("lab/KVH_DEMO/lock", owner));
  // Set back so that the check below proves that the refused call wrote the holder's ID.
  owner = -7;
  EXPECT_FALSE(other.getLock("node1/KVH_DISPLAY0", owner));
  EXPECT_EQ(owner, holderID);
  {
    LogCapture log;
    EXPECT_FALSE(other.releaseLock("node1/KVH_DISPLAY0"));
    EXPECT_EQ(log.text(), "");
  }
  testing::internal::CaptureStdout();
  other.printLocks();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lab/KVH_DEMO/lock;" + std::to_string(holderID) + "\nnode1/KVH_DISPLAY0;" +
                std::to_string(holderID) + "\n");
  {
    LogCapture log;
    const int tag = other.requestLockReleaseNotification("node1/KVH_DISPLAY0");
    ASSERT_GE(tag, 0);
    const auto t = Clock::now();
    EXPECT_LT(other.getLockReleaseNotification({tag}, 300), 0);
    // The bound lies a little under the 300 ms asked for, to leave room for timer slack. The
    // timeout does not use up the tag, which is waited for again below.
    EXPECT_GE(secondsSince(t), 0.25);
    EXPECT_TRUE(log.has("failed to get lock release notification.\n"));
    // The holder's connection ends: its locks are freed and the watcher hears of it.
    h.reset();
    EXPECT_EQ(other.getLockReleaseNotification({tag}, 5000), tag);
  }
  EXPECT_TRUE(other.getLock("node1/KVH_DISPLAY0", owner));
  EXPECT_TRUE(other.releaseLock("node1/KVH_DISPLAY0"));
  // A notification asked for a free lock comes at once.
  const int free = other.requestLockReleaseNotification("node1/KVH_DISPLAY0");
  EXPECT_EQ(other.getLockReleaseNotification({free}, 2000), free);
}

TEST(KorvalLocks, WithoutAConnection) {
  LogCapture log(AR_LOG_DEBUG);
  arKVHClient c;
  int owner = 42;
  EXPECT_FALSE(c.getLock("x", owner));
  // Unlike a refusal by a holder, a missing connection leaves the owner as it was.
  EXPECT_EQ(owner, 42);
  EXPECT_TRUE(log.has("DEBUG: arKVHClient::getLock(): not connected.\n")) << log.text();
  EXPECT_FALSE(c.releaseLock("x"));
  EXPECT_EQ(c.requestLockReleaseNotification("x"), -1);
  EXPECT_EQ(c.getLockReleaseNotification({1}, 10), -1);
}
