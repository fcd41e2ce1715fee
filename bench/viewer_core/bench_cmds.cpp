// The data-report and selection commands over 10M particles ("hist" counting,
// the whole "hist" and "only=" commands) against a plain strided loop that reads
// one float per record, run in the same binary so the ratio is what is read.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tovka_cmds.h"
#include "tovkabrains.h"

namespace {

// Times histogram and selection commands over a large in-memory particle set, next to a bare loop
// over the same records. One Fixture is built on first use and shared, so its setup falls outside
// the timed loops and a selection made by one benchmark stays in the masks for the next. The
// commands are called as the interpreter would call them, with an argument vector assembled by
// run().
const int kParticles = 10 * 1000 * 1000;
const int kRecord = SMALLSPECKLEN(5);  // 40 bytes: position, colour, size, five values

struct Fixture {
  std::vector<char> records;
  std::vector<unsigned int> masks;
  specklist sl{};
  stuff* st = nullptr;

  // About 400 MB of zeroed records; the loop below fills only val[1].
  Fixture() : records((size_t)kParticles * kRecord), masks(kParticles) {
    st = (stuff*)calloc(1, sizeof(stuff));
    valdesc& d = st->vdesc[0][1];
    strcpy(d.name, "v");
    d.min = 0;
    d.max = 100;
    st->ndata = 1;
    sl.ndazure = kParticles;
    sl.bytesperspeck = kRecord;
    sl.dazure = (speck*)records.data();
    sl.nsel = kParticles;
    sl.sel = masks.data();
    // Points into this same object, so a Fixture must not be copied or moved.
    st->sl = &sl;
    unsigned seed = 12345;
    for (int i = 0; i < kParticles; i++) {
      seed = seed * 1103515245u + 12345u;
      // Takes 16 bits of the generator and scales them into 0 up to, but not including, 100:
      // 0x8000 gives 50. The fixed seed repeats the same data in every run.
      NthS(sl.dazure, i, kRecord)->val[1] = (float)((seed >> 8) & 0xFFFF) * (100.0f / 65536.0f);
    }
  }
  ~Fixture() { free(st); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

int run(stuff* st, tovka_cmdfunc f, std::vector<const char*> words) {
  std::vector<std::vector<char>> store;
  std::vector<char*> argv;
  for (const char* w : words) {
    // Copies each word with its terminator into writable memory. Growth of store moves the inner
    // vectors without moving their buffers, so earlier argv pointers stay valid.
    store.emplace_back(w, w + strlen(w) + 1);
    argv.push_back(store.back().data());
  }
  argv.push_back(nullptr);
  // The count leaves out the closing null. The command gets the address of the local st, so
  // replacing that pointer would not reach the caller.
  return f(&st, (int)words.size(), argv.data());
}

void BM_CmdsStridedBaseline(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    float sum = 0;
    const char* p = f.records.data() + SPECK_HEAD + 4;
    // Stepping a full record per float gives the loop the memory stride of a real pass over the
    // particles.
    for (int i = 0; i < kParticles; i++) sum += *(const float*)(p + (size_t)i * kRecord);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_HistCount(benchmark::State& state) {
  Fixture& f = fixture();
  tovka_histopts o{1, 11, 0, 0, 0, 0.0f, 10.0f / 100.0f};
  std::vector<int> counts(o.nb + 5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tovka_hist_count(f.st, &f.sl, &o, counts.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_HistCommand(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(run(f.st, tovka_cmd_hist, {"hist", "-n", "20", "v"}));
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_OnlyCommand(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(f.st, tovka_cmd_only, {"only=", "v", "20-80"}));
    // Forces the mask writes to count as observed, since nothing here reads them back.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

}  // namespace

BENCHMARK(BM_CmdsStridedBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlyCommand)->Unit(benchmark::kMillisecond);
