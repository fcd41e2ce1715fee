// Input record conversions of a 100-event batch (buttons and axes, a few matrices) against a
// memcpy of the same payload, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "arInputEventQueue.h"
#include "arInputLanguage.h"
#include "arInputRecord.h"
#include "arStructuredData.h"

namespace {

arInputEventQueue batch() {
  arInputEventQueue q;
  for (unsigned k = 0; k < 100; ++k) {
    if (k % 25 == 0)
      q.appendEvent(arMatrixEvent(k % 4, arMatrix4()));
    else if (k % 2)
      q.appendEvent(arButtonEvent(k % 16, int(k & 1)));
    else
      q.appendEvent(arAxisEvent(k % 8, float(k) * 0.01f));
  }
  return q;
}

void BM_QueueToRecord(benchmark::State& st) {
  arInputLanguage lang;
  arStructuredData r(lang.find("input"));
  const arInputEventQueue q = batch();
  for (auto _ : st) benchmark::DoNotOptimize(ar_saveEventQueueToStructuredData(&q, &r));
}
BENCHMARK(BM_QueueToRecord);

void BM_RecordToQueue(benchmark::State& st) {
  arInputLanguage lang;
  arStructuredData r(lang.find("input"));
  const arInputEventQueue source = batch();
  ar_saveEventQueueToStructuredData(&source, &r);
  arInputEventQueue q;
  for (auto _ : st) {
    q.clear();
    benchmark::DoNotOptimize(ar_setEventQueueFromStructuredData(&q, &r));
  }
}
BENCHMARK(BM_RecordToQueue);

// The baseline: the record's payload moved by memcpy.
void BM_MemcpyPayload(benchmark::State& st) {
  arInputLanguage lang;
  arStructuredData r(lang.find("input"));
  const arInputEventQueue source = batch();
  ar_saveEventQueueToStructuredData(&source, &r);
  std::vector<char> from(size_t(r.size())), to(from.size());
  r.pack(from.data());
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyPayload);

}  // namespace

// [SECTION] The receive path of the input node.

#include <mutex>

#include "arIOFilter.h"
#include "arInputNode.h"
#include "arInputSink.h"
#include "arInputSource.h"
#include "arKVHClient.h"

namespace {

class Driver : public arGenericDriver {};

class QueueSink : public arInputSink {
 public:
  void receiveData(int, arStructuredData* r) override {
    q.clear();
    ar_setEventQueueFromStructuredData(&q, r);
  }
  arInputEventQueue q;
};

class CountingSink : public arInputSink {
 public:
  void receiveData(int, arStructuredData*) override { ++n; }
  int n = 0;
};

// One record of 8 buttons and 4 axes from a source through a node with one pass-through filter
// into its state and one sink.
void BM_NodeReceivePath(benchmark::State& st) {
  Driver d;
  d.setSignature(16, 8, 0);
  arInputNode node(false);
  arIOFilter pass;
  CountingSink sink;
  node.addInputSource(&d, false);
  node.addInputSink(&sink, false);
  static arKVHClient client;
  node.init(client);
  node.addFilter(&pass, false);
  for (auto _ : st) {
    for (int k = 0; k < 8; ++k) d.queueButton(k, k & 1);
    for (int k = 0; k < 4; ++k) d.queueAxis(k, 0.5f);
    d.sendQueue();
  }
  benchmark::DoNotOptimize(sink.n);
}
BENCHMARK(BM_NodeReceivePath);

// The baseline: the same twelve events appended to a vector under a mutex.
void BM_MutexAppend(benchmark::State& st) {
  std::mutex m;
  std::vector<arInputEvent> v;
  v.reserve(64);
  for (auto _ : st) {
    std::lock_guard<std::mutex> g(m);
    v.clear();
    for (int k = 0; k < 8; ++k) v.push_back(arButtonEvent(unsigned(k), k & 1));
    for (int k = 0; k < 4; ++k) v.push_back(arAxisEvent(unsigned(k), 0.5f));
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_MutexAppend);

// 768 staged events (256 of each kind) sent to a sink that turns the record into a queue.
void BM_SendQueue768(benchmark::State& st) {
  Driver d;
  d.setSignature(254, 254, 254);
  QueueSink sink;
  d._setInputSink(0, &sink);
  const arMatrix4 m;
  for (auto _ : st) {
    for (int k = 0; k < 256; ++k) {
      d.queueButton(k % 254, k);
      d.queueAxis(k % 254, float(k));
      d.queueMatrix(k % 254, m);
    }
    d.sendQueue();
  }
  benchmark::DoNotOptimize(sink.q.size());
}
BENCHMARK(BM_SendQueue768);

}  // namespace
