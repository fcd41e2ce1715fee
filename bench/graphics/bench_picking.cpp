// Picking against the loops it amounts to: intersectGeometry over one drawable
// of 100,000 triangles beside a plain loop of ar_intersectRayTriangle over the
// same arrays, and a soup split into 1000 subtrees of 100 triangles, each
// guarded by a bounding sphere, beside the same subtrees without spheres.
#include <benchmark/benchmark.h>

#include <vector>

#include "arBoundingSphereNode.h"
#include "arDrawableNode.h"
#include "arGraphicsDatabase.h"
#include "arMathUtilities.h"
#include "arPointsNode.h"

namespace {

constexpr int kTriangles = 100000;
constexpr int kBlocks = 1000;
constexpr int kPerBlock = kTriangles / kBlocks;

// Triangle k sits in cell k of a 10-wide grid of blocks of 10 x 10 cells, so
// block b holds triangles 100 b .. 100 b + 99 in a square of side 10.
void corners(int k, float* out) {
  const int block = k / kPerBlock, cell = k % kPerBlock;
  const float x = float((block % 32) * 12 + cell % 10), y = float((block / 32) * 12 + cell / 10);
  const float v[9] = {x, y, 0, x + 0.8f, y, 0, x, y + 0.8f, 0};
  for (int i = 0; i < 9; ++i) out[i] = v[i];
}

std::vector<float> soup(int first, int count) {
  std::vector<float> v(size_t(count) * 9);
  for (int k = 0; k < count; ++k) corners(first + k, &v[size_t(k) * 9]);
  return v;
}

// Down through the middle of triangle 100 * 517 + 55.
arRay probe() {
  float c[9];
  corners(kPerBlock * 517 + 55, c);
  return arRay(arVector3(c[0] + 0.2f, c[1] + 0.2f, 10), arVector3(0, 0, -1));
}

void addSoup(arGraphicsDatabase& db, arDatabaseNode* parent, int first, int count) {
  arPointsNode* points = dynamic_cast<arPointsNode*>(db.newNode(parent, "points"));
  const std::vector<float> v = soup(first, count);
  points->setPoints(count * 3, v.data());
  arDrawableNode* d = dynamic_cast<arDrawableNode*>(db.newNode(points, "drawable"));
  d->setDrawable(DG_TRIANGLES, count);
}

void BM_IntersectGeometryOneDrawable(benchmark::State& state) {
  arGraphicsDatabase db;
  addSoup(db, db.getRoot(), 0, kTriangles);
  const arRay ray = probe();
  for (auto _ : state) benchmark::DoNotOptimize(db.intersectGeometry(ray, -1));
}
BENCHMARK(BM_IntersectGeometryOneDrawable)->Unit(benchmark::kMicrosecond);

void BM_PlainTriangleLoop(benchmark::State& state) {
  const std::vector<float> v = soup(0, kTriangles);
  const arRay ray = probe();
  for (auto _ : state) {
    float best = -1;
    for (int k = 0; k < kTriangles; ++k) {
      const float* p = &v[size_t(k) * 9];
      const float t = ar_intersectRayTriangle(ray.origin, ray.direction, arVector3(p),
                                              arVector3(p + 3), arVector3(p + 6));
      if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_PlainTriangleLoop)->Unit(benchmark::kMicrosecond);

void subtrees(benchmark::State& state, bool guarded) {
  arGraphicsDatabase db;
  for (int b = 0; b < kBlocks; ++b) {
    arDatabaseNode* parent = db.getRoot();
    if (guarded) {
      arBoundingSphereNode* s =
          dynamic_cast<arBoundingSphereNode*>(db.newNode(parent, "bounding sphere"));
      float c[9];
      corners(b * kPerBlock, c);
      s->setBoundingSphere(arBoundingSphere(arVector3(c[0] + 5, c[1] + 5, 0), 7.5f));
      parent = s;
    }
    addSoup(db, parent, b * kPerBlock, kPerBlock);
  }
  const arRay ray = probe();
  for (auto _ : state) benchmark::DoNotOptimize(db.intersectGeometry(ray, -1));
}

void BM_IntersectGeometryGuardedSubtrees(benchmark::State& state) {
  subtrees(state, true);
}
BENCHMARK(BM_IntersectGeometryGuardedSubtrees)->Unit(benchmark::kMicrosecond);

void BM_IntersectGeometryUnguardedSubtrees(benchmark::State& state) {
  subtrees(state, false);
}
BENCHMARK(BM_IntersectGeometryUnguardedSubtrees)->Unit(benchmark::kMicrosecond);

}  // namespace
