// Projection and modelview matrices of every camera kind. The head-tracked camera builds an
// off-axis frustum from the eye through the screen rectangle and looks along the screen normal;
// a head-mounted screen moves with the head matrix, and the fixed-head mode replaces that
// matrix by one that stands the mid eye at the screen's fixed head position.
#include "arCamera.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>

#include "arGraphicsScreen.h"
#include "arHead.h"
#include "arMathUtilities.h"

// The matrices come from the virtual getters, so a derived camera changes what is loaded by
// overriding those alone. Each matrix replaces the old one, because identity is loaded before the
// multiply. OpenGL reads v column by column, so element 4 * c + r is column c, row r.
void arCamera::loadViewMatrices() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMultMatrixf(getProjectionMatrix().v);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMultMatrixf(getModelviewMatrix().v);
}

// ------------------------------------------------------------------ head-tracked camera

void arVRCamera::loadViewMatrices() {
  arCamera::loadViewMatrices();
}

// The clone points at the same head object, and its _complained starts false, so it can print its
// own first error.
arCamera* arVRCamera::clone() const {
  arVRCamera* c = new arVRCamera();
  c->_head = _head;
  return c;
}

// Dereferences _head and _screen without a test, so callers must check both first, as the two
// matrix getters do. _alwaysFixedHeadMode wins over everything: a screen with both
// _ignoreFixedHeadMode and _alwaysFixedHeadMode set still gets the fixed matrix.
arMatrix4 arVRCamera::_headMatrix() {
  const bool fixed =
      (_head->_fixedHeadMode && !_screen->_ignoreFixedHeadMode) || _screen->_alwaysFixedHeadMode;
  return fixed ? _getFixedHeadModeMatrix() : _head->getMatrix();
}

arMatrix4 arVRCamera::_getFixedHeadModeMatrix() {
  if (!_head) {
    if (!_complained) {
      std::fprintf(stderr,
                   "arVRCamera error: _getFixedHeadModeMatrix called with NULL head %p"
                   " pointer. (Suppressing further error messages).\n",
                   static_cast<void*>(_head));
      _complained = true;
    }
    return arMatrix4();
  }
  const arVector3& n = _screen->_normal;
  const arVector3& u = _screen->_up;
  // On vectors, * is the cross product and % the dot product. With n = (0,0,-1) and u = (0,1,0), r
  // is (1,0,0) and u2 is (0,1,0), the part of up perpendicular to the normal. An angle of pi/2
  // (radians) then turns upTheta to -r, which is (-1,0,0).
  const arVector3 r = n * u;
  const arVector3 u2 = r * n;
  const float theta = _screen->_fixedHeadUpAngle;
  const arVector3 upTheta = std::cos(theta) * u2 - std::sin(theta) * r;
  const arVector3 right = n * upTheta;
  arMatrix4 f;
  // The three vectors become the rows of f, since c selects the column.
  for (int c = 0; c < 3; ++c) {
    f.v[4 * c + 0] = right.v[c];
    f.v[4 * c + 1] = upTheta.v[c];
    f.v[4 * c + 2] = n.v[c];
  }
  // Applied right to left: the mid eye offset is moved to the origin, f leaves the origin where it
  // is, and the last translation carries it to _fixedHeadPosition. Changing the order would let
  // the up angle shift the mid eye.
  return ar_translationMatrix(_screen->_fixedHeadPosition) * f *
         ar_translationMatrix(-_head->_midEyeOffset);
}

arMatrix4 arVRCamera::getProjectionMatrix() {
  if (!_head || !_screen) {
    if (!_complained) {
      std::fprintf(stderr,
                   "arVRCamera error: getProjectionMatrix called with NULL head (%p) or screen "
                   "(%p).\n  (Suppressing further error messages).\n",
                   static_cast<void*>(_head), static_cast<void*>(_screen));
      _complained = true;
    }
    return arMatrix4();
  }
  const arMatrix4 m = _headMatrix();
  const arVector3 eye = _head->getEyePosition(_eyeSign, &m);
  const arVector3 mid = _head->getMidEyePosition(&m);
  // d is negative when this eye lies behind the mid eye along the screen normal. Both clip planes
  // then move away by twice that distance, keeping their separation: with d = -0.1, planes at 1
  // and 100 become 1.2 and 100.2.
  const float d = (eye - mid) % _screen->_normal;
  float nearClip = _head->_nearClip;
  float farClip = _head->_farClip;
  if (d < 0) {
    nearClip -= 2 * d;
    farClip -= 2 * d;
  }
  const float uc = _head->_unitConversion;
  arVector3 normal = _screen->_normal;
  arVector3 up = _screen->_up;
  arVector3 center;
  if (!_screen->_headMounted) {
    center = uc * _screen->_tileCenter;
  } else {
    // For a head-mounted screen the tile centre is an offset from the mid eye in head coordinates,
    // so the full head matrix places it. The normal and up are directions and take just the
    // rotation, otherwise the head's position would distort them.
    center = uc * (m * (_head->_midEyeOffset + _screen->_tileCenter));
    const arMatrix4 r = ar_extractRotationMatrix(m);
    normal = r * normal;
    up = r * up;
  }
  return ar_frustumMatrix(center, normal, up, 0.5f * uc * _screen->_tileWidth,
                          0.5f * uc * _screen->_tileHeight, nearClip, farClip, eye);
}

// Must derive the head matrix and eye exactly as getProjectionMatrix does, or the view and the
// frustum would disagree about where the eye is. The two getters share _complained, so one message
// covers both.
arMatrix4 arVRCamera::getModelviewMatrix() {
  if (!_head || !_screen) {
    if (!_complained) {
      std::fprintf(stderr,
                   "arVRCamera error: getModelviewMatrix called with NULL head (%p) or screen "
                   "(%p) pointer.\n  (Suppressing further error messages).\n",
                   static_cast<void*>(_head), static_cast<void*>(_screen));
      _complained = true;
    }
    return arMatrix4();
  }
  const arMatrix4 m = _headMatrix();
  const arVector3 eye = _head->getEyePosition(_eyeSign, &m);
  arVector3 normal = _screen->_normal;
  arVector3 up = _screen->_up;
  if (_screen->_headMounted) {
    const arMatrix4 r = ar_extractRotationMatrix(m);
    normal = r * normal;
    up = r * up;
  }
  // The target is one normal away from the eye, not the screen centre. The sideways offset between
  // eye and screen is left to the off-axis frustum.
  return ar_lookatMatrix(eye, eye + normal, up);
}

// ------------------------------------------------------------------ frustum cameras

namespace {
const float kDefaultFrustum[6] = {-1, 1, -1, 1, 0, 100};
const float kDefaultLookat[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
// Perspective needs its own defaults because a near plane of 0 would zero the x and y scales. Here
// 2 * 0.1 / 0.2 gives a scale of 1, a 90 degree view.
const float kDefaultPerspective[6] = {-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 100};
}  // namespace

arFrustumCamera::arFrustumCamera() : arFrustumCamera(kDefaultFrustum, kDefaultLookat) {}

arFrustumCamera::arFrustumCamera(const float* frustum, const float* lookat) {
  setFrustum(frustum);
  setLookat(lookat);
}

void arFrustumCamera::setFrustum(const float* frustum) {
  for (int i = 0; i < 6; ++i) _frustum[i] = frustum[i];
}

void arFrustumCamera::setLookat(const float* lookat) {
  for (int i = 0; i < 9; ++i) _lookat[i] = lookat[i];
}

// Maps each pair of bounds to -1..1. With the default near 0 and far 100, z is scaled by -0.02 and
// shifted by -1, so z = 0 gives -1 and z = -100 gives 1.
arMatrix4 arFrustumCamera::getProjectionMatrix() {
  const float l = _frustum[0], r = _frustum[1], b = _frustum[2], t = _frustum[3];
  const float n = _frustum[4], f = _frustum[5];
  return arMatrix4(2 / (r - l), 0, 0, -(r + l) / (r - l),  //
                   0, 2 / (t - b), 0, -(t + b) / (t - b),  //
                   0, 0, -2 / (f - n), (f + n) / (n - f),  //
                   0, 0, 0, 1);
}

arMatrix4 arFrustumCamera::getModelviewMatrix() {
  return ar_lookatMatrix(arVector3(_lookat), arVector3(_lookat + 3), arVector3(_lookat + 6));
}

arCamera* arFrustumCamera::clone() const {
  return new arFrustumCamera(_frustum, _lookat);
}

// Overridden so that a stored copy keeps its own type(); the inherited clone would return an
// arFrustumCamera.
arCamera* arOrthoCamera::clone() const {
  return new arOrthoCamera(_frustum, _lookat);
}

arPerspectiveCamera::arPerspectiveCamera() : arFrustumCamera(kDefaultPerspective, kDefaultLookat) {}

arPerspectiveCamera::arPerspectiveCamera(const float* frustum, const float* lookat, int cameraID)
    : arFrustumCamera(frustum, lookat), _cameraID(cameraID) {}

// The last row puts -z into w, which makes the later divide shrink distant points. Left and right,
// bottom and top, and near and far must each differ, as their differences are divisors.
arMatrix4 arPerspectiveCamera::getProjectionMatrix() {
  const float l = _frustum[0], r = _frustum[1], b = _frustum[2], t = _frustum[3];
  const float n = _frustum[4], f = _frustum[5];
  return arMatrix4(2 * n / (r - l), 0, (r + l) / (r - l), 0,        //
                   0, 2 * n / (t - b), (t + b) / (t - b), 0,        //
                   0, 0, -(f + n) / (f - n), -2 * f * n / (f - n),  //
                   0, 0, -1, 0);
}

arCamera* arPerspectiveCamera::clone() const {
  return new arPerspectiveCamera(_frustum, _lookat, _cameraID);
}
