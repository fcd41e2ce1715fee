// A cluster client's request/reply round trip (getProcessID) against the central server on
// loopback, beside the raw TCP ping-pong of the same record sizes; reports the median and p99
// latency, the throughput of one and of eight threads, and allocations per request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "../../tests/language/alloc_counter.h"
#include "../language/raw_pingpong.h"
#include "arKVHClient.h"
#include "arKVHServer.h"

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

// The baseline: one process_info request's size each way.
BENCHMARK(BM_PingPongRaw)->Arg(processInfoSize())->UseRealTime();

}  // namespace
