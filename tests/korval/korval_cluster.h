// An in-process central server on a free loopback port, with this host's configuration written
// into the test's own KVH_CONF (computer "node1", loopback as network "internet", a random port
// block), and clients that start as a process does and connect to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "arKorvalConfig.h"
#include "korval_env.h"
#include "korval_support.h"

struct LocalCluster {
  KorvalEnv env;
  arKVHServer server{"central"};
  int port = -1;
  // withCluster adds a second network, "cluster" at 10.0.0.4/24, for the lookups by network.
  explicit LocalCluster(bool withCluster = false) {
    arKorvalConfig c;
    c.setComputerName("node1");
    c.addInterface("internet", "127.0.0.1", "255.0.0.0");
    if (withCluster) c.addInterface("cluster", "10.0.0.4", "255.255.255.0");
    // A block below the kernel's ephemeral range (32768 up), so no outgoing connection of a
    // test running beside this one holds a port of it for a moment.
    c.setPortBlock(20000 + static_cast<int>(std::random_device{}() % 12700), 50);
    EXPECT_TRUE(c.write());
    port = startSomewhere(server);
  }
  std::unique_ptr<arKVHClient> client(const std::string& label) {
    auto c = std::make_unique<arKVHClient>();
    c->_takeConfig();
    EXPECT_TRUE(connectTo(*c, port, label));
    return c;
  }
};
