// The service registry and port broker through kvhserver: the master election, brokered and
// re-brokered ports, asynchronous lookups, listings, info texts and release notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../language/net_test_support.h"
#include "FakeKvhServer.h"
#include "korval_cluster.h"
#include "korval_env.h"
#include "korval_support.h"

namespace {

// Tests that build one must see port greater than 0 before they make clients, or every later
// failure would only echo a server that never started.
struct Registry : LocalCluster {
  Registry() : LocalCluster(true) {}
};

}  // namespace

TEST(KorvalServices, ExactlyOneOfFiveBecomesMaster) {
  Registry r;
  ASSERT_GT(r.port, 0);
  std::vector<std::unique_ptr<arKVHClient>> clients;
  // All five clients exist before the first thread starts, so the threads race on the registration
  // alone and not on setting up a connection.
  for (int i = 0; i < 5; ++i) clients.push_back(r.client("viewer"));
  LogCapture log;
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  // The threads hold references to elements of the vector, so clients must not grow or shrink
  // until they are joined.
  for (auto& c : clients) {
    threads.emplace_back([&granted, &c] {
      int port = 0;
      if (c->registerService("KVH_MASTER_x/user", "graphics", 1, &port)) ++granted;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 1);
  // Losing the election is a normal outcome for the other four, so a refused registration must
  // leave nothing in the log.
  EXPECT_EQ(log.text(), "");
}

TEST(KorvalServices, ALookupWaitsForTheProviderAndTheNameIsFreedWithIt) {
  Registry r;
  ASSERT_GT(r.port, 0);
  auto consumer = r.client("consumer");
  auto provider = r.client("provider");
  arKorvalAddress found;
  // The last argument makes the lookup wait, so it needs its own thread while this one plays the
  // provider. The thread writes found, which may be read only after join().
  std::thread lookup(
      [&] { found = consumer->discoverService("SVC/ann", "cluster/internet", true); });
  // Gives the lookup time to reach the server. Without the pause the pending list could still be
  // empty when it is printed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testing::internal::CaptureStdout();
  consumer->printPendingServiceRequests();
  // A pending line ends with the id of the waiting consumer. The listing of services further down
  // has the same shape but ends with the provider's id.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "node1;SVC/ann;" + std::to_string(consumer->getProcessID()) + "\n");
  int port = 0;
  ASSERT_TRUE(provider->registerService("SVC/ann", "default", 1, &port));
  // Kept because requestNewPorts() writes the replacement into the same variable, and the two have
  // to be compared.
  const int first = port;
  EXPECT_GE(port, 1024);
  // The first port failed to bind: another one, never the failed one.
  ASSERT_TRUE(provider->requestNewPorts("SVC/ann", "default", 1, &port));
  EXPECT_NE(port, first);
  // The confirmation is what releases the waiting lookup: found must hold the replacement port, so
  // neither registering nor asking for new ports may have answered it.
  ASSERT_TRUE(provider->confirmPorts("SVC/ann", "default", 1, &port));
  lookup.join();
  EXPECT_TRUE(found.valid);
  EXPECT_EQ(found.address, "10.0.0.4");
  EXPECT_EQ(found.numberPorts, 1);
  EXPECT_EQ(found.portIDs[0], port);
  EXPECT_EQ(consumer->getServiceComponentID("SVC/ann"), provider->getProcessID());
  EXPECT_TRUE(provider->setServiceInfo("SVC/ann", "frame server"));
  EXPECT_EQ(consumer->getServiceInfo("SVC/ann"), "frame server");
  testing::internal::CaptureStdout();
  consumer->printServices();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "node1;SVC/ann;" + std::to_string(provider->getProcessID()) + "\n");

  LogCapture log;
  const int tag = consumer->requestServiceReleaseNotification("SVC/ann");
  // The provider is still alive, so this wait must run out and return a negative number. The tag
  // stays usable and is waited on again below.
  EXPECT_LT(consumer->getServiceReleaseNotification({tag}, 300), 0);
  EXPECT_TRUE(log.has("got no service release notification.\n"));
  // Destroying the client ends its registration, which completes the notification. The 5000 ms
  // that follow are an upper bound, not a delay.
  provider.reset();
  EXPECT_EQ(consumer->getServiceReleaseNotification({tag}, 5000), tag);
  {
    // With no service left the listing is empty: nothing of the last listing, no warning.
    LogCapture quiet;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    consumer->printServices();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quiet.text(), "");
  }
  // Taking the same name from a new client works only if the server really let go of it when the
  // provider went away.
  auto next = r.client("next");
  int again = 0;
  EXPECT_TRUE(next->registerService("SVC/ann", "default", 1, &again));
  EXPECT_EQ(consumer->getServiceComponentID("SVC/ann"), -1);  // not confirmed yet
}

TEST(KorvalServices, LookupsThatFindNothing) {
  Registry r;
  ASSERT_GT(r.port, 0);
  auto provider = r.client("provider");
  auto consumer = r.client("consumer");
  int port = 0;
  ASSERT_TRUE(provider->registerService("ONLY_INTERNET/ann", "graphics", 1, &port));
  // Moves the sound channel to internet before the ports are confirmed on that channel, which
  // leaves the service offered on internet and not on cluster. After confirmPorts() the change
  // would come too late for this registration.
  ASSERT_TRUE(provider->_parseContextPair("networks/sound=internet"));
  ASSERT_TRUE(provider->confirmPorts("ONLY_INTERNET/ann", "sound", 1, &port));
  // A network the provider did not register is never answered with another network's address.
  const arKorvalAddress other = consumer->discoverService("ONLY_INTERNET/ann", "cluster", false);
  EXPECT_FALSE(other.valid);
  EXPECT_EQ(other.address, "NULL");
  // With false as the last argument the lookup answers at once. With true it would wait for a
  // provider that never comes.
  const arKorvalAddress missing = consumer->discoverService("NOBODY/ann", "internet", false);
  EXPECT_FALSE(missing.valid);
  EXPECT_EQ(missing.address, "NULL");
  EXPECT_EQ(missing.numberPorts, 0);
  // The counterpart to the two misses: the service is there and can be found, so they were caused
  // by the network and by the name.
  EXPECT_EQ(consumer->discoverService("ONLY_INTERNET/ann", "internet", false).address, "127.0.0.1");

  LogCapture log;
  // The channel is refused by all three calls, but confirmPorts() words its complaint differently
  // from the other two, so the texts are matched separately.
  EXPECT_FALSE(provider->registerService("X/ann", "audio", 1, &port));
  EXPECT_TRUE(
      log.has("registerService() ignoring channel 'audio'; expected one of: default, "
              "graphics, sound, input.\n"));
  EXPECT_FALSE(provider->requestNewPorts("X/ann", "audio", 1, &port));
  EXPECT_TRUE(log.has("requestNewPorts() ignoring channel 'audio'"));
  EXPECT_FALSE(provider->confirmPorts("X/ann", "audio", 1, &port));
  EXPECT_TRUE(log.has("invalid channel for confirmPorts().\n"));

  arKVHClient standalone;
  // This client never connected. Even a lookup that asks to wait must return at once, with the
  // word standalone in place of an address.
  const arKorvalAddress none = standalone.discoverService("SVC/ann", "internet", true);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(none.address, "standalone");
  EXPECT_EQ(none.numberPorts, 0);
  EXPECT_FALSE(standalone.registerService("SVC/ann", "default", 1, &port));
  EXPECT_EQ(standalone.getServiceInfo("SVC/ann"), "");
}

// A host whose kvh.conf names no interface would offer its services on no network: nobody on
// another host could find them, and a lookup on no network would never be answered.
TEST(KorvalServices, NoNetworkInterfaceIsToldOnceAndEveryServiceCallFails) {
  KorvalEnv env;
  arKVHServer server("central");
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  arKorvalConfig conf;
  // A computer name is set but no interface is added, which is the condition under test. The file
  // must be written before _takeConfig() reads it.
  conf.setComputerName("lonely");
  ASSERT_TRUE(conf.write());
  arKVHClient c;
  c._takeConfig();
  ASSERT_TRUE(connectTo(c, port, "viewer"));
  LogCapture log;
  int ports[1] = {0};
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.registerService("KVH_MASTER_x/ann", "graphics", 1, ports));
  EXPECT_FALSE(c.requestNewPorts("KVH_BARRIER/ann", "graphics", 1, ports));
  const arKorvalAddress found =
      c.discoverService("KVH_MASTER_x/ann", c.getNetworks("graphics"), true);
  // The lookup asks to wait and nobody will ever answer it, so the time limit shows that it gave
  // up by itself instead of blocking.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  EXPECT_FALSE(found.valid);
  const std::string line =
      "registerService(): service 'KVH_MASTER_x/ann': no network interface in kvh.conf "
      "(KVH_CONF); a slave on another host cannot reach this service.\n";
  EXPECT_TRUE(log.has(line)) << log.text();
  // The first and last positions agree only if ERROR occurs at most once, so the later failing
  // calls may not add a second one.
  EXPECT_EQ(log.text().find("ERROR"), log.text().rfind("ERROR")) << log.text();
  // Nothing was registered.
  auto other = std::make_unique<arKVHClient>();
  // Asks over a separate connection, so the answer comes from the server and not from what c
  // remembers about its own failed call.
  ASSERT_TRUE(connectTo(*other, port, "other"));
  EXPECT_EQ(other->getServiceComponentID("KVH_MASTER_x/ann"), -1);
}

TEST(KorvalServices, RepliesLargerThanAskedForAreCut) {
  KorvalEnv env;
  FakeKvhServer fake;
  ASSERT_TRUE(fake.start());
  arKorvalOSLanguage& fl = fake.language();
  // Builds a filler that answers with n ports counted up from 5000, so 3 gives 5000, 5001 and
  // 5002. The filler runs after this lambda has returned, hence n is copied, while fl is a
  // reference into fake, which must outlive it.
  auto brokerWith = [&](int n) {
    return [&fl, n](const arStructuredData& request, arStructuredData& reply) {
      reply = arStructuredData(fl.find(fl.AR_BROKER_RESULT));
      // Copies the match number of the request into the reply, so that the client can pair the
      // two.
      const int tag = request.getDataInt(fl.AR_KORVAL_MATCH);
      reply.dataIn(fl.AR_KORVAL_MATCH, &tag, AR_INT, 1);
      reply.dataInString(fl.AR_BROKER_RESULT_STATUS, "KVH_SUCCESS");
      reply.dataInString(fl.AR_BROKER_RESULT_ADDRESS, "10.1.1.1");
      std::vector<int> ports;
      for (int i = 0; i < n; ++i) ports.push_back(5000 + i);
      reply.dataIn(fl.AR_BROKER_RESULT_PORT, ports.data(), AR_INT, n);
    };
  };
  fake.setFiller("register_service", brokerWith(3));
  fake.setFiller("request_service", brokerWith(12));
  // The lists are uneven on purpose: three services and three ids, but only two computers.
  fake.setFiller("get_services", [&fl](const arStructuredData&, arStructuredData& reply) {
    reply.dataInString(fl.AR_GET_SERVICES_SERVICES, "a;b;c");
    reply.dataInString(fl.AR_GET_SERVICES_COMPUTERS, "n1/n2");
    const int ids[3] = {4, 5, 6};
    reply.dataIn(fl.AR_GET_SERVICES_COMPONENTS, ids, AR_INT, 3);
  });
  arKorvalConfig conf;
  conf.addInterface("internet", "127.0.0.1", "255.0.0.0");
  ASSERT_TRUE(conf.write());
  arKVHClient c;
  c._takeConfig();
  c.setServerLocation("127.0.0.1", fake.port());
  ASSERT_TRUE(c._connect());
  // One port is asked for and three come back. The -9 behind the first slot is a guard that a copy
  // of the whole reply would overwrite.
  int ports[2] = {0, -9};
  ASSERT_TRUE(c.registerService("S/ann", "default", 1, ports));
  EXPECT_EQ(ports[0], 5000);
  EXPECT_EQ(ports[1], -9);
  const arKorvalAddress a = c.discoverService("S/ann", "internet", true);
  // The twelve ports offered run from 5000 to 5011. Ten are kept, so the last one, at index 9, is
  // 5009.
  EXPECT_EQ(a.numberPorts, 10);
  EXPECT_EQ(a.portIDs[9], 5009);
  testing::internal::CaptureStdout();
  c.printServices();
  // The third service has no computer to go with it. Its row is still printed, with an empty first
  // field.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "n1;a;4\nn2;b;5\n;c;6\n");
  auto sent = fake.requests("register_service");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].getDataString(c.language().AR_REGISTER_SERVICE_STATUS), "KVH_TRY");
  // The request carries its block as two integers and leaves the port field empty, because at this
  // stage the ports are the server's to choose.
  EXPECT_EQ(sent[0].getDataDimension(c.language().AR_REGISTER_SERVICE_BLOCK), 2);
  EXPECT_EQ(sent[0].getDataDimension(c.language().AR_REGISTER_SERVICE_PORT), 0);
}
