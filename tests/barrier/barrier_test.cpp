// The barrier server and client in one process over loopback: activation with its companion
// connection, the release and its server send size, the local participant, stop, pump priming,
// clients lost during activation, and a server that goes away and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arBarrierClient.h"
#include "arBarrierProtocol.h"
#include "arBarrierServer.h"
#include "arDataClient.h"
#include "arDataServer.h"
#include "arDataTemplate.h"
#include "arDataType.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"
#include "barrier_frames.h"

namespace {

using std::chrono::milliseconds;

// Draws from 20000 to 50000, both ends included. The generator is static, so it is seeded once and
// successive calls move on to other ports; a drawn port may be taken, which is why callers try
// again.
int randomPort() {
  static std::mt19937 rng(std::random_device{}());
  return std::uniform_int_distribution<int>(20000, 50000)(rng);
}

// Tries up to 100 random ports on loopback and returns the first the server accepts, or -1 when it
// refused them all.
int startSomewhere(arBarrierServer& server) {
  for (int i = 0; i < 100; ++i) {
    const int port = randomPort();
    if (server.startOnPort(port, "127.0.0.1")) return port;
  }
  return -1;
}

// The master's data server: connections stay passive until the barrier activates them.
struct Companion {
  Companion() {
    // The template must be in the dictionary before beginListening is given it. The loop ends with
    // the first port that works; port stays -1 if none does.
    dictionary.add(&frame.t);
    for (int i = 0; i < 100 && port < 0; ++i) {
      const int p = randomPort();
      if (server.setPort(p) && server.setInterface("127.0.0.1") &&
          server.beginListening(&dictionary))
        port = p;
    }
    // Accepts for as long as the companion lives, since a test may connect several slaves one
    // after another. A failed accept ends the loop only once running is false; before that it is
    // simply tried again.
    acceptor = std::thread([this] {
      while (running) {
        if (!server.acceptConnectionNoSend() && !running) break;
      }
    });
  }
  ~Companion() {
    // The order matters: running is cleared first, so that the accept ended by stopListening is
    // not taken for a passing failure and retried. Only then can join return.
    running = false;
    server.stopListening();
    acceptor.join();
  }
  // The frame and the dictionary are declared before the server, so they are destroyed after it.
  // The thread is started in the constructor's body, when all members it uses exist.
  FrameTemplate frame;
  arTemplateDictionary dictionary;
  arDataServer server{1000};
  int port = -1;
  std::atomic<bool> running{true};
  std::thread acceptor;
};

// A slave: its companion connection and its barrier client.
struct Slave {
  Slave(Companion& c, int barrierPort) {
    // The companion has to be connected first, because the ID the barrier client bonds to is the
    // one its server gave that connection. Address and ID are set before start.
    companion.dialUp("127.0.0.1", c.port);
    barrier.setServerAddress("127.0.0.1", barrierPort);
    barrier.setBondedSocketID(companion.getSocketIDRemote());
    barrier.start();
  }
  arDataClient companion{"slave"};
  arBarrierClient barrier;
};

// The owner's side of activation: waits for the client's handshake, then admits it.
bool activate(arBarrierServer& server, arBarrierClient& client, arDataServer* bonded) {
  if (!eventually([&] { return client.checkConnection(); })) return false;
  // requestActivation returns only when the server has answered or the connection is lost, so it
  // runs on its own thread while this one plays the owner. Calling both in turn on one thread
  // would never get to the activation.
  auto asked = std::async(std::launch::async, [&] { return client.requestActivation(); });
  if (!eventually([&] { return server.checkWaitingSockets(); })) return false;
  // Called only after checkWaitingSockets has seen the handshake; with an empty queue it would
  // return without admitting anyone. A null bonded server leaves the companion connection passive.
  server.activatePassiveSockets(bonded);
  return asked.get();
}

// A peer speaking the barrier records by hand.
struct RawPeer {
  explicit RawPeer(int port) {
    // The records are built from the dictionary obtained through the connection, hence after the
    // dial. connected stays false if either step fails.
    connected =
        client.dialUpFallThrough("127.0.0.1", port) && records.build(client.getDictionary());
  }
  bool send(arStructuredData* r) { return client.sendData(r); }
  bool handshake(int bondedID) {
    records.handshake->dataIn(records.BONDED_ID, &bondedID, AR_INT, 1);
    return send(records.handshake);
  }
  // The ID of the next record the server sends, or -1 when the connection ends.
  int nextRecordID() { return client.getData(buffer, bufferSize) ? ar_rawDataGetID(buffer) : -1; }
  ~RawPeer() { delete[] buffer; }
  arDataClient client{"raw"};
  arBarrierRecords records;
  bool connected = false;
  char* buffer = new char[256];
  int bufferSize = 256;
};

// Activates a raw peer: its handshake, the owner's activation, the echo and its response.
bool activateRaw(arBarrierServer& server, RawPeer& peer) {
  if (!peer.handshake(-1) || !eventually([&] { return server.checkWaitingSockets(); }))
    return false;
  // The activation waits for the peer's response to its echo, so it needs a thread of its own
  // while this one reads the echo and answers it.
  auto admitted = std::async(std::launch::async, [&] { server.activatePassiveSockets(nullptr); });
  const bool echoed = peer.nextRecordID() == peer.records.handshake->getID();
  const bool answered = echoed && peer.send(peer.records.response);
  // Waits for the activation to end, so that the server already counts the peer as active when
  // this returns true. Without an answer it ends through the server's activation timeout.
  admitted.get();
  return answered;
}

// True if f ends within ms milliseconds. A future from std::async waits for its task when
// destroyed, so even a false result is returned only after f has ended.
template <class F>
bool returnsWithin(F f, int ms) {
  auto done = std::async(std::launch::async, f);
  return done.wait_for(milliseconds(ms)) == std::future_status::ready;
}

}  // namespace

TEST(BarrierServer, LocalParticipantAlonePassesAboutEvery10ms) {
  arBarrierServer server;
  server.registerLocal();
  ASSERT_GT(startSomewhere(server), 0);
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    server.localSync();
    // Only a lower limit is checked: 9 ms allows for some timer inaccuracy below the nominal 10,
    // and a busy machine may take longer without failing the test.
    EXPECT_GE(secondsSince(t), 0.009);
  }
}

TEST(BarrierServer, StopReleasesTheLocalParticipant) {
  Companion c;
  arBarrierServer server;
  server.registerLocal();
  const int port = startSomewhere(server);
  Slave slave(c, port);
  ASSERT_TRUE(activate(server, slave.barrier, &c.server));
  // The slave never arrives, so the local participant waits until stop.
  auto waiting = std::async(std::launch::async, [&] { server.localSync(); });
  // Shows that the local participant is really waiting before stop is called; otherwise its return
  // afterwards would prove nothing.
  EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
  server.stop();
  EXPECT_EQ(waiting.wait_for(milliseconds(10000)), std::future_status::ready);
  // A stopped server does not block later callers either, although the slave has still not
  // arrived.
  EXPECT_TRUE(returnsWithin([&] { server.localSync(); }, 10000));
}

TEST(BarrierServer, ActivationBondsTheCompanionAndReleasesWithTheSendSize) {
  struct Case {
    int sendSize;
    int received;
  };
  // The size set at the server and the one the client reads after a release: 7 arrives as 7, 0 as
  // 0, and -5 is received as 0.
  for (const Case& k : {Case{7, 7}, Case{0, 0}, Case{-5, 0}}) {
    SCOPED_TRACE(k.sendSize);
    Companion c;
    arBarrierServer server;
    server.registerLocal();
    const int port = startSomewhere(server);
    Slave slave(c, port);
    ASSERT_TRUE(activate(server, slave.barrier, &c.server));
    EXPECT_TRUE(slave.barrier.checkActivation());
    EXPECT_EQ(server.getNumberConnectedActive(), 1);
    EXPECT_EQ(c.server.getNumberConnectedActive(), 1);
    server.setServerSendSize(k.sendSize);
    for (int frame = 0; frame < 3; ++frame) {
      // Set before sync because the values travel with the arrival. The server reports the first
      // three as draw, receive and process time.
      slave.barrier.setTuningData(11, 12, 13, frame);
      // Each side waits for the other, so the slave arrives on a second thread while this one is
      // the local participant.
      auto arrived = std::async(std::launch::async, [&] { return slave.barrier.sync(); });
      server.localSync();
      EXPECT_TRUE(arrived.get());
    }
    EXPECT_EQ(slave.barrier.getServerSendSize(), k.received);
    EXPECT_EQ(server.getDrawTime(), 11);
    EXPECT_EQ(server.getRcvTime(), 12);
    EXPECT_EQ(server.getProcTime(), 13);
  }
}

TEST(BarrierServer, ActivationWithoutCompanionActivatesTheBarrierOnly) {
  Companion c;
  arBarrierServer server;
  const int port = startSomewhere(server);
  Slave slave(c, port);
  ASSERT_TRUE(activate(server, slave.barrier, nullptr));
  EXPECT_EQ(server.getNumberConnectedActive(), 1);
  EXPECT_EQ(c.server.getNumberConnectedActive(), 0);
  // The slave was already admitted, so nothing is waiting: this call has to return instead of
  // waiting for a handshake.
  EXPECT_TRUE(returnsWithin([&] { server.activatePassiveSockets(&c.server); }, 10000))
      << "an empty queue";
}

TEST(BarrierServer, ActivationSkipsAClientThatNeverAnswers) {
  enum What { diesAfterHandshake, staysSilent };
  for (What what : {diesAfterHandshake, staysSilent}) {
    SCOPED_TRACE(what);
    Companion c;
    arBarrierServer server;
    // Limits how long the silent peer can hold up the activation: about 300 ms, far below the 10 s
    // allowed for the call further down.
    server.setActivationTimeout(300);
    const int port = startSomewhere(server);
    // Held by pointer so that one of the cases can close the connection in the middle of the test.
    auto lost = std::make_unique<RawPeer>(port);
    ASSERT_TRUE(lost->connected);
    ASSERT_TRUE(lost->handshake(-1));
    ASSERT_TRUE(eventually([&] { return server.checkWaitingSockets(); }));
    if (what == diesAfterHandshake) {
      lost.reset();
      // Waits until the server has noticed the loss, so that the activation meets a client that
      // handshook and is already gone. In the other case the peer is still connected and just
      // never answers the echo.
      ASSERT_TRUE(eventually([&] { return server.getNumberConnected() == 0; }));
    }
    EXPECT_TRUE(returnsWithin([&] { server.activatePassiveSockets(&c.server); }, 10000));
    EXPECT_EQ(server.getNumberConnectedActive(), 0);
    // The next client is admitted as usual.
    Slave slave(c, port);
    // In the silent case the first peer is still open here, so the count of 1 below also shows
    // that it was not admitted late.
    ASSERT_TRUE(activate(server, slave.barrier, &c.server));
    EXPECT_EQ(server.getNumberConnectedActive(), 1);
    EXPECT_EQ(c.server.getNumberConnectedActive(), 1);
  }
}

TEST(BarrierServer, PumpPrimingFiresOncePerIdleSpell) {
  arBarrierServer server;
  arSignalObject signal;
  std::atomic<int> fired{0};
  std::atomic<bool> counting{true};
  std::thread counter([&] {
    for (;;) {
      // The thread sleeps here between signals, so clearing counting alone would not end it; it
      // takes one more signal to wake it.
      signal.receiveSignal();
      if (!counting) return;
      ++fired;
    }
  });
  server.setSignalObject(&signal);
  const int port = startSomewhere(server);
  {
    RawPeer a(port), b(port);
    ASSERT_TRUE(a.handshake(-1));
    EXPECT_TRUE(eventually([&] { return fired == 1; }));
    ASSERT_TRUE(b.handshake(-1));
    // This may already hold because of the first peer's handshake. The pause after it is what
    // gives the second handshake time to arrive and, if it wrongly could, to fire the signal.
    ASSERT_TRUE(eventually([&] { return server.checkWaitingSockets(); }));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(fired, 1) << "a second handshake before any activation";
  }
  // Both peers close at the end of the block above. Only when the server counts no connection does
  // a new idle spell begin, so the third peer must not connect sooner.
  ASSERT_TRUE(eventually([&] { return server.getNumberConnected() == 0; }));
  RawPeer c(port);
  ASSERT_TRUE(c.handshake(-1));
  EXPECT_TRUE(eventually([&] { return fired == 2; })) << "after the last connection went away";
  // Cleared before the last signal, so that the counter wakes, sees it and returns without
  // counting that signal.
  counting = false;
  signal.sendSignal();
  counter.join();
}

TEST(BarrierClient, SyncOutsideTheBarrierReturnsAtOnceAndSendsNothing) {
  enum State { neverConnected, connectedNotActivated, stopped };
  for (State state : {neverConnected, connectedNotActivated, stopped}) {
    SCOPED_TRACE(state);
    Companion c;
    arBarrierServer server;
    const int port = startSomewhere(server);
    // The server listens on port, not on port + 1, so in the first case the barrier client finds
    // no barrier to connect to.
    Slave slave(c, state == neverConnected ? port + 1 : port);
    if (state == connectedNotActivated) {
      ASSERT_TRUE(eventually([&] { return slave.barrier.checkConnection(); }));
    }
    if (state == stopped) {
      ASSERT_TRUE(activate(server, slave.barrier, &c.server));
      slave.barrier.stop();
    }
    // Set after stop, whose own last arrival therefore cannot carry these values. A draw time of 5
    // at the server could only come from the sync below.
    slave.barrier.setTuningData(5, 6, 7, 8);
    EXPECT_TRUE(returnsWithin([&] { EXPECT_TRUE(slave.barrier.sync()); }, 10000));
    // Gives a wrongly sent arrival time to reach the server before the draw time is checked.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(server.getDrawTime(), 0) << "no client tuning arrived";
  }
}

TEST(BarrierClient, StopEndsAPendingSyncAndSendsTheLastArrivalOnce) {
  Companion c;
  arBarrierServer server;
  server.registerLocal();
  const int port = startSomewhere(server);
  Slave slave(c, port);
  ASSERT_TRUE(activate(server, slave.barrier, &c.server));
  // The draw time marks which arrival the server has seen: 1 comes with the sync, 2 with the stop.
  slave.barrier.setTuningData(1, 0, 0, 0);
  auto waiting = std::async(std::launch::async, [&] { return slave.barrier.sync(); });
  // Once the server has the 1, the client has arrived. Its sync stays pending, because the
  // registered local participant never calls localSync in this test.
  ASSERT_TRUE(eventually([&] { return server.getDrawTime() == 1; }));
  slave.barrier.setTuningData(2, 0, 0, 0);
  slave.barrier.stop();
  EXPECT_EQ(waiting.wait_for(milliseconds(10000)), std::future_status::ready);
  EXPECT_TRUE(eventually([&] { return server.getDrawTime() == 2; })) << "the last arrival";
  EXPECT_TRUE(returnsWithin([&] { slave.barrier.stop(); }, 10000));
  EXPECT_TRUE(returnsWithin(
      [&] {
        arBarrierClient neverStarted;
        neverStarted.stop();
      },
      10000));
}

TEST(BarrierClient, SurvivesItsServerGoingAwayAndComingBack) {
  Companion c;
  auto server = std::make_unique<arBarrierServer>();
  server->registerLocal();
  // The port is kept because the slave holds on to this address: each later server has to come
  // back on the same one.
  const int port = startSomewhere(*server);
  ASSERT_GT(port, 0);
  Slave slave(c, port);
  ASSERT_TRUE(activate(*server, slave.barrier, &c.server));

  // A pending sync returns when the server goes.
  auto waiting = std::async(std::launch::async, [&] { return slave.barrier.sync(); });
  ASSERT_TRUE(eventually([&] { return slave.barrier.checkActivation(); }));
  server.reset();
  EXPECT_EQ(waiting.wait_for(milliseconds(10000)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(eventually([&] { return !slave.barrier.checkActivation(); }));

  // A request pending when the connection is lost fails, and can be made again later.
  server = std::make_unique<arBarrierServer>();
  // Repeated because the port may not be free again right after the previous server went.
  ASSERT_TRUE(eventually([&] { return server->startOnPort(port, "127.0.0.1"); }));
  // The slave is not started again: its barrier client connects to the new server by itself.
  ASSERT_TRUE(eventually([&] { return slave.barrier.checkConnection(); }));
  auto asked = std::async(std::launch::async, [&] { return slave.barrier.requestActivation(); });
  // The request has reached the server and nobody activates it, so it is certainly pending when
  // the server is destroyed.
  ASSERT_TRUE(eventually([&] { return server->checkWaitingSockets(); }));
  server.reset();
  EXPECT_EQ(asked.wait_for(milliseconds(10000)), std::future_status::ready);
  EXPECT_FALSE(asked.get());

  server = std::make_unique<arBarrierServer>();
  server->registerLocal();
  ASSERT_TRUE(eventually([&] { return server->startOnPort(port, "127.0.0.1"); }));
  // No companion server is passed: the companion connection was activated in the first round and
  // its server has stayed up since.
  ASSERT_TRUE(activate(*server, slave.barrier, nullptr));
  // The records built at the first connection still serve.
  server->setServerSendSize(3);
  auto arrived = std::async(std::launch::async, [&] { return slave.barrier.sync(); });
  server->localSync();
  EXPECT_TRUE(arrived.get());
  EXPECT_EQ(slave.barrier.getServerSendSize(), 3);
}

TEST(BarrierRecords, AClientReadsOnlyTheEchoAndTheRelease) {
  arBarrierTemplates templates;
  arTemplateDictionary dictionary;
  templates.addTo(dictionary);
  arBarrierRecords records;
  ASSERT_TRUE(records.build(&dictionary));
  struct Case {
    arStructuredData* record;
    int value;  // put into the record's field when >= -100
    arBarrierRecordKind kind;
    int sendSize;
  };
  // Only a release yields a send size: 9 is read as 9, while -3 and a missing value both become 0.
  // For the other kinds sendSize must keep the -1 it had before the call.
  const Case cases[] = {
      {records.handshake, -1000, arBarrierRecordKind::echo, -1},
      {records.serverTuning, 9, arBarrierRecordKind::release, 9},
      {records.serverTuning, -3, arBarrierRecordKind::release, 0},
      {records.serverTuning, -1000, arBarrierRecordKind::release, 0},  // no value in it
      {records.response, -1000, arBarrierRecordKind::unknown, -1},
      {records.clientTuning, -1000, arBarrierRecordKind::unknown, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.record->getName() + " " + std::to_string(k.value));
    // Works on a copy, since the three serverTuning cases share one record: a 9 or -3 written into
    // it would still be there in the case that needs an empty field.
    arStructuredData r(*k.record);
    if (k.value >= -100) r.dataIn(templates.SERVER_TUNING_DATA, &k.value, AR_INT, 1);
    std::vector<char> packed(size_t(r.size()));
    ASSERT_TRUE(r.pack(packed.data()));
    int sendSize = -1;
    EXPECT_EQ(ar_barrierClientRecord(records, packed.data(), int(packed.size()), sendSize), k.kind);
    EXPECT_EQ(sendSize, k.sendSize);
    // A size word that disagrees with what arrived is refused.
    EXPECT_EQ(ar_barrierClientRecord(records, packed.data(), int(packed.size()) - 1, sendSize),
              arBarrierRecordKind::unknown);
  }
}

// A peer may send records the barrier does not know as fast as it likes: the connection stays,
// and the log holds a few lines a second and the count of the rest.
TEST(BarrierServer, WarnsAboutARecordItDoesNotKnowAndKeepsTheConnection) {
  const int kStrays = 200;
  for (const int strayID : {4, 9, -1, 1 << 30}) {
    SCOPED_TRACE(strayID);
    // Made anew for each ID, so the counts below start at zero, and declared before the server, so
    // it outlives it.
    LogCapture log;
    arBarrierServer server;
    server.registerLocal();
    const int port = startSomewhere(server);
    RawPeer peer(port);
    ASSERT_TRUE(peer.connected);
    // The record is built from a template of its own with the chosen ID, which allows sending one
    // that the barrier's templates do not define.
    arDataTemplate strayTemplate("stray", strayID);
    strayTemplate.add("value", AR_INT);
    arStructuredData stray(&strayTemplate);
    const int value = 5;
    stray.dataIn(0, &value, AR_INT, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStrays; ++i) ASSERT_TRUE(peer.send(&stray));
    // The connection still serves: it is activated and takes part in a frame.
    const bool activated = activateRaw(server, peer);
    // A frame needs the local participant and the peer, so localSync waits on its own thread until
    // the peer's clientTuning arrives.
    auto local = std::async(std::launch::async, [&] { server.localSync(); });
    const bool arrived = activated && peer.send(peer.records.clientTuning);
    const bool released = arrived && peer.nextRecordID() == peer.records.serverTuning->getID();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(activated);
    EXPECT_TRUE(released);
    EXPECT_EQ(local.wait_for(milliseconds(10000)), std::future_status::ready);
    EXPECT_EQ(server.getNumberConnected(), 1);
    auto lines = [&] {
      return occurrences(log.text(), "arBarrierServer ignoring unknown record.\n");
    };
    auto counted = [&] {
      return countedAfter(log.text(), "arBarrierServer ignoring unknown records: ");
    };
    EXPECT_GE(lines(), 1) << log.text();
    // Allows ten lines for each started second and ten more: after 0.4 s the limit is 10 * (0 + 2)
    // = 20, after 1.7 s it is 30, well below the 200 records sent.
    EXPECT_LE(lines(), 10 * (long(seconds) + 2)) << log.text();
    // Each stray is either a line of its own or part of a reported count, so the two add up to
    // 200. The last count may be logged late, hence the waiting.
    EXPECT_TRUE(eventually([&] { return lines() + counted() == kStrays; })) << log.text();
  }
}

TEST(BarrierServer, EachConnectionArrivesOncePerFrame) {
  arBarrierServer server;
  server.registerLocal();
  const int port = startSomewhere(server);
  RawPeer a(port), b(port);
  ASSERT_TRUE(a.connected && b.connected);
  // Both peers are admitted before the first frame, so every frame needs three arrivals: A, B and
  // the local participant.
  ASSERT_TRUE(activateRaw(server, a));
  ASSERT_TRUE(activateRaw(server, b));
  const int release = a.records.serverTuning->getID();
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    auto local = std::async(std::launch::async, [&] { server.localSync(); });
    // A says it arrived twice in the first frame (and so might a buggy or hostile peer); it is
    // still one arrival, and B is still waited for. Nothing carries into the next frame.
    ASSERT_TRUE(a.send(a.records.clientTuning));
    if (frame == 0) {
      ASSERT_TRUE(a.send(a.records.clientTuning));
    }
    // In frame 0 A has sent two arrivals for two clients, so counting records instead of
    // connections would release here. In frames 1 and 2 a leftover arrival would do the same.
    EXPECT_EQ(local.wait_for(milliseconds(200)), std::future_status::timeout);
    ASSERT_TRUE(b.send(b.records.clientTuning));
    EXPECT_EQ(local.wait_for(milliseconds(10000)), std::future_status::ready);
    // Both releases are read before the next frame starts, so each peer's next arrival belongs to
    // that frame and no old release is mistaken for a new one.
    EXPECT_EQ(a.nextRecordID(), release);
    EXPECT_EQ(b.nextRecordID(), release);
  }
}
