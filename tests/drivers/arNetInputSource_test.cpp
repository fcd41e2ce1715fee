// The network input source: records from the service as they are decoded, the search back-off,
// and a node fed by a real input service found through kvhserver, lost and found again on
// another host.
#include "arNetInputSource.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../korval/korval_env.h"
#include "../korval/korval_support.h"
#include "../language/log_capture.h"
#include "arInputLanguage.h"
#include "arInputNode.h"
#include "arInputSink.h"
#include "arKVHClient.h"
#include "arKorvalConfig.h"
#include "arLogStream.h"
#include "arStructuredData.h"
#include "input_pipeline_support.h"

namespace {

// What a sink saw, in order: "reconfig b,a,m" (the source's counts then) and "data b,a,m" (the
// record's signature).
class OrderSink : public arInputSink {
 public:
  explicit OrderSink(const arInputSource*& source) : _source(source) {}
  bool sourceReconfig(int) override {
    std::lock_guard<std::mutex> g(_m);
    _seen.push_back("reconfig " + counts(_source->getNumberButtons(), _source->getNumberAxes(),
                                         _source->getNumberMatrices()));
    return refuse ? false : true;
  }
  void receiveData(int, arStructuredData* r) override {
    const std::vector<int> s = intField(*r, "signature");
    std::lock_guard<std::mutex> g(_m);
    _seen.push_back("data " + (s.size() == 3 ? counts(s[0], s[1], s[2]) : std::string("?")));
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(_m);
    return _seen;
  }
  bool refuse = false;

 private:
  static std::string counts(int b, int a, int m) {
    return std::to_string(b) + "," + std::to_string(a) + "," + std::to_string(m);
  }
  const arInputSource*& _source;
  std::mutex _m;
  std::vector<std::string> _seen;
};

// One packed record of the input template with the given signature (any length).
std::vector<char> inputRecord(const std::vector<int>& signature, int idShift = 0) {
  arInputLanguage language;
  arStructuredData r(language.find("input"));
  r.dataIn("signature", signature.data(), AR_INT, int(signature.size()));
  std::vector<char> bytes(size_t(r.size()));
  r.pack(bytes.data());
  if (idShift) {
    int id = 0;
    memcpy(&id, bytes.data() + 4, 4);
    id += idShift;
    memcpy(bytes.data() + 4, &id, 4);
  }
  return bytes;
}

std::vector<char> truncated(std::vector<char> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

bool waitFor(const std::function<bool()>& ready, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

}  // namespace

TEST(NetInputSource, RecordsReconfigureOnANewSignatureBeforeTheyAreDeliveredAndBadOnesAreDropped) {
  struct Step {
    std::vector<char> record;
    bool delivered;
    std::vector<std::string> seen;  // what the sink sees for this record
    std::string line;               // an error line it must log, if any
  };
  const Step steps[] = {
      {inputRecord({4, 0, 0}), true, {"reconfig 4,0,0", "data 4,0,0"}, ""},
      {inputRecord({4, 0, 0}), true, {"data 4,0,0"}, ""},
      {inputRecord({6, 0, 0}), true, {"reconfig 6,0,0", "data 6,0,0"}, ""},
      {inputRecord({6, 0}),
       false,
       {},
       "netinput dropping input record whose signature is not three ints."},
      {inputRecord({6, 0, 0, 1}),
       false,
       {},
       "netinput dropping input record whose signature is not three ints."},
      {inputRecord({9, 0, 0}, 1), false, {}, "netinput dropping record with ID"},
      {truncated(inputRecord({9, 0, 0}), 16),
       false,
       {},
       "netinput dropping input record that failed to unpack."},
      {std::vector<char>(8, 0), false, {}, "netinput dropping record shorter than its header."},
      {inputRecord({8, 2, 1}), true, {"reconfig 8,2,1", "data 8,2,1"}, ""},
      // Counts are cut to what a device may hold before the sink is asked.
      {inputRecord({-3, 300, 1}), true, {"reconfig 0,254,1", "data -3,300,1"}, ""},
  };
  arNetInputSource source;
  const arInputSource* watched = &source;
  OrderSink sink(watched);
  source._setInputSink(0, &sink);
  source.init(noClient());
  size_t before = 0;
  for (size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    const Step& s = steps[k];
    LogCapture log;
    EXPECT_EQ(source._handleRecord(s.record.data(), int(s.record.size())), s.delivered);
    const std::vector<std::string> seen = sink.seen();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + long(before), seen.end()), s.seen);
    before = seen.size();
    if (!s.line.empty()) {
      EXPECT_TRUE(log.has(s.line)) << log.text();
    }
  }
}

TEST(NetInputSource, RefusedReconfigurationIsLoggedAndTheRecordStillDelivered) {
  arNetInputSource source;
  const arInputSource* watched = &source;
  OrderSink sink(watched);
  sink.refuse = true;
  source._setInputSink(0, &sink);
  source.init(noClient());
  LogCapture log;
  const std::vector<char> r = inputRecord({2, 0, 0});
  EXPECT_TRUE(source._handleRecord(r.data(), int(r.size())));
  EXPECT_TRUE(source._handleRecord(r.data(), int(r.size())));
  // Not configured, so the next record asks again.
  EXPECT_EQ(sink.seen(), (std::vector<std::string>{"reconfig 2,0,0", "data 2,0,0", "reconfig 2,0,0",
                                                   "data 2,0,0"}));
  EXPECT_TRUE(log.has("netinput failed to configure source."));
}

TEST(NetInputSource, SearchBackOffGrowsToThreeSecondsAndRestartsAfterASuccess) {
  arNetInputSource source;
  std::vector<int> slept;
  source.backoff().setSleeper([&slept](int us) { slept.push_back(us / 1000); });
  for (int k = 0; k < 13; ++k) source.backoff().sleep();
  EXPECT_EQ(slept,
            (std::vector<int>{50, 75, 112, 168, 253, 379, 569, 854, 1281, 1922, 2883, 3000, 3000}));
  slept.clear();
  source.backoff().reset();
  source.backoff().sleep();
  source.backoff().sleep();
  EXPECT_EQ(slept, (std::vector<int>{50, 75}));
}

TEST(NetInputSource, StartNeedsInitAndWithoutAServerTheThreadEndsOnce) {
  LogCapture log;
  arNetInputSource early;
  EXPECT_FALSE(early.start());
  EXPECT_TRUE(log.has("netinput ignoring start before init."));

  arKVHClient standalone;
  arInputNode node;
  auto* source = new arNetInputSource;
  node.addInputSource(source, true);
  ASSERT_TRUE(node.init(standalone));
  ASSERT_TRUE(node.start());
  ASSERT_TRUE(waitFor([source] { return !source->running(); }));
  const std::string text = log.text();
  const std::string line = "netinput: no kvhserver.";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
  EXPECT_EQ(node.getNumberButtons(), 0);
  EXPECT_EQ(node.getNumberAxes(), 0);
  EXPECT_EQ(node.getNumberMatrices(), 0);
}

namespace {

// A node that counts reconfigurations and notes, at each delivery, how many it had seen.
class WatchedNode : public arInputNode {
 public:
  bool sourceReconfig(int channel) override {
    ++reconfigs;
    return arInputNode::sourceReconfig(channel);
  }
  void receiveData(int channel, arStructuredData* record) override {
    {
      std::lock_guard<std::mutex> g(m);
      reconfigsAtDelivery.push_back(reconfigs.load());
    }
    arInputNode::receiveData(channel, record);
  }
  std::vector<int> deliveries() {
    std::lock_guard<std::mutex> g(m);
    return reconfigsAtDelivery;
  }
  std::atomic<int> reconfigs{0};
  std::mutex m;
  std::vector<int> reconfigsAtDelivery;
};

// The test input service as a child process, spoken to through its standard input and output.
class Service {
 public:
  explicit Service(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    _pid = fork();
    if (_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      for (auto& a : copy) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    _in = in[1];
    _out = out[0];
  }
  ~Service() { killHard(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  std::string readLine() {
    std::string line;
    char ch;
    while (_out >= 0 && read(_out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  bool writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return _in >= 0 && write(_in, text.data(), text.size()) == ssize_t(text.size());
  }
  void killHard() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
      _pid = -1;
    }
    if (_in >= 0) close(_in);
    if (_out >= 0) close(_out);
    _in = _out = -1;
  }

 private:
  pid_t _pid = -1;
  int _in = -1;
  int _out = -1;
};

struct InputCluster {
  // Connecting names the process log after the client; later tests in this process expect the
  // log's own label.
  const std::string savedLabel = ar_getLogLabel();
  KorvalEnv env;
  arKVHServer server{"central"};
  int port = -1;
  arKVHClient client;
  InputCluster() {
    arKorvalConfig c;
    c.setComputerName("viewer");
    c.addInterface("internet", "127.0.0.1", "255.0.0.0");
    // Below the kernel's ephemeral range (32768 up), as in LocalCluster.
    c.setPortBlock(20000 + static_cast<int>(std::random_device{}() % 12700), 50);
    EXPECT_TRUE(c.write());
    port = startSomewhere(server);
    client._takeConfig();
    EXPECT_TRUE(connectTo(client, port, "viewer"));
  }
  ~InputCluster() { ar_setLogLabel(savedLabel); }
  std::unique_ptr<Service> service(const std::string& computer, const std::string& address) {
    const std::string folder = env.dir().path() + "/" + computer;
    mkdir(folder.c_str(), 0700);
    auto c = std::make_unique<Service>(std::vector<std::string>{
        binary("input_service_helper"), folder, std::to_string(port), computer, address});
    EXPECT_EQ(c->readLine(), "ready");
    return c;
  }
};

void say(Service& c, const std::string& line, const std::string& answer) {
  ASSERT_TRUE(c.writeLine(line));
  ASSERT_EQ(c.readLine(), answer);
}

}  // namespace

TEST(NetInputSource, NodeFollowsTheServiceAcrossALossAndAMoveToAnotherHost) {
  InputCluster cluster;
  ASSERT_GT(cluster.port, 0);
  LogCapture log(AR_LOG_REMARK);
  std::unique_ptr<Service> first = cluster.service("input1", "127.0.0.1");
  WatchedNode node;
  auto* source = new arNetInputSource;
  source->setSlot(0);
  node.addInputSource(source, true);
  ASSERT_TRUE(node.init(cluster.client));
  ASSERT_TRUE(node.start());
  say(*first, "wait 1", "connected");

  say(*first, "send 8 2 1 5", "sent");
  ASSERT_TRUE(waitFor([&] { return node.getButton(0) == 5; }));
  EXPECT_EQ(node.getNumberButtons(), 8);
  EXPECT_EQ(node.getNumberAxes(), 2);
  EXPECT_EQ(node.getNumberMatrices(), 1);
  say(*first, "send 8 2 1 6", "sent");
  ASSERT_TRUE(waitFor([&] { return node.getButton(0) == 6; }));
  // Reconfigured once, before the first record; the second came without a reconfiguration.
  EXPECT_EQ(node.deliveries(), (std::vector<int>{1, 1}));
  EXPECT_TRUE(log.has("connected to KVH_INPUT0/"));
  EXPECT_FALSE(log.has("different host providing service"));

  first->killHard();
  ASSERT_TRUE(waitFor([&] { return node.getNumberButtons() == 0; }));
  EXPECT_EQ(node.getNumberAxes(), 0);
  EXPECT_EQ(node.getNumberMatrices(), 0);

  std::unique_ptr<Service> second = cluster.service("input2", "127.0.0.2");
  say(*second, "wait 1", "connected");
  say(*second, "send 3 0 0 7", "sent");
  ASSERT_TRUE(waitFor([&] { return node.getButton(0) == 7; }));
  EXPECT_EQ(node.getNumberButtons(), 3);
  EXPECT_TRUE(log.has("different host providing service, was 127.0.0.1, now KVH_INPUT0/"))
      << log.text();
  EXPECT_TRUE(log.has(", slot 0, 127.0.0.2:"));
  // The source's thread calls this node's overrides: it ends before the node's own part goes.
  EXPECT_TRUE(node.stop());
  EXPECT_FALSE(source->running());
}

TEST(NetInputSource, SecondStartIsRefusedWhileTheThreadSearches) {
  InputCluster cluster;
  ASSERT_GT(cluster.port, 0);
  arNetInputSource source;
  source.init(cluster.client);
  ASSERT_TRUE(source.start());
  // The thread now waits for a service nobody provides; the process log is shared by every
  // thread, so the refusal is logged once the thread has settled in its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  LogCapture log;
  EXPECT_FALSE(source.start());
  EXPECT_TRUE(source.running());
  EXPECT_TRUE(log.has("netinput ignoring second start while its connection thread runs."));
  // The pending search ends with the server connection, then the thread sees no server.
  cluster.server.stop();
  EXPECT_TRUE(waitFor([&] { return !source.running(); }));
}

// A lookup nobody answers (no such service) and the pause after a refused dial: stop() and the
// destructor give either up at once while the server connection stays.
TEST(NetInputSource, StopAndDestructionDoNotWaitForAPendingSearchOrPause) {
  struct Case {
    const char* name;
    bool refusingService;
    bool destroy;
  };
  const Case cases[] = {
      {"stop during a lookup", false, false},
      {"destruction during a lookup", false, true},
      {"stop during the pause after a refused dial", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InputCluster cluster;
    ASSERT_GT(cluster.port, 0);
    if (k.refusingService) {
      const std::string name = cluster.client.createComplexServiceName("KVH_INPUT0");
      int port[1];
      ASSERT_TRUE(cluster.client.registerService(name, "input", 1, port));
      ASSERT_TRUE(cluster.client.confirmPorts(name, "input", 1, port));
    }
    LogCapture log;
    auto source = std::make_unique<arNetInputSource>();
    source->init(cluster.client);
    ASSERT_TRUE(source->start());
    if (k.refusingService) {
      // After the tenth refused dial the pause is about two seconds.
      ASSERT_TRUE(waitFor(
          [&] {
            const std::string text = log.text();
            size_t dials = 0;
            for (size_t at = text.find("reconnecting to "); at != std::string::npos;
                 at = text.find("reconnecting to ", at + 1))
              ++dials;
            return dials >= 10;
          },
          15000));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(source->running());
    std::atomic<bool> returned{false};
    const auto begun = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      if (k.destroy)
        source.reset();
      else
        source->stop();
      returned = true;
    });
    // Without the mend only the server's end releases a pending lookup.
    const bool quick = waitFor([&] { return returned.load(); }, 500);
    const auto took = std::chrono::steady_clock::now() - begun;
    if (!quick) cluster.server.stop();
    stopper.join();
    EXPECT_TRUE(quick) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms";
    EXPECT_TRUE(cluster.client.connected() || !quick);
  }
}

TEST(NetInputSource, AServiceThatRefusesConnectionsIsRetriedAfterTheGrowingPause) {
  InputCluster cluster;
  ASSERT_GT(cluster.port, 0);
  // Registered with a port of this host's block that nobody listens on.
  const std::string name = cluster.client.createComplexServiceName("KVH_INPUT0");
  int port[1];
  ASSERT_TRUE(cluster.client.registerService(name, "input", 1, port));
  ASSERT_TRUE(cluster.client.confirmPorts(name, "input", 1, port));
  arNetInputSource source;
  std::mutex m;
  std::vector<int> slept;
  source.backoff().setSleeper([&](int us) {
    std::lock_guard<std::mutex> g(m);
    slept.push_back(us / 1000);
  });
  LogCapture log;
  source.init(cluster.client);
  ASSERT_TRUE(source.start());
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(m);
    return slept.size() >= 4;
  }));
  cluster.server.stop();
  EXPECT_TRUE(waitFor([&] { return !source.running(); }));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(std::vector<int>(slept.begin(), slept.begin() + 4),
            (std::vector<int>{50, 75, 112, 168}));
  // One pause after every refused dial.
  const std::string text = log.text();
  size_t dials = 0;
  for (size_t at = text.find("reconnecting to "); at != std::string::npos;
       at = text.find("reconnecting to ", at + 1))
    ++dials;
  EXPECT_GE(dials, 4u);
  EXPECT_LE(dials, slept.size());
}
