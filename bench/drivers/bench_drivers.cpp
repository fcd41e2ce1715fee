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
