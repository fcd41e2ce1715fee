// Frame round trip of the barrier (the master's localSync, from its arrival to its release, with
// N slave processes syncing in a loop) beside the raw baseline on the same loopback path: the
// master sends a 64-byte record to every slave process and waits for a 1-byte acknowledgement
// from each. Counters: median and p99 per frame in microseconds, and for the barrier the median
// release skew between slaves (CLOCK_MONOTONIC, shared by the processes of one machine) and the
// master's allocations per frame.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "arBarrierClient.h"
#include "arBarrierServer.h"
#include "arTime.h"
#include "bench_processes.h"
#include "raw_send_ack.h"

namespace {

constexpr int kRing = 1 << 16;

void report(benchmark::State& state, std::vector<int64_t>& ns) {
  benchReport(state, ns);
}

void BM_RawSendAck(benchmark::State& state) {
  benchRawSendAck(state, int(state.range(0)), 64);
}

void BM_BarrierFrame(benchmark::State& state) {
  const int n = int(state.range(0));
  // Release times per slave and frame, written by the slave processes.
  auto* releases =
      static_cast<int64_t*>(::mmap(nullptr, sizeof(int64_t) * kMaxSlaves * kRing,
                                   PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::fill(releases, releases + kMaxSlaves * kRing, int64_t(0));
  {
    BenchSlaves slaves(n, [releases](int i, int port) {
      arBarrierClient client;
      client.setServerAddress("127.0.0.1", port);
      client.start();
      arSleepBackoff wait(1, 10, 1.2f);
      while (!client.checkActivation()) {
        if (!client.checkConnection() || !client.requestActivation()) wait.sleep();
      }
      for (;;) {
        client.sync();
        const int frame = client.getServerSendSize();
        releases[i * kRing + frame % kRing] = benchNowNs();
      }
    });
    arBarrierServer server;
    server.registerLocal();
    std::mt19937 rng(std::random_device{}());
    int port = -1;
    for (int i = 0; i < 100 && port < 0; ++i) {
      const int p = std::uniform_int_distribution<int>(20000, 50000)(rng);
      if (server.startOnPort(p, "127.0.0.1")) port = p;
    }
    slaves.tell(port);
    while (server.getNumberConnectedActive() < n) {
      if (server.checkWaitingSockets()) server.activatePassiveSockets(nullptr);
      server.localSync();
    }
    std::vector<int64_t> ns;
    ns.reserve(size_t(state.max_iterations));
    int frame = 1;
    const int first = frame;
    benchCountAllocations(true, true);
    for (auto _ : state) {
      server.setServerSendSize(frame++);
      const int64_t t = benchNowNs();
      server.localSync();
      ns.push_back(benchNowNs() - t);
    }
    benchCountAllocations(false);
    state.counters["allocs_per_frame"] = double(benchAllocations()) / double(state.iterations());
    const int last = frame - 2;  // every slave has written this one
    std::vector<int64_t> skew;
    for (int k = first; k <= last && k - first < kRing; ++k) {
      int64_t lo = INT64_MAX, hi = 0;
      for (int i = 0; i < n; ++i) {
        lo = std::min(lo, releases[i * kRing + k % kRing]);
        hi = std::max(hi, releases[i * kRing + k % kRing]);
      }
      if (lo > 0) skew.push_back(hi - lo);
    }
    report(state, ns);
    if (!skew.empty() && n > 1) {
      std::sort(skew.begin(), skew.end());
      state.counters["skew_p50_us"] = double(skew[skew.size() / 2]) / 1000.0;
    }
    server.stop();
  }
  ::munmap(releases, sizeof(int64_t) * kMaxSlaves * kRing);
}

// Where the barrier's extra time goes: a frame whose last arrival is a slave's crosses one thread
// hand-off that the raw baseline does not have (the master's read thread of that arrival, which
// sends the release, wakes the local participant), and the master reads each slave on a thread
// of its own where the baseline reads them all on one. This is one hand-off there and back,
// through a signal object.
void BM_HandOffRoundTrip(benchmark::State& state) {
  arSignalObject there, back;
  std::atomic<bool> running{true};
  std::thread peer([&] {
    for (;;) {
      there.receiveSignal();
      if (!running) return;
      back.sendSignal();
    }
  });
  std::vector<int64_t> ns;
  ns.reserve(size_t(state.max_iterations));
  for (auto _ : state) {
    const int64_t t = benchNowNs();
    there.sendSignal();
    back.receiveSignal();
    ns.push_back(benchNowNs() - t);
  }
  running = false;
  there.sendSignal();
  peer.join();
  report(state, ns);
}

}  // namespace

BENCHMARK(BM_HandOffRoundTrip)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_RawSendAck)->Arg(1)->Arg(4)->Arg(8)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BarrierFrame)->Arg(1)->Arg(4)->Arg(8)->Iterations(20000)->UseRealTime();
