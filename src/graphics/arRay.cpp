// Ray against sphere, and moving a ray between coordinate frames.
#include "arRay.h"

#include <cmath>

#include "arBoundingSphere.h"

// Puts origin + t * direction into the sphere's equation and solves the quadratic for t.
float arRay::intersect(float radius, const arVector3& position) {
  const arVector3& o = origin;
  const arVector3& d = direction;
  const arVector3& c = position;
  const float A = d.dot(d);
  const float B = 2 * (d.dot(o) - d.dot(c));
  const float C = o.dot(o) + c.dot(c) - 2 * o.dot(c) - radius * radius;
  const float discriminant = B * B - 4 * A * C;
  // Written as a negated test so that NaN also gives -1. A zero direction makes the discriminant 0
  // and ends here, before the division by A.
  if (!(discriminant > 0)) return -1;
  const float root = std::sqrt(discriminant);
  const float t1 = (-B + root) / (2 * A);
  const float t0 = (-B - root) / (2 * A);
  if (t1 < 0 && t0 < 0) return -1;
  // t counts direction lengths, hence the scaling. From the origin along (0, 0, -2) to a sphere of
  // radius 1 at (0, 0, -5), t0 is 2 and t1 is 3, giving 2 * 2 = 4.
  return (t0 > 0 ? t0 : t1) * d.magnitude();
}

float arRay::intersect(const arBoundingSphere& sphere) {
  return intersect(sphere.radius, sphere.position);
}

void arRay::transform(const arMatrix4& m) {
  const arVector3 base = m * arVector3(0, 0, 0);
  direction = m * direction - base;
  origin = m * origin;
}
