// Frustum planes from a clip-space matrix or from the current OpenGL matrices.
#include "arFrustumPlanes.h"

#include <GL/gl.h>

#include <cmath>
#include <iostream>

// Each plane is the matrix's fourth row plus or minus one of the other rows, which is the
// clip-space condition -w <= x, y or z <= w, divided by the length of its normal. Both
// constructors feed one matrix to the same extraction.
arFrustumPlanes::arFrustumPlanes() {
  float projection[16];
  float modelview[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  _setFromMatrix(arMatrix4(projection) * arMatrix4(modelview));
}

arFrustumPlanes::arFrustumPlanes(const arMatrix4& m) {
  _setFromMatrix(m);
}

void arFrustumPlanes::_setFromMatrix(const arMatrix4& m) {
  for (arVector3& n : normals) n = arVector3(0, 0, 0);
  // Row i of m in storage (column-major) order.
  auto r = [&m](int i, int j) { return m.v[4 * j + i]; };
  // With the identity matrix RIGHT gets (-1, 0, 0) and D = 1, so points with x up to 1 are inside.
  auto plane = [&](PLANE_INDEX p, int row, float sign) {
    _setCoefficients(p, r(3, 0) + sign * r(row, 0), r(3, 1) + sign * r(row, 1),
                     r(3, 2) + sign * r(row, 2), r(3, 3) + sign * r(row, 3));
  };
  plane(NEARP, 2, 1);
  plane(FARP, 2, -1);
  plane(BOTTOM, 1, 1);
  plane(TOP, 1, -1);
  plane(LEFT, 0, 1);
  plane(RIGHT, 0, -1);
}

void arFrustumPlanes::_setCoefficients(PLANE_INDEX i, float a, float b, float c, float d) {
  const float L = std::sqrt(a * a + b * b + c * c);
  // Written as a negation so that a NaN length is rejected too.
  if (!(L > 0)) {
    std::cerr << "arFrustumPlanes::_setCoefficients() error: cannot normalize zero vector.\n";
    return;
  }
  normals[i] = arVector3(a / L, b / L, c / L);
  D[i] = d / L;
}
