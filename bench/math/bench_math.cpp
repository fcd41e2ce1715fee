// 4x4 product and inverse of the math library beside plain loop versions of the same work, so the
// ratio shows what the library's form costs.
#include <benchmark/benchmark.h>

#include <cmath>

#include "arMath.h"

namespace {

// Times the library's 4x4 multiply and inverse against hand-written loops on the same input. A
// translation, rotation and non-uniform scale are combined into one invertible matrix, so the
// inverse runs to its end instead of leaving early as singular. The plain versions read the
// library matrix through its v array and share its column-major layout.
arMatrix4 sampleMatrix() {
  return ar_translationMatrix(1, 2, 3) * ar_rotationMatrix(arVector3(1, 2, 3), 0.7f) *
         ar_scaleMatrix(2, 3, 4);
}

// Plain column-major product of two float[16].
void plainMultiply(const float* a, const float* b, float* out) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      // Row r, column j sits at 4 * j + r: row 1 of column 2 is a[9].
      for (int j = 0; j < 4; ++j) s += a[4 * j + r] * b[4 * c + j];
      out[4 * c + r] = s;
    }
}

// Plain Gauss-Jordan with partial pivoting on float[16].
bool plainInverse(const float* m, float* out) {
  // Holds the matrix on the left and the identity on the right, by rows; reducing the left half to
  // the identity turns the right half into the inverse.
  float w[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      w[r][c] = m[4 * c + r];
      w[r][4 + c] = r == c;
    }
  for (int p = 0; p < 4; ++p) {
    int best = p;
    for (int i = p + 1; i < 4; ++i)
      if (std::fabs(w[i][p]) > std::fabs(w[best][p])) best = i;
    // The largest candidate being zero means the whole remaining column is zero, so the matrix is
    // singular and out is left untouched.
    if (w[best][p] == 0) return false;
    if (best != p)
      for (int c = 0; c < 8; ++c) std::swap(w[p][c], w[best][c]);
    // Taken before the row is scaled, since scaling turns w[p][p] itself into 1.
    const float inv = 1 / w[p][p];
    for (int c = 0; c < 8; ++c) w[p][c] *= inv;
    for (int i = 0; i < 4; ++i) {
      if (i == p) continue;
      // Saved first because the loop below overwrites w[i][p] when c reaches p.
      const float f = w[i][p];
      for (int c = 0; c < 8; ++c) w[i][c] -= f * w[p][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * c + r] = w[r][4 + c];
  return true;
}

void BM_MatrixMultiply(benchmark::State& state) {
  arMatrix4 a = sampleMatrix(), b = a.transpose();
  for (auto _ : state) {
    // Makes the compiler treat the input as possibly changed, so the product can't be computed
    // once and moved out of the loop.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    arMatrix4 c = a * b;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_MatrixMultiply);

void BM_PlainMultiply(benchmark::State& state) {
  arMatrix4 a = sampleMatrix(), b = a.transpose();
  float c[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    plainMultiply(a.v, b.v, c);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_PlainMultiply);

void BM_MatrixInverse(benchmark::State& state) {
  arMatrix4 a = sampleMatrix();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    arMatrix4 inv = a.inverse();
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_MatrixInverse);

void BM_PlainInverse(benchmark::State& state) {
  arMatrix4 a = sampleMatrix();
  float inv[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(plainInverse(a.v, inv));
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_PlainInverse);

}  // namespace
