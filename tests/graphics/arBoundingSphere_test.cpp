// Bounding spheres: transforms, sphere against sphere, and the two frustum
// tests, which must agree with each other and with planes built from a matrix.
#include "arBoundingSphere.h"

#include <gtest/gtest.h>

#include "arFrustumPlanes.h"
#include "gl_snapshot.h"

namespace {

// A symmetric orthographic projection of the box |x|, |y| <= 1, 1 <= -z <= 3.
arMatrix4 box() {
  // The arguments go row by row. The third row gives z' = -z - 2, so the near side z = -1 maps to
  // -1 and the far side z = -3 to 1.
  return arMatrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -2, 0, 0, 0, 1);
}

}  // namespace

// The new radius is the old one times the length the matrix gives the x axis: 3 in the first case,
// 1 in the second, where only y is stretched. The centre moves as a point, so a translation
// reaches it.
TEST(BoundingSphereTest, TransformMeasuresOnlyTheXAxis) {
  const struct {
    const char* what;
    arMatrix4 m;
    arVector3 position;
    float radius;
  } cases[] = {
      {"x scaled by 3", ar_scaleMatrix(3, 1, 1), {0, 0, 0}, 3},
      {"y scaled by 3", ar_scaleMatrix(1, 3, 1), {0, 0, 0}, 1},
      {"translated", ar_translationMatrix(1, 2, 3), {1, 2, 3}, 1},
  };
  for (const auto& c : cases) {
    arBoundingSphere s(arVector3(0, 0, 0), 1);
    s.transform(c.m);
    EXPECT_EQ(s.position, c.position) << c.what;
    EXPECT_NEAR(s.radius, c.radius, 1e-6) << c.what;
  }
}

// The result is the distance between the centres when the spheres meet, and -1 when they do not.
// Touching counts: centres 3 apart with radii 1 + 2 give 3, while 3.01 exceeds the sum.
TEST(BoundingSphereTest, SpheresThatTouchIntersect) {
  const arBoundingSphere a(arVector3(0, 0, 0), 1);
  EXPECT_FLOAT_EQ(a.intersect(arBoundingSphere(arVector3(3, 0, 0), 2)), 3);
  EXPECT_FLOAT_EQ(a.intersect(arBoundingSphere(arVector3(0, 1, 0), 0.5f)), 1);
  EXPECT_EQ(a.intersect(arBoundingSphere(arVector3(3.01f, 0, 0), 2)), -1);
}

TEST(BoundingSphereTest, FrustumFormsAgree) {
  const arFrustumPlanes planes(box());
  // A sphere is out once its centre lies more than a radius beyond some plane. At x = 2 the right
  // plane x = 1 is exactly one radius away, which still counts as inside. The large sphere sits 6
  // beyond the near plane, within its radius of 10.
  const struct {
    const char* what;
    arVector3 centre;
    float radius;
    bool inside;
  } cases[] = {
      {"centre of the box", {0, 0, -2}, 0.1f, true},
      {"touching the right plane from outside", {2, 0, -2}, 1, true},
      {"touching the far plane from outside", {0, 0, -4}, 1, true},
      {"just past the right plane", {2.01f, 0, -2}, 1, false},
      {"in front of the near plane", {0, 0, 0}, 0.5f, false},
      {"behind, large", {0, 0, 5}, 10, true},
  };
  for (const auto& c : cases) {
    const arBoundingSphere s(c.centre, c.radius);
    EXPECT_EQ(s.intersectViewFrustum(planes), c.inside) << c.what;
    EXPECT_EQ(s.intersectViewFrustum(box()), c.inside) << c.what;
  }
}

TEST(FrustumPlanesTest, PlanesOfABoxAndADegeneratePlane) {
  const arFrustumPlanes p(box());
  // RIGHT is row 3 minus row 0, here (-1, 0, 0, 1), so the normal points inward and inside means
  // -x + 1 >= 0.
  EXPECT_EQ(p.normals[arFrustumPlanes::RIGHT], arVector3(-1, 0, 0));
  EXPECT_FLOAT_EQ(p.D[arFrustumPlanes::RIGHT], 1);
  EXPECT_EQ(p.normals[arFrustumPlanes::NEARP], arVector3(0, 0, -1));
  EXPECT_FLOAT_EQ(p.D[arFrustumPlanes::NEARP], -1);
  // Row 3 equal to row 0 makes the RIGHT plane (r3 - r0) all zero; the others stay sound.
  testing::internal::CaptureStderr();
  const arFrustumPlanes d(arMatrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "arFrustumPlanes::_setCoefficients() error: cannot normalize zero vector.\n");
  EXPECT_EQ(d.normals[arFrustumPlanes::RIGHT], arVector3(0, 0, 0));
  // LEFT is row 3 plus row 0, (2, 0, 0, 0), which can still be normalized.
  EXPECT_FLOAT_EQ(d.normals[arFrustumPlanes::LEFT].magnitude(), 1);
  arFrustumPlanes copy(p);
  copy = d;
  EXPECT_EQ(copy.normals[arFrustumPlanes::RIGHT], arVector3(0, 0, 0));
}

TEST(FrustumPlanesGLTest, DefaultPlanesComeFromTheCurrentMatrices) {
  SCENE_REQUIRE_GL();
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(box().v);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(ar_translationMatrix(0, 0, -2).v);
  // Must be built while both matrices are loaded, because it reads them from OpenGL; the identity
  // loads come after it.
  const arFrustumPlanes fromGL;
  const arFrustumPlanes expected(box() * ar_translationMatrix(0, 0, -2));
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fromGL.normals[i], expected.normals[i]) << i;
    EXPECT_FLOAT_EQ(fromGL.D[i], expected.D[i]) << i;
  }
  // The box, moved 2 back, now holds the origin.
  EXPECT_TRUE(arBoundingSphere(arVector3(0, 0, 0), 0.1f).intersectViewFrustum(fromGL));
  // The view turns z = -3 into -5, which is 2 past the far side of the box.
  EXPECT_FALSE(arBoundingSphere(arVector3(0, 0, -3), 0.1f).intersectViewFrustum(fromGL));
}
