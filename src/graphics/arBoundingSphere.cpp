// Bounding-sphere transforms and the sphere, sphere-sphere and frustum tests.
#include "arBoundingSphere.h"

#include "arFrustumPlanes.h"

void arBoundingSphere::transform(const arMatrix4& m) {
  const arVector3 base = m * arVector3(0, 0, 0);
  // Subtracting the image of the origin removes the translation, leaving the length of the
  // transformed x axis. A uniform scale by 2 with a shift of 5 turns radius 3 into 6.
  radius *= (m * arVector3(1, 0, 0) - base).magnitude();
  position = m * position;
}

// Concentric spheres return 0, so a hit must be tested as >= 0 and not as non-zero.
float arBoundingSphere::intersect(const arBoundingSphere& other) const {
  const float distance = (position - other.position).magnitude();
  return distance <= radius + other.radius ? distance : -1;
}

// The normals point into the frustum and need unit length for the comparison with the radius.
// Planes are tested one at a time, so a sphere just outside an edge may still pass.
bool arBoundingSphere::intersectViewFrustum(const arFrustumPlanes& planes) const {
  for (int i = 0; i < 6; ++i)
    if (planes.normals[i].dot(position) + planes.D[i] < -radius) return false;
  return true;
}

bool arBoundingSphere::intersectViewFrustum(const arMatrix4& m) const {
  float rows[4][4];
  // v is stored column by column, hence the index 4 * j + i.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) rows[i][j] = m.v[4 * j + i];
  // Clip space keeps -w <= x, y, z <= w, so each side becomes sign * axis - w <= 0, a plane whose
  // normal n points outward. Scaling the radius by the length of n saves normalising the plane.
  // With the identity matrix and a centre at x = 3, the right plane gives 3 - 1 = 2: radius 1 is
  // culled, radius 2 just touches and stays.
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = 1; sign >= -1; sign -= 2) {
      const arVector3 n(sign * rows[axis][0] - rows[3][0], sign * rows[axis][1] - rows[3][1],
                        sign * rows[axis][2] - rows[3][2]);
      const float h = sign * rows[axis][3] - rows[3][3];
      if (n.dot(position) + h > radius * n.magnitude()) return false;
    }
  }
  return true;
}
