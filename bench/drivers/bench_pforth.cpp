// The PForth run loop beside two baselines measured in the same run: the same 30 operations
// written in C++ on a float array, and the same program in gforth-fast (a general-purpose Forth
// system, used only as a speed reference) run as a child process. A second pair times the
// matrixMultiply word against the math library's product. The last case prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "arPForth.h"

namespace {

// 30 actions per run, the if branch always taken: c = a + b; a = c / 2 - b; c = 3b;
// if a < c then b = 1. The values settle at a = -1, b = 1.
const char* const program =
    "a fetch b fetch + c store "
    "c fetch 2 / b fetch - a store "
    "b fetch 3 * c store "
    "a fetch c fetch < if 1 b store endif";
const int wordsPerRun = 30;

double pforthNs = 0, cppNs = 0, gforthNs = -1, wordMatrixNs = 0, libraryMatrixNs = 0;

void BM_PForthProgram(benchmark::State& state) {
  arPForth m;
  m.compileProgram("variable a variable b variable c 1 a store 2 b store");
  m.runProgram();
  m.compileProgram(program);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) m.runProgram();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  pforthNs = ns / double(state.iterations()) / wordsPerRun;
  state.counters["ns_per_word"] = pforthNs;
}
BENCHMARK(BM_PForthProgram);

void BM_CppSameOperations(benchmark::State& state) {
  float cells[3] = {1, 2, 0};  // a, b, c
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    float x = cells[0], y = cells[1];
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    cells[2] = x + y;
    benchmark::DoNotOptimize(cells[2]);
    x = cells[2];
    y = 2;
    benchmark::DoNotOptimize(y);
    x = x / y;
    benchmark::DoNotOptimize(x);
    cells[0] = x - cells[1];
    benchmark::DoNotOptimize(cells[0]);
    x = cells[1];
    y = 3;
    benchmark::DoNotOptimize(y);
    cells[2] = x * y;
    benchmark::DoNotOptimize(cells[2]);
    const float flag = cells[0] < cells[2] ? 1.f : 0.f;
    benchmark::DoNotOptimize(flag);
    if (int(flag) > 0) {
      x = 1;
      benchmark::DoNotOptimize(x);
      cells[1] = x;
    }
    benchmark::ClobberMemory();
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  cppNs = ns / double(state.iterations()) / wordsPerRun;
  state.counters["ns_per_word"] = cppNs;
}
BENCHMARK(BM_CppSameOperations);

// Seconds that gforth-fast takes for `text`, or a negative number when it cannot run.
double gforthSeconds(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("gforth-fast", "gforth-fast", "-e", text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GforthFastSameProgram(benchmark::State& state) {
  const std::string setup =
      "fvariable a fvariable b fvariable c 1e a f! 2e b f! "
      ": step a f@ b f@ f+ c f!  c f@ 2e f/ b f@ f- a f!  b f@ 3e f* c f!  "
      "a f@ c f@ f< if 1e b f! then ; "
      ": nop ; "
      ": run 0 ?do step loop ; : empty 0 ?do nop loop ; ";
  const long small = 1000000, large = 11000000;
  for (auto _ : state) {
    const double runSmall = gforthSeconds(setup + std::to_string(small) + " run bye");
    const double runLarge = gforthSeconds(setup + std::to_string(large) + " run bye");
    const double emptySmall = gforthSeconds(setup + std::to_string(small) + " empty bye");
    const double emptyLarge = gforthSeconds(setup + std::to_string(large) + " empty bye");
    if (runSmall < 0 || runLarge < 0 || emptySmall < 0 || emptyLarge < 0) {
      state.SkipWithError("gforth-fast is missing (Debian package gforth): comparison skipped");
      return;
    }
    // Two loop counts cancel the start-up; the empty loop's cost is taken off.
    const double perStep = ((runLarge - runSmall) - (emptyLarge - emptySmall)) / (large - small);
    gforthNs = perStep * 1e9 / wordsPerRun;
  }
  state.counters["ns_per_word"] = gforthNs;
}
BENCHMARK(BM_GforthFastSameProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PForthMatrixMultiply(benchmark::State& state) {
  arPForth m;
  m.compileProgram(
      "matrix a matrix b matrix d 30 xaxis a rotationMatrix 1 2 3 b translationMatrix");
  m.runProgram();
  m.compileProgram("a b d matrixMultiply");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) m.runProgram();
  wordMatrixNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
}
BENCHMARK(BM_PForthMatrixMultiply);

void BM_Matrix4Product(benchmark::State& state) {
  arMatrix4 a = ar_rotationMatrix('x', 0.5f), b = ar_translationMatrix(1, 2, 3), d;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    d = a * b;
    benchmark::DoNotOptimize(d);
  }
  libraryMatrixNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
}
BENCHMARK(BM_Matrix4Product);

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pforthNs);
  state.counters["pforth_over_cpp"] = cppNs > 0 ? pforthNs / cppNs : 0;
  state.counters["pforth_over_gforth"] = gforthNs > 0 ? pforthNs / gforthNs : 0;
  state.counters["matrix_word_over_product"] =
      libraryMatrixNs > 0 ? wordMatrixNs / libraryMatrixNs : 0;
  std::printf("PForth %.2f ns/word, C++ %.2f ns/word (ratio %.1f), gforth-fast ", pforthNs, cppNs,
              cppNs > 0 ? pforthNs / cppNs : 0);
  if (gforthNs > 0)
    std::printf("%.2f ns/word (ratio %.2f)", gforthNs, pforthNs / gforthNs);
  else
    std::printf("skipped");
  std::printf("; matrixMultiply word %.1f ns, arMatrix4 product %.1f ns (ratio %.2f)\n",
              wordMatrixNs, libraryMatrixNs,
              libraryMatrixNs > 0 ? wordMatrixNs / libraryMatrixNs : 0);
}
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace
