// One rectangular part of a graphics window and everything needed to draw one eye's view into
// it: the rectangle as fractions of the window, a copy of the screen, an owned camera clone, the
// eye sign, the colour write mask, the draw buffer of its render pass and the depth-clear flag.
#ifndef AR_VIEWPORT_H
#define AR_VIEWPORT_H

#include "arGraphicsScreen.h"
#include "arMath.h"

class arCamera;

class arViewport {
 public:
  arViewport();
  arViewport(float left, float bottom, float width, float height, const arGraphicsScreen& screen,
             arCamera* camera, float eyeSign, unsigned char red, unsigned char green,
             unsigned char blue, unsigned char alpha, unsigned drawBuffer, bool clearDepth);
  arViewport(const float* rect, const arGraphicsScreen& screen, arCamera* camera, float eyeSign,
             const unsigned char* mask, unsigned drawBuffer, bool clearDepth);
  arViewport(const arViewport& other);
  arViewport& operator=(const arViewport& other);
  virtual ~arViewport();

  void setViewport(float left, float bottom, float width, float height);
  void setViewport(arVector4& rect);
  // Stores a clone (none for null) and returns it; the caller keeps its camera.
  arCamera* setCamera(arCamera* camera);
  arCamera* getCamera() { return _camera; }
  void setEyeSign(float eyeSign) { _eyeSign = eyeSign; }
  float getEyeSign() const { return _eyeSign; }
  void setColorMask(unsigned char red, unsigned char green, unsigned char blue,
                    unsigned char alpha);
  void clearDepthBuffer(bool clear) { _clearDepth = clear; }
  bool getClearDepth() const { return _clearDepth; }
  void setDrawBuffer(unsigned drawBuffer) { _drawBuffer = drawBuffer; }
  unsigned getDrawBuffer() const { return _drawBuffer; }
  const unsigned char* getColorMask() const { return _colorMask; }
  arVector4 getViewport() const { return arVector4(_left, _bottom, _width, _height); }
  arGraphicsScreen* getScreen() { return &_screen; }
  void setScreen(const arGraphicsScreen& screen) { _screen = screen; }

  // Places the rectangle in the current OpenGL viewport's size, loads the camera's matrices
  // against this viewport's screen and eye sign, sets the colour mask and clears depth if asked.
  void activate();

 private:
  float _left = 0;
  float _bottom = 0;
  float _width = 1;
  float _height = 1;
  arGraphicsScreen _screen;
  arCamera* _camera = nullptr;
  float _eyeSign = 0;
  unsigned char _colorMask[4] = {1, 1, 1, 1};
  unsigned _drawBuffer;
  bool _clearDepth = false;
};

#endif
