// The scene-building calls against the records they fill: dgTransform by ID
// beside filling the prebuilt record by hand and applying it, and the pointer
// form of dgPoints with 1 M points beside applying the same hand-built record.
#include <benchmark/benchmark.h>

#include <vector>

#include "arGraphicsAPI.h"
#include "arGraphicsDatabase.h"
#include "arPointsNode.h"

namespace {

// Each dg call is paired with a benchmark that fills the matching record itself and applies it
// with db.alter, so the difference is the cost of the call layer. The dg functions take no
// database argument and work on the one last given to dgSetGraphicsDatabase, so it must be set
// before the first call. Nodes are created before timing, and the loops only update them.
constexpr int kPoints = 1 << 20;

void BM_DgTransformByID(benchmark::State& state) {
  arGraphicsDatabase db;
  dgSetGraphicsDatabase(&db);
  const int ID = dgTransform("xf", "root", arMatrix4());
  const arMatrix4 m = ar_translationMatrix(1, 2, 3);
  for (auto _ : state) benchmark::DoNotOptimize(dgTransform(ID, m));
  // The database is a local, so the global pointer is cleared before it goes out of scope and
  // would dangle.
  dgSetGraphicsDatabase(nullptr);
}
BENCHMARK(BM_DgTransformByID);

void BM_TransformRecordByHand(benchmark::State& state) {
  arGraphicsDatabase db;
  const int ID = db.newNode(db.getRoot(), "transform")->getID();
  const arMatrix4 m = ar_translationMatrix(1, 2, 3);
  arStructuredData* r = db.transformRecord;
  // Looking the field indices up once keeps name searches out of the timed loop.
  const int idField = r->getDataFieldIndex("ID"), matrixField = r->getDataFieldIndex("matrix");
  for (auto _ : state) {
    r->dataIn(idField, &ID, AR_INT, 1);
    r->dataIn(matrixField, m.v, AR_FLOAT, 16);
    benchmark::DoNotOptimize(db.alter(r, false));
  }
}
BENCHMARK(BM_TransformRecordByHand);

std::vector<float> positions() {
  std::vector<float> v(size_t(kPoints) * 3);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 1000) * 0.25f;
  return v;
}

void BM_DgPointsPointerForm(benchmark::State& state) {
  arGraphicsDatabase db;
  dgSetGraphicsDatabase(&db);
  std::vector<float> v = positions();
  const int ID = dgPoints("points", "root", kPoints, v.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(dgPoints(ID, kPoints, v.data()));
    benchmark::ClobberMemory();
  }
  // 2^20 points of three 4-byte floats are 12,582,912 bytes per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.size()) * 4);
  dgSetGraphicsDatabase(nullptr);
}
BENCHMARK(BM_DgPointsPointerForm)->Unit(benchmark::kMicrosecond);

void BM_PointsRecordByHand(benchmark::State& state) {
  arGraphicsDatabase db;
  arPointsNode* node = dynamic_cast<arPointsNode*>(db.newNode(db.getRoot(), "points"));
  const std::vector<float> v = positions();
  // Filling the node once beforehand keeps its first growth out of the timing, as the creating
  // dgPoints call does in the pointer benchmark.
  node->setPoints(kPoints, v.data());
  arStructuredData r(db.getLanguage()->getDictionary(), "points");
  const int ID = node->getID(), whole = -1;
  r.dataIn("ID", &ID, AR_INT, 1);
  r.dataIn("point IDs", &whole, AR_INT, 1);
  r.dataIn("positions", v.data(), AR_FLOAT, int(v.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.alter(&r));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(v.size()) * 4);
}
BENCHMARK(BM_PointsRecordByHand)->Unit(benchmark::kMicrosecond);

}  // namespace
