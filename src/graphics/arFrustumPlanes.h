// The six planes of a viewing frustum with unit inward normals: a point p is
// inside plane i when normals[i] . p + D[i] is not negative.
#ifndef AR_FRUSTUM_PLANES_H
#define AR_FRUSTUM_PLANES_H

#include "arMath.h"

class arFrustumPlanes {
 public:
  enum PLANE_INDEX { TOP = 0, BOTTOM = 1, LEFT = 2, RIGHT = 3, NEARP = 4, FARP = 5 };

  // From the current OpenGL projection and modelview matrices (needs a current context).
  arFrustumPlanes();
  // m maps the coordinates of interest to clip space.
  explicit arFrustumPlanes(const arMatrix4& m);
  arFrustumPlanes(const arFrustumPlanes&) = default;
  arFrustumPlanes& operator=(const arFrustumPlanes&) = default;

  arVector3 normals[6];
  float D[6] = {0, 0, 0, 0, 0, 0};

 private:
  void _setFromMatrix(const arMatrix4& m);
  // A zero normal is reported and leaves plane i as it was.
  void _setCoefficients(PLANE_INDEX i, float a, float b, float c, float d);
};

#endif
