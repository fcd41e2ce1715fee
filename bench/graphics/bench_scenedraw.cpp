// Drawing the scene graph, each draw ended by glFinish, beside baselines in the same run:
// 10,000 drawables of 2 triangles, each under its own transform and material, against a
// hand-written loop issuing the same GL calls; one drawable of 1 M triangles against the same
// immediate-mode calls written by hand, and against glDrawArrays of the same arrays.
// Needs $DISPLAY (a window's context).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "arDrawableNode.h"
#include "arGUIWindow.h"
#include "arGraphicsDatabase.h"
#include "arMaterialNode.h"
#include "arNormal3Node.h"
#include "arPointsNode.h"
#include "arTransformNode.h"

namespace {

// Gives each benchmark its own window, with GL state set for drawing. On failure it marks the
// state as skipped and returns null, so a caller must return before making any GL call. A caller
// that gets a window ends by calling _killWindow() on it, after its last GL call.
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
  // The projection is not touched here, so with GL's default identity there and identity loaded
  // here, the positions below are already clip coordinates and must stay within -1 to 1.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  return window;
}

// n triangles in a strip of small ones inside the view.
std::vector<float> trianglePositions(int n) {
  std::vector<float> p;
  p.reserve(size_t(n) * 9);
  for (int i = 0; i < n; ++i) {
    // Column i % 1000 and row i / 1000 of a grid with a 0.0018 pitch, wider than the 0.001 legs,
    // so neighbours do not overlap. Triangle 1500 is column 500, row 1: x = 0, y = -0.8982. Past a
    // million triangles the grid repeats.
    const float x = -0.9f + 1.8f * float(i % 1000) / 1000,
                y = -0.9f + 1.8f * float(i / 1000 % 1000) / 1000;
    const float v[9] = {x, y, 0, x + 0.001f, y, 0, x, y + 0.001f, 0};
    p.insert(p.end(), v, v + 9);
  }
  return p;
}

// Builds root > points > normal3 once, then a transform > material > drawable chain per drawable
// beneath it. All drawables therefore share one set of arrays, and the count of triangles applies
// to each of them, not to the total.
struct Scene {
  arGraphicsDatabase db;
  explicit Scene(int drawables, int triangles) {
    const std::vector<float> positions = trianglePositions(triangles);
    // Each normal is (0.5, 0.5, 0.5), about 0.87 long, so correct lighting relies on GL_NORMALIZE
    // being enabled.
    const std::vector<float> normals(positions.size(), 0.5f);
    arPointsNode* points = static_cast<arPointsNode*>(db.newNode(db.getRoot(), "points"));
    points->setPoints(3 * triangles, positions.data());
    arNormal3Node* n = static_cast<arNormal3Node*>(db.newNode(points, "normal3"));
    n->setNormal3(3 * triangles, normals.data());
    for (int i = 0; i < drawables; ++i) {
      arTransformNode* t = static_cast<arTransformNode*>(db.newNode(n, "transform"));
      // The transforms are siblings, so offsets do not add up: drawable 9999 moves by 0.9999,
      // which takes its first corner from x = -0.9 to about 0.1, still in view.
      t->setTransform(ar_translationMatrix(0.0001f * i, 0, 0));
      arMaterialNode* m = static_cast<arMaterialNode*>(db.newNode(t, "material"));
      m->setMaterial(arMaterial());
      arDrawableNode* d = static_cast<arDrawableNode*>(db.newNode(m, "drawable"));
      d->setDrawable(DG_TRIANGLES, triangles);
    }
  }
};

// Both arrays must hold 9 * triangles floats, three per vertex.
void immediateTriangles(int triangles, const float* p, const float* n) {
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < 3 * triangles; ++i) {
    // The normal goes first because glVertex3fv emits the vertex with whatever normal is current.
    glNormal3fv(n + 3 * i);
    glVertex3fv(p + 3 * i);
  }
  glEnd();
}

// The state the scene's context sets for a lit, untextured, unblended material.
void triangleState(const arMaterial& m) {
  glEnable(GL_NORMALIZE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  glEnable(GL_LIGHTING);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
  const float d[4] = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.alpha};
  const float a[4] = {m.ambient[0], m.ambient[1], m.ambient[2], m.alpha};
  const float s[4] = {m.specular[0], m.specular[1], m.specular[2], m.alpha};
  const float e[4] = {m.emissive[0], m.emissive[1], m.emissive[2], m.alpha};
  // With colour material tracking diffuse, lighting takes the diffuse term from the current
  // colour, so it has to be set along with the material.
  glColor4fv(d);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, a);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, e);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.exponent);
  glEnable(GL_DEPTH_TEST);
}

void BM_SceneManyDrawables(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> w = openWindow(state);
  if (!w) return;
  Scene scene(10000, 2);
  for (auto _ : state) {
    scene.db.draw(nullptr);
    // Waits until GL has carried out the frame; otherwise the timing could cover little more than
    // queueing commands.
    glFinish();
  }
  w->_killWindow();
}

void BM_HandManyDrawables(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> w = openWindow(state);
  if (!w) return;
  const std::vector<float> p = trianglePositions(2);
  const std::vector<float> n(p.size(), 0.5f);
  const arMaterial m;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      float saved[16];
      // Saving and reloading the matrix keeps each offset relative to the same base. Without it
      // the translations would accumulate, reaching about 5000 units after 10,000 drawables.
      glGetFloatv(GL_MODELVIEW_MATRIX, saved);
      glMultMatrixf(ar_translationMatrix(0.0001f * i, 0, 0).v);
      // Repeated for each drawable, since in the scene each has a material node of its own.
      triangleState(m);
      immediateTriangles(2, p.data(), n.data());
      glLoadMatrixf(saved);
    }
    glFinish();
  }
  w->_killWindow();
}

// Fills the 1000 x 1000 grid of trianglePositions exactly once.
constexpr int kBig = 1000000;

void BM_SceneMillionTriangles(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> w = openWindow(state);
  if (!w) return;
  Scene scene(1, kBig);
  for (auto _ : state) {
    scene.db.draw(nullptr);
    glFinish();
  }
  w->_killWindow();
}

void BM_HandMillionTriangles(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> w = openWindow(state);
  if (!w) return;
  const std::vector<float> p = trianglePositions(kBig);
  const std::vector<float> n(p.size(), 0.5f);
  for (auto _ : state) {
    // Set once per frame, as there is one drawable. No matrix work is needed either: the scene's
    // single transform is a translation by zero.
    triangleState(arMaterial());
    immediateTriangles(kBig, p.data(), n.data());
    glFinish();
  }
  w->_killWindow();
}

void BM_DrawArraysMillionTriangles(benchmark::State& state) {
  std::unique_ptr<arGUIWindow> w = openWindow(state);
  if (!w) return;
  const std::vector<float> p = trianglePositions(kBig);
  const std::vector<float> n(p.size(), 0.5f);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  // GL keeps these pointers and reads the arrays at each glDrawArrays, so p and n must stay alive
  // and unresized through the loop. Stride 0 means tightly packed.
  glVertexPointer(3, GL_FLOAT, 0, p.data());
  glNormalPointer(GL_FLOAT, 0, n.data());
  for (auto _ : state) {
    triangleState(arMaterial());
    glDrawArrays(GL_TRIANGLES, 0, 3 * kBig);
    glFinish();
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  w->_killWindow();
}

}  // namespace

BENCHMARK(BM_SceneManyDrawables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandManyDrawables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneMillionTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandMillionTriangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawArraysMillionTriangles)->Unit(benchmark::kMillisecond);
