// Geometry beyond the basic math types: Euler angles, reflections, intersections, the projection
// and view matrices of a head-tracked screen, the process-wide uniform random numbers, and small
// helpers that flatten vectors of vectors into float arrays. Angles are in radians.
#ifndef AR_MATH_UTILITIES_H
#define AR_MATH_UTILITIES_H

#include <vector>

#include "arMath.h"

// First axis in bits 4-5 (0 x, 1 y, 2 z), bit 0 set for an "even" order.
enum arAxisOrder {
  AR_XYZ = 1,
  AR_XZY = 0,
  AR_YZX = 17,
  AR_YXZ = 16,
  AR_ZXY = 33,
  AR_ZYX = 32,
};

class arEulerAngles {
 public:
  explicit arEulerAngles(arAxisOrder order, const arVector3& angles = arVector3());

  void setOrder(arAxisOrder order);
  arAxisOrder getOrder() const;
  void angleOrder(arAxisName& first, arAxisName& second, arAxisName& third) const;

  void setAngles(const arVector3& angles) { _angles = angles; }
  void setAngles(float a0, float a1, float a2) { _angles = arVector3(a0, a1, a2); }
  void addAngles(const arVector3& angles) { _angles += angles; }
  void addAngles(float a0, float a1, float a2) { _angles += arVector3(a0, a1, a2); }
  operator arVector3() const { return _angles; }

  // R(first, angle 0) x R(second, angle 1) x R(third, angle 2).
  arMatrix4 toMatrix() const;
  // Angles for which toMatrix() rebuilds the rotation of m.
  arVector3 extract(const arMatrix4& m);

 private:
  arVector3 _angles;
  arAxisName _initialAxis;
  bool _parityEven;
};

arVector3 ar_extractEulerAngles(const arMatrix4& m, arAxisOrder order);
float ar_angleBetween(const arVector3& a, const arVector3& b);
arVector3 ar_reflect(const arVector3& v, const arVector3& normal);
// The normal must be of unit length for a true reflection.
arMatrix4 ar_mirrorMatrix(const arVector3& planePoint, const arVector3& planeNormal);
// Planar projection from the light onto the plane, in the object's own coordinates.
arMatrix4 ar_castShadowMatrix(const arMatrix4& objectMatrix, const arVector4& light,
                              const arVector3& planePoint, const arVector3& planeNormal);
// Distance from the origin to the hit point, or -1 when the ray misses.
float ar_intersectRayTriangle(const arVector3& rayOrigin, const arVector3& rayDirection,
                              const arVector3& corner1, const arVector3& corner2,
                              const arVector3& corner3);
// False (t untouched) when the line is parallel to the plane.
bool ar_intersectLinePlane(const arVector3& linePoint, const arVector3& lineDirection,
                           const arVector3& planePoint, const arVector3& planeNormal, float& t);
arVector3 ar_projectPointToLine(const arVector3& linePoint, const arVector3& lineDirection,
                                const arVector3& p, float threshold);
arMatrix4 ar_rotateVectorToVector(const arVector3& a, const arVector3& b);

// Offset from a screen's centre to the centre of tile (xTile, yTile); tile (0, 0) is lower left.
arVector3 ar_tileScreenOffset(const arVector3& screenNormal, const arVector3& screenUp, float width,
                              float height, float xTile, int xTiles, float yTile, int yTiles);
// Off-axis projection for an eye looking at a screen rectangle; the far plane lies farClip beyond
// the screen.
arMatrix4 ar_frustumMatrix(const arVector3& screenCenter, const arVector3& screenNormal,
                           const arVector3& screenUp, float halfWidth, float halfHeight,
                           float nearClip, float farClip, const arVector3& eyePosition);
// The same for a screen centred at (0, 0, -screenDist) facing the viewer.
arMatrix4 ar_frustumMatrix(float screenDist, float halfWidth, float halfHeight, float nearClip,
                           float farClip, const arVector3& eyePosition);
arMatrix4 ar_lookatMatrix(const arVector3& eye, const arVector3& center, const arVector3& up);

// Uniform in (0, 1). A seed <= 0 (re)initialises the shuffle table, which every seed of the
// process shares.
float ar_randUniformFloat(long* seed);
int ar_randUniformInt(long* seed, int lo, int hi);

bool ar_isPowerOfTwo(int n);

// Each allocates with new[], stores the array through out (the caller delete[]s it) and returns
// true, also for an empty vector.
bool ar_unpackVector2Vector(const std::vector<arVector2>& in, float** out);
bool ar_unpackVector3Vector(const std::vector<arVector3>& in, float** out);
bool ar_unpackVector4Vector(const std::vector<arVector4>& in, float** out);
bool ar_unpackIntVector(const std::vector<int>& in, int** out);

#endif
