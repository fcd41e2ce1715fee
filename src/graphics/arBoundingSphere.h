// A sphere that bounds a subtree, for view-frustum culling and picking; the
// visibility flag only says whether its node draws it as a wire frame.
#ifndef AR_BOUNDING_SPHERE_H
#define AR_BOUNDING_SPHERE_H

#include "arMath.h"

class arFrustumPlanes;

class arBoundingSphere {
 public:
  arBoundingSphere() = default;
  arBoundingSphere(const arVector3& position, float radius) : radius(radius), position(position) {}

  // Moves the centre by m and scales the radius by how much m stretches the x axis.
  void transform(const arMatrix4& m);
  // Distance between the centres when the spheres overlap or touch, else -1.
  float intersect(const arBoundingSphere& other) const;
  // False when the sphere lies entirely outside one of the six planes.
  bool intersectViewFrustum(const arFrustumPlanes& planes) const;
  // m maps the sphere's coordinates to clip space (projection x modelview).
  bool intersectViewFrustum(const arMatrix4& m) const;

  float radius = 0.0f;
  bool visibility = false;
  arVector3 position;
};

#endif
