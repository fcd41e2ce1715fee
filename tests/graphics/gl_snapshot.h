// GL tests of the scene graph: an offscreen context (skipping the test with the
// reason when the machine has none) and snapshots of the state a node leaves.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>

#include "arMath.h"
#include "tovka_glctx.h"

// Makes a small offscreen context current with identity matrices, or skips.
#define SCENE_REQUIRE_GL()                                                                     \
  do {                                                                                         \
    if (!glctx_make_fresh(32, 32)) GTEST_SKIP() << "no offscreen GL context: " << glctx_why(); \
    glMatrixMode(GL_PROJECTION);                                                               \
    glLoadIdentity();                                                                          \
    glMatrixMode(GL_MODELVIEW);                                                                \
    glLoadIdentity();                                                                          \
  } while (0)

using GlVec4 = std::array<float, 4>;

inline GlVec4 glLight4(GLenum light, GLenum what) {
  GlVec4 v{-9, -9, -9, -9};
  glGetLightfv(light, what, v.data());
  return v;
}

inline float glLight1(GLenum light, GLenum what) {
  float v = -9;
  glGetLightfv(light, what, &v);
  return v;
}

inline GlVec4 glMaterial4(GLenum what) {
  GlVec4 v{-9, -9, -9, -9};
  glGetMaterialfv(GL_FRONT, what, v.data());
  return v;
}

inline GlVec4 glCurrentColor() {
  GlVec4 v{-9, -9, -9, -9};
  glGetFloatv(GL_CURRENT_COLOR, v.data());
  return v;
}

inline arMatrix4 glModelview() {
  float m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  return arMatrix4(m);
}
