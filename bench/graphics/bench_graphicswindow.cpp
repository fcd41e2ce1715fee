// One draw() of a graphics window with two side-by-side viewports and empty callbacks, beside
// the same OpenGL calls written inline: the ratio is the cost of the window's pass machinery
// (lock, list walk, activation). The /1 runs give each viewport an ortho camera, whose matrices
// the inline loop computes once while draw() computes them per viewport. Needs $DISPLAY.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "arCamera.h"
#include "arGUIWindow.h"
#include "arGraphicsWindow.h"
#include "arViewport.h"

namespace {

class NoInit : public arWindowInitCallback {
 public:
  void operator()(arGraphicsWindow&) override {}
};

class NoDraw : public arRenderCallback {
 public:
  void operator()(arGraphicsWindow&, arViewport&) override {}
};

std::unique_ptr<arGUIWindow> openWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return nullptr;
  }
  arGUIWindowConfig config;
  config.setSize(256, 256);
  std::unique_ptr<arGUIWindow> window(new arGUIWindow(0, config, nullptr, nullptr));
  if (window->_performWindowCreation() < 0) {
    state.SkipWithError("window creation failed");
    return nullptr;
  }
  glViewport(0, 0, 256, 256);
  return window;
}

void BM_GraphicsWindowDraw(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> native = openWindow(state);
  if (!native) return;
  arOrthoCamera ortho;
  arCamera* camera = state.range(0) ? &ortho : nullptr;
  arGraphicsWindow window;
  window.setInitCallback(new NoInit);
  window.setDrawCallback(new NoDraw);
  window.clearViewportList();
  window.addViewport(
      arViewport(0, 0, 0.5f, 1, arGraphicsScreen(), camera, -1, 1, 1, 1, 1, GL_BACK_LEFT, false));
  window.addViewport(
      arViewport(0.5f, 0, 0.5f, 1, arGraphicsScreen(), camera, 1, 1, 1, 1, 1, GL_BACK_LEFT, false));
  for (auto _ : state) window.draw();
  glFinish();
  native->_killWindow();
}
BENCHMARK(BM_GraphicsWindowDraw)->Arg(0)->Arg(1);

void BM_InlineGLBaseline(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> native = openWindow(state);
  if (!native) return;
  arOrthoCamera camera;
  const arMatrix4 projection = camera.getProjectionMatrix();
  const arMatrix4 modelview = camera.getModelviewMatrix();
  const bool withCamera = state.range(0) != 0;
  const float rects[2][4] = {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}};
  for (auto _ : state) {
    glDrawBuffer(GL_BACK_LEFT);
    GLint saved[4];
    glGetIntegerv(GL_VIEWPORT, saved);
    for (const float* r : rects) {
      GLint current[4];
      glGetIntegerv(GL_VIEWPORT, current);
      const float w = float(current[2]), h = float(current[3]);
      glViewport(GLint(w * r[0]), GLint(h * r[1]), GLsizei(w * r[2]), GLsizei(h * r[3]));
      if (withCamera) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMultMatrixf(projection.v);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glMultMatrixf(modelview.v);
      }
      glColorMask(1, 1, 1, 1);
      glViewport(saved[0], saved[1], saved[2], saved[3]);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    benchmark::ClobberMemory();
  }
  glFinish();
  native->_killWindow();
}
BENCHMARK(BM_InlineGLBaseline)->Arg(0)->Arg(1);

}  // namespace
