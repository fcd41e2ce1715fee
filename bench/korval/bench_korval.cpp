// A cluster client's request/reply round trip (getProcessID) against the central server on
// loopback, beside the raw TCP ping-pong of the same record sizes; reports the median and p99
// latency, the throughput of one and of eight threads, and allocations per request; and the
// round trip while silent or non-reading peers occupy the server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "../../tests/language/alloc_counter.h"
#include "../language/raw_pingpong.h"
#include "arKVHClient.h"
#include "arKVHServer.h"
#include "arSocket.h"

namespace {

struct Setup {
  arKVHServer server{"bench"};
  arKVHClient client;
  bool ok = false;
  Setup() {
    std::mt19937 rng(std::random_device{}());
    int port = -1;
    for (int i = 0; i < 100 && port < 0; ++i) {
      const int p = 20000 + int(rng() % 29000);
      if (server.start("127.0.0.1", p)) port = p;
    }
    client.setServerLocation("127.0.0.1", port);
    ok = port > 0 && client._connect() && client._setLabel("bench");
  }
};

Setup& setup() {
  static Setup* s = new Setup;  // lives to the end of the process, threads and all
  return *s;
}

int processInfoSize() {
  arKorvalOSLanguage l;
  arStructuredData r(l.find(l.AR_PROCESS_INFO));
  int tag = 1;
  r.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1);
  r.dataInString(l.AR_PROCESS_INFO_TYPE, "self");
  return r.size();
}

void BM_KvhRoundTrip(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no kvhserver");
    return;
  }
  for (int i = 0; i < 100; ++i) s.client.getProcessID();  // fills the record pools
  std::vector<double> us;
  us.reserve(1 << 20);
  const long before = gAllocations.load();
  if (state.thread_index() == 0) gCountAllocations = true;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.client.getProcessID());
    if (us.size() < us.capacity())
      us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
  }
  if (state.thread_index() == 0) {
    gCountAllocations = false;
    state.counters["allocs_per_op"] =
        double(gAllocations.load() - before) / double(std::max<int64_t>(1, state.iterations()));
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KvhRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// The same round trip on a server of its own, with peers that only occupy it: silent
// connections that never finish their set-up, or one component that sends requests and never
// reads the answers. Arguments: silent connections, non-reading components.
struct PeerSetup {
  arKVHServer server{"bench-peers"};
  arKVHClient client;
  std::vector<std::unique_ptr<arSocket>> silent;
  std::unique_ptr<arDataClient> stuck;
  bool ok = false;
  PeerSetup(int silentPeers, int stuckPeers) {
    // The stuck peer stays for the whole run instead of being dropped after the default 5 s.
    server.setSendTimeout(600);
    std::mt19937 rng(std::random_device{}());
    int port = -1;
    for (int i = 0; i < 100 && port < 0; ++i) {
      const int p = 20000 + int(rng() % 29000);
      if (server.start("127.0.0.1", p)) port = p;
    }
    if (port < 0) return;
    for (int i = 0; i < silentPeers; ++i) {
      silent.push_back(std::make_unique<arSocket>(AR_STANDARD_SOCKET));
      if (silent.back()->ar_create() < 0 || silent.back()->ar_connect("127.0.0.1", port) < 0)
        return;
    }
    if (stuckPeers > 0) {
      arKorvalOSLanguage l;
      stuck = std::make_unique<arDataClient>("stuck");
      stuck->setBufferSize(300);
      if (!stuck->dialUpFallThrough("127.0.0.1", port)) return;
      arStructuredData name(l.find(l.AR_CONNECTION_ACK));
      name.dataInString(l.AR_CONNECTION_ACK_LABEL, std::string(100000, 'x'));
      stuck->sendData(&name);
      arStructuredData ask(l.find(l.AR_PROCESS_INFO));
      ask.dataInString(l.AR_PROCESS_INFO_TYPE, "label");
      const int id = stuck->getSocketIDRemote();
      ask.dataIn(l.AR_PROCESS_INFO_ID, &id, AR_INT, 1);
      // 2 MB of answers: more than the socket buffers hold, far less than its queue.
      for (int i = 0; i < 20; ++i) stuck->sendData(&ask);
    }
    client.setServerLocation("127.0.0.1", port);
    ok = client._connect() && client._setLabel("bench");
  }
};

void BM_KvhRoundTripWithPeers(benchmark::State& state) {
  static std::map<std::pair<int, int>, PeerSetup*> setups;  // live to the end of the process
  const auto key = std::make_pair(int(state.range(0)), int(state.range(1)));
  if (!setups.count(key)) setups[key] = new PeerSetup(key.first, key.second);
  PeerSetup& s = *setups[key];
  if (!s.ok) {
    state.SkipWithError("no kvhserver");
    return;
  }
  for (int i = 0; i < 100; ++i) s.client.getProcessID();
  for (auto _ : state) benchmark::DoNotOptimize(s.client.getProcessID());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KvhRoundTripWithPeers)
    ->Args({0, 0})
    ->Args({10, 0})
    ->Args({0, 1})
    ->UseRealTime()
    ->MinTime(0.5);

// The baseline: one process_info request's size each way.
BENCHMARK(BM_PingPongRaw)->Arg(processInfoSize())->UseRealTime();

}  // namespace
