// The Stanford bunny through the model reader ("mayaobj"'s OBJ reader). Read in
// the same run as BM_WaveobjBunny (the mesh reader) and BM_BunnyNumberScan (a
// raw strtod scan of the bytes): run with --benchmark_filter=Bunny.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovka_model.h"

namespace {

void BM_ModelReaderBunny(benchmark::State& state) {
  const char* bunny = "/usr/share/glmark2/models/bunny.obj";
  struct stat sb;
  if (access(bunny, R_OK) != 0 || stat(bunny, &sb) != 0) {
    state.SkipWithError("glmark2-data is not installed");
    return;
  }
  for (auto _ : state) {
    int ok = WavObj::readFile("bunny", bunny, "/nonexistent/bunny.scene", 0);
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    // Replaced models wait in the trash for a few passes before they go.
    for (int i = 0; i < 4; i++) Model::purge();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)sb.st_size);
}

}  // namespace

BENCHMARK(BM_ModelReaderBunny)->Unit(benchmark::kMillisecond);
