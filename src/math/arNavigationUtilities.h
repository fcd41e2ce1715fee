// The process-wide navigation matrix: where the physical (tracker and screen) space sits in the
// application's virtual world. Any thread may move or read it; its inverse is cached and computed
// again only after a change. An optional box limits where the navigation's translation may go.
#ifndef AR_NAVIGATION_UTILITIES_H
#define AR_NAVIGATION_UTILITIES_H

#include "arMath.h"
#include "arThread.h"

class arNavigationSpace {
 public:
  // Built on first use, so code running during static initialisation may already navigate.
  static arNavigationSpace& instance();

  void setNavMatrix(const arMatrix4& m);
  void navTranslate(const arVector3& v);
  void navRotate(const arVector3& axis, float degrees);
  void navBoundingbox(const arVector3& a, const arVector3& b);
  arMatrix4 getNavMatrix();
  arMatrix4 getNavInvMatrix();
  // How often the inverse has been computed; lets callers check that reads do not recompute it.
  unsigned long inverseComputations();

 private:
  arNavigationSpace() = default;
  void _bound();           // called with _l held
  void _refreshInverse();  // called with _l held

  arMatrix4 _navMatrix;
  arMatrix4 _navInvMatrix;
  bool _navInverseDirty = false;
  bool _fBbox = false;
  arVector3 _vBboxMin;
  arVector3 _vBboxMax;
  unsigned long _inverseCount = 0;
  arLock _l;
};

void ar_setNavMatrix(const arMatrix4& m);
// The step is taken in the navigation's own (rotated) frame.
void ar_navTranslate(const arVector3& v);
// Degrees, unlike the rest of the math library.
void ar_navRotate(const arVector3& axis, float degrees);
// From the next set or translate on, the translation is clamped into the box; it is never removed.
void ar_navBoundingbox(const arVector3& corner1, const arVector3& corner2);
arMatrix4 ar_getNavMatrix();
arMatrix4 ar_getNavInvMatrix();
arMatrix4 ar_matrixToNavCoords(const arMatrix4& m);
arMatrix4 ar_matrixFromNavCoords(const arMatrix4& m);
arVector3 ar_pointToNavCoords(const arVector3& p);
arVector3 ar_pointFromNavCoords(const arVector3& p);
// Directions: the translation of the navigation matrix does not apply.
arVector3 ar_vectorToNavCoords(const arVector3& v);
arVector3 ar_vectorFromNavCoords(const arVector3& v);

#endif
