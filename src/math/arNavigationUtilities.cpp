// The navigation matrix, its cached inverse and its optional bounding box, all under one lock.
#include "arNavigationUtilities.h"

#include <algorithm>
#include <cstdio>

namespace {
// Keeps one navigation matrix for the process and converts matrices, points and directions with it
// or its inverse. Each operation on the matrix takes the lock _l. Setting, translating and
// rotating mark the inverse stale, and the next getNavInvMatrix recomputes it. The ar_ functions
// forward to the single instance and work on returned copies, so their own multiplications run
// without the lock.
constexpr double kDegreesToRadians = 0.017453292519943295;
}

arNavigationSpace& arNavigationSpace::instance() {
  static arNavigationSpace space;
  return space;
}

void arNavigationSpace::_bound() {
  if (!_fBbox) return;
  const arVector3 old = ar_extractTranslation(_navMatrix);
  arVector3 t = old;
  for (int i = 0; i < 3; ++i) {
    if (t.v[i] < _vBboxMin.v[i]) t.v[i] = _vBboxMin.v[i];
    if (t.v[i] > _vBboxMax.v[i]) t.v[i] = _vBboxMax.v[i];
  }
  // Returns before the message, so moves inside the box log nothing.
  if (t == old) return;
  // Elements 12 to 14 hold the translation in column-major storage; the rotation stays. In a box
  // from -5 to 5, an x of 7 becomes 5.
  _navMatrix.v[12] = t.v[0];
  _navMatrix.v[13] = t.v[1];
  _navMatrix.v[14] = t.v[2];
  std::fprintf(stderr, "arNavigationSpace::_bound: %g %g %g -> %g %g %g\n", old.v[0], old.v[1],
               old.v[2], t.v[0], t.v[1], t.v[2]);
}

void arNavigationSpace::_refreshInverse() {
  // Several moves between two reads cost a single inversion.
  if (!_navInverseDirty) return;
  _navInvMatrix = _navMatrix.inverse();
  _navInverseDirty = false;
  ++_inverseCount;
}

void arNavigationSpace::setNavMatrix(const arMatrix4& m) {
  arGuard guard(_l, "ar_setNavMatrix");
  _navMatrix = m;
  _bound();
  _navInverseDirty = true;
}

void arNavigationSpace::navTranslate(const arVector3& v) {
  arGuard guard(_l, "ar_navTranslate");
  _navMatrix = _navMatrix * ar_translationMatrix(v);
  _bound();
  _navInverseDirty = true;
}

void arNavigationSpace::navRotate(const arVector3& axis, float degrees) {
  arGuard guard(_l, "ar_navRotate");
  _navMatrix =
      _navMatrix * ar_rotationMatrix(axis, static_cast<float>(degrees * kDegreesToRadians));
  // No _bound() is needed: a rotation multiplied on the right leaves the translation column
  // unchanged.
  _navInverseDirty = true;
}

void arNavigationSpace::navBoundingbox(const arVector3& a, const arVector3& b) {
  arGuard guard(_l, "ar_navBoundingbox");
  _fBbox = true;
  for (int i = 0; i < 3; ++i) {
    // Sorting each axis accepts any two opposite corners; _bound relies on min not exceeding max.
    _vBboxMin.v[i] = std::min(a.v[i], b.v[i]);
    _vBboxMax.v[i] = std::max(a.v[i], b.v[i]);
  }
}

arMatrix4 arNavigationSpace::getNavMatrix() {
  arGuard guard(_l, "ar_getNavMatrix");
  return _navMatrix;
}

arMatrix4 arNavigationSpace::getNavInvMatrix() {
  arGuard guard(_l, "ar_getNavInvMatrix");
  // This writes the cache, so even a read needs the lock.
  _refreshInverse();
  return _navInvMatrix;
}

unsigned long arNavigationSpace::inverseComputations() {
  arGuard guard(_l, "arNavigationSpace::inverseComputations");
  return _inverseCount;
}

// Each ar_ call locks on its own, so reading the matrix, altering it and setting it back can
// overwrite another thread's move made in between.
void ar_setNavMatrix(const arMatrix4& m) {
  arNavigationSpace::instance().setNavMatrix(m);
}

void ar_navTranslate(const arVector3& v) {
  arNavigationSpace::instance().navTranslate(v);
}

void ar_navRotate(const arVector3& axis, float degrees) {
  arNavigationSpace::instance().navRotate(axis, degrees);
}

void ar_navBoundingbox(const arVector3& corner1, const arVector3& corner2) {
  arNavigationSpace::instance().navBoundingbox(corner1, corner2);
}

arMatrix4 ar_getNavMatrix() {
  return arNavigationSpace::instance().getNavMatrix();
}

arMatrix4 ar_getNavInvMatrix() {
  return arNavigationSpace::instance().getNavInvMatrix();
}

arMatrix4 ar_matrixToNavCoords(const arMatrix4& m) {
  return ar_getNavMatrix() * m;
}

arMatrix4 ar_matrixFromNavCoords(const arMatrix4& m) {
  return ar_getNavInvMatrix() * m;
}

arVector3 ar_pointToNavCoords(const arVector3& p) {
  return ar_getNavMatrix() * p;
}

arVector3 ar_pointFromNavCoords(const arVector3& p) {
  return ar_getNavInvMatrix() * p;
}

// Both images come from one matrix: a change by another thread between two reads would otherwise
// mix the old and new navigation into a meaningless difference.
arVector3 ar_vectorToNavCoords(const arVector3& v) {
  const arMatrix4 nav = ar_getNavMatrix();
  return nav * v - nav * arVector3(0, 0, 0);
}

arVector3 ar_vectorFromNavCoords(const arVector3& v) {
  // One copy serves both products, as above. Subtracting the origin's image cancels the
  // translation: with a navigation of 10 along x, (1, 0, 0) gives (-9, 0, 0) - (-10, 0, 0) = (1,
  // 0, 0).
  const arMatrix4 inv = ar_getNavInvMatrix();
  return inv * v - inv * arVector3(0, 0, 0);
}
