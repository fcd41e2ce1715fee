// The readers against their baselines, in the same run: 1M- and 4M-line particle
// files through dazure_read against strtod and std::from_chars loops over the
// same bytes, a 2M-particle .pb file against one fread of it, and the Stanford bunny
// through waveobj against a raw number scan of the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tovka_auxfiles.h"
#include "tovka_binfiles.h"
#include "tovka_host.h"
#include "tovkabrains.h"

// The benchmark has no shell: quiet host functions, weak so a linked host wins.
__attribute__((weak)) int msg(const char*, ...) {
  return 0;
}
__attribute__((weak)) double ambrel_time() {
  return 0;
}
__attribute__((weak)) int tovka_object(const char*, stuff**, int) {
  return TOVKA_NOOBJ;
}
__attribute__((weak)) void tovka_set_alias(stuff*, const char*) {}
__attribute__((weak)) const char* tovka_get_alias(stuff*) {
  return "";
}
__attribute__((weak)) int tovka_idof(const stuff*) {
  return TOVKA_NOOBJ;
}
__attribute__((weak)) void tovka_parent(stuff*, int) {}
__attribute__((weak)) void tovka_geto2w(stuff*, int, Matrix*) {}
__attribute__((weak)) void tovka_seto2w(stuff*, int, const Matrix*) {}
__attribute__((weak)) void tovka_getc2w(Matrix*) {}
__attribute__((weak)) void tovka_center(const Point*) {}
__attribute__((weak)) const char* tovka_bgcolor(const char*) {
  return "0 0 0";
}
__attribute__((weak)) void tovka_set_running(stuff*, int) {}
__attribute__((weak)) void tovka_set_speed(stuff*, double) {}
__attribute__((weak)) void tovka_set_timestep(stuff*, double) {}
__attribute__((weak)) void tovka_update() {}
__attribute__((weak)) int tovka_move(const char*, stuff**) {
  return -1;
}
__attribute__((weak)) void tovka_allobjs(int, char**, int) {}
__attribute__((weak)) int rk_read(stuff**, int, char**, char*, void*) {
  return 0;
}
__attribute__((weak)) int rk_parse_args(stuff**, int, char**, char*, void*) {
  return 0;
}

namespace {

const char* kBunny = "/usr/share/glmark2/models/bunny.obj";

// The process id in the name keeps two runs at once from sharing a file. The destructor unlinks
// the path, so hold one in a static or behind a pointer: a copy that died would take the file away
// from the original.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& tag)
      : path("/tmp/bench_reader_" + tag + "_" + std::to_string(getpid())) {}
  ~TempFile() { unlink(path.c_str()); }
};

// x y z and five values per line, about 90 bytes a line; one file per length.
const std::string& particle_file(int lines) {
  // Each length is written once, on first request, and then shared by the three benchmarks that
  // read it. Being static, the map keeps the files and the returned path references alive until
  // the program exits, when the destructors unlink them.
  static std::map<int, std::unique_ptr<TempFile>> files;
  std::unique_ptr<TempFile>& f = files[lines];
  if (!f) {
    f.reset(new TempFile("particles" + std::to_string(lines) + ".dat"));
    FILE* out = fopen(f->path.c_str(), "w");
    // The fixed seed restarts the sequence for each file, so the data does not vary from run to
    // run of the same build.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-1000, 1000);
    for (int i = 0; i < lines; i++)
      fprintf(out, "%.6f %.6f %.6f %.4f %.4f %.4f %.4f %.4f\n", u(rng), u(rng), u(rng), u(rng),
              u(rng), u(rng), u(rng), u(rng));
    // Closing flushes the buffered tail; a benchmark opening the path before this would see a
    // short file.
    fclose(out);
  }
  return f->path;
}

const std::string& pb_file() {
  static TempFile f("particles.pb");
  static bool made = false;
  if (!made) {
    made = true;
    FILE* out = fopen(f.path.c_str(), "wb");
    // Five one-letter names, each ended by a NUL. The last NUL is the one the compiler appends to
    // the literal, so sizeof gives 10 and includes it.
    const char names[] = "a\0b\0c\0d\0e";
    // The second word is the size of everything before the first record: 12 bytes for these three
    // ints plus 10 of names, 22 in all. Changing the names moves it by itself, but the count of 5
    // has to be changed by hand.
    int hdr[3] = {PBH_MAGIC, 12 + (int)sizeof(names), 5};
    fwrite(hdr, 4, 3, out);
    fwrite(names, 1, sizeof(names), out);
    std::vector<float> rec(9);
    for (int i = 0; i < 2000000; i++) {
      int id = i;
      // The id goes in as the raw bits of an int, not converted to float, so the first of the
      // record's nine 4-byte words is an integer and the other eight are floats.
      memcpy(&rec[0], &id, 4);
      // The remainder keeps the values small and exact in a float: particle 1002 gets 2, 4, 6 up
      // to 16, and no value exceeds 999 * 8 = 7992.
      for (int k = 1; k < 9; k++) rec[k] = (float)(i % 1000) * k;
      fwrite(rec.data(), 4, 9, out);
    }
    fclose(out);
  }
  return f.path;
}

// Returns the file's bytes with one NUL added, which is what stops the strtod loops. The size is
// therefore one more than the byte count, and only a file that does not open gives an empty
// vector.
std::vector<char> slurp(const std::string& path) {
  std::vector<char> buf;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return buf;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  // The extra byte reserves room for the NUL, so the push_back below does not reallocate. The
  // second resize cuts the buffer to what fread really delivered.
  buf.resize((size_t)n + 1);
  buf.resize(fread(buf.data(), 1, (size_t)n, f));
  buf.push_back('\0');
  fclose(f);
  return buf;
}

long file_size(const std::string& path) {
  // Takes off the NUL that slurp adds; a file that cannot be opened gives -1. It reads the whole
  // file, so the benchmarks call it after their timed loop.
  return (long)slurp(path).size() - 1;
}

stuff* new_set() {
  return dazure_init(0, nullptr);
}

void BM_ReadParticleFile(benchmark::State& state) {
  const std::string& path = particle_file(static_cast<int>(state.range(0)));
  stuff* st = new_set();
  for (auto _ : state) {
    // The reader gets the address of a copy, so st still names this set for the count and the
    // clearing whatever happens to the pointer passed in.
    stuff* cur = st;
    dazure_read(&cur, path.c_str());
    benchmark::DoNotOptimize(dazure_count(dazure_timedazure(st, 0, 0)));
    // Clearing stays outside the timing but must happen in each pass, because the same set and
    // time slot are read into again.
    state.PauseTiming();
    dazure_cleardazure(st, 0, 0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_StrtodLoop(benchmark::State& state) {
  const std::string& path = particle_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The file is read inside the timed loop because dazure_read is also handed a path and not a
    // buffer.
    std::vector<char> buf = slurp(path);
    const char* p = buf.data();
    double sum = 0;
    while (*p != '\0') {
      char* e;
      double v = strtod(p, &e);
      // Nothing was converted, so step one byte to keep the loop moving. After the last number
      // only the newline is left: strtod fails on it, p moves to the NUL and the loop ends.
      if (e == p) {
        p++;
      } else {
        sum += v;
        p = e;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_FromCharsLoop(benchmark::State& state) {
  const std::string& path = particle_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<char> buf = slurp(path);
    const char* p = buf.data();
    // Leaves out the NUL, since from_chars works on a range and needs no terminator.
    const char* end = p + buf.size() - 1;
    double sum = 0;
    while (p < end) {
      // Unlike strtod, from_chars does not skip leading white space, so separators are stepped
      // over here.
      if (*p == ' ' || *p == '\n') {
        p++;
        continue;
      }
      double v;
      auto r = std::from_chars(p, end, v);
      if (r.ec != std::errc()) {
        p++;
        continue;
      }
      sum += v;
      p = r.ptr;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_ReadPb(benchmark::State& state) {
  const std::string& path = pb_file();
  stuff* st = new_set();
  for (auto _ : state) {
    dazure_read_pb(st, path.c_str(), 0);
    benchmark::DoNotOptimize(dazure_timedazure(st, 0, 0));
    state.PauseTiming();
    dazure_cleardazure(st, 0, 0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_FreadPb(benchmark::State& state) {
  const std::string& path = pb_file();
  for (auto _ : state) {
    // The timing covers slurp as a whole: allocating and zero-filling the buffer as well as the
    // fread.
    std::vector<char> buf = slurp(path);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * file_size(path));
}

void free_meshes(stuff* st) {
  // Unlinks the head before freeing it, so the list is empty at the end and the next pass starts
  // with no meshes. The arrays go before the mesh that holds their pointers.
  while (mesh* m = st->staticmeshes) {
    st->staticmeshes = m->next;
    free(m->fvn);
    free(m->fv0);
    free(m->fvs);
    free(m->pts);
    free(m->tx);
    free(m->vnorms);
    free(m->fnorms);
    free(m);
  }
}

void BM_WaveobjBunny(benchmark::State& state) {
  if (access(kBunny, R_OK) != 0) {
    state.SkipWithError("glmark2-data is not installed");
    return;
  }
  stuff* st = new_set();
  char line[2048] = "";
  // argv needs writable char pointers, so the words are local arrays and the path a string copy,
  // not literals. The count of 3 passed below leaves out the closing null.
  char w0[] = "waveobj", w1[] = "-static";
  std::string file(kBunny);
  char* argv[] = {w0, w1, &file[0], nullptr};
  for (auto _ : state) {
    dazure_read_waveobj(st, 3, argv, line, nullptr);
    benchmark::DoNotOptimize(st->staticmeshes);
    state.PauseTiming();
    free_meshes(st);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * file_size(kBunny));
}

void BM_BunnyNumberScan(benchmark::State& state) {
  if (access(kBunny, R_OK) != 0) {
    state.SkipWithError("glmark2-data is not installed");
    return;
  }
  for (auto _ : state) {
    std::vector<char> buf = slurp(kBunny);
    const char* p = buf.data();
    double sum = 0;
    while (*p != '\0') {
      char* e;
      double v = strtod(p, &e);
      // Letters and slashes end up here. In "v 0.5" the v fails and is stepped over, then strtod
      // skips the blank and reads 0.5; "1/2" gives two numbers.
      if (e == p) {
        p++;
      } else {
        sum += v;
        p = e;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * file_size(kBunny));
}

}  // namespace

// The argument is the line count given to particle_file. Keep it the same in these three
// registrations, or the reader and its baselines no longer run over the same bytes.
BENCHMARK(BM_ReadParticleFile)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrtodLoop)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsLoop)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadPb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveobjBunny)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BunnyNumberScan)->Unit(benchmark::kMillisecond);
