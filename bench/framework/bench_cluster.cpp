// The cluster frame's exchange and barrier: the master's _sendData and _sync (the frame record to
// every slave, then localSync until all have arrived) with 0, 1, 2 and 4 slave processes on
// loopback, each running _getData and _sync in a loop as its frame loop does between drawing.
// AMBREL_BENCH_MASTER and AMBREL_BENCH_SLAVE_NETNS put the slaves across a veth instead
// (bench/framework/veth.py runs it so). Read against, in the same run: the raw send + acknowledge
// of a record of the frame record's size to the same number of slave processes, and a raw TCP
// ping-pong (the round trip). Counters: the frame's median and p99 ("sync usec" is the barrier
// part, measured as the frame loop measures it) and, for two or more slaves, the release skew
// between slaves (median, p99).
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "../../tests/framework/ms_test_framework.h"
#include "../barrier/raw_send_ack.h"
#include "../language/raw_pingpong.h"
#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arDataClient.h"
#include "arTime.h"

namespace {

constexpr int kRing = 1 << 15;
constexpr int kMaxSlaves = 4;
constexpr int kFrames = 5000;
// Both ports lie in [kFirstPort, kFirstPort + 32768) and travel to the slaves as one int.
constexpr int kFirstPort = 20000;
int packPorts(int statePort, int barrierPort) {
  return (statePort - kFirstPort) | ((barrierPort - kFirstPort) << 15);
}

// The framework object with the exchange and barrier wired directly, without the cluster server.
struct BenchFramework : MSTestFramework {
  using arMasterSlaveFramework::_barrierClient;
  using arMasterSlaveFramework::_barrierServer;
  using arMasterSlaveFramework::_sync;
  ~BenchFramework() override {
    if (_barrierServer) _barrierServer->stop();
    delete _barrierServer;
    _barrierServer = nullptr;
    delete _barrierClient;
    _barrierClient = nullptr;
  }
  int frameRecordBytes() { return _transferData ? _transferData->size() : 0; }
  // The frame's number travels in the record, so slaves' release times line up by frame.
  void addFrameNumber() { addTransferField("frame", &frameNumber, AR_INT, 1); }
  int frameNumber = 0;
};

// A slave process: a framework slave whose state client and barrier client dial the master, then
// frames until killed. `ports` packs both ports as told by packPorts.
void slaveLoop(int index, int ports, int64_t* releases) {
  BenchFramework slave;
  slave.becomeSlave();
  slave.addFrameNumber();
  slave.buildRecord();
  const int statePort = kFirstPort + (ports & 0x7fff), barrierPort = kFirstPort + (ports >> 15);
  slave._barrierClient = new arBarrierClient;
  slave._barrierClient->setServerAddress(benchMasterAddress(), barrierPort);
  if (!slave._barrierClient->start()) return;
  arSleepBackoff wait(1, 10, 1.2f);
  for (int i = 0; i < 2000 && !slave._barrierClient->checkConnection(); ++i) wait.sleep();
  if (!slave._barrierClient->checkConnection()) return;
  slave._stateClient.smallPacketOptimize(true);  // no-delay, as the connected start-up sets it
  if (!slave._stateClient.dialUpFallThrough(benchMasterAddress(), statePort)) return;
  slave._barrierClient->setBondedSocketID(slave._stateClient.getSocketIDRemote());
  slave._stateClientConnected = true;
  for (;;) {
    if (!slave._getData()) return;
    const int frame = slave.frameNumber;
    slave._sync();
    if (frame > 0) releases[index * kRing + frame % kRing] = benchNowNs();
  }
}

// The master's state server on a free port of benchMasterAddress, no-delay on as the connected
// start-up sets it; the port or -1.
int listenOn(BenchFramework& master) {
  master._stateServer = new arDataServer(1000);
  master._stateServer->setInterface(benchMasterAddress());
  master._stateServer->smallPacketOptimize(true);
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 200; ++i) {
    const int p = std::uniform_int_distribution<int>(20000, 50000)(rng);
    master._stateServer->setPort(p);
    if (master._stateServer->beginListening(&master._transferLanguage)) return p;
  }
  return -1;
}

void BM_ClusterFrame(benchmark::State& state) {
  const int n = int(state.range(0));
  auto* releases =
      static_cast<int64_t*>(::mmap(nullptr, sizeof(int64_t) * kMaxSlaves * kRing,
                                   PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::fill(releases, releases + kMaxSlaves * kRing, int64_t(0));
  {
    BenchSlaves slaves(n, [releases](int i, int ports) { slaveLoop(i, ports, releases); });
    BenchFramework master;
    master.addFrameNumber();
    master.buildRecord();
    const int statePort = listenOn(master);
    master._barrierServer = new arBarrierServer;
    master._barrierServer->registerLocal();
    std::mt19937 rng(std::random_device{}());
    int barrierPort = -1;
    for (int i = 0; i < 100 && barrierPort < 0; ++i) {
      const int p = std::uniform_int_distribution<int>(20000, 50000)(rng);
      if (master._barrierServer->startOnPort(p, benchMasterAddress())) barrierPort = p;
    }
    if (statePort < 0 || barrierPort < 0) {
      state.SkipWithError("no loopback ports");
      ::munmap(releases, sizeof(int64_t) * kMaxSlaves * kRing);
      return;
    }
    slaves.tell(packPorts(statePort, barrierPort));
    // The master's connection task: accept every slave; frames start once all are active.
    for (int i = 0; i < n; ++i) master._stateServer->acceptConnectionNoSend();
    while (master._stateServer->getNumberConnectedActive() < n) {
      master._sendData();
      master._sync();
      ar_usleep(1000);
    }
    for (int k = 0; k < 10; ++k) {
      master._sendData();
      master._sync();
    }
    std::vector<int64_t> frame, sync;
    frame.reserve(size_t(state.max_iterations));
    sync.reserve(size_t(state.max_iterations));
    const int first = 1;
    master.frameNumber = first;
    for (auto _ : state) {
      const int64_t t0 = benchNowNs();
      if (!master._sendData()) {
        state.SkipWithError("send failed");
        break;
      }
      const int64_t t1 = benchNowNs();
      master._sync();
      const int64_t t2 = benchNowNs();
      frame.push_back(t2 - t0);
      sync.push_back(t2 - t1);
      ++master.frameNumber;
    }
    benchReport(state, frame);
    benchReport(state, sync, "sync_");
    state.counters["record_bytes"] = master.frameRecordBytes();
    if (n > 1) {
      // Frames every slave has surely written: all but the last two.
      std::vector<int64_t> skew;
      for (int k = first; k < master.frameNumber - 2 && k - first < kRing; ++k) {
        int64_t lo = INT64_MAX, hi = 0;
        for (int i = 0; i < n; ++i) {
          lo = std::min(lo, releases[i * kRing + k % kRing]);
          hi = std::max(hi, releases[i * kRing + k % kRing]);
        }
        if (lo > 0) skew.push_back(hi - lo);
      }
      benchReport(state, skew, "skew_");
    }
    master._stateServer->stopListening();
  }
  ::munmap(releases, sizeof(int64_t) * kMaxSlaves * kRing);
}

// The baseline with a record of the frame record's size (an idle frame of the viewer is a few
// hundred bytes; measured from the framework object itself).
void BM_RawSendAckFrameRecord(benchmark::State& state) {
  static const int bytes = [] {
    BenchFramework fw;
    fw.buildRecord();
    fw._sendData();
    return fw.frameRecordBytes();
  }();
  benchRawSendAck(state, int(state.range(0)), size_t(bytes));
  state.counters["record_bytes"] = bytes;
}

// The round trip on the slaves' path: one byte to a slave process and back.
void BM_RoundTrip(benchmark::State& state) {
  BenchSlaves slave(1, [](int, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, benchMasterAddress(), &addr.sin_addr);
    addr.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    char b;
    while (rawExact(fd, &b, 1, true) && rawExact(fd, &b, 1, false)) {
    }
  });
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, benchMasterAddress(), &addr.sin_addr);
  socklen_t len = sizeof(addr);
  ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(l, 1);
  ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  slave.tell(ntohs(addr.sin_port));
  const int fd = ::accept(l, nullptr, nullptr);
  ::close(l);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::vector<int64_t> ns;
  ns.reserve(size_t(state.max_iterations));
  char b = 1;
  for (auto _ : state) {
    const int64_t t = benchNowNs();
    rawExact(fd, &b, 1, false);
    rawExact(fd, &b, 1, true);
    ns.push_back(benchNowNs() - t);
  }
  ::close(fd);
  benchReport(state, ns);
}

}  // namespace

BENCHMARK(BM_RoundTrip)->Iterations(kFrames)->UseRealTime();
BENCHMARK(BM_PingPongRaw)->Arg(1)->Iterations(kFrames)->UseRealTime();
BENCHMARK(BM_RawSendAckFrameRecord)->Arg(1)->Arg(2)->Arg(4)->Iterations(kFrames)->UseRealTime();
BENCHMARK(BM_ClusterFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Iterations(kFrames)->UseRealTime();
