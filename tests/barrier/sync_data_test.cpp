// The synchronized data stream: a producer's toy database streamed to consumers through the
// cluster's service registry, in-process hand-over to a local consumer, the operating modes,
// refusals, back-pressure, disconnection handling and the running estimates.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "../korval/korval_cluster.h"
#include "../korval/korval_env.h"
#include "../korval/korval_support.h"
#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "arKorvalConfig.h"
#include "arSyncDataClient.h"
#include "arSyncDataServer.h"
#include "toy_db.h"

namespace {

using Cluster = LocalCluster;

// A producer: the toy database behind a synchronized data server.
struct Producer {
  ToyLanguage language;
  ToyDb db;
  arSyncDataServer server;
  arStructuredData record{&language.set};
  explicit Producer(int mode = 0) {
    db.language = &language;
    db.server = &server;
    server.setDictionary(&language.dictionary);
    server.setBondedObject(&db);
    server.setMessageCallback(ToyDb::onMessage);
    server.setConnectionCallback(ToyDb::onConnection);
    server.setServiceName("SYNC_TEST");
    server.setChannel("default");
    server.setMode(mode);
  }
  void set(const std::string& key, int value) {
    record.dataInString("key", key);
    record.dataIn("value", &value, AR_INT, 1);
    server.receiveMessage(&record);
  }
};

// A consumer with its own frame thread calling consume().
struct Consumer {
  ToyDb db;
  arSyncDataClient client;
  std::atomic<bool> run{true};
  std::thread frames;
  explicit Consumer(int mode = 0, bool withConnectionCallback = true) {
    client.setMode(mode);
    bindToTestService(client, db);
    if (withConnectionCallback) client.setConnectionCallback(ToyDb::onDictionary);
    client.setConsumptionCallback(ToyDb::onBatch);
    client.setActionCallback(ToyDb::onAction);
    client.setNullCallback(ToyDb::onNull);
    client.setDisconnectCallback(ToyDb::onDisconnect);
  }
  bool start(arKVHClient& cluster) {
    if (!client.init(cluster) || !client.start()) return false;
    frames = std::thread([this] {
      while (run) {
        client.consume();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return true;
  }
  void stop() {
    run = false;
    client.skipConsumption();
    if (frames.joinable()) frames.join();
    client.stop();
  }
  ~Consumer() { stop(); }
};

// The connection of this process that dials `port` (the client's side): the barrier connection
// of its one barrier client, when port is the barrier's. -1 when there is none.
int connectionTo(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// Whether a mode-1 producer's frames wait for the consumer's: with the consumer's actions held,
// three swaps cannot all be released (the barrier may hold one arrival of the consumer already,
// and a frame past its action may still make one).
bool paced(Producer& p, ToyDb& consumer) {
  consumer.holdActions(true);
  auto swaps = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i) p.server.swapBuffers();
  });
  const bool held = swaps.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
  consumer.holdActions(false);
  EXPECT_EQ(swaps.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return held;
}

template <class F>
double secondsFor(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(SyncData, ConsumersEndWithTheProducersStateIncludingOneThatJoinsMidRun) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  Producer p;
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());

  std::vector<std::unique_ptr<arKVHClient>> clusters;
  std::vector<std::unique_ptr<Consumer>> consumers;
  auto addConsumer = [&](const std::string& label) {
    clusters.push_back(cluster.client(label));
    consumers.push_back(std::make_unique<Consumer>());
    ASSERT_TRUE(consumers.back()->start(*clusters.back()));
  };
  addConsumer("first");
  addConsumer("second");
  ASSERT_TRUE(eventually([&] {
    return consumers[0]->client.connected() && consumers[1]->client.connected() &&
           consumers[0]->db.batches() > 0 && consumers[1]->db.batches() > 0;
  }));

  for (int i = 0; i < 10000; ++i) {
    p.set("k" + std::to_string(i % 97), i);
    if (i == 4000) addConsumer("late");
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const auto want = p.db.state();
  for (auto& c : consumers) {
    EXPECT_TRUE(eventually([&] { return c->db.state() == want; }));
    EXPECT_EQ(c->db.duplicates(), 0);
  }
  EXPECT_GT(consumers[2]->db.batches(), 1);
  for (auto& c : consumers) c->stop();
  EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
}

TEST(SyncData, LocalConsumerGetsExactlyTheRecordsQueuedSinceItsLastConsume) {
  Producer p;
  ToyDb consumer;
  consumer.localRecord = new arStructuredData(&p.language.set);
  arSyncDataClient client;
  client.setBondedObject(&consumer);
  client.setConsumptionCallback(ToyDb::onBatch);
  client.registerLocalConnection(&p.server);
  ASSERT_TRUE(p.server.start());
  client.consume();  // whatever the first swap found
  const int sizes[] = {0, 1, 7, 2000, 3};
  int next = 0;
  for (int n : sizes) {
    SCOPED_TRACE(n);
    std::vector<int> sent;
    for (int i = 0; i < n; ++i, ++next) {
      p.set("k" + std::to_string(next % 13), next);
      sent.push_back(next);
    }
    client.consume();
    EXPECT_EQ(consumer.lastBatch(), sent);
  }
  EXPECT_EQ(consumer.state(), p.db.state());
  EXPECT_EQ(consumer.duplicates(), 0);
  EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
  client.consume();  // after stop: returns at once
  delete consumer.localRecord;
}

TEST(SyncData, ManualSwapReturnsOnlyAfterTheBarrierReleasesThatBatch) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  Producer p(1);
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());

  // A consumer whose frames the test drives one at a time.
  ToyDb db;
  arSyncDataClient client;
  bindToTestService(client, db);
  client.setConnectionCallback(ToyDb::onDictionary);
  client.setConsumptionCallback(ToyDb::onBatch);
  ASSERT_TRUE(client.init(*consumerCluster));
  ASSERT_TRUE(client.start());
  // Activated (through pump priming, with the dump), and that cycle released.
  ASSERT_TRUE(eventually([&] { return p.server.dataServer()->getNumberConnectedActive() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Each swap waits for the release of its batch, which needs the consumer's next frame: the
  // first frame consumes the dump the activation sent, each later one the previous batch.
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    p.set("k", frame);
    auto swapped = std::async(std::launch::async, [&] { p.server.swapBuffers(); });
    EXPECT_EQ(swapped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto consumed = std::async(std::launch::async, [&] { client.consume(); });
    EXPECT_EQ(swapped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(consumed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    if (frame > 0) {
      EXPECT_EQ(db.lastBatch(), std::vector<int>{frame - 1});
    }
  }
  client.stop();
  EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
}

TEST(SyncData, StopIsBoundedInEveryState) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  {
    // Never started, and started without any client.
    Producer idle;
    EXPECT_LT(secondsFor([&] { idle.server.stop(); }), 1.0);
  }
  {
    Producer p;
    ASSERT_TRUE(p.server.init(*producerCluster));
    ASSERT_TRUE(p.server.start());
    EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
  }
  {
    // The send thread waits at the barrier for a client that stopped taking frames.
    Producer p;
    ASSERT_TRUE(p.server.init(*producerCluster));
    ASSERT_TRUE(p.server.start());
    ToyDb db;
    arSyncDataClient client;
    bindToTestService(client, db);
    client.setConnectionCallback(ToyDb::onDictionary);
    ASSERT_TRUE(client.init(*consumerCluster));
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(eventually([&] { return client.connected(); }));
    client.consume();
    p.set("a", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
    EXPECT_LT(secondsFor([&] { client.stop(); }), 1.0);
  }
  {
    // A consumer whose service never appears: stop does not wait for the discovery, which ends
    // with the cluster connection, before the client is destroyed.
    auto lonely = cluster.client("lonely");
    arSyncDataClient client;
    client.setServiceName("SYNC_NOBODY");
    client.setNetworks("internet");
    ASSERT_TRUE(client.init(*lonely));
    ASSERT_TRUE(client.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(secondsFor([&] { client.stop(); }), 1.0);
    lonely->closeConnection();
  }
}

TEST(SyncData, SkipConsumptionWakesABlockedConsumeWhichCallsTheNullCallback) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  // In mode 2 the barrier never releases: the consumer's first arrival, made with the dump, never
  // returns, so its first frame waits for data that will not come.
  Producer p(2);
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());
  ToyDb db;
  arSyncDataClient client;
  bindToTestService(client, db);
  client.setConnectionCallback(ToyDb::onDictionary);
  client.setNullCallback(ToyDb::onNull);
  ASSERT_TRUE(client.init(*consumerCluster));
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  auto frame = std::async(std::launch::async, [&] { client.consume(); });
  EXPECT_EQ(frame.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  const int before = db.nulls();
  client.skipConsumption();
  EXPECT_EQ(frame.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(db.nulls(), before + 1);
  client.stop();
  p.server.stop();
}

TEST(SyncData, ADisconnectedConsumerRunsNullFramesThenOneDisconnectThenReconnects) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  auto p = std::make_unique<Producer>();
  ASSERT_TRUE(p->server.init(*producerCluster));
  ASSERT_TRUE(p->server.start());
  p->set("a", 1);
  Consumer c;
  ASSERT_TRUE(c.start(*consumerCluster));
  ASSERT_TRUE(eventually([&] { return c.db.has("a"); }));
  const int nullsBefore = c.db.nulls();
  p.reset();  // the producer goes away
  ASSERT_TRUE(eventually([&] { return c.db.eventText().find('d') != std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return c.db.nulls() > nullsBefore + 3; }));
  const std::string events = c.db.eventText();
  EXPECT_EQ(std::count(events.begin(), events.end(), 'd'), 1) << events;
  // The disconnect callback follows a null frame.
  EXPECT_EQ(events.find('d') > 0 && events[events.find('d') - 1] == 'n', true) << events;
  EXPECT_EQ(c.db.connections(), 1);

  // A new producer: the consumer connects again only now, and gets its state.
  Producer again;
  ASSERT_TRUE(again.server.init(*producerCluster));
  ASSERT_TRUE(again.server.start());
  again.set("b", 2);
  ASSERT_TRUE(eventually([&] { return c.db.has("b"); }));
  EXPECT_EQ(c.db.connections(), 2);
  c.stop();
}

// Only the barrier connection goes, the data connection stays: the consumer, which reads its
// batches in consume by then, is activated again, gets the state it missed meanwhile and paces
// the producer again, every time.
TEST(SyncData, AConsumerWhoseBarrierConnectionAloneIsCutIsActivatedAgain) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  Producer p(1);
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());
  Consumer c;
  ASSERT_TRUE(c.start(*consumerCluster));
  ASSERT_TRUE(eventually([&] { return p.server.dataServer()->getNumberConnectedActive() == 1; }));
  const arKorvalAddress barrier =
      consumerCluster->discoverService(p.server.getBarrierServiceName(), "internet", false);
  ASSERT_TRUE(barrier.valid);
  ASSERT_GT(barrier.numberPorts, 0);
  EXPECT_TRUE(paced(p, c.db));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int fd = connectionTo(barrier.portIDs[0]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(shutdown(fd, SHUT_RDWR), 0);
    // Once the producer has seen the consumer go, it queues nothing until the consumer is
    // activated again: this record reaches it then with the state the activation brings.
    const std::string key = "after" + std::to_string(round);
    p.set(key, round);
    EXPECT_TRUE(eventually([&] { return paced(p, c.db); }));
    EXPECT_TRUE(eventually([&] {
      p.server.swapBuffers();
      return c.db.has(key);
    }));
    EXPECT_EQ(c.db.connections(), 1);
  }
  c.stop();
  EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
}

TEST(SyncData, BackPressureHoldsTheProducerUntilTheNextSwap) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  Producer p;
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());

  // No activated and no local client: records are applied and nothing is queued.
  for (int i = 0; i < 20000; ++i) p.set("k" + std::to_string(i % 10), i);
  EXPECT_EQ(p.db.state().at("k9"), 19999);

  ToyDb db;
  arSyncDataClient client;
  bindToTestService(client, db);
  client.setConnectionCallback(ToyDb::onDictionary);
  client.setConsumptionCallback(ToyDb::onBatch);
  ASSERT_TRUE(client.init(*consumerCluster));
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(eventually([&] { return client.connected(); }));
  client.consume();  // the dump; the consumer then takes no frame
  EXPECT_EQ(db.state(), p.db.state());

  std::atomic<int> applied{0};
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 30000; ++i) {
      p.set("big" + std::to_string(i % 10), i);
      ++applied;
    }
  });
  // Each record is some 40 bytes: the producer stops after about 300000 of them.
  ASSERT_TRUE(eventually([&] { return applied > 5000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int held = applied;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(applied.load(), held);
  EXPECT_LT(held, 30000);
  // Frames resume the producer.
  while (producer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    client.consume();
  }
  for (int i = 0; i < 5 && db.state() != p.db.state(); ++i) client.consume();
  EXPECT_EQ(db.state(), p.db.state());
  EXPECT_EQ(db.duplicates(), 0);
  client.stop();
  p.server.stop();
}

TEST(SyncData, RefusalsAndTheirMessages) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto kvh = cluster.client("refusals");
  LogCapture log(AR_LOG_REMARK);
  struct Case {
    const char* what;
    std::function<bool()> call;
    const char* message;
  };
  arSyncDataServer local;
  arSyncDataClient localClient;
  localClient.registerLocalConnection(&local);
  arSyncDataServer noChannel;
  ToyLanguage language;
  noChannel.setDictionary(&language.dictionary);
  arSyncDataServer plain;
  const Case cases[] = {
      {"server mode 3", [&] { return plain.setMode(3); },
       "arDataSyncServer: invalid operating mode 3.\n"},
      {"server mode -1", [&] { return plain.setMode(-1); },
       "arDataSyncServer: invalid operating mode -1.\n"},
      {"client mode 2", [&] { return arSyncDataClient().setMode(2); },
       "ignoring unrecognized mode 2.\n"},
      {"null dictionary", [&] { return plain.setDictionary(nullptr); },
       "arSyncDataServer: NULL dictionary.\n"},
      {"init before channel", [&] { return noChannel.init(*kvh); },
       "arSyncDataServer: no channel before init().\n"},
      {"server init when local", [&] { return local.init(*kvh); },
       "arSyncDataServer ignoring locally connected init().\n"},
      {"start before init", [&] { return noChannel.start(); },
       "arSyncDataServer: init was not called before start.\n"},
      {"client init when local", [&] { return localClient.init(*kvh); },
       "ignoring init() while locally connected.\n"},
      {"client start when local", [&] { return localClient.start(); },
       "ignoring start() while locally connected.\n"},
      {"client stop when local",
       [&] {
         localClient.stop();
         return false;
       },
       "ignoring stop() while locally connected.\n"},
      {"client start before init", [&] { return arSyncDataClient().start(); },
       "ignoring start() before init().\n"},
      {"swap in sync mode",
       [&] {
         plain.swapBuffers();
         return false;
       },
       "arSyncDataServer ignoring swapBuffers() in sync mode.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(k.call());
    EXPECT_TRUE(log.has(k.message)) << log.text();
  }
}

TEST(SyncData, AConsumerWithoutConnectionCallbackNeverConnectsAndSaysSoOnce) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  auto consumerCluster = cluster.client("consumer");
  Producer p;
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());
  LogCapture log;
  Consumer c(0, false);
  ASSERT_TRUE(c.start(*consumerCluster));
  ASSERT_TRUE(eventually([&] { return log.has("no connection callback for "); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string text = log.text();
  const std::string needle = "no connection callback for 127.0.0.1:";
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  EXPECT_EQ(n, 1u) << text;
  EXPECT_FALSE(c.client.connected());
  c.stop();
}

TEST(SyncData, EstimatesJumpOnLargeChangesAndKeepTheirValueOnZeroSamples) {
  struct Case {
    float estimate, sample, w, want;
  };
  const Case cases[] = {
      {100000, 12, 0.02f, 12},      // ratio above 10 replaces
      {12, 100000, 0.02f, 100000},  // ratio below 0.1 replaces
      {0, 0, 0.5f, 0},              // stays 0
      {50000, 0, 0.02f, 50000},     // a zero sample (action of 0 us) keeps the estimate
      {1000, 2000, 0.5f, 1500},     // blended
      {1000, 1100, 0.02f, 1002},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.estimate);
    EXPECT_FLOAT_EQ(arSyncDataClient::updateEstimate(k.estimate, k.sample, k.w), k.want);
  }
}

TEST(SyncData, ConsumerProcessesFollowTheStreamThroughAJoinAndAKilledPeer) {
  Cluster cluster;
  ASSERT_GT(cluster.port, 0);
  auto producerCluster = cluster.client("producer");
  Producer p;
  ASSERT_TRUE(p.server.init(*producerCluster));
  ASSERT_TRUE(p.server.start());
  auto spawn = [&](const std::string& label) {
    auto c = std::make_unique<Child>(
        std::vector<std::string>{binary("sync_consumer_helper"), "--port",
                                 std::to_string(cluster.port), "--label", label},
        true);
    EXPECT_EQ(c->readLine(), "consuming");
    return c;
  };
  std::vector<std::unique_ptr<Child>> children;
  children.push_back(spawn("first"));
  children.push_back(spawn("second"));
  auto victim = spawn("victim");
  for (int i = 0; i < 10000; ++i) {
    p.set("k" + std::to_string(i % 97), i);
    if (i == 3000) victim->killHard();  // most likely in the middle of a batch
    if (i == 5000) children.push_back(spawn("late"));
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  p.set("done", 1);
  std::string want;
  for (const auto& kv : p.db.state()) want += kv.first + " " + std::to_string(kv.second) + "\n";
  want += "duplicates 0\nend\n";
  for (auto& c : children) {
    std::string got;
    for (std::string line = c->readLine(); !line.empty(); line = c->readLine()) {
      got += line + "\n";
      if (line == "end") break;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(c->wait(), 0);
  }
  EXPECT_LT(secondsFor([&] { p.server.stop(); }), 1.0);
}
