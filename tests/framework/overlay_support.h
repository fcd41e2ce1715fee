// For the overlay pictures: an offscreen 640x480 target over a mid-grey scene, freeglut
// initialised (or the test skipped), and helpers to look at one overlay's rectangle.
#pragma once

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../graphics/gui_display.h"
#include "arX11Window.h"
#include "tovka_glctx.h"

const int kWidth = 640;
const int kHeight = 480;

// A pixel rectangle in top-row-first image coordinates.
struct Rect {
  int x0, y0, w, h;
};

// The rectangle that preComposition(left, bottom, width, height) gives in the whole target.
inline Rect composed(float left, float bottom, float width, float height) {
  const int x = int(left * kWidth), y = int(bottom * kHeight);
  const int w = int(width * kWidth), h = int(height * kHeight);
  return {x, kHeight - y - h, w, h};
}

// Makes the target current with identity matrices and a grey scene, GLUT ready; or skips.
#define OVERLAY_REQUIRE_GL()                                                              \
  do {                                                                                    \
    const char* d = std::getenv("DISPLAY");                                               \
    if (!d || !*d) {                                                                      \
      if (std::getenv("CI")) FAIL() << "CI run without an X display";                     \
      GTEST_SKIP() << "no X display for glutInit";                                        \
    }                                                                                     \
    if (!glctx_make(kWidth, kHeight)) GTEST_SKIP() << "no offscreen GL: " << glctx_why(); \
    ASSERT_TRUE(ar_glutInitOnce());                                                       \
    greyScene();                                                                          \
  } while (0)

inline void greyScene() {
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Pixels of the rectangle within tol of the colour.
inline long countIn(const GlImage& im, const Rect& r, int red, int green, int blue, int tol) {
  long n = 0;
  for (int y = r.y0; y < r.y0 + r.h; ++y)
    for (int x = r.x0; x < r.x0 + r.w; ++x) {
      const unsigned char* p = im.at(x, y);
      if (std::abs(p[0] - red) <= tol && std::abs(p[1] - green) <= tol &&
          std::abs(p[2] - blue) <= tol)
        ++n;
    }
  return n;
}

inline bool near(const unsigned char* p, int red, int green, int blue, int tol = 3) {
  return std::abs(p[0] - red) <= tol && std::abs(p[1] - green) <= tol &&
         std::abs(p[2] - blue) <= tol;
}
