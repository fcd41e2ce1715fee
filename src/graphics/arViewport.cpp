// Viewport copies each own a camera clone; activation turns the viewport into OpenGL state.
#include "arViewport.h"

#include <GL/gl.h>

#include "arCamera.h"

// Describes a part of the window and, in activate(), applies it to OpenGL: pixel rectangle first,
// then camera matrices, colour mask and an optional depth clear. Each viewport owns its camera, so
// constructors, assignment and setCamera clone what they are given and the destructor deletes the
// clone. A viewport made by this constructor covers the whole window and has no camera, so
// activating it leaves the matrices alone. The draw buffer is only stored for the caller;
// activate() does not select it.
arViewport::arViewport() : _drawBuffer(GL_BACK_LEFT) {}

arViewport::arViewport(float left, float bottom, float width, float height,
                       const arGraphicsScreen& screen, arCamera* camera, float eyeSign,
                       unsigned char red, unsigned char green, unsigned char blue,
                       unsigned char alpha, unsigned drawBuffer, bool clearDepth)
    : _left(left),
      _bottom(bottom),
      _width(width),
      _height(height),
      _screen(screen),
      _camera(camera ? camera->clone() : nullptr),
      _eyeSign(eyeSign),
      _colorMask{red, green, blue, alpha},
      _drawBuffer(drawBuffer),
      _clearDepth(clearDepth) {}

// Reads four values from each array without a null check: left, bottom, width and height from
// rect; red, green, blue and alpha from mask.
arViewport::arViewport(const float* rect, const arGraphicsScreen& screen, arCamera* camera,
                       float eyeSign, const unsigned char* mask, unsigned drawBuffer,
                       bool clearDepth)
    : arViewport(rect[0], rect[1], rect[2], rect[3], screen, camera, eyeSign, mask[0], mask[1],
                 mask[2], mask[3], drawBuffer, clearDepth) {}

// The camera has to be cloned, since two viewports sharing one pointer would both delete it.
arViewport::arViewport(const arViewport& o)
    : _left(o._left),
      _bottom(o._bottom),
      _width(o._width),
      _height(o._height),
      _screen(o._screen),
      _camera(o._camera ? o._camera->clone() : nullptr),
      _eyeSign(o._eyeSign),
      _colorMask{o._colorMask[0], o._colorMask[1], o._colorMask[2], o._colorMask[3]},
      _drawBuffer(o._drawBuffer),
      _clearDepth(o._clearDepth) {}

arViewport& arViewport::operator=(const arViewport& o) {
  // Self-assignment leaves the camera in place, so a pointer from getCamera() stays valid; any
  // other assignment deletes the old camera and such a pointer dangles.
  if (this == &o) return *this;
  // Cloning before the delete means that if the clone throws, this viewport still has its old
  // camera.
  arCamera* camera = o._camera ? o._camera->clone() : nullptr;
  delete _camera;
  _camera = camera;
  _left = o._left;
  _bottom = o._bottom;
  _width = o._width;
  _height = o._height;
  _screen = o._screen;
  _eyeSign = o._eyeSign;
  for (int i = 0; i < 4; ++i) _colorMask[i] = o._colorMask[i];
  _drawBuffer = o._drawBuffer;
  _clearDepth = o._clearDepth;
  return *this;
}

arViewport::~arViewport() {
  delete _camera;
}

void arViewport::setViewport(float left, float bottom, float width, float height) {
  _left = left;
  _bottom = bottom;
  _width = width;
  _height = height;
}

void arViewport::setViewport(arVector4& rect) {
  setViewport(rect[0], rect[1], rect[2], rect[3]);
}

// The clone is made before the old camera goes, so passing getCamera() is safe.
arCamera* arViewport::setCamera(arCamera* camera) {
  arCamera* clone = camera ? camera->clone() : nullptr;
  delete _camera;
  _camera = clone;
  return _camera;
}

void arViewport::setColorMask(unsigned char red, unsigned char green, unsigned char blue,
                              unsigned char alpha) {
  _colorMask[0] = red;
  _colorMask[1] = green;
  _colorMask[2] = blue;
  _colorMask[3] = alpha;
}

// Only the size of the current viewport counts: the rectangle is placed against the window's
// origin, and the graphics window restores the whole-window rectangle before each viewport.
void arViewport::activate() {
  GLint current[4];
  glGetIntegerv(GL_VIEWPORT, current);
  const float w = float(current[2]), h = float(current[3]);
  // In an 800 x 600 window, left 0.5, bottom 0, width 0.5 and height 1 give the rectangle 400, 0,
  // 400, 600. Fractions of a pixel are cut off. Without the whole-window rectangle being restored,
  // the next such viewport would be computed from 400 pixels and get a width of 200.
  glViewport(GLint(w * _left), GLint(h * _bottom), GLsizei(w * _width), GLsizei(h * _height));
  if (_camera) {
    // The camera receives the address of this viewport's own screen, set on every activation
    // before the matrices are loaded. A clone may still point at another viewport's screen until
    // then.
    _camera->_screen = &_screen;
    _camera->_eyeSign = _eyeSign;
    _camera->loadViewMatrices();
  }
  glColorMask(_colorMask[0], _colorMask[1], _colorMask[2], _colorMask[3]);
  // glClear ignores the viewport rectangle: unless a scissor box is enabled, the whole depth
  // buffer is cleared, including the depth of viewports drawn earlier.
  if (_clearDepth) glClear(GL_DEPTH_BUFFER_BIT);
}
