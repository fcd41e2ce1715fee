// The core's geometry: rotations, inverses, aliasing products, quaternion and
// angle round trips, and the degenerate inputs that must give fixed results.
#include "geometry.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>

namespace {

Point P(float x, float y, float z) {
  return Point{{x, y, z}};
}

void expect_point(const Point& got, const Point& want, float tol = 1e-5f) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(got.x[i], want.x[i], tol) << "component " << i;
}

// A tolerance of 0 demands equal values. It is used where a result is fixed or where two calls
// must do the same arithmetic.
void expect_matrix(const Matrix& got, const Matrix& want, float tol = 1e-5f) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR(got.m[i], want.m[i], tol) << "element " << i;
}

// A rotation about a random axis, scaled and translated.
Matrix random_rigid(std::mt19937& rng, float scale) {
  std::uniform_real_distribution<float> u(-1, 1);
  Point axis = P(u(rng), u(rng), u(rng) + 0.01f);
  Matrix r, s, t, m;
  rot2tfm(&r, 180 * u(rng), &axis);
  mscaling(&s, scale, scale, scale);
  mtranslation(&t, 5 * u(rng), 5 * u(rng), 5 * u(rng));
  // The product is built up in place, which relies on mmmul accepting its destination as an
  // operand; ProductsMayAliasEitherOperand checks that.
  mmmul(&m, &s, &r);
  mmmul(&m, &m, &t);
  return m;
}

}  // namespace

TEST(Geometry, TransformsPointsAndVectors) {
  Matrix t;
  mtranslation(&t, 5, 0, 0);
  Point out;
  Point x = P(1, 0, 0);
  vtfmpoint(&out, &x, &t);
  expect_point(out, P(6, 0, 0));
  // The translation moves a point but leaves a vector as it was: 6 against 1.
  vtfmvector(&out, &x, &t);
  expect_point(out, P(1, 0, 0));

  // Each quarter turn carries one axis to the next, x to y, y to z and z to x, which fixes the
  // sign of the angle for all three letters.
  struct {
    char axis;
    Point in, want;
  } rots[] = {
      {'z', P(1, 0, 0), P(0, 1, 0)}, {'x', P(0, 1, 0), P(0, 0, 1)}, {'y', P(0, 0, 1), P(1, 0, 0)}};
  for (auto& r : rots) {
    Matrix m, g;
    mrotation(&m, 90, r.axis);
    vtfmvector(&out, &r.in, &m);
    expect_point(out, r.want);
    // The comparisons yield 1 for the axis's own letter and 0 for the others, so the general
    // rotation must match the one chosen by letter.
    Point axis = P(r.axis == 'x', r.axis == 'y', r.axis == 'z');
    rot2tfm(&g, 90, &axis);
    expect_matrix(g, m);
    vuntfmvector(&out, &r.want, &m);  // the transpose undoes a rotation
    expect_point(out, r.in);
  }
  Matrix id;
  // A zero or null axis gives the exact identity whatever the angle, with no division by a zero
  // length.
  Point zero = P(0, 0, 0);
  rot2tfm(&id, 30, &zero);
  expect_matrix(id, Tidentity, 0);
  rot2tfm(&id, 30, nullptr);
  expect_matrix(id, Tidentity, 0);
}

TEST(Geometry, EuclideanInverseUndoesScaleRotationTranslation) {
  Matrix s, r, t, m, inv, prod;
  mscaling(&s, 2, 2, 2);
  mrotation(&r, 37, 'y');
  mtranslation(&t, 1, 2, 3);
  mmmul(&m, &s, &r);
  mmmul(&m, &m, &t);
  eucinv(&inv, &m);
  mmmul(&prod, &m, &inv);
  expect_matrix(prod, Tidentity);
  Matrix same = m;
  eucinv(&same, &same);  // dst may be src
  expect_matrix(same, inv, 0);

  std::mt19937 rng(3);
  // Scales run from 0.5 to 5.4, and the inverse now stands on the left, so both orders of the
  // product are covered. The wider tolerance allows for the rounding these sizes bring.
  for (int i = 0; i < 50; i++) {
    Matrix a = random_rigid(rng, 0.5f + i * 0.1f);
    eucinv(&inv, &a);
    mmmul(&prod, &inv, &a);
    expect_matrix(prod, Tidentity, 2e-4f);
  }
}

TEST(Geometry, ProductsMayAliasEitherOperand) {
  std::mt19937 rng(5);
  // The products below overwrite a and b, so A and B stay intact as operands. A product that
  // stored elements before it had read them all would differ from want.
  Matrix A = random_rigid(rng, 1.5f), B = random_rigid(rng, 0.7f), want, a = A, b = B;
  mmmul(&want, &A, &B);
  mmmul(&a, &a, &B);
  expect_matrix(a, want, 0);
  mmmul(&b, &A, &b);
  expect_matrix(b, want, 0);
  Matrix sq = A, sqwant;
  mmmul(&sqwant, &A, &A);
  mmmul(&sq, &sq, &sq);
  expect_matrix(sq, sqwant, 0);
}

TEST(Geometry, SmallestRotationBetweenDirections) {
  // The directions need not have unit length. Opposite ones are the hard cases: their cross
  // product is zero and gives no axis to turn about.
  struct {
    Point a, b;
  } cases[] = {
      {P(1, 0, 0), P(0, 1, 0)},  {P(1, 2, 3), P(-3, 1, 0.5f)},           {P(0, 0, 2), P(0, 0, -1)},
      {P(1, 0, 0), P(-1, 0, 0)}, {P(0.8f, 0.6f, 0), P(-0.8f, -0.6f, 0)},
  };
  for (auto& k : cases) {
    Matrix g;
    grotation(&g, &k.a, &k.b);
    Point ua, ub, out;
    // A rotation keeps lengths, so both directions are scaled to 1 before they are compared.
    vunit(&ua, &k.a);
    vunit(&ub, &k.b);
    vtfmvector(&out, &ua, &g);
    expect_point(out, ub, 1e-5f);
    Matrix check, inv;
    eucinv(&inv, &g);
    mmmul(&check, &g, &inv);
    expect_matrix(check, Tidentity, 1e-5f);  // a pure rotation
  }
  Matrix g, half;
  Point x = P(1, 0, 0), mx = P(-1, 0, 0), x2 = P(2, 0, 0), zero = P(0, 0, 0);
  grotation(&g, &x, &mx);
  // Any axis at right angles to x would turn it to -x; callers get the z axis.
  mrotation(&half, 180, 'z');
  expect_matrix(g, half, 1e-6f);
  grotation(&g, &x, &x2);
  expect_matrix(g, Tidentity, 0);
  grotation(&g, &zero, &x);
  expect_matrix(g, Tidentity, 0);
}

TEST(Geometry, QuaternionRoundTrips) {
  Quat q;
  tfm2quat(&q, &Tidentity);
  // q and -q stand for the same rotation, so a w of -1 still turns back into the exact identity.
  EXPECT_EQ(q.q[0], -1);
  EXPECT_EQ(q.q[1], 0);
  Matrix back;
  quat2tfm(&back, &q);
  expect_matrix(back, Tidentity, 0);

  std::mt19937 rng(11);
  for (int i = 0; i < 100; i++) {
    Matrix m = random_rigid(rng, 1);
    // A quaternion carries no translation, so it is removed before the round trip is compared.
    for (int k = 12; k < 15; k++) m.m[k] = 0;
    tfm2quat(&q, &m);
    quat2tfm(&back, &q);
    expect_matrix(back, m, 1e-5f);
    Point v;
    float w = tfm2iquat(&v, &m);
    Quat full = {{w, v.x[0], v.x[1], v.x[2]}};
    quat2tfm(&back, &full);
    expect_matrix(back, m, 2e-4f);
    // The vector part alone has lost the sign of w. The trip works only if tfm2iquat picks the
    // sign that iquat2tfm assumes when it rebuilds w from the unit length.
    iquat2tfm(&back, &v);
    expect_matrix(back, m, 2e-4f);
  }

  Quat zero = {{0, 0, 0, 0}};
  quat2tfm(&back, &zero);
  expect_matrix(back, Tidentity, 0);
}

TEST(Geometry, VectorPartQuaternionEdges) {
  Matrix half;
  // For a half turn w is cos 90 = 0 and the vector part has length 1, the longest that is valid,
  // so nothing may be printed. Its sign is free, hence the fabsf below.
  mrotation(&half, 180, 'x');
  Point v;
  testing::internal::CaptureStderr();
  float w = tfm2iquat(&v, &half);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NEAR(fabsf(v.x[0]), 1, 1e-6f);
  EXPECT_NEAR(w, 0, 1e-6f);

  // The length is 0.5 too great. Clamped to 1 it becomes (1, 0, 0), the half turn about x.
  Point longv = P(1.5f, 0, 0);
  Matrix m;
  testing::internal::CaptureStderr();
  iquat2tfm(&m, &longv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quat2tfm: Yikes, clamping quat to length 1 (was 1+0.5)\n");
  expect_matrix(m, half, 1e-6f);

  // The trace of the 3 by 3 part is -3, so 4w² = 1 + trace = -2, which no rotation can give.
  Matrix notrot = {{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}};  // a point reflection
  testing::internal::CaptureStderr();
  tfm2iquat(&v, &notrot);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Hey, tfm2quat() got a non-rotation matrix!\nCheck this out:\n", 0), 0u)
      << err;
}

TEST(Geometry, QuaternionHelpers) {
  Point z = P(0, 0, 1);
  Quat q, p;
  rot2quat(&q, 90, &z);
  EXPECT_NEAR(q.q[0], cosf(M_PI / 4), 1e-6f);
  EXPECT_NEAR(q.q[3], sinf(M_PI / 4), 1e-6f);
  Point zero = P(0, 0, 0);
  rot2quat(&p, 90, &zero);
  EXPECT_EQ(p.q[0], 1);
  Point iv;
  rot2iquat(&iv, 90, &z);
  EXPECT_NEAR(iv.x[2], sinf(M_PI / 4), 1e-6f);

  Quat r;
  // Weight 1 gives the first quaternion and 0 the second. iquat_lerp below runs the other way: 0
  // gives a and 1 gives b.
  quat_lerp(&r, 1, &q, &p);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.q[i], q.q[i], 1e-6f);
  quat_lerp(&r, 0, &q, &p);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.q[i], p.q[i], 1e-6f);
  // The negated quaternion is the same rotation, so its distance must be 0; iqdist follows the
  // same rule for vector parts.
  Quat negq = {{-q.q[0], -q.q[1], -q.q[2], -q.q[3]}};
  EXPECT_NEAR(qdist(&q, &negq), 0, 1e-6f);
  EXPECT_NEAR(qdot(&q, &q), 1, 1e-6f);
  Quat zq = {{0, 0, 0, 0}}, n;
  qnorm(&n, &zq);
  EXPECT_EQ(n.q[0], 0);

  Point a = P(0.1f, 0, 0), b = P(0, 0.3f, 0), out;
  iquat_lerp(&out, 0, &a, &b);
  expect_point(out, a);
  iquat_lerp(&out, 1, &a, &b);
  expect_point(out, b);
  Point nb = P(-0.1f, 0, 0);
  EXPECT_NEAR(iqdist(&a, &nb), 0, 1e-7f);
}

TEST(Geometry, PositionAndAnglesRoundTrip) {
  Point xyz;
  float aer[3];
  EXPECT_NEAR(tfm2xyzaer(&xyz, aer, &Tidentity), 1, 1e-7f);
  for (float a : aer) EXPECT_NEAR(a, 0, 1e-6f);

  // The ranges stop short of 180 degrees, where the sign of an angle may flip, and of elevation
  // 90, which is tested separately.
  for (float az = -170; az <= 170; az += 34)
    for (float el = -80; el <= 80; el += 20)
      for (float roll = -150; roll <= 150; roll += 50) {
        float in[3] = {az, el, roll};
        Point pos = P(1, -2, 3);
        Matrix m;
        xyzaer2tfm(&m, &pos, in);
        float out[3];
        tfm2xyzaer(&xyz, out, &m);
        expect_point(xyz, pos, 0);
        for (int i = 0; i < 3; i++)
          EXPECT_NEAR(out[i], in[i], 2e-3f) << az << " " << el << " " << roll;
      }

  // Looking straight up or down, azimuth and roll turn about the same line and cannot be told
  // apart. Roll is then fixed at exactly 0 and azimuth takes the whole turn.
  for (float el : {90.0f, -90.0f}) {
    float in[3] = {30, el, 0};
    Matrix m;
    xyzaer2tfm(&m, nullptr, in);
    float out[3];
    tfm2xyzaer(nullptr, out, &m);
    EXPECT_NEAR(out[1], el, 1e-3f);
    EXPECT_NEAR(out[2], 0, 0);
    EXPECT_TRUE(std::isfinite(out[0]));
  }
}

TEST(Geometry, ConjugateFrustumAndSmallVectors) {
  // A rotation about z expressed about a centre (1, 0, 0) keeps the centre fixed.
  Matrix inc, out;
  mrotation(&inc, 90, 'z');
  Point cen = P(1, 0, 0);
  mconjugate(&out, &Tidentity, &inc, nullptr, nullptr, &cen, nullptr);
  Point moved;
  vtfmpoint(&moved, &cen, &out);
  expect_point(moved, cen);
  // In a frame shifted by (0, 5, 0) the same increment turns about the frame's centre.
  Matrix f2w;
  mtranslation(&f2w, 0, 5, 0);
  mconjugate(&out, &Tidentity, &inc, &f2w, nullptr, nullptr, nullptr);
  Point fc = P(0, 5, 0);
  vtfmpoint(&moved, &fc, &out);
  // Without the frame the same turn would carry (0, 5, 0) to (-5, 0, 0).
  expect_point(moved, fc);

  Matrix fr;
  mfrustum(&fr, -1, 1, -1, 1, 1, 10);
  // With n = 1, f = 10 and a width of 2, element 0 is 2n / 2 = 1 and element 14 is -2fn / (f - n)
  // = -20 / 9.
  EXPECT_NEAR(fr.m[0], 1, 1e-7f);
  EXPECT_EQ(fr.m[11], -1);
  EXPECT_NEAR(fr.m[14], -20.0f / 9, 1e-6f);
  // Equal left and right planes would divide by zero; the result is the identity.
  mfrustum(&fr, 1, 1, -1, 1, 1, 10);
  expect_matrix(fr, Tidentity, 0);

  Point a = P(3, 4, 0), u, along, perp;
  EXPECT_EQ(vunit(&u, &a), 5);
  Point zero = P(0, 0, 0);
  EXPECT_EQ(vunit(&u, &zero), 0);
  expect_point(u, zero, 0);
  Point onto = P(1, 0, 0);
  vproj(&along, &perp, &a, &onto);
  expect_point(along, P(3, 0, 0));
  expect_point(perp, P(0, 4, 0));
  vproj(&along, nullptr, &a, &zero);
  expect_point(along, zero, 0);
  // The pair is cosine then sine, here a quarter turn, so (3, 4) becomes (-4, 3).
  float cs[2] = {0, 1};
  vrotxy(&u, &a, cs);
  expect_point(u, P(-4, 3, 0));
  Matrix t2;
  mtranslation(&t2, 9, 9, 9);
  // The two differ by a translation alone, which tdist leaves out.
  EXPECT_EQ(tdist(&t2, &Tidentity), 0);
}
