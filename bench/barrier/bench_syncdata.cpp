// The synchronized data stream against its baselines in the same run: throughput of frame
// batches to 1 and 4 consumer processes (records/s, and MB/s as one consumer receives them)
// beside the raw TCP stream of the same chunks to as many sinks (rawBandwidth, the baseline of
// BM_BandwidthRaw); the per-frame pacing of a one-record batch beside the bare barrier frame of
// BM_BarrierFrame; and the allocations per frame in steady state, producer and consumers, with
// the counting operator new of the tests.
//
// The producer runs in manual-swap mode: each iteration queues one batch and swapBuffers
// returns once every consumer has taken it and arrived at the barrier.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../../tests/language/alloc_counter.h"
#include "../language/raw_pingpong.h"
#include "arDataTemplate.h"
#include "arKVHClient.h"
#include "arKVHServer.h"
#include "arKorvalConfig.h"
#include "arLogStream.h"
#include "arQueuedData.h"
#include "arStructuredData.h"
#include "arSyncDataClient.h"
#include "arSyncDataServer.h"
#include "arTemplateDictionary.h"
#include "arTime.h"
#include "bench_processes.h"

void benchCountAllocations(bool on, bool reset) {
  if (reset) gAllocations = 0;
  gCountAllocations = on;
}

long benchAllocations() {
  return gAllocations;
}

namespace {

constexpr int kPayload = 1000;  // bytes of one record's data field

// This process's cluster configuration (computer "node1", loopback as network "internet"),
// written once into a folder of its own before any consumer is forked.
void ensureConfig() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/ambrel_bench_syncdata_XXXXXX";
  if (!::mkdtemp(dir)) return;
  const std::string base = dir;
  ::setenv("KVH_CONF", (base + "/conf").c_str(), 1);
  ::setenv("KVH_LOGIN", (base + "/login").c_str(), 1);
  ::setenv("HOME", base.c_str(), 1);
  ::unsetenv("KVHCONTEXT");
  ::unsetenv("KVHUSER");
  arKorvalConfig c;
  c.setComputerName("node1");
  c.addInterface("internet", "127.0.0.1", "255.0.0.0");
  c.setPortBlock(30000 + static_cast<int>(std::random_device{}() % 20000), 50);
  c.write();
  ar_log().setLogLevel(AR_LOG_CRITICAL);
}

struct Blob {
  arDataTemplate t{"blob"};
  arTemplateDictionary dictionary;
  Blob() {
    t.add("data", AR_CHAR);
    dictionary.add(&t);
  }
};

// What each consumer process reports: batches taken, bytes received, allocations while counted.
struct Shared {
  std::atomic<int> counting;
  std::atomic<long> batches[kMaxSlaves];
  std::atomic<long> bytes[kMaxSlaves];
  std::atomic<long> allocations[kMaxSlaves];
};

struct ConsumerState {
  Shared* shared;
  int index;
};

bool onDictionary(void*, arTemplateDictionary*) {
  return true;
}

bool onBatch(void* owner, char* buffer) {
  auto* c = static_cast<ConsumerState*>(owner);
  c->shared->batches[c->index]++;
  c->shared->bytes[c->index] += ar_rawDataGetSize(buffer);
  return true;
}

// A consumer process: joins the cluster on `port` and consumes frames until it is killed.
void consumer(Shared* shared, int index, int port) {
  arKVHClient kvh;
  kvh._takeConfig();
  kvh.setServerLocation("127.0.0.1", port);
  if (!kvh._connect() || !kvh._setLabel("consumer")) return;
  ConsumerState state{shared, index};
  arSyncDataClient client;
  client.setServiceName("BENCH_SYNC");
  client.setNetworks("internet");
  client.setBondedObject(&state);
  client.setConnectionCallback(onDictionary);
  client.setConsumptionCallback(onBatch);
  if (!client.init(kvh) || !client.start()) return;
  for (;;) {
    gCountAllocations = shared->counting.load() != 0;
    client.consume();
    shared->allocations[index] = gAllocations.load();
  }
}

arDatabaseNode* applyNothing(void*, arStructuredData*) {
  return nullptr;
}

// The producer's side: the central server, the sync server in manual-swap mode, and `n`
// consumer processes forked first and activated.
class Stream {
 public:
  explicit Stream(int n)
      : _shared(static_cast<Shared*>(::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0))),
        _n(n) {
    ensureConfig();
    new (_shared) Shared();
    Shared* shared = _shared;
    _slaves =
        std::make_unique<BenchSlaves>(n, [shared](int i, int port) { consumer(shared, i, port); });
    std::mt19937 rng(std::random_device{}());
    int port = -1;
    for (int i = 0; i < 100 && port < 0; ++i) {
      const int p = std::uniform_int_distribution<int>(20000, 49000)(rng);
      if (_central.start("127.0.0.1", p)) port = p;
    }
    if (port < 0) return;
    _kvh._takeConfig();
    _kvh.setServerLocation("127.0.0.1", port);
    if (!_kvh._connect() || !_kvh._setLabel("producer")) return;
    _server.setMode(1);
    _server.setDictionary(&_blob.dictionary);
    _server.setMessageCallback(applyNothing);
    _server.setBondedObject(this);
    _server.setConnectionCallback(&Stream::dump);
    _server.setServiceName("BENCH_SYNC");
    _server.setChannel("default");
    if (!_server.init(_kvh) || !_server.start()) return;
    _slaves->tell(port);
    // Frames until every consumer is active and has taken a batch.
    const int64_t start = benchNowNs();
    while (benchNowNs() - start < int64_t(30) * 1000000000) {
      _server.swapBuffers();
      bool all = _server.dataServer()->getNumberConnectedActive() == n;
      for (int i = 0; i < n && all; ++i) all = _shared->batches[i] > 2;
      if (all) {
        _ok = true;
        break;
      }
      ar_usleep(1000);
    }
  }
  ~Stream() {
    _server.stop();
    _slaves.reset();
    _central.stop();
    _shared->~Shared();
    ::munmap(_shared, sizeof(Shared));
  }
  bool ok() const { return _ok; }
  // A joining consumer's state: nothing, but its first batch must come.
  static bool dump(void* owner, arQueuedData*, std::list<arSocket*>* sockets) {
    auto* self = static_cast<Stream*>(owner);
    self->_dump.swapBuffers();
    return self->_server.dataServer()->sendDataQueue(&self->_dump, sockets);
  }
  // Queues `records` records and ships them as one batch.
  void frame(int records) {
    for (int i = 0; i < records; ++i) _server.receiveMessage(&_record);
    _server.swapBuffers();
  }
  void fill(int bytes) {
    std::vector<char> data(static_cast<size_t>(bytes), 'x');
    _record.dataIn("data", data.data(), AR_CHAR, bytes);
  }
  int recordSize() const { return _record.size(); }
  Shared* shared() { return _shared; }
  long consumerAllocations() const {
    long sum = 0;
    for (int i = 0; i < _n; ++i) sum += _shared->allocations[i];
    return sum;
  }

 private:
  Shared* _shared;
  int _n;
  std::unique_ptr<BenchSlaves> _slaves;
  arKVHServer _central{"central"};
  arKVHClient _kvh;
  Blob _blob;
  arStructuredData _record{&_blob.t};
  arQueuedData _dump;
  arSyncDataServer _server;
  bool _ok = false;
};

// range(0) consumers, range(1) KiB per batch.
void BM_SyncDataBandwidth(benchmark::State& state) {
  const int n = int(state.range(0));
  const int batchBytes = int(state.range(1)) * 1024;
  Stream s(n);
  if (!s.ok()) {
    state.SkipWithError("no stream");
    return;
  }
  s.fill(kPayload);
  const int records = std::max(1, batchBytes / s.recordSize());
  for (int i = 0; i < 20; ++i) s.frame(records);  // the buffers reach their size
  for (auto _ : state) s.frame(records);
  const int64_t bytes = int64_t(records) * s.recordSize() + 8;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["records_per_s"] =
      benchmark::Counter(double(state.iterations()) * records, benchmark::Counter::kIsRate);
}

// The raw stream of the same chunk sizes (a batch of KiB range(1) holds whole records of about
// 1 KiB, so its bytes are within 2% of this chunk), to range(0) sinks.
void BM_SyncDataRawBaseline(benchmark::State& state) {
  rawBandwidth(state, size_t(state.range(1)) * 1024, int(state.range(0)));
}

void report(benchmark::State& state, std::vector<int64_t>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["p50_us"] = double(ns[ns.size() / 2]) / 1000.0;
  state.counters["p99_us"] = double(ns[ns.size() * 99 / 100]) / 1000.0;
}

// One 64-byte record per frame; compare p50/p99 with BM_BarrierFrame of the same consumers.
// allocs_per_frame: the producer's allocations over the timed frames; consumer_allocs_per_frame:
// every consumer's, over the same frames, per consumer.
void BM_SyncDataFrame(benchmark::State& state) {
  const int n = int(state.range(0));
  Stream s(n);
  if (!s.ok()) {
    state.SkipWithError("no stream");
    return;
  }
  s.fill(64);
  for (int i = 0; i < 1000; ++i) s.frame(1);
  std::vector<int64_t> ns;
  ns.reserve(size_t(state.max_iterations));
  s.shared()->counting = 1;
  for (int i = 0; i < 50; ++i) s.frame(1);  // every consumer now counts
  const long consumerBefore = s.consumerAllocations();
  gAllocations = 0;
  gCountAllocations = true;
  for (auto _ : state) {
    const int64_t t = benchNowNs();
    s.frame(1);
    ns.push_back(benchNowNs() - t);
  }
  gCountAllocations = false;
  const long producer = gAllocations;
  const long consumers = s.consumerAllocations() - consumerBefore;
  s.shared()->counting = 0;
  report(state, ns);
  state.counters["allocs_per_frame"] = double(producer) / double(state.iterations());
  state.counters["consumer_allocs_per_frame"] = double(consumers) / double(state.iterations()) / n;
}

}  // namespace

BENCHMARK(BM_SyncDataRawBaseline)->ArgsProduct({{1, 4}, {1, 4, 64, 256, 1024}})->UseRealTime();
BENCHMARK(BM_SyncDataBandwidth)->ArgsProduct({{1, 4}, {1, 4, 64, 256, 1024}})->UseRealTime();
BENCHMARK(BM_SyncDataFrame)->Arg(1)->Arg(4)->Iterations(20000)->UseRealTime();
