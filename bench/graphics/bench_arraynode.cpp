// Array-node records against the plain copies they amount to: a whole-array
// "points" record of 1 M points beside a memcpy of its 12 MB, and an
// element-wise record of 100,000 scattered IDs beside an indexed copy loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "arGraphicsDatabase.h"
#include "arPointsNode.h"

namespace {

// Both record benchmarks go through pointsRecord, which builds a database and one record up front
// and times only the repeated db.alter call. The baselines move the same values between plain
// vectors. All four report throughput over the position bytes alone, so each pair can be compared
// directly.
constexpr int kPoints = 1 << 20;
constexpr int kScattered = 100000;

std::vector<float> positions(int n) {
  std::vector<float> v(size_t(n) * 3);
  // The values repeat every 1000 floats, from 0 to 249.75 in steps of 0.25: index 1003 gives 0.75.
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 1000) * 0.25f;
  return v;
}

std::vector<int> scatteredIDs() {
  std::vector<int> ids(kPoints);
  std::iota(ids.begin(), ids.end(), 0);
  // Shuffling the full range and keeping the front yields IDs that are distinct and below kPoints.
  // The fixed seed gives the record and the baseline the same access pattern.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  ids.resize(kScattered);
  return ids;
}

void pointsRecord(benchmark::State& state, const std::vector<int>& IDs, int n) {
  arGraphicsDatabase db;
  arPointsNode* node = dynamic_cast<arPointsNode*>(db.newNode(db.getRoot(), "points"));
  if (!node) {
    state.SkipWithError("no points node");
    return;
  }
  // Grown once to its full size, as a node that is updated every frame is.
  const std::vector<float> full = positions(kPoints);
  node->setPoints(kPoints, full.data());
  const std::vector<float> values = positions(n);
  arStructuredData r(db.getLanguage()->getDictionary(), "points");
  const int ID = node->getID();
  r.dataIn("ID", &ID, AR_INT, 1);
  r.dataIn("point IDs", IDs.data(), AR_INT, int(IDs.size()));
  r.dataIn("positions", values.data(), AR_FLOAT, int(values.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.alter(&r));
    benchmark::ClobberMemory();
  }
  // The IDs are not counted: 100,000 scattered points are 1,200,000 bytes per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(values.size()) * 4);
}

void BM_WholeArrayPointsRecord(benchmark::State& state) {
  // The single ID -1 addresses the whole array, so no list of a million IDs is needed.
  pointsRecord(state, {-1}, kPoints);
}
BENCHMARK(BM_WholeArrayPointsRecord)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::vector<float> src = positions(kPoints);
  std::vector<float> dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()) * 4);
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMicrosecond);

void BM_ScatteredPointsRecord(benchmark::State& state) {
  pointsRecord(state, scatteredIDs(), kScattered);
}
BENCHMARK(BM_ScatteredPointsRecord)->Unit(benchmark::kMicrosecond);

void BM_IndexedCopyBaseline(benchmark::State& state) {
  const std::vector<int> ids = scatteredIDs();
  const std::vector<float> src = positions(kScattered);
  // Sized for all kPoints, not just the scattered ones, because an ID can be as high as kPoints -
  // 1.
  std::vector<float> dst(size_t(kPoints) * 3);
  for (auto _ : state) {
    for (int i = 0; i < kScattered; ++i) {
      float* d = dst.data() + size_t(ids[size_t(i)]) * 3;
      const float* s = src.data() + size_t(i) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()) * 4);
}
BENCHMARK(BM_IndexedCopyBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
