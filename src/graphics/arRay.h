// A half-line for picking: an origin and a direction that need not be unit
// length. Distances it reports are true distances in its own coordinates.
#ifndef AR_RAY_H
#define AR_RAY_H

#include "arMath.h"

class arBoundingSphere;

class arRay {
 public:
  arRay() = default;
  arRay(const arVector3& origin, const arVector3& direction)
      : origin(origin), direction(direction) {}

  const arVector3& getOrigin() const { return origin; }
  const arVector3& getDirection() const { return direction; }

  // Distance from the origin to where the ray enters the sphere (or leaves it,
  // from inside); -1 when it misses, grazes or points away.
  float intersect(float radius, const arVector3& position);
  float intersect(const arBoundingSphere& sphere);
  // The origin as a point, the direction as a vector (translation removed).
  void transform(const arMatrix4& m);

  arVector3 origin;
  arVector3 direction;
};

#endif
