// Texture files: readJPEG of a 4096 x 4096 image against djpeg writing to /dev/null,
// writeJPEG of 1920 x 1080 at quality 100 against cjpeg -quality 100 of the same PPM, and
// readPPM of a 4096 x 4096 P6 against a plain fread of the file. The files are made once in
// a private directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arTexture.h"

namespace {

struct Files {
  std::string dir, bigPPM, bigJPEG, hdPPM;
  bool ok = false;
  Files() {
    char pattern[] = "/tmp/bench_texture_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    bigPPM = dir + "/big.ppm";
    bigJPEG = dir + "/big.jpg";
    hdPPM = dir + "/hd.ppm";
    ok = picture(4096, 4096, bigPPM) && picture(1920, 1080, hdPPM) &&
         std::system(("cjpeg -quality 90 " + bigPPM + " > " + bigJPEG).c_str()) == 0;
  }
  ~Files() {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
  // A smooth picture with some texture, so that JPEG has work to do.
  static bool picture(int w, int h, const std::string& path) {
    std::vector<char> px(size_t(w) * h * 3);
    unsigned seed = 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        char* p = &px[(size_t(y) * w + x) * 3];
        p[0] = char(x * 255 / w);
        p[1] = char(y * 255 / h);
        p[2] = char((seed >> 16) & 63);
      }
    arTexture t;
    return t.fill(w, h, false, px.data()) && t.writePPM(path);
  }
};

Files& files() {
  static Files f;
  return f;
}

bool have(benchmark::State& state) {
  if (!files().ok) state.SkipWithError("cannot make the test files (cjpeg installed?)");
  return files().ok;
}

void BM_ReadJPEG4096(benchmark::State& state) {
  if (!have(state)) return;
  for (auto _ : state) {
    arTexture t;
    benchmark::DoNotOptimize(t.readJPEG(files().bigJPEG));
  }
}
BENCHMARK(BM_ReadJPEG4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DjpegBaseline4096(benchmark::State& state) {
  if (!have(state)) return;
  const std::string command = "djpeg " + files().bigJPEG + " > /dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_DjpegBaseline4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteJPEG1080(benchmark::State& state) {
  if (!have(state)) return;
  arTexture t;
  if (!t.readPPM(files().hdPPM)) return state.SkipWithError("cannot read the PPM");
  const std::string out = files().dir + "/out.jpg";
  for (auto _ : state) benchmark::DoNotOptimize(t.writeJPEG(out));
}
BENCHMARK(BM_WriteJPEG1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CjpegBaseline1080(benchmark::State& state) {
  if (!have(state)) return;
  const std::string command =
      "cjpeg -quality 100 " + files().hdPPM + " > " + files().dir + "/cjpeg.jpg";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_CjpegBaseline1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadPPM4096(benchmark::State& state) {
  if (!have(state)) return;
  for (auto _ : state) {
    arTexture t;
    benchmark::DoNotOptimize(t.readPPM(files().bigPPM));
  }
}
BENCHMARK(BM_ReadPPM4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline reads into a new buffer each time, as a reader must: first touches of fresh
// memory cost more than the read itself on some machines. The hot-buffer figure beside it
// shows that part.
void freadFile(benchmark::State& state, bool freshBuffer) {
  if (!have(state)) return;
  const size_t n = size_t(4096) * 4096 * 3 + 64;
  std::vector<char> hot(freshBuffer ? 0 : n);
  for (auto _ : state) {
    FILE* f = fopen(files().bigPPM.c_str(), "rb");
    if (!f) return state.SkipWithError("cannot open the PPM");
    char* buf = freshBuffer ? new char[n] : hot.data();
    benchmark::DoNotOptimize(fread(buf, 1, n, f));
    fclose(f);
    if (freshBuffer) delete[] buf;
  }
}
void BM_FreadBaseline4096(benchmark::State& state) {
  freadFile(state, true);
}
BENCHMARK(BM_FreadBaseline4096)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_FreadHotBuffer4096(benchmark::State& state) {
  freadFile(state, false);
}
BENCHMARK(BM_FreadHotBuffer4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
