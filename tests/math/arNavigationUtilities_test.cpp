// The process-wide navigation matrix: steps in the rotated frame, the cached inverse, the box
// that clamps the translation, and navigation from many threads at once. The box can never be
// removed, so the tests that set one run in a child process.
#include "arNavigationUtilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "math_test_support.h"

namespace {

// Drives the one navigation matrix of the process through the free functions and checks what the
// conversions and the cached inverse make of it. Steps and rotations are multiplied onto the
// current matrix, a change makes the cached inverse stale, and the next read computes it again.
// Since this state outlives a test, the fixture sets the matrix back to the identity before each
// of its tests. The box tests do without the fixture and run their steps in a child process, which
// reports through its exit code.
class arNavigationTest : public testing::Test {
 protected:
  void SetUp() override { ar_setNavMatrix(arMatrix4()); }
};

TEST_F(arNavigationTest, StepsAreTakenInTheRotatedFrame) {
  // ar_navRotate takes degrees, unlike the radians of ar_rotationMatrix. A quarter turn about y
  // carries x to -z, so the step along x ends at (0, 0, -1).
  ar_navRotate(arVector3(0, 1, 0), 90);
  ar_navTranslate(arVector3(1, 0, 0));
  expectNear(ar_extractTranslation(ar_getNavMatrix()), arVector3(0, 0, -1));
  // A vector is only rotated, while a point is also moved. The two results agree here because the
  // rotated x axis happens to equal the translation.
  expectNear(ar_vectorToNavCoords(arVector3(1, 0, 0)), arVector3(0, 0, -1));
  expectNear(ar_pointToNavCoords(arVector3(0, 0, 0)), arVector3(0, 0, -1));
}

TEST_F(arNavigationTest, ConversionsBetweenTheSpaces) {
  ar_setNavMatrix(ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('z', 0.5f));
  const arVector3 p(0.5f, -2, 4);
  expectNear(ar_pointFromNavCoords(ar_pointToNavCoords(p)), p);
  expectNear(ar_vectorFromNavCoords(ar_vectorToNavCoords(p)), p);
  const arMatrix4 m = ar_translationMatrix(7, 0, 0);
  const arMatrix4 back = ar_matrixFromNavCoords(ar_matrixToNavCoords(m));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.v[i], m.v[i], 1e-5) << i;

  // With a pure translation, vectors must come back bit for bit, and the point at the translation
  // becomes the origin.
  ar_setNavMatrix(ar_translationMatrix(10, 20, 30));
  EXPECT_EQ(ar_vectorToNavCoords(p), p);
  EXPECT_EQ(ar_vectorFromNavCoords(p), p);
  expectNear(ar_pointFromNavCoords(arVector3(10, 20, 30)), arVector3());
}

TEST_F(arNavigationTest, InverseIsComputedOncePerChange) {
  arNavigationSpace& space = arNavigationSpace::instance();
  ar_navTranslate(arVector3(0, 0, 2));
  // The count is taken after the change but before the first read, so the increase of one shows
  // that the inverse is computed on demand. The second read and the point conversion reuse it.
  const unsigned long before = space.inverseComputations();
  const arMatrix4 inv = ar_getNavInvMatrix();
  EXPECT_EQ(ar_getNavInvMatrix(), inv);
  ar_pointFromNavCoords(arVector3(1, 1, 1));
  EXPECT_EQ(space.inverseComputations(), before + 1);
  EXPECT_EQ(ar_extractTranslation(inv), arVector3(0, 0, -2));

  // A rotation has to mark the cached inverse as stale, or the next read would return the one for
  // the old matrix.
  ar_navRotate(arVector3(1, 0, 0), 30);
  const arMatrix4 rotated = ar_getNavInvMatrix();
  EXPECT_EQ(space.inverseComputations(), before + 2);
  EXPECT_EQ(rotated, ar_getNavMatrix().inverse());
}

TEST_F(arNavigationTest, SingularMatrixHasTheZeroInverse) {
  ar_setNavMatrix(ar_scaleMatrix(0));
  const arMatrix4 inv = ar_getNavInvMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.v[i], 0) << i;
}

TEST_F(arNavigationTest, ConcurrentStepsAreNeverLost) {
  // The lambda of the walkers can use kSteps without capturing it because it is a const int with a
  // constant initializer.
  const int kThreads = 8, kSteps = 10000;
  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  // While the steps run, every inverse read must belong to one whole matrix.
  std::thread reader([&] {
    while (!done) {
      // After n whole steps the inverse has x = -n, so a positive or fractional value can only
      // come from a mixture of states.
      const float x = ar_extractTranslation(ar_getNavInvMatrix()).v[0];
      if (x > 0 || x != std::floor(x)) torn = true;
    }
  });
  std::vector<std::thread> walkers;
  for (int t = 0; t < kThreads; ++t)
    walkers.emplace_back([] {
      for (int i = 0; i < kSteps; ++i) ar_navTranslate(arVector3(1, 0, 0));
    });
  for (std::thread& w : walkers) w.join();
  // The flag is set after the walkers have been joined, so the reader keeps reading during all of
  // their steps.
  done = true;
  reader.join();
  // The 80000 steps stay far below 2^24, up to which float holds each whole number, so a single
  // lost step would show.
  EXPECT_EQ(ar_extractTranslation(ar_getNavMatrix()), arVector3(kThreads * kSteps, 0, 0));
  EXPECT_FALSE(torn);
}

TEST(arNavigationBoxTest, BoxClampsAtTheNextChange) {
  // This style starts the test program afresh for the child. A plain fork could inherit locks held
  // by other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Setting the box leaves the matrix at x = 5, and the next change, even a step of zero, clamps
  // it to 1 and writes the message. Expectations failing in the child would not reach the parent,
  // so the results are gathered into the exit code.
  EXPECT_EXIT(
      {
        ar_setNavMatrix(ar_translationMatrix(5, 0, 0));
        testing::internal::CaptureStderr();
        ar_navBoundingbox(arVector3(1, 1, 1), arVector3(-1, -1, -1));
        const bool untouched = ar_extractTranslation(ar_getNavMatrix()) == arVector3(5, 0, 0);
        ar_navTranslate(arVector3(0, 0, 0));
        const bool clamped = ar_extractTranslation(ar_getNavMatrix()) == arVector3(1, 0, 0);
        const bool message =
            testing::internal::GetCapturedStderr() == "arNavigationSpace::_bound: 5 0 0 -> 1 0 0\n";
        std::exit(untouched && clamped && message ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(arNavigationBoxTest, BoxTakesTheCornersInAnyOrderAndOnlyClampsTranslation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The corners are sorted per axis into x -2 to 2, y -1 to 1 and z 0 to 3. So (-7, 4, -0.5)
  // becomes (-2, 1, 0) while the scale of 3 survives, and a matrix inside the box is kept exactly
  // and without a message.
  EXPECT_EXIT(
      {
        ar_navBoundingbox(arVector3(2, -1, 0), arVector3(-2, 1, 3));
        testing::internal::CaptureStderr();
        const arMatrix4 inside = ar_translationMatrix(1, 0.5f, 2) * ar_rotationMatrix('y', 1);
        ar_setNavMatrix(inside);
        const bool quietInside = testing::internal::GetCapturedStderr().empty();
        const bool keptInside = ar_getNavMatrix() == inside;
        testing::internal::CaptureStderr();
        ar_setNavMatrix(ar_translationMatrix(-7, 4, -0.5f) * ar_scaleMatrix(3));
        const bool message = testing::internal::GetCapturedStderr() ==
                             "arNavigationSpace::_bound: -7 4 -0.5 -> -2 1 0\n";
        const arMatrix4 m = ar_getNavMatrix();
        const bool clamped = ar_extractTranslation(m) == arVector3(-2, 1, 0) && m.v[0] == 3;
        ar_setNavMatrix(arMatrix4());  // the identity lies inside; the box stays
        ar_navTranslate(arVector3(0, 0, 10));
        const bool stays = ar_extractTranslation(ar_getNavMatrix()) == arVector3(0, 0, 3);
        std::exit(quietInside && keptInside && message && clamped && stays ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
