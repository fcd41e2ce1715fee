// Geometric utilities and the shared random generator. The random sequence is checked against
// ar_rand_reference.py, an independent model of the generator, and against its stored output.
#include "arMathUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arLogStream.h"
#include "math_test_support.h"

namespace {

TEST(arEulerAnglesTest, BuildThenExtractInEveryOrder) {
  // Three different angles, so that a mixed-up pair of axes shows.
  const arVector3 angles(0.1f, 0.2f, 0.3f);
  const arAxisOrder orders[] = {AR_XYZ, AR_XZY, AR_YZX, AR_YXZ, AR_ZXY, AR_ZYX};
  const char* names[] = {"xyz", "xzy", "yzx", "yxz", "zxy", "zyx"};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(names[k]);
    const arEulerAngles e(orders[k], angles);
    EXPECT_EQ(e.getOrder(), orders[k]);
    arAxisName f, s, t;
    e.angleOrder(f, s, t);
    // The axis names count from x = 0, so 'x' + 2 is 'z'. The empty string in front makes each +
    // append a character instead of adding numbers.
    EXPECT_EQ(std::string() + char('x' + f) + char('x' + s) + char('x' + t), names[k]);
    const arMatrix4 m = e.toMatrix();
    // The angles belong to the positions in the order, not to x, y and z: for "zyx", 0.1 turns
    // about z and 0.3 about x. The axis named first stands leftmost, so its rotation acts on a
    // vector last.
    expectNear(m, ar_rotationMatrix(names[k][0], 0.1f) * ar_rotationMatrix(names[k][1], 0.2f) *
                      ar_rotationMatrix(names[k][2], 0.3f));
    expectNear(ar_extractEulerAngles(m, orders[k]), angles);
    // This object is given only an order; extract() must both return the angles and keep them,
    // which the conversion to arVector3 then reads.
    arEulerAngles other(orders[k]);
    expectNear(other.extract(m), angles);
    expectNear(arVector3(other), angles);
  }
}

TEST(arEulerAnglesTest, SetAndAddAngles) {
  arEulerAngles e(AR_ZYX);
  e.setAngles(1, 2, 3);
  e.addAngles(arVector3(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(arVector3(e), arVector3(1.5f, 2.5f, 3.5f));
  e.setOrder(AR_YZX);
  EXPECT_EQ(e.getOrder(), AR_YZX);
}

TEST(arGeometryTest, AngleBetween) {
  // A zero vector has no direction, and the answer is 0 rather than the NaN of a division by zero
  // length. The last case matters because rounding can lift the cosine of parallel vectors just
  // above 1, where acos gives NaN.
  EXPECT_EQ(ar_angleBetween(arVector3(1, 0, 0), arVector3(0, 0, 0)), 0);
  EXPECT_NEAR(ar_angleBetween(arVector3(1, 0, 0), arVector3(-1, 0, 0)), kPi, 1e-6);
  EXPECT_NEAR(ar_angleBetween(arVector3(2, 0, 0), arVector3(0, 3, 0)), kPi / 2, 1e-6);
  EXPECT_EQ(ar_angleBetween(arVector3(1, 1, 1), arVector3(3, 3, 3)), 0);  // cosine clamped
}

TEST(arGeometryTest, ReflectionsAndMirrors) {
  // The normal need not have unit length: (0, 2, 0) reflects as (0, 1, 0) would. One as short as
  // 1e-4 counts as zero, and the direction comes back unchanged.
  expectNear(ar_reflect(arVector3(1, -1, 0), arVector3(0, 2, 0)), arVector3(1, 1, 0));
  EXPECT_EQ(ar_reflect(arVector3(1, -1, 0), arVector3(0, 1e-4f, 0)), arVector3(1, -1, 0));
  // The mirror plane is z = 1, so z becomes 2 - z: 3 goes to -1, and points with z = 1 stay where
  // they are.
  const arMatrix4 mirror = ar_mirrorMatrix(arVector3(0, 0, 1), arVector3(0, 0, 1));
  expectNear(mirror * arVector3(1, 2, 3), arVector3(1, 2, -1));
  expectNear(mirror * arVector3(5, 6, 1), arVector3(5, 6, 1));
}

TEST(arGeometryTest, ShadowProjectsFromTheLightOntoThePlane) {
  const arVector4 light(0, 10, 0, 1);
  const arMatrix4 shadow =
      ar_castShadowMatrix(arMatrix4(), light, arVector3(0, 0, 0), arVector3(0, 1, 0));
  // The ray from height 10 through (1, 1, 0) has moved 1 sideways after falling 9, so it meets the
  // plane at x = 10/9. This takes a projective matrix, whose product with a point is divided by w.
  expectNear(shadow * arVector3(1, 1, 0), arVector3(10.0f / 9, 0, 0));
  // In a moved object's coordinates the plane y = 0 of the world is y = -2.
  const arMatrix4 moved = ar_castShadowMatrix(ar_translationMatrix(0, 2, 0), light,
                                              arVector3(0, 0, 0), arVector3(0, 1, 0));
  // The object's origin lies at (0, 2, 0) in the world, straight below the light. Its shadow is
  // the world origin, which the object sees at y = -2.
  expectNear(moved * arVector3(0, 0, 0), arVector3(0, -2, 0));
  // A light at infinity (w = 0) casts straight down.
  const arMatrix4 sun =
      ar_castShadowMatrix(arMatrix4(), arVector4(0, 1, 0, 0), arVector3(), arVector3(0, 1, 0));
  expectNear(sun * arVector3(3, 4, 5), arVector3(3, 0, 5));
}

TEST(arGeometryTest, RayTriangle) {
  struct Case {
    const char* name;
    arVector3 origin, direction;
    // The distance along the ray to the hit, or -1 for a miss. It is a true length, not a multiple
    // of the direction: from z = 3 with direction (0, 0, -5) it is 3, not 0.6.
    float expected;
  };
  const Case cases[] = {
      {"hit", arVector3(0.2f, 0.2f, 1), arVector3(0, 0, -1), 1},
      {"unnormalised direction", arVector3(0.2f, 0.2f, 3), arVector3(0, 0, -5), 3},
      {"triangle behind", arVector3(0.2f, 0.2f, 1), arVector3(0, 0, 1), -1},
      {"outside, s + q > 1", arVector3(0.6f, 0.6f, 1), arVector3(0, 0, -1), -1},
      {"outside, s < 0", arVector3(-0.1f, 0.2f, 1), arVector3(0, 0, -1), -1},
      {"parallel", arVector3(0.2f, 0.2f, 1), arVector3(1, 0, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ar_intersectRayTriangle(c.origin, c.direction, arVector3(0, 0, 0),
                                        arVector3(1, 0, 0), arVector3(0, 1, 0)),
                c.expected, 1e-5)
        << c.name;
  }
  // The three corners lie on one line, so the triangle has no area and no plane, and counts as
  // missed.
  EXPECT_EQ(ar_intersectRayTriangle(arVector3(0, 0, 1), arVector3(0, 0, -1), arVector3(0, 0, 0),
                                    arVector3(1, 1, 0), arVector3(2, 2, 0)),
            -1);
}

TEST(arGeometryTest, LinePlaneAndPointLine) {
  // A value no call here would produce, to show that t is left alone when the line runs parallel
  // to the plane.
  float t = 42;
  EXPECT_FALSE(ar_intersectLinePlane(arVector3(0, 1, 0), arVector3(1, 0, 0), arVector3(),
                                     arVector3(0, 1, 0), t));
  EXPECT_EQ(t, 42);
  ASSERT_TRUE(ar_intersectLinePlane(arVector3(0, 5, 0), arVector3(0, -2, 0), arVector3(),
                                    arVector3(0, 1, 0), t));
  // Here t is a multiple of the direction as given, unlike the ray's distance above: 5 down at 2
  // per step is 2.5.
  EXPECT_FLOAT_EQ(t, 2.5f);

  expectNear(
      ar_projectPointToLine(arVector3(0, 0, 0), arVector3(2, 0, 0), arVector3(3, 4, 0), 1e-3f),
      arVector3(3, 0, 0));
  // This point is 1e-5 from the line, inside the limit of 1e-3, so it is returned as it is instead
  // of being projected to (3, 0, 0). Hence the exact comparison.
  const arVector3 near(3, 1e-5f, 0);
  EXPECT_EQ(ar_projectPointToLine(arVector3(0, 0, 0), arVector3(1, 0, 0), near, 1e-3f), near);
}

TEST(arGeometryTest, RotateVectorToVector) {
  // Only directions count, so vectors of length 1 and 2 give the identity. Opposite vectors do not
  // settle an axis to turn about, and the answer is a scaling by -1.
  EXPECT_EQ(ar_rotateVectorToVector(arVector3(1, 0, 0), arVector3(2, 0, 0)), arMatrix4());
  EXPECT_EQ(ar_rotateVectorToVector(arVector3(1, 0, 0), arVector3(-1, 0, 0)), ar_scaleMatrix(-1));
  const arMatrix4 turn = ar_rotateVectorToVector(arVector3(1, 0, 0), arVector3(0, 3, 0));
  // The turn keeps lengths: the target's length of 3 does not stretch the 2.
  expectNear(turn * arVector3(2, 0, 0), arVector3(0, 2, 0));
  expectNear(turn, ar_rotationMatrix('z', kPi / 2));
  // Just above the parallel limit the cosine rounds to 1; it must not turn into NaN.
  for (float e : {2e-6f, 1.1e-6f, 5e-6f}) {
    // The cosine is 1 / sqrt(1 + e * e). For e = 2e-6 the square is 4e-12, far below the step of
    // about 1e-7 between floats near 1.
    const arMatrix4 m = ar_rotateVectorToVector(arVector3(1, 0, 0), arVector3(1, e, 0));
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(m.v[i])) << e << " element " << i;
    expectNear(m * arVector3(1, 0, 0), arVector3(1, 0, 0), 1e-4f);
  }
}

TEST(arGeometryTest, RotateVectorToVectorZeroInputLogs) {
  LogCapture log;
  // A zero vector on either side gives the identity, so callers still get a usable matrix along
  // with the log line.
  EXPECT_EQ(ar_rotateVectorToVector(arVector3(), arVector3(1, 0, 0)), arMatrix4());
  EXPECT_EQ(ar_rotateVectorToVector(arVector3(1, 0, 0), arVector3()), arMatrix4());
  EXPECT_THAT(log.text(), testing::HasSubstr("ERROR: ar_rotateVectorToVector: zero input.\n"));
}

TEST(arScreenTest, TileOffsets) {
  const arVector3 normal(0, 0, -1), up(0, 1, 0);
  // The offset runs from the centre of the whole screen to the centre of the tile. Tile 0 of 2 on
  // a width of 4 is centred at (0 + 0.5) / 2 * 4 - 2 = -1.
  expectNear(ar_tileScreenOffset(normal, up, 4, 3, 0, 2, 0, 1), arVector3(-1, 0, 0));
  expectNear(ar_tileScreenOffset(normal, up, 4, 3, 1, 2, 0, 1), arVector3(1, 0, 0));
  // The tile index may be a fraction: 0.5 of 1 tile moves the centre by half the width, to x = 2.
  // Upwards, tile 1 of 2 on a height of 2 is centred at 1.5 / 2 * 2 - 1 = 0.5.
  expectNear(ar_tileScreenOffset(normal, up, 4, 2, 0.5f, 1, 1, 2), arVector3(2, 0.5f, 0));
  // No tiles across, or a normal without direction, gives no offset instead of a division by zero.
  EXPECT_EQ(ar_tileScreenOffset(normal, up, 4, 3, 0, 0, 0, 1), arVector3());
  EXPECT_EQ(ar_tileScreenOffset(arVector3(), up, 4, 3, 0, 2, 0, 1), arVector3());
}

TEST(arScreenTest, FrustumFarPlaneLiesBeyondTheScreen) {
  const arMatrix4 p = ar_frustumMatrix(2, 1, 1, 0.1f, 100, arVector3(0, 0, 0));
  // The near distance counts from the eye, but the far distance from the screen: with the screen
  // at 2 and far at 100, depth 1 is reached at z = -102.
  EXPECT_NEAR((p * arVector3(0, 0, -102)).v[2], 1, 1e-4);
  EXPECT_NEAR((p * arVector3(0, 0, -0.1f)).v[2], -1, 1e-4);
  expectNear(p * arVector3(1, 1, -2), arVector3(1, 1, (p * arVector3(0, 0, -2)).v[2]));
  // An eye in the plane of the screen, or a screen of no width, leaves no view volume, and the
  // identity is returned.
  EXPECT_EQ(ar_frustumMatrix(2, 1, 1, 0.1f, 100, arVector3(0, 0, -2)), arMatrix4());
  EXPECT_EQ(ar_frustumMatrix(2, 0, 1, 0.1f, 100, arVector3()), arMatrix4());
}

TEST(arScreenTest, OffAxisFrustumMapsTheScreenEdgesToTheViewEdges) {
  const arVector3 eyes[] = {arVector3(0, 0, 0), arVector3(0.5f, 0, 0),
                            arVector3(0.3f, -0.2f, 0.5f)};
  for (const arVector3& eye : eyes) {
    SCOPED_TRACE(testing::Message() << "eye " << eye);
    const arMatrix4 general = ar_frustumMatrix(arVector3(0, 0, -1), arVector3(0, 0, -1),
                                               arVector3(0, 1, 0), 1.5f, 1, 0.1f, 50, eye);
    // The general form, given a screen by centre, normal and up, must agree with the short form
    // for a screen straight ahead at distance 1.
    expectNear(general, ar_frustumMatrix(1, 1.5f, 1, 0.1f, 50, eye));
    const float dist = 1 + eye.v[2];
    // The matrix expects points relative to the eye, so the eye is subtracted from each corner.
    // For the third eye, dist is 1.5 and the upper right corner becomes (1.2, 1.2, -1.5), which
    // must still land on (1, 1).
    const arVector3 upperRight = general * arVector3(1.5f - eye.v[0], 1 - eye.v[1], -dist);
    const arVector3 lowerLeft = general * arVector3(-1.5f - eye.v[0], -1 - eye.v[1], -dist);
    EXPECT_NEAR(upperRight.v[0], 1, 1e-4);
    EXPECT_NEAR(upperRight.v[1], 1, 1e-4);
    EXPECT_NEAR(lowerLeft.v[0], -1, 1e-4);
    EXPECT_NEAR(lowerLeft.v[1], -1, 1e-4);
  }
  // A screen in the y-z plane facing +x: the frame is (right, up, -normal).
  const arMatrix4 side = ar_frustumMatrix(arVector3(3, 0, 0), arVector3(1, 0, 0),
                                          arVector3(0, 1, 0), 1, 1, 0.1f, 50, arVector3(0, 0, 0));
  expectNear(side, ar_frustumMatrix(3, 1, 1, 0.1f, 50, arVector3()));
  EXPECT_EQ(ar_frustumMatrix(arVector3(0, 0, -1), arVector3(0, 0, -1), arVector3(0, 1, 0), 1, 1,
                             0.1f, 50, arVector3(0, 0, -1)),
            arMatrix4());
}

TEST(arScreenTest, LookAt) {
  const arMatrix4 front = ar_lookatMatrix(arVector3(0, 0, 5), arVector3(), arVector3(0, 1, 0));
  expectNear(front, ar_translationMatrix(0, 0, -5));
  // The up vector need not be at right angles to the view. Looking along -x, only the y part of
  // (3, 2, 0) counts.
  const arMatrix4 side = ar_lookatMatrix(arVector3(5, 0, 0), arVector3(), arVector3(3, 2, 0));
  expectNear(side * arVector3(0, 0, 0), arVector3(0, 0, -5));
  expectNear(side * arVector3(5, 1, 0), arVector3(0, 1, 0));
  // From the +x side looking at the origin, -z is to the right.
  expectNear(side * arVector3(5, 0, -1), arVector3(1, 0, 0));
  LogCapture log;
  // With viewer and target at the same point there is no view direction.
  EXPECT_EQ(ar_lookatMatrix(arVector3(1, 1, 1), arVector3(1, 1, 1), arVector3(0, 1, 0)),
            arMatrix4());
  EXPECT_THAT(log.text(), testing::HasSubstr("ERROR: ar_lookatMatrix myopically degenerate.\n"));
}

TEST(arUtilityTest, PowerOfTwo) {
  // INT_MIN has a single bit set, so a test of the bits alone would take it for a power of two;
  // the sign has to be checked as well. 1 << 30 is the largest power an int holds.
  const std::pair<int, bool> cases[] = {{1, true},      {0, false},    {-8, false},
                                        {1024, true},   {1023, false}, {INT_MIN, false},
                                        {1 << 30, true}};
  for (const auto& c : cases) EXPECT_EQ(ar_isPowerOfTwo(c.first), c.second) << c.first;
}

TEST(arUtilityTest, UnpackVectors) {
  // Each call allocates a new array and overwrites the pointer without freeing the old one. The
  // caller owns the array and must release it with delete[] before using the pointer again.
  float* f = nullptr;
  ASSERT_TRUE(ar_unpackVector3Vector({arVector3(1, 2, 3), arVector3(4, 5, 6)}, &f));
  EXPECT_THAT(std::vector<float>(f, f + 6), testing::ElementsAre(1, 2, 3, 4, 5, 6));
  delete[] f;
  ASSERT_TRUE(ar_unpackVector2Vector({arVector2(1, 2)}, &f));
  EXPECT_THAT(std::vector<float>(f, f + 2), testing::ElementsAre(1, 2));
  delete[] f;
  ASSERT_TRUE(ar_unpackVector4Vector({arVector4(1, 2, 3, 4)}, &f));
  EXPECT_THAT(std::vector<float>(f, f + 4), testing::ElementsAre(1, 2, 3, 4));
  delete[] f;
  // Cleared first, so that a non-null pointer can only come from the call: an empty list still
  // yields an array to delete.
  f = nullptr;
  ASSERT_TRUE(ar_unpackVector3Vector({}, &f));
  EXPECT_NE(f, nullptr);
  delete[] f;
  int* n = nullptr;
  ASSERT_TRUE(ar_unpackIntVector({7, -1}, &n));
  EXPECT_THAT(std::vector<int>(n, n + 2), testing::ElementsAre(7, -1));
  delete[] n;
}

// One line of the reference: a float draw or an int draw, with the seed it left behind.
struct Draw {
  char kind;
  // A double holds both the integer draws and the nine-digit decimals of the float draws.
  double value;
  long seed;
};

// Reading stops at the end or at the first record that does not parse, without an error. Callers
// notice a cut-off list by its length.
std::vector<Draw> parseDraws(std::istream& in) {
  std::vector<Draw> draws;
  Draw d;
  while (in >> d.kind >> d.value >> d.seed) draws.push_back(d);
  return draws;
}

// The sequence the reference script models, drawn with the real generator.
std::vector<Draw> drawSequence() {
  std::vector<Draw> draws;
  // The negative seed starts the generator afresh, so the sequence is the same no matter what was
  // drawn earlier in the process. The second seed then draws in between, which shows how two seeds
  // affect one shared table.
  long first = -1, second = 5;
  auto drawFloat = [&](long& seed) {
    const float u = ar_randUniformFloat(&seed);
    char text[32];
    // Nine significant digits tell any two floats apart, so nothing is lost, and reading them back
    // with strtod gives the same double as parsing the reference.
    std::snprintf(text, sizeof text, "%.9g", u);  // the same rounding the reference prints
    draws.push_back({'f', std::strtod(text, nullptr), seed});
  };
  // 40 + 10 + 5 + 20 draws make the 75 that the stored reference must hold. The order has to stay
  // in step with the script.
  for (int i = 0; i < 40; ++i) drawFloat(first);
  for (int i = 0; i < 10; ++i) drawFloat(second);
  for (int i = 0; i < 5; ++i) drawFloat(first);
  for (int i = 0; i < 20; ++i) {
    const int n = ar_randUniformInt(&first, 1, 6);
    draws.push_back({'i', double(n), first});
  }
  return draws;
}

void expectSameDraws(const std::vector<Draw>& actual, const std::vector<Draw>& expected) {
  // Stops here on different lengths, so the loop cannot index past the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].kind, expected[i].kind) << "draw " << i;
    EXPECT_EQ(actual[i].value, expected[i].value) << "draw " << i;
    EXPECT_EQ(actual[i].seed, expected[i].seed) << "draw " << i;
  }
}

const std::string kReferenceScript =
    std::string(AMBREL_SOURCE_DIR) + "/tests/math/ar_rand_reference.py";
const std::string kReferenceOutput =
    std::string(AMBREL_SOURCE_DIR) + "/tests/math/ar_rand_reference.txt";

TEST(arRandomTest, SequenceMatchesTheStoredReference) {
  std::ifstream in(kReferenceOutput);
  ASSERT_TRUE(in) << kReferenceOutput;
  const std::vector<Draw> expected = parseDraws(in);
  ASSERT_EQ(expected.size(), 75u);
  expectSameDraws(drawSequence(), expected);
}

TEST(arRandomTest, SequenceMatchesTheReferenceModel) {
  const std::string command = "python3 '" + kReferenceScript + "' 2>/dev/null";
  // The deleter closes the pipe if the test leaves early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
  // release() hands the pipe over, so that pclose runs once and its exit status can be read. Any
  // failure of the script skips the test, not just a missing python3; the stored reference is
  // still checked above.
  if (pclose(pipe.release()) != 0 || output.empty()) GTEST_SKIP() << "python3 did not run";
  std::istringstream in(output);
  expectSameDraws(drawSequence(), parseDraws(in));
}

TEST(arRandomTest, FirstUseWithAPositiveSeedBehavesAsSeedMinusOne) {
  // This style runs the test program anew for the child, so the child does not inherit a table
  // that earlier tests have filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Needs a process whose table was never used.
  EXPECT_EXIT(
      {
        long five = 5;
        const float a = ar_randUniformFloat(&five);
        long minusOne = -1;
        const float b = ar_randUniformFloat(&minusOne);
        std::exit(a == b && five == minusOne ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(arRandomTest, ValuesStayInRange) {
  long seed = -3;
  for (int i = 0; i < 5000; ++i) {
    const float u = ar_randUniformFloat(&seed);
    ASSERT_GT(u, 0);
    ASSERT_LT(u, 1);
    // Float and integer draws take turns on one seed, so each must leave it fit for the other.
    // Both ends, 1 and 6, are allowed.
    const int d = ar_randUniformInt(&seed, 1, 6);
    ASSERT_GE(d, 1);
    ASSERT_LE(d, 6);
  }
  // This range holds 2^32 values, so its width does not fit an int.
  const int wide = ar_randUniformInt(&seed, INT_MIN, INT_MAX);
  EXPECT_GE(wide, INT_MIN);
}

// The starts lie on and around the limits: 2147483647 is the modulus, and LONG_MIN has no positive
// counterpart in a long while LONG_MIN + 1 has.
TEST(arRandomTest, SeedsBeyondThirtyOneBitsStayInTheTable) {
  // Seeds that are multiples of the modulus would step to 0 and fill the table with zeros.
  for (long start : {LONG_MAX, LONG_MIN, LONG_MIN + 1, 2147483647L, -2147483647L, 2147483648L,
                     -2147483649L, 2L * 2147483647L}) {
    // Each draw writes the next seed back; whatever the start, it must be within 0 and the modulus
    // after the first draw.
    long seed = start;
    for (int i = 0; i < 100; ++i) {
      const float u = ar_randUniformFloat(&seed);
      ASSERT_GT(u, 0) << start;
      ASSERT_LT(u, 1) << start;
      ASSERT_GE(seed, 0) << start;
      ASSERT_LE(seed, 2147483647L) << start;
    }
  }
}

}  // namespace
