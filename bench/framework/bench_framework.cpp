// The frame record's cost: pack, send, receive and unpack of a frame carrying a 1 MB internal
// field, read against a memcpy of the same bytes and a raw loopback send of them in the same
// run; and the data router's steady state, which should allocate nothing per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../../tests/framework/ms_test_framework.h"
#include "../../tests/language/alloc_counter.h"
#include "../language/raw_pingpong.h"
#include "arDataTemplate.h"
#include "arFrameworkObject.h"
#include "arMasterSlaveDataRouter.h"
#include "arStructuredData.h"

namespace {

const int kFieldBytes = 1 << 20;

void BM_Memcpy1MB(benchmark::State& state) {
  std::vector<char> a(kFieldBytes, 'x'), b(kFieldBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFieldBytes);
}
BENCHMARK(BM_Memcpy1MB);

BENCHMARK(BM_BandwidthRaw)->UseRealTime();

// One frame: the master packs and sends, the slave (on its own thread, as on its own host)
// receives and unpacks; the next frame starts once the slave has the last one.
void BM_FrameRecord1MB(benchmark::State& state) {
  MSTestFramework master, slave;
  slave.becomeSlave();
  for (MSTestFramework* fw : {&master, &slave})
    fw->addInternalTransferField("commands", AR_CHAR, kFieldBytes);
  master.buildRecord();
  slave.buildRecord();
  const int port = master.listen();
  if (port < 0 || !slave.connectTo(master, port)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  int n = 0;
  std::memset(master.getTransferField("commands", AR_CHAR, n), 'c', kFieldBytes);
  std::atomic<long> sent{0}, received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      if (received.load() < sent.load()) {
        if (!slave._getData()) break;
        ++received;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (auto _ : state) {
    ++sent;
    if (!master._sendData()) {
      state.SkipWithError("send failed");
      break;
    }
    while (received.load() < sent.load()) std::this_thread::yield();
  }
  done = true;
  reader.join();
  int got = 0;
  const char* p = static_cast<const char*>(slave.getTransferField("commands", AR_CHAR, got));
  if (got != kFieldBytes || !p || p[kFieldBytes - 1] != 'c') state.SkipWithError("bad frame");
  state.SetBytesProcessed(int64_t(state.iterations()) * kFieldBytes);
}
BENCHMARK(BM_FrameRecord1MB)->UseRealTime();

// A framework object whose state changes every frame; its own allocations (the record it hands
// the router) are left out of the count.
class BenchObject : public arFrameworkObject {
 public:
  explicit BenchObject(const char* name) : _template(name) {
    _template.add("kvh_router_id", AR_INT);
    _template.add("value", AR_FLOAT);
    _dictionary.add(&_template);
    _values.assign(64, 1.0f);
  }
  bool changed() const override { return true; }
  arStructuredData* dumpData() override {
    const bool counting = gCountAllocations.exchange(false);
    auto* r = new arStructuredData(&_template);
    r->dataIn("value", _values.data(), AR_FLOAT, int(_values.size()));
    // The ID field's storage belongs to the record too; the router only writes into it.
    const ARint unset = -1;
    r->dataIn("kvh_router_id", &unset, AR_INT, 1);
    gCountAllocations = counting;
    return r;
  }
  bool receiveData(arStructuredData* r) override {
    return r->dataOut("value", _values.data(), AR_FLOAT, int(_values.size()));
  }

 private:
  arDataTemplate _template;
  std::vector<float> _values;
};

void BM_RouterSteadyState(benchmark::State& state) {
  BenchObject a("a"), b("b"), a2("a"), b2("b");
  arMasterSlaveDataRouter master, slave;
  master.registerFrameworkObject(&a);
  master.registerFrameworkObject(&b);
  slave.registerFrameworkObject(&a2);
  slave.registerFrameworkObject(&b2);
  master.start();
  slave.start();
  std::vector<char> field;
  auto frame = [&] {
    master.internalDumpState();
    int n = 0;
    const char* p = master.getTransferBuffer(n);
    field.assign(p, p + n);
    return slave.routeMessages(field.data(), n);
  };
  // Warm up: the buffer and the parser's pools reach their size.
  for (int i = 0; i < 3; ++i) frame();
  long frames = 0;
  gAllocations = 0;
  for (auto _ : state) {
    gCountAllocations = true;
    const bool ok = frame();
    gCountAllocations = false;
    if (!ok) {
      state.SkipWithError("routing failed");
      break;
    }
    ++frames;
  }
  state.counters["allocs/frame"] = frames ? double(gAllocations.load()) / double(frames) : 0;
}
BENCHMARK(BM_RouterSteadyState);

}  // namespace
