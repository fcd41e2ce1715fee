// Rays against spheres, and rays moved between coordinate frames.
#include "arRay.h"

#include <gtest/gtest.h>

#include "arBoundingSphere.h"

// Checks a table of rays against a sphere centred at (0, 0, -5), through both overloads of
// intersect(), then moves one ray by a matrix. Distances are lengths, not multiples of the
// direction vector: from the origin along (0, 0, -4) a sphere of radius 1 is entered at 4. A
// result of -1 means no hit, and a tangent counts as none.
TEST(RayTest, DistanceToASphere) {
  const arVector3 centre(0, 0, -5);
  const struct {
    const char* what;
    arVector3 origin, direction;
    float radius;
    float distance;
  } cases[] = {
      {"from the centre, unit direction", centre, {0, 0, 1}, 1, 1},
      {"from the centre, long direction", centre, {0, 10, 0}, 1, 1},
      {"from the centre, short direction", centre, {0.001f, 0, 0}, 1, 1},
      {"entering from outside", {0, 0, 0}, {0, 0, -4}, 1, 4},
      {"tangent", {1, 0, 0}, {0, 0, -1}, 1, -1},
      {"sphere behind", {0, 0, 0}, {0, 0, 1}, 1, -1},
      {"zero direction", {0, 0, 0}, {0, 0, 0}, 1, -1},
      {"miss", {3, 0, 0}, {0, 0, -1}, 1, -1},
  };
  for (const auto& c : cases) {
    arRay ray(c.origin, c.direction);
    EXPECT_NEAR(ray.intersect(c.radius, centre), c.distance, 1e-4) << c.what;
    EXPECT_NEAR(ray.intersect(arBoundingSphere(centre, c.radius)), c.distance, 1e-4) << c.what;
  }
}

TEST(RayTest, TransformMovesTheOriginButNotTheDirection) {
  arRay ray(arVector3(1, 0, 0), arVector3(0, 0, -1));
  // The scale acts first: the origin goes (1, 0, 0) to (2, 0, 0) to (2, 5, 0). The direction takes
  // the scale alone and is not normalised again.
  ray.transform(ar_translationMatrix(0, 5, 0) * ar_scaleMatrix(2));
  EXPECT_EQ(ray.getOrigin(), arVector3(2, 5, 0));
  EXPECT_EQ(ray.getDirection(), arVector3(0, 0, -2));
}
