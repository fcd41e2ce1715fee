// Recolouring, resizing and re-thresholding one big batch of 40-byte records,
// read against a plain strided loop that touches one float per record: the
// mappings should stay within about twice the cost of that loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "tovka_mapping.h"
#include "tovkabrains.h"

namespace {

// Times recomputing colours, sizes and threshold masks for a large particle batch, next to a loop
// that just reads one float per record. The benchmarks share one Fixture, built on first use, and
// write their results into its records and masks. The mappings work on value 1, the one field the
// Fixture fills with varying data.
const int kParticles = 10 * 1000 * 1000;
const int kRecord = SMALLSPECKLEN(5);  // 40 bytes: position, colour, size, five values

struct Fixture {
  std::vector<char> records;
  std::vector<unsigned int> masks;
  std::vector<cment> cmap;
  specklist sl{};
  stuff* st = nullptr;

  Fixture() : records((size_t)kParticles * kRecord), masks(kParticles), cmap(NCMAPDEFAULT) {
    st = (stuff*)calloc(1, sizeof(stuff));
    // calloc leaves gamma and brightness at 0, so they are set to 1 before dazure_rgbremap is
    // called.
    for (int c = 0; c < 3; c++) st->rgbgamma[c] = st->rgbright[c] = 1.0f;
    dazure_rgbremap(st);
    // Gives entries distinct colours whose bytes climb at different rates: entry 2 is 0x020406.
    for (int i = 0; i < NCMAPDEFAULT; i++) cmap[i].cooked = cmap[i].raw = i * 0x010203;
    st->cmap = cmap.data();
    st->ncmap = NCMAPDEFAULT;
    valdesc& d = st->vdesc[0][1];
    // The colour and size ranges match the generated values, which run from 0 to just under 100.
    d.cmin = d.lmin = 0;
    d.cmax = d.lmax = 100;
    st->usethresh = 4 | 1 | 2;
    // With values spread over 0 to 100, limits of 20 and 80 split the batch, so particles fall on
    // both sides of the test.
    st->thresh[0] = 20;
    st->thresh[1] = 80;
    // Splits the mask word into its top bit and the 31 others.
    st->threshsel = SelOp{~(1u << 31), 1u << 31, SEL_DEST};

    sl.ndazure = kParticles;
    sl.bytesperspeck = kRecord;
    sl.dazure = (speck*)records.data();
    sl.nsel = kParticles;
    // One mask word per particle; the vector is never resized, so this pointer and the one into
    // records stay valid.
    sl.sel = masks.data();
    unsigned seed = 12345;
    for (int i = 0; i < kParticles; i++) {
      seed = seed * 1103515245u + 12345u;
      NthS(sl.dazure, i, kRecord)->val[1] = (float)((seed >> 8) & 0xFFFF) * (100.0f / 65536.0f);
    }
  }
  ~Fixture() { free(st); }
};

Fixture& fixture() {
  // The library may call a benchmark several times while it settles on an iteration count; the
  // static avoids refilling 400 MB on each call.
  static Fixture f;
  return f;
}

void BM_StridedReadBaseline(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    float sum = 0;
    const char* p = f.records.data() + SPECK_HEAD + 4;
    for (int i = 0; i < kParticles; i++) sum += *(const float*)(p + (size_t)i * kRecord);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_Recolor(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    dazure_recolor(f.st, &f.sl, 1);
    // The new colours are written into the records and never read here, so the compiler must be
    // told that memory matters.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_Resize(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    dazure_resize(f.st, &f.sl, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_Rethresh(benchmark::State& state) {
  Fixture& f = fixture();
  // Alternate the destination so that every pass rewrites the masks.
  SelMask on = 1u << 31;
  for (auto _ : state) {
    f.st->threshsel.wanton = on;
    // Toggles between 0x80000000 and 0, so consecutive passes ask for opposite states of the top
    // bit.
    on ^= 1u << 31;
    dazure_rethresh(f.st, &f.sl, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

}  // namespace

BENCHMARK(BM_StridedReadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recolor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rethresh)->Unit(benchmark::kMillisecond);
