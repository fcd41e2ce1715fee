// Datagram sockets on loopback.
#include "arUDPSocket.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(arUDPSocket, DatagramRoundTripReportsTheSender) {
  arUDPSocket receiver, sender;
  ASSERT_EQ(receiver.ar_create(), 0);
  ASSERT_EQ(sender.ar_create(), 0);
  EXPECT_EQ(sender.setBroadcast(true), 0);
  // Not on the receiver: two datagram sockets that both allow reuse share a port, and one of
  // them, perhaps another test's, would get the datagrams and leave this read waiting forever.
  EXPECT_EQ(sender.reuseAddress(true), 0);
  EXPECT_EQ(receiver.setReceiveBufferSize(65536), 0);
  EXPECT_EQ(sender.setSendBufferSize(65536), 0);

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 60000);
  arSocketAddress here;
  int port = -1;
  for (int i = 0; i < 200 && port < 0; ++i) {
    const int p = pick(rng);
    ASSERT_TRUE(here.setAddress("127.0.0.1", p));
    if (receiver.ar_bind(&here) == 0) port = p;
  }
  ASSERT_GT(port, 0);

  arSocketAddress from;
  from.setAddress("127.0.0.1", 0);
  ASSERT_EQ(sender.ar_bind(&from), 0);
  EXPECT_EQ(sender.ar_write("hello", 5, &here), 5);
  EXPECT_EQ(sender.ar_write("again", 5, &here), 5);
  char buf[64];
  arSocketAddress who;
  ASSERT_EQ(receiver.ar_read(buf, sizeof(buf), &who), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(who.getRepresentation(), "127.0.0.1");
  ASSERT_EQ(receiver.ar_read(buf, sizeof(buf), nullptr), 5);
  EXPECT_EQ(std::string(buf, 5), "again");
  EXPECT_EQ(receiver.ar_close(), 0);
  EXPECT_EQ(sender.ar_close(), 0);
}

TEST(arUDPSocket, OperationsOnAClosedSocketFail) {
  arUDPSocket s;
  EXPECT_LT(s.setBroadcast(true), 0);
  arSocketAddress a;
  a.setAddress("127.0.0.1", 9);
  EXPECT_LT(s.ar_write("x", 1, &a), 0);
  EXPECT_LT(s.ar_bind(&a), 0);
  EXPECT_EQ(s.ar_close(), -1);
}
