// For window tests that open windows on the test's own thread: other tests of this binary may
// have left the offscreen EGL context current there, and a thread with an EGL context current
// cannot make a GLX context current. The context is let go for the life of the object and made
// current again afterwards.
#pragma once

#include <EGL/egl.h>

class OffscreenContextPause {
 public:
  OffscreenContextPause()
      : _display(eglGetCurrentDisplay()),
        _draw(eglGetCurrentSurface(EGL_DRAW)),
        _read(eglGetCurrentSurface(EGL_READ)),
        _context(eglGetCurrentContext()) {
    if (_context != EGL_NO_CONTEXT)
      eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  ~OffscreenContextPause() {
    if (_context != EGL_NO_CONTEXT) eglMakeCurrent(_display, _draw, _read, _context);
  }
  OffscreenContextPause(const OffscreenContextPause&) = delete;
  OffscreenContextPause& operator=(const OffscreenContextPause&) = delete;

 private:
  EGLDisplay _display;
  EGLSurface _draw;
  EGLSurface _read;
  EGLContext _context;
};
