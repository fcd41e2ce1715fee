// TCP sockets on loopback: the accept mask against real peer addresses, the
// exact-length transfers and their failure cases, and closing under a reader.
#include "arSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arLogStream.h"
#include "arSocketTextStream.h"
#include "log_capture.h"
#include "net_test_support.h"

namespace {

// A connected pair on loopback: `server` side accepted, `client` dialled.
struct Pair {
  arSocket listener{AR_LISTENING_SOCKET};
  arSocket server{AR_STANDARD_SOCKET};
  arSocket client{AR_STANDARD_SOCKET};
  bool ok = false;

  Pair() {
    const int port = listenSomewhere(listener, "127.0.0.1");
    if (port < 0 || client.ar_create() < 0) {
      return;
    }
    std::thread acceptor([&] { listener.ar_accept(&server); });
    const int c = client.ar_connect("127.0.0.1", port);
    if (c != 0) listener.ar_close();  // else the accept would wait for a peer forever
    acceptor.join();
    ok = c == 0 && server.isOpen();
  }
  ~Pair() {
    server.ar_close();
    client.ar_close();
    listener.ar_close();
  }
};

// A raw client bound to a chosen loopback source address.
int rawConnectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(source);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(arSocket, UnexpectedTypeBecomesStandard) {
  LogCapture log(AR_LOG_DEBUG);
  arSocket odd(3);
  EXPECT_NE(log.text().find("arSocket ignoring unexpected type 3.\n"), std::string::npos)
      << log.text();
  EXPECT_EQ(odd.ar_create(), 0);
  EXPECT_EQ(odd.ar_listen(4), -1);
  odd.ar_close();
}

TEST(arSocket, WrongRolesAreRefusedWithoutTouchingTheSystem) {
  arSocket odd(3);  // logs and becomes a standard socket
  EXPECT_EQ(odd.ar_bind(nullptr, 5000), -1);
  EXPECT_EQ(odd.ar_listen(4), -1);
  arSocket listener(AR_LISTENING_SOCKET);
  EXPECT_EQ(listener.ar_connect("127.0.0.1", 5000), -1);
  arSocket standard(AR_STANDARD_SOCKET);
  EXPECT_EQ(standard.ar_accept(&listener), -1);
  EXPECT_EQ(listener.ar_accept(nullptr), -1);
  EXPECT_EQ(standard.ar_close(), -1);  // nothing open
}

TEST(arSocket, AcceptMaskUsesTheKernelsPeerAddress) {
  arSocket listener(AR_LISTENING_SOCKET);
  const int port = listenSomewhere(listener, nullptr);
  ASSERT_GT(port, 0);
  std::list<std::string> mask = {"127.0.0.77", "127.0.1.0/255.255.255.0", "127.0.0.0/"};
  listener.setAcceptMask(mask);

  arSocket accepted(AR_STANDARD_SOCKET);
  arSocketAddress peer;
  std::atomic<int> result{1};
  std::thread acceptor([&] { result = listener.ar_accept(&accepted, &peer); });

  // Refused: the accept closes it and goes on waiting.
  const int refused = rawConnectFrom("127.0.0.2", port);
  ASSERT_GE(refused, 0);
  char c;
  EXPECT_EQ(::recv(refused, &c, 1, 0), 0);
  ::close(refused);
  EXPECT_EQ(result.load(), 1);

  const int admitted = rawConnectFrom("127.0.0.77", port);
  ASSERT_GE(admitted, 0);
  acceptor.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(peer.getRepresentation(), "127.0.0.77");
  ASSERT_EQ(::send(admitted, "hi", 2, 0), 2);
  char buf[2];
  EXPECT_TRUE(accepted.ar_safeRead(buf, 2));
  ::close(admitted);
  accepted.ar_close();

  // The netmask entry admits a whole subnet.
  std::thread again([&] { result = listener.ar_accept(&accepted, &peer); });
  const int subnet = rawConnectFrom("127.0.1.9", port);
  ASSERT_GE(subnet, 0);
  again.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(peer.getRepresentation(), "127.0.1.9");
  ::close(subnet);
  accepted.ar_close();
  listener.ar_close();
}

TEST(arSocket, SafeTransfers) {
  Pair p;
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.client.smallPacketOptimize(true));
  EXPECT_TRUE(p.client.setReceiveBufferSize(65536));
  EXPECT_TRUE(p.client.setSendBufferSize(65536));

  // Zero bytes succeed at once, even with nothing sent.
  const auto t0 = Clock::now();
  EXPECT_TRUE(p.server.ar_safeRead(nullptr, 0, 0));
  EXPECT_LT(secondsSince(t0), 0.1);

  // A large block arrives whole in spite of partial reads underneath.
  std::vector<char> out(3 << 20), in(out.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(i * 7);
  std::thread writer([&] { EXPECT_TRUE(p.client.ar_safeWrite(out.data(), int(out.size()))); });
  EXPECT_TRUE(p.server.ar_safeRead(in.data(), int(in.size())));
  writer.join();
  EXPECT_EQ(in, out);

  // A silent peer: the time-out ends the read and the usage count recovers.
  ar_timeval none;
  none.sec = 0;
  none.usec = 50000;
  EXPECT_FALSE(p.server.readable(none));
  EXPECT_TRUE(p.server.writable());
  const auto t1 = Clock::now();
  char buf[16];
  EXPECT_FALSE(p.server.ar_safeRead(buf, 16, 200000));
  const double waited = secondsSince(t1);
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 5.0);
  EXPECT_EQ(p.server.getUsageCount(), 0);

  // Data waiting makes the socket readable within the time-out.
  ASSERT_TRUE(p.client.ar_safeWrite("abcd", 4));
  EXPECT_TRUE(p.server.readable(none) || p.server.readable(none));
  EXPECT_TRUE(p.server.ar_safeRead(buf, 4, 1000000));
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(arSocket, PeerClosingHalfWayFailsTheRead) {
  Pair p;
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(p.client.ar_safeWrite("0123456789", 10));
  p.client.ar_close();
  char buf[20];
  EXPECT_FALSE(p.server.ar_safeRead(buf, 20));
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(p.server.ar_read(buf, 20), 0);  // end of stream
}

TEST(arSocket, WritingToAClosedPeerFailsAndTheProcessLives) {
  Pair p;
  ASSERT_TRUE(p.ok);
  p.server.ar_close();
  std::vector<char> block(1 << 16, 'x');
  bool failed = false;
  // The first writes may land in the kernel's buffers; the reset follows.
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !p.client.ar_safeWrite(block.data(), int(block.size()));
  }
  EXPECT_TRUE(failed);
  EXPECT_LT(p.client.ar_write("x", 1), 0);
}

TEST(arSocket, CloseFromAnotherThreadWakesABlockedReader) {
  Pair p;
  ASSERT_TRUE(p.ok);
  std::atomic<bool> done{false};
  bool result = true;
  std::thread reader([&] {
    char buf[8];
    result = p.server.ar_safeRead(buf, 8);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(p.server.ar_close(), 0);
  const auto t = Clock::now();
  while (!done && secondsSince(t) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done.load());
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(p.server.isOpen());
  // The socket object can be opened again.
  EXPECT_EQ(p.server.ar_create(), 0);
}

// A read with a time-out ends by its time-out even while another thread is blocked reading the
// same connection without one, and the blocked read then gets the bytes that come.
TEST(arSocket, ATimedReadIsNotHeldByAnotherThreadsBlockedRead) {
  Pair p;
  ASSERT_TRUE(p.ok);
  std::atomic<bool> firstDone{false};
  bool firstOk = false;
  char first[4] = {};
  std::thread reader([&] {
    firstOk = p.server.ar_safeRead(first, 4);
    firstDone = true;
  });
  // By now the reader is most likely blocked in its receive. Should it come second instead,
  // the test passes all the same; it then shows less.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Should the timed read wait for the blocked one, the peer speaks after 10 s, so that the
  // test fails instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread rescue([&] {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return finished; })) {
      p.client.ar_safeWrite("late", 4);
    }
  });
  char buf[4];
  EXPECT_FALSE(p.server.ar_safeRead(buf, 4, 200000));
  EXPECT_FALSE(firstDone.load());
  {
    std::lock_guard<std::mutex> l(m);
    finished = true;
  }
  cv.notify_one();
  rescue.join();
  ASSERT_TRUE(p.client.ar_safeWrite("abcd", 4));
  reader.join();
  EXPECT_TRUE(firstOk);
  EXPECT_EQ(std::string(first, 4), "abcd");
}

TEST(arSocket, CloseWakesABlockedAccept) {
  arSocket listener(AR_LISTENING_SOCKET);
  ASSERT_GT(listenSomewhere(listener, "127.0.0.1"), 0);
  arSocket into(AR_STANDARD_SOCKET);
  std::atomic<int> result{1};
  std::thread acceptor([&] { result = listener.ar_accept(&into); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  listener.ar_close();
  acceptor.join();
  EXPECT_EQ(result.load(), -1);
}

TEST(arSocket, ConnectToNobodyFails) {
  arSocket listener(AR_LISTENING_SOCKET);
  const int port = listenSomewhere(listener, "127.0.0.1");
  ASSERT_GT(port, 0);
  listener.ar_close();  // the port is now free and refuses
  arSocket s(AR_STANDARD_SOCKET);
  ASSERT_EQ(s.ar_create(), 0);
  EXPECT_LT(s.ar_connect("127.0.0.1", port), 0);
  s.ar_close();
}

TEST(arSocketTextStream, ReadsCharactersWithPushBackUntilTheConnectionEnds) {
  Pair p;
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(p.client.ar_safeWrite("ab\xff", 3));
  arSocketTextStream s;
  EXPECT_EQ(s.ar_getc(), -1);  // no source yet
  s.setSource(&p.server);
  EXPECT_EQ(s.ar_getc(), 'a');
  s.ar_ungetc('x');
  s.ar_ungetc('a');
  EXPECT_EQ(s.ar_getc(), 'a');  // the second push-back replaced the first
  EXPECT_EQ(s.ar_getc(), 'b');
  EXPECT_EQ(s.ar_getc(), 255);
  p.client.ar_close();
  EXPECT_EQ(s.ar_getc(), -1);
}

TEST(arSocketTextStream, LimitsBoundAnEndlessOrSilentPeer) {
  Pair p;
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(p.client.ar_safeWrite("abcdef", 6));
  arSocketTextStream s;
  s.setSource(&p.server);
  s.setLimits(4, 0);
  std::string got;
  for (int c; (c = s.ar_getc()) >= 0;) got += char(c);
  EXPECT_EQ(got, "abcd");

  s.setLimits(0, 200000);
  EXPECT_EQ(s.ar_getc(), 'e');
  EXPECT_EQ(s.ar_getc(), 'f');
  const auto t = Clock::now();
  EXPECT_EQ(s.ar_getc(), -1);  // silent: the time-out ends the input
  EXPECT_LT(secondsSince(t), 5.0);
}

TEST(arSocket, NonBlockingAcceptTakesAtMostOneAndNeverWaits) {
  arSocket listener(AR_LISTENING_SOCKET);
  const int port = listenSomewhere(listener, nullptr);
  ASSERT_GT(port, 0);
  std::list<std::string> mask = {"127.0.0.1"};
  listener.setAcceptMask(mask);
  arSocket accepted(AR_STANDARD_SOCKET);
  arSocketAddress peer;
  bool refused = true;

  // Nothing waiting: back at once.
  EXPECT_EQ(listener.ar_acceptNonBlocking(&accepted, &peer, &refused), 0);
  EXPECT_FALSE(refused);

  // A peer outside the mask is closed; the call says so and does not wait for another.
  const int outside = rawConnectFrom("127.0.0.2", port);
  ASSERT_GE(outside, 0);
  ASSERT_TRUE(eventually([&] {
    listener.ar_acceptNonBlocking(&accepted, &peer, &refused);
    return refused;
  }));
  EXPECT_FALSE(accepted.isOpen());
  char c;
  EXPECT_EQ(::recv(outside, &c, 1, 0), 0);
  ::close(outside);

  // A peer that resets before it is taken: whatever the kernel hands over, no call waits.
  const int reset = rawConnectFrom("127.0.0.1", port);
  ASSERT_GE(reset, 0);
  linger hard{1, 0};
  ::setsockopt(reset, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(reset);
  for (int i = 0; i < 3; i++) EXPECT_GE(listener.ar_acceptNonBlocking(&accepted, &peer), 0);
  accepted.ar_close();

  // Two admitted peers: one per call, each connected.
  const int a = rawConnectFrom("127.0.0.1", port), b = rawConnectFrom("127.0.0.1", port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  arSocket second(AR_STANDARD_SOCKET);
  ASSERT_TRUE(eventually([&] { return listener.ar_acceptNonBlocking(&accepted, &peer) == 1; }));
  EXPECT_EQ(peer.getRepresentation(), "127.0.0.1");
  ASSERT_TRUE(eventually([&] { return listener.ar_acceptNonBlocking(&second) == 1; }));
  // Nothing more waiting, and the socket given to the call that found nothing stays connected.
  EXPECT_EQ(listener.ar_acceptNonBlocking(&second), 0);
  ASSERT_EQ(::send(a, "x", 1, 0), 1);
  ASSERT_EQ(::send(b, "y", 1, 0), 1);
  char got[2];
  EXPECT_TRUE(accepted.ar_safeRead(got, 1));
  EXPECT_TRUE(second.ar_safeRead(got + 1, 1));
  const std::string both(got, 2);
  EXPECT_TRUE(both == "xy" || both == "yx") << both;
  ::close(a);
  ::close(b);
  accepted.ar_close();
  second.ar_close();

  // The blocking accept still waits on the listener, now non-blocking underneath.
  std::atomic<int> result{1};
  std::thread acceptor([&] { result = listener.ar_accept(&accepted, &peer); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), 1);
  const int late = rawConnectFrom("127.0.0.1", port);
  ASSERT_GE(late, 0);
  acceptor.join();
  EXPECT_EQ(result.load(), 0);
  ::close(late);
  accepted.ar_close();
  listener.ar_close();

  arSocket standard(AR_STANDARD_SOCKET);
  EXPECT_EQ(standard.ar_acceptNonBlocking(&accepted), -1);
}
