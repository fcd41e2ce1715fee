// Vectors, matrices and quaternions: storage order, builders, the inverse, the quaternion
// conversions and the exact stream texts that logs and files depend on.
#include "arMath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "arLogStream.h"
#include "math_test_support.h"

namespace {

// Checks the math types against values worked out by hand or by a second route to the same result,
// such as a rotation built from an axis letter, an axis vector and a quaternion. Results that are
// exact in float use EXPECT_EQ, while those that pass through sines, roots or rounding divisions
// use expectNear. Degenerate input has to give zeros, the identity or a default axis. The tests
// share no values, but the log and stderr belong to the whole process, so a test that reads them
// starts its capture before the calls it checks.
TEST(arMatrix4Test, SixteenFloatConstructorTakesRowsInReadingOrder) {
  const arMatrix4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // Storage runs down the columns: row r, column c lies at v[4 * c + r], so the 2 of row 0, column
  // 1 lands in v[4].
  const float expected[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.v[i], expected[i]) << i;
  EXPECT_EQ(arMatrix4(expected), m);  // the pointer form copies storage order as is
  EXPECT_EQ(ar_translationMatrix(1, 2, 3),
            arMatrix4(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1));
  EXPECT_EQ(ar_translationMatrix(arVector3(1, 2, 3)), ar_translationMatrix(1, 2, 3));
  EXPECT_EQ(arMatrix4(), ar_identityMatrix());
}

TEST(arMatrix4Test, ProductAppliesTheRightFactorFirst) {
  // The scale acts first: (1, 0, 0) becomes (2, 0, 0) and then moves by t to (5, -1, 0.5). The
  // other order would also double t and give (8, -2, 1).
  const arVector3 t(3, -1, 0.5f);
  expectNear(ar_translationMatrix(t) * ar_scaleMatrix(2) * arVector3(1, 0, 0),
             t + arVector3(2, 0, 0));
  const arMatrix4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const arMatrix4 b = a.transpose();
  // Element (0, 0) is row 0 of a with itself, 1 + 4 + 9 + 16 = 30. Swapped factors would give 1 +
  // 25 + 81 + 169 = 276 there, so the order is tested too.
  EXPECT_EQ(a * b,
            arMatrix4(30, 70, 110, 150, 70, 174, 278, 382, 110, 278, 446, 614, 150, 382, 614, 846));
  EXPECT_EQ(b.v[1], a.v[4]);
}

TEST(arMatrix4Test, PointProductDividesByTheFourthSum) {
  // The last row makes the fourth sum 2, which halves (2, 4, 6). With the flat matrix below that
  // sum is 0, and the product is the zero vector instead of infinities.
  const arMatrix4 m(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2);
  expectNear(m * arVector3(2, 4, 6), arVector3(1, 2, 3));
  const arMatrix4 flat(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(flat * arVector3(2, 4, 6), arVector3());
}

TEST(arMatrix4Test, InverseOfSingularMatrixIsAllZero) {
  struct Case {
    const char* name;
    arMatrix4 m;
  };
  // The cases run out of pivots at different columns. A zero first column fails at once, while two
  // equal rows fail only at the second column, after subtracting row 0 has cleared row 1.
  const Case cases[] = {
      {"zero first column", arMatrix4(0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 1, 2, 0, 4, 5, 6)},
      {"two equal rows", arMatrix4(1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1)},
      {"zero matrix", arMatrix4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    const arMatrix4 inv = c.m.inverse();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.v[i], 0) << c.name << " element " << i;
    // operator! is the short form of inverse() and must agree with it for singular input as well.
    EXPECT_EQ(!c.m, inv) << c.name;
  }
}

TEST(arMatrix4Test, InverseSwapsRowsAtAZeroPivot) {
  // Element (0, 0) is zero although the matrix is invertible, so elimination has to fetch a lower
  // row. A permutation only moves ones about, which is why its inverse equals its transpose
  // exactly.
  const arMatrix4 permutation(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(permutation.inverse(), permutation.transpose());
  const arMatrix4 m(0, 2, 0, 1, 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1);
  expectNear(m * m.inverse(), arMatrix4());
}

TEST(arMatrix4Test, InverseUsesATinyPivotWithoutSwapping) {
  // Callers rely on the unpivoted results: a tiny non-zero pivot is taken as it is, so the
  // (0, 0) element of this inverse comes out 0 instead of about -1.
  const arMatrix4 m(1e-20f, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  // Dividing row 0 by 1e-20 gives 1e20 beside the pivot, and in float 1 - 1e20 rounds to -1e20.
  // Row 1 of the inverse then starts with 1, and clearing row 0 leaves 1e20 - 1e20 = 0 at (0, 0).
  // Choosing the larger pivot would change this result.
  const arMatrix4 inv = m.inverse();
  EXPECT_EQ(inv.v[0], 0);
  EXPECT_EQ(inv.v[4], 1);
  EXPECT_EQ(inv.v[1], 1);
}

TEST(arMatrix4Test, InverseOfWellConditionedMatricesGivesIdentity) {
  // The fixed seed repeats the same matrices on each run with a given C library, so a failing
  // trial number can be reproduced.
  std::srand(7);
  for (int trial = 0; trial < 50; ++trial) {
    arMatrix4 m;
    for (int i = 0; i < 16; ++i) m.v[i] = std::rand() / float(RAND_MAX) * 2 - 1;
    // Entries lie in -1 to 1, so each diagonal element ends up at 4 or more while the other three
    // in its row add up to at most 3 in size. That rules out a singular matrix.
    for (int i = 0; i < 4; ++i) m.v[5 * i] += 5;  // diagonally dominant
    SCOPED_TRACE(trial);
    expectNear(m * m.inverse(), arMatrix4(), 1e-4f);
    expectNear(m.inverse() * m, arMatrix4(), 1e-4f);
  }
}

TEST(arMatrix4Test, RotationBuilders) {
  expectNear(ar_rotationMatrix(arVector3(0, 0, 1), kPi / 2) * arVector3(1, 0, 0),
             arVector3(0, 1, 0));
  // An axis of zero length has no direction, and the builder falls back to the x axis.
  expectNear(ar_rotationMatrix(arVector3(0, 0, 0), 0.7f), ar_rotationMatrix('x', 0.7f));
  const char axes[] = {'x', 'y', 'z'};
  const arVector3 vectors[] = {arVector3(1, 0, 0), arVector3(0, 1, 0), arVector3(0, 0, 1)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(axes[i]);
    expectNear(ar_rotationMatrix(axes[i], 0.4f), ar_rotationMatrix(vectors[i], 0.4f));
    // The cast relies on arAxisName numbering x, y and z as 0, 1 and 2. Reordering the enum breaks
    // this check.
    expectNear(ar_rotationMatrix(static_cast<arAxisName>(i), 0.4f),
               ar_rotationMatrix(axes[i], 0.4f));
  }
  // Right-handed: a positive turn about x takes y to z.
  expectNear(ar_rotationMatrix('x', kPi / 2) * arVector3(0, 1, 0), arVector3(0, 0, 1));
}

TEST(arMatrix4Test, UnknownAxisLogsAndGivesIdentity) {
  LogCapture log;
  EXPECT_EQ(ar_rotationMatrix('q', 1.0f), arMatrix4());
  EXPECT_THAT(log.text(), testing::HasSubstr("ERROR: ar_rotationMatrix: unknown axis 'q'.\n"));
  EXPECT_EQ(ar_rotationMatrix('X', 1.0f), arMatrix4());  // upper case is not an axis
}

TEST(arMatrix4Test, Extractors) {
  const arMatrix4 r = ar_rotationMatrix(arVector3(1, 2, 3), 0.8f);
  // The scale is the rightmost factor, so it stretches the columns of r to lengths 2, 3 and 4. The
  // extractors can read the scale from those lengths and divide it out to get r back.
  const arMatrix4 m = ar_translationMatrix(4, 5, 6) * r * ar_scaleMatrix(2, 3, 4);
  EXPECT_EQ(ar_extractTranslation(m), arVector3(4, 5, 6));
  EXPECT_EQ(ar_extractTranslationMatrix(m), ar_translationMatrix(4, 5, 6));
  expectNear(ar_extractScaleMatrix(m), ar_scaleMatrix(2, 3, 4));
  expectNear(ar_extractRotationMatrix(m), r);
  // The zero y scale leaves the second column with length 0. The extracted rotation keeps that
  // column at zero, where a plain division would give NaN, and still drops the translation.
  const arMatrix4 flat = ar_scaleMatrix(1, 0, 1) * ar_translationMatrix(1, 1, 1);
  const arMatrix4 rot = ar_extractRotationMatrix(flat);
  EXPECT_EQ(rot, arMatrix4(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
}

TEST(arMatrix4Test, TransrotIsTranslationTimesRotation) {
  const arQuaternion q = ar_angleVectorToQuaternion(arVector3(0, 1, 0), 0.5f);
  expectNear(ar_transrotMatrix(arVector3(1, 2, 3), q),
             ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('y', 0.5f));
}

TEST(arQuaternionTest, MatrixRoundTripThroughEveryBranch) {
  const arVector3 axes[] = {arVector3(1, 0, 0), arVector3(0, 1, 0), arVector3(0, 0, 1),
                            arVector3(1, 1, 0)};
  // A half turn has real part cos(pi / 2) = 0, so the conversion cannot divide by it and must
  // start from another component. Half turns about x, y and z each make a different diagonal
  // element the largest, and the (1, 1, 0) axis makes two of them tie.
  const float angles[] = {0, kPi / 2, kPi};
  for (const arVector3& axis : axes) {
    for (float angle : angles) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << " angle " << angle);
      const arMatrix4 m = ar_rotationMatrix(axis, angle);
      const arQuaternion q(m);
      EXPECT_NEAR(q.magnitude(), 1, 1e-5);
      // The matrices are compared and not the quaternions, because q and -q stand for the same
      // rotation.
      expectNear(arMatrix4(q), m);
    }
  }
}

TEST(arQuaternionTest, AngleVectorMatchesRotationMatrix) {
  // The axis has length 2 and must be normalized first. The quaternion holds half the angle, so a
  // quarter turn gives cos(45 degrees) = sqrt(0.5) as real part and the same value along z.
  const arQuaternion q = ar_angleVectorToQuaternion(arVector3(0, 0, 2), kPi / 2);
  EXPECT_NEAR(q.real, std::sqrt(0.5f), 1e-6);
  expectNear(q.pure, arVector3(0, 0, std::sqrt(0.5f)));
  expectNear(arMatrix4(q), ar_rotationMatrix('z', kPi / 2));
  // An axis of length 1e-4 already counts as zero here and is replaced by the x axis.
  const arQuaternion tiny = ar_angleVectorToQuaternion(arVector3(0, 0, 1e-4f), 1.0f);
  expectNear(arMatrix4(tiny), ar_rotationMatrix('x', 1.0f));
}

TEST(arQuaternionTest, ProductComposesRotations) {
  const arQuaternion a = ar_angleVectorToQuaternion(arVector3(1, 0, 0), 0.3f);
  const arQuaternion b = ar_angleVectorToQuaternion(arVector3(0, 1, 0), 0.9f);
  // Quaternion products keep the order of matrix products: in a * b the turn b acts first.
  expectNear(arMatrix4(a * b), arMatrix4(a) * arMatrix4(b));
  const arQuaternion i = a * a.inverse();
  EXPECT_NEAR(i.real, 1, 1e-6);
  expectNear(i.pure, arVector3());
}

TEST(arQuaternionTest, DegenerateCasesGiveZero) {
  const arQuaternion zero(0, 0, 0, 0);
  // The last entry is not zero, but its squared length is only about 1e-8, and inverse() treats
  // that as zero too.
  for (const arQuaternion& q : {zero.normalize(), zero.inverse(), arQuaternion(1, 2, 3, 4) / 0,
                                arQuaternion(0, 1e-4f, 0, 0).inverse()}) {
    EXPECT_EQ(q.real, 0);
    EXPECT_EQ(q.pure, arVector3());
  }
  // The real part comes first, so this is 0 with the vector (3, 0, 4) and magnitude 5, which gives
  // 0.6 and 0.8.
  const arQuaternion n = arQuaternion(0, 3, 0, 4).normalize();
  EXPECT_FLOAT_EQ(n.pure.v[0], 0.6f);
  EXPECT_FLOAT_EQ(n.pure.v[2], 0.8f);
  const arQuaternion inv = arQuaternion(2, 0, 0, 0).inverse();
  EXPECT_FLOAT_EQ(inv.real, 0.5f);
}

TEST(arVectorTest, ArithmeticAndProducts) {
  const arVector3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a + b, arVector3(5, 7, 9));
  EXPECT_EQ(b - a, arVector3(3, 3, 3));
  EXPECT_EQ(-a, arVector3(-1, -2, -3));
  EXPECT_EQ(2 * a, a * 2);
  // Between two vectors % is the dot product, 4 + 10 + 18 = 32, and * is the cross product, whose
  // first component is 2 * 6 - 3 * 5 = -3.
  EXPECT_EQ(a % b, 32);
  EXPECT_EQ(a * b, arVector3(-3, 6, -3));
  EXPECT_EQ(arVector4(1, 2, 3, 4) % arVector4(1, 1, 1, 1), 10);
  EXPECT_EQ(arVector2(3, 4).magnitude(), 5);
  arVector3 c = a;
  c += b;
  c -= a;
  c *= 2;
  c /= 4;
  EXPECT_EQ(c, arVector3(2, 2.5f, 3));
  EXPECT_EQ(arVector4(arVector3(1, 2, 3), 4), arVector4(1, 2, 3, 4));
  // Halves round away from zero, so -2.5 becomes -3.
  EXPECT_EQ(arVector3(1.4f, -2.5f, 2.6f).round(), arVector3(1, -3, 3));
  const arMatrix4 outer = arVector4(1, 2, 3, 4).outerProduct(arVector4(1, 10, 100, 1000));
  EXPECT_EQ(outer,
            arMatrix4(1, 10, 100, 1000, 2, 20, 200, 2000, 3, 30, 300, 3000, 4, 40, 400, 4000));
}

TEST(arVectorTest, VectorArraysAreFloatArrays) {
  // Arrays of these types are read as plain float arrays, so a virtual method or an extra field
  // would break the layout. The quaternion's real part has to stay first in memory.
  static_assert(sizeof(arVector3[4]) == 12 * sizeof(float), "arVector3 must be three floats");
  static_assert(sizeof(arMatrix4) == 16 * sizeof(float), "arMatrix4 must be sixteen floats");
  static_assert(sizeof(arQuaternion) == 4 * sizeof(float), "arQuaternion must be four floats");
  const float raw[4] = {2, 0.5f, 0.25f, 0.125f};
  const arQuaternion q(raw);
  EXPECT_EQ(reinterpret_cast<const float*>(&q)[0], 2);
  EXPECT_EQ(reinterpret_cast<const float*>(&q)[3], 0.125f);
}

TEST(arVectorTest, ZeroNormalizeWarnsOnceAndDivisionByZeroIsSilent) {
  testing::internal::CaptureStderr();
  const arVector3 n = arVector3().normalize();
  const arVector3 q = arVector3(1, 2, 3) / 0;
  const arVector2 n2 = arVector2().normalize();
  const arVector4 n4 = arVector4().normalize();
  // The exact comparison shows that only the arVector3 normalization writes a message. The
  // division by zero and the two other vector sizes return zero without one.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "arVector3 error: cannot normalize zero.\n");
  EXPECT_TRUE(n.zero());
  EXPECT_TRUE(q.zero());
  EXPECT_EQ(n2, arVector2());
  EXPECT_EQ(n4, arVector4());
  expectNear(arVector3(0, 3, 4).normalize(), arVector3(0, 0.6f, 0.8f));
}

TEST(arStreamTest, OutputStreamTexts) {
  struct Case {
    std::string written, expected;
  };
  auto text = [](const auto& value) {
    std::ostringstream s;
    s << value;
    return s.str();
  };
  // The spacing differs by type: vectors use commas, the quaternion has no space after its opening
  // bracket, and the matrix is written row by row although it is stored by columns.
  const Case cases[] = {
      {text(arVector2(1, 2)), "( 1, 2 )"},
      {text(arVector3(1, 2, 3)), "( 1, 2, 3 )"},
      {text(arVector4(1, 2, 3, 4.5f)), "( 1, 2, 3, 4.5 )"},
      {text(arQuaternion(1, 2, 3, 4)), "(1 2 3 4 )"},
      {text(arMatrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)),
       "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(arStreamTest, MatrixReadsBackWhatWasWritten) {
  const arMatrix4 m = ar_translationMatrix(1.5f, -2, 3) * ar_rotationMatrix('y', 0.25f);
  std::stringstream s;
  // Nine significant digits bring any float back unchanged. The default of six would lose bits and
  // fail the exact comparison below.
  s.precision(9);
  s << m;
  arMatrix4 back(ar_scaleMatrix(7));
  EXPECT_TRUE(static_cast<bool>(s >> back));
  EXPECT_EQ(back, m);

  // Fifteen numbers are one too few. A failed read must set the stream's fail state and leave the
  // target as it was, without the elements read so far.
  std::istringstream shortText("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  EXPECT_FALSE(static_cast<bool>(shortText >> back));
  EXPECT_EQ(back, m);
  std::istringstream badText("1 2 3 x 5 6 7 8 9 10 11 12 13 14 15 16");
  EXPECT_FALSE(static_cast<bool>(badText >> back));
  EXPECT_EQ(back, m);
}

TEST(arStreamTest, LogStreamTexts) {
  LogCapture log;
  ar_log_warning() << arVector3(1, 2, 3) << " " << arVector2(4, 5) << " " << arVector4(6, 7, 8, 9)
                   << " " << arQuaternion(1, 0, 0.5f, 0) << ar_endl;
  // In the log, vectors have no commas, and each matrix row becomes a line of its own with the
  // level in front. The matrix ends its last line itself, so no ar_endl follows.
  ar_log_warning() << arMatrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_THAT(log.text(),
              testing::HasSubstr("WARNING: ( 1 2 3 ) ( 4 5 ) ( 6 7 8 9 ) (1 0 0.5 0 )\n"));
  for (const char* row : {"WARNING: 1 2 3 4\n", "WARNING: 5 6 7 8\n", "WARNING: 13 14 15 16\n"})
    EXPECT_THAT(log.text(), testing::HasSubstr(row));
}

}  // namespace
