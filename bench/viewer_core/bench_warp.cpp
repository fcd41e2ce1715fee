// Differential rotation of a million 40-byte records by the warp plug-in, each
// iteration at a new time so every position is recomputed in place, read against
// the same rotation written with sinf/cosf per particle and a memcpy of the batch.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "tovkabrains.h"
#include "warp.h"

namespace {

const int kParticles = 1000 * 1000;
const int kRecord = SMALLSPECKLEN(5);  // 40 bytes

struct Disk {
  stuff* st;
  specklist* sl;
  Disk() {
    st = dazure_init(0, nullptr);
    sl = dazure_newbatch(kParticles, kRecord);
    for (int i = 0; i < kParticles; i++) {
      speck* sp = NthS(sl->dazure, i, kRecord);
      // Radii grow evenly from 0.1 to just under 10.1, so all three branches of the rotation law
      // below get work: about 19% of the particles lie within radius 2, 2% between 2 and 2.2, and
      // the rest beyond.
      float r = 0.1f + 10.0f * (float)i / kParticles, a = 0.37f * (float)i;
      sp->p = Point{{r * cosf(a), 0.01f * (float)(i % 7), r * sinf(a)}};
    }
    sl->dazureeq = ++st->dazureeq;
    dazure_insertdazure(st, 0, 0, sl);
    char w[] = "warp", r[] = "-r", rv[] = "2", p[] = "-p", pv[] = "60";
    char* argv[] = {w, r, rv, p, pv, nullptr};
    warp_read(&st, 5, argv, nullptr, nullptr);
  }
};

// Built on first use, outside any timed loop, and shared by the three benchmarks.
Disk& disk() {
  static Disk d;
  return d;
}

void BM_WarpDiffrot(benchmark::State& state) {
  Disk& d = disk();
  double t = 0;
  for (auto _ : state) {
    t += 0.01;
    specklist* out = warp_get_tovka(&d.st->dyn, d.st, t);
    benchmark::DoNotOptimize(out->dazure);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

// The same model with the library's sine and cosine.
void BM_RotateSinfCosf(benchmark::State& state) {
  Disk& d = disk();
  std::vector<char> out((size_t)kParticles * kRecord);
  // The loop writes only x and z, so the copy supplies the height and the remaining fields of each
  // record.
  memcpy(out.data(), d.sl->dazure, out.size());
  // The inner radius repeats the "-r 2" given to warp_read in Disk; change them together.
  const float rin = 2, rout = 2.2f;
  float tfrac = 0;
  for (auto _ : state) {
    tfrac += 0.01f;
    for (int i = 0; i < kParticles; i++) {
      const speck* s = NthS(d.sl->dazure, i, kRecord);
      speck* o = (speck*)(out.data() + (size_t)i * kRecord);
      float r = hypotf(s->p.x[0], s->p.x[2]);
      // The rate is 1 up to rin, falls as rout / r from rout on, and is blended linearly between,
      // so it has no jump at either edge. At r = 2.1 it is 1 + 0.0476 * 0.5, about 1.024; at r =
      // 4.4 it is 0.5. The first branch also keeps r = 0 away from the division.
      float om = r <= rin    ? 1
                 : r >= rout ? rout / r
                             : 1 + (rout / r - 1) * (r - rin) / (rout - rin);
      float a = 2 * (float)M_PI * om * tfrac;
      float sn = sinf(a), cs = cosf(a);
      // Both lines read the source record and write the other buffer, so the new x does not leak
      // into z and each pass turns the source positions by the full angle.
      o->p.x[0] = s->p.x[0] * cs - s->p.x[2] * sn;
      o->p.x[2] = s->p.x[2] * cs + s->p.x[0] * sn;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_MemcpyBatch(benchmark::State& state) {
  Disk& d = disk();
  std::vector<char> out((size_t)kParticles * kRecord);
  for (auto _ : state) {
    memcpy(out.data(), d.sl->dazure, out.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the copied bytes count as used, so the compiler cannot drop the memcpy of 40 MB per
    // pass.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}

}  // namespace

BENCHMARK(BM_WarpDiffrot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateSinfCosf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBatch)->Unit(benchmark::kMillisecond);
