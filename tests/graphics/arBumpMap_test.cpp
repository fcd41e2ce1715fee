// Bump-map tangent frames: the two reference triangles, indexed geometry, bad indices,
// collinear texture coordinates, missing arrays and copies.
#include "arBumpMap.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tovka_glctx.h"

namespace {

std::vector<float> frame(float** tbn, int which, int corner) {
  return std::vector<float>(tbn[which] + 3 * corner, tbn[which] + 3 * corner + 3);
}

float kTriangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};

}  // namespace

TEST(arBumpMap, ReferenceTriangles) {
  struct Case {
    float tex[6];
    std::vector<float> t, b, n;
  };
  const Case cases[] = {
      {{0, 0, 1, 0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 0, 1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    arBumpMap bump;
    float tex[6];
    std::copy(c.tex, c.tex + 6, tex);
    bump.setPIT(3, 0, kTriangle, nullptr, tex);
    bump.generateFrames(3);
    float** tbn = bump.TBN();
    ASSERT_NE(tbn, nullptr);
    EXPECT_EQ(bump.frameFloats(), 9);
    for (int corner = 0; corner < 3; ++corner) {
      EXPECT_EQ(frame(tbn, 0, corner), c.t);
      EXPECT_EQ(frame(tbn, 1, corner), c.b);
      EXPECT_EQ(frame(tbn, 2, corner), c.n);
    }
  }
}

TEST(arBumpMap, IndexedGeometryAndBadIndices) {
  float points[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  int indices[6] = {0, 1, 2, 1, 3, 4};  // 4 is one past the last point
  float tex[12] = {0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1};
  arBumpMap bump;
  bump.setPIT(4, 6, points, indices, tex);
  EXPECT_EQ(bump.numTBN(), 6);
  bump.generateFrames(100);  // the count given does not size the arrays
  bump.setPIT(4, 6, points, indices, tex);
  EXPECT_EQ(bump.numTBN(), 100);  // kept once set
  float** tbn = bump.TBN();
  ASSERT_NE(tbn, nullptr);
  EXPECT_EQ(bump.frameFloats(), 18);
  EXPECT_EQ(frame(tbn, 0, 0), (std::vector<float>{1, 0, 0}));
  for (int corner = 3; corner < 6; ++corner)
    EXPECT_EQ(frame(tbn, 2, corner), (std::vector<float>{0, 0, 0}));

  // A copy copies the arrays' own lengths, not 3 x numTBN floats (ASan checks the reads).
  arBumpMap copy(bump);
  EXPECT_EQ(copy.numTBN(), 100);
  EXPECT_EQ(copy.frameFloats(), 18);
}

TEST(arBumpMap, CollinearTextureCoordinatesGiveFiniteZeroFrames) {
  float tex[6] = {0, 0, 1, 1, 2, 2};
  arBumpMap bump;
  bump.setPIT(3, 0, kTriangle, nullptr, tex);
  bump.generateFrames(3);
  float** tbn = bump.TBN();
  ASSERT_NE(tbn, nullptr);
  for (int which = 0; which < 3; ++which)
    for (int i = 0; i < 9; ++i) {
      EXPECT_TRUE(std::isfinite(tbn[which][i]));
      EXPECT_EQ(tbn[which][i], 0);
    }
}

TEST(arBumpMap, MissingArraysAndActivation) {
  arBumpMap bump;
  EXPECT_EQ(bump.TBN(), nullptr);
  bump.setTangents(1, new float[3]{1, 0, 0});
  bump.setBinormals(1, new float[3]{0, 1, 0});
  EXPECT_EQ(bump.TBN(), nullptr);  // normals missing: nothing computed
  bump.setNormals(1, new float[3]{0, 0, 1});
  // No geometry: the given frames stay.
  float** tbn = bump.TBN();
  ASSERT_NE(tbn, nullptr);
  EXPECT_EQ(frame(tbn, 2, 0), (std::vector<float>{0, 0, 1}));
  arBumpMap copy(bump);
  EXPECT_EQ(copy.frameFloats(), 3);
  EXPECT_EQ(copy.getDecalTexture(), nullptr);
  arTexture decal;
  copy.setDecalTexture(&decal);
  EXPECT_EQ(copy.getDecalTexture(), &decal);
}

TEST(arBumpMap, ActivationBindsWithoutPixels) {
  if (!glctx_make_fresh(16, 16)) {
    if (std::getenv("CI")) FAIL() << glctx_why();
    GTEST_SKIP() << glctx_why();
  }
  arBumpMap bump;
  ASSERT_TRUE(bump.fillColor(4, 4, 1, 2, 3));
  EXPECT_TRUE(bump.activate(false));
  GLint bound = 0, width = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_NE(bound, 0);
  EXPECT_EQ(width, 0);  // no image was loaded
  bump.arTexture::deactivate();
  // The same image as a plain texture is loaded.
  arTexture plain;
  ASSERT_TRUE(plain.fillColor(4, 4, 1, 2, 3));
  EXPECT_TRUE(plain.activate(false));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 4);
  plain.deactivate();
}
