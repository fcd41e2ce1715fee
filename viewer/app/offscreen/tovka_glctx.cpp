// Offscreen contexts for the render tool and the GL tests. EGL surfaceless needs no X
// server; GLX is tried when EGL can't make a desktop compatibility context and a
// DISPLAY is set. One context per process; the target is a pbuffer of the asked size.
#include "tovka_glctx.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Holds one context, from EGL or GLX, and a pbuffer that is replaced when the size changes.
// glctx_make chooses the backend on its first valid call, and kind then steers each later
// operation. Context creation is kept apart from display and config set-up so that
// glctx_make_fresh can replace the context alone. glctx_read copies the pixels out and needs the
// context current, so glctx_make comes first.
enum Kind { NONE, EGLK, GLXK };
Kind kind = NONE;
bool tried = false;
std::string why;
int curw = 0, curh = 0;

EGLDisplay edpy = EGL_NO_DISPLAY;
EGLConfig ecfg;
EGLContext ectx = EGL_NO_CONTEXT;
EGLSurface esurf = EGL_NO_SURFACE;

Display* xdpy = nullptr;
GLXFBConfig xcfg;
GLXContext xctx = nullptr;
GLXPbuffer xpb = 0;

bool egl_context() {
  const EGLint ctxa[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  ectx = eglCreateContext(edpy, ecfg, EGL_NO_CONTEXT, ctxa);
  // The comma operator stores the reason and then yields false. EGL steps assign why while GLX
  // steps append to it, so when both backends fail the text names both causes.
  if (ectx == EGL_NO_CONTEXT) return why = "eglCreateContext failed", false;
  return true;
}

bool egl_init() {
  auto getplatform = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
  if (getplatform == nullptr) return why = "no eglGetPlatformDisplayEXT", false;
  edpy = getplatform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint maj, min, n = 0;
  if (edpy == EGL_NO_DISPLAY || !eglInitialize(edpy, &maj, &min))
    return why = "EGL surfaceless display unavailable", false;
  const EGLint ca[] = {EGL_SURFACE_TYPE,
                       EGL_PBUFFER_BIT,
                       EGL_RED_SIZE,
                       8,
                       EGL_GREEN_SIZE,
                       8,
                       EGL_BLUE_SIZE,
                       8,
                       EGL_ALPHA_SIZE,
                       8,
                       EGL_DEPTH_SIZE,
                       24,
                       EGL_RENDERABLE_TYPE,
                       EGL_OPENGL_BIT,
                       EGL_NONE};
  // A successful eglChooseConfig may still have found nothing, so n is tested too. Binding the
  // desktop API has to precede eglCreateContext, whose default is OpenGL ES.
  if (!eglChooseConfig(edpy, ca, &ecfg, 1, &n) || n < 1 || !eglBindAPI(EGL_OPENGL_API))
    return why = "no EGL pbuffer config for desktop GL", false;
  return egl_context();
}

bool egl_target(int w, int h) {
  const EGLint pa[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(edpy, ecfg, pa);
  // The new surface becomes current before the old one is destroyed, so a failure here leaves
  // esurf on the previous target.
  if (s == EGL_NO_SURFACE || !eglMakeCurrent(edpy, s, s, ectx)) return false;
  if (esurf != EGL_NO_SURFACE) eglDestroySurface(edpy, esurf);
  esurf = s;
  return true;
}

bool glx_context() {
  xctx = glXCreateNewContext(xdpy, xcfg, GLX_RGBA_TYPE, nullptr, True);
  if (xctx == nullptr) return why += "; glXCreateNewContext failed", false;
  return true;
}

bool glx_init() {
  // Tested first so that a machine without an X server gets a clear reason.
  if (getenv("DISPLAY") == nullptr) return why += "; no DISPLAY for GLX", false;
  xdpy = XOpenDisplay(nullptr);
  if (xdpy == nullptr) return why += "; can't open the X display", false;
  int attr[] = {GLX_DRAWABLE_TYPE,
                GLX_PBUFFER_BIT,
                GLX_RENDER_TYPE,
                GLX_RGBA_BIT,
                GLX_RED_SIZE,
                8,
                GLX_GREEN_SIZE,
                8,
                GLX_BLUE_SIZE,
                8,
                GLX_ALPHA_SIZE,
                8,
                GLX_DEPTH_SIZE,
                24,
                None};
  int n = 0;
  GLXFBConfig* cfg = glXChooseFBConfig(xdpy, DefaultScreen(xdpy), attr, &n);
  if (cfg == nullptr || n < 1) return why += "; no GLX pbuffer config", false;
  // The chosen config handle is copied out before XFree releases the array that glXChooseFBConfig
  // allocated; the handle itself stays valid.
  xcfg = cfg[0];
  XFree(cfg);
  return glx_context();
}

bool glx_target(int w, int h) {
  int pa[] = {GLX_PBUFFER_WIDTH, w, GLX_PBUFFER_HEIGHT, h, None};
  GLXPbuffer pb = glXCreatePbuffer(xdpy, xcfg, pa);
  // Same order as egl_target: switch to the new pbuffer, then drop the old one.
  if (pb == 0 || !glXMakeContextCurrent(xdpy, pb, pb, xctx)) return false;
  if (xpb != 0) glXDestroyPbuffer(xdpy, xpb);
  xpb = pb;
  return true;
}
}  // namespace

const std::string& glctx_why() {
  return why;
}

bool glctx_make(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  if (!tried) {
    // Set before the attempt, so a machine without a context is probed once and later calls fail
    // quickly.
    tried = true;
    if (egl_init())
      kind = EGLK;
    else if (glx_init())
      kind = GLXK;
  }
  if (kind == NONE) return false;
  // An unchanged size only makes the context current again, keeping the target and the viewport.
  // On the first call curw is 0, which no accepted width equals, so a target is always built.
  if (width == curw && height == curh)
    return kind == EGLK ? eglMakeCurrent(edpy, esurf, esurf, ectx) == EGL_TRUE
                        : glXMakeContextCurrent(xdpy, xpb, xpb, xctx) == True;
  bool ok = kind == EGLK ? egl_target(width, height) : glx_target(width, height);
  if (!ok) return false;
  // Recorded only after success, so curw and curh keep describing the target still held.
  curw = width;
  curh = height;
  // GL sets the viewport by itself only when a context is first made current, so a resized target
  // needs this.
  glViewport(0, 0, width, height);
  return true;
}

bool glctx_make_fresh(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  if (kind == EGLK) {
    // The context is released first because EGL and GLX put off destroying one that is still
    // current.
    eglMakeCurrent(edpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (esurf != EGL_NO_SURFACE) eglDestroySurface(edpy, esurf);
    esurf = EGL_NO_SURFACE;
    eglDestroyContext(edpy, ectx);
    // With kind at NONE and tried still true, later calls return false instead of starting the
    // search again.
    if (!egl_context()) kind = NONE;
  } else if (kind == GLXK) {
    glXMakeContextCurrent(xdpy, 0, 0, nullptr);
    if (xpb != 0) glXDestroyPbuffer(xdpy, xpb);
    xpb = 0;
    glXDestroyContext(xdpy, xctx);
    if (!glx_context()) kind = NONE;
  }
  // Clearing the size gets glctx_make past its same-size shortcut, so it builds a target for the
  // new context. If nothing was set up yet, that call does the first set-up.
  curw = curh = 0;
  return glctx_make(width, height);
}

void glctx_release() {
  if (kind == EGLK)
    eglMakeCurrent(edpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  else if (kind == GLXK)
    glXMakeContextCurrent(xdpy, 0, 0, nullptr);
}

GlImage glctx_read() {
  GlImage im;
  if (kind == NONE || curw <= 0) return im;
  im.w = curw;
  im.h = curh;
  std::vector<unsigned char> up((size_t)curw * curh * 4);
  glFinish();
  // Rows must be packed without gaps for the copy below. With an alignment of 8, a 3-pixel row of
  // 12 bytes would be padded to 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, curw, curh, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
  im.rgba.resize(up.size());
  size_t row = (size_t)curw * 4;
  // GL returns the bottom row first and GlImage wants the top row first, so rows are mirrored:
  // with curh 4, y 0 takes row 3 and y 3 takes row 0.
  for (int y = 0; y < curh; y++) memcpy(&im.rgba[y * row], &up[(size_t)(curh - 1 - y) * row], row);
  return im;
}
