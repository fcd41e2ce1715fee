// Both framework overlays (the simulator's picture and the three-series performance graph) in
// one 640x480 frame, each frame ended by a one-pixel read and glFinish, beside two baselines in
// the same run: (a) the same frame without overlays, (b) a hand-written loop issuing the same
// primitives directly. Needs $DISPLAY.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "arFramerateGraph.h"
#include "arInputSimulator.h"
#include "arX11Window.h"

namespace {

// Three benchmarks time the same frame between beginFrame and endFrame: empty, with the two
// overlay classes, and with handSimulator and handGraph in their place. Each opens its own window
// through openWindow, which also readies GLUT for the shapes and text. The hand-written overlays
// draw between composeBegin and composeEnd, which confine them to a part of the window and put the
// pushed state back. Both overlay variants take their curves from threeSeries.
const int kWidth = 640, kHeight = 480;

// On null the benchmark is already marked as skipped, so the caller only has to return. Otherwise
// the caller owns the window for the length of its run.
std::unique_ptr<arX11Window> openWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return nullptr;
  }
  std::unique_ptr<arX11Window> w(new arX11Window);
  arX11WindowSetup setup;
  setup.width = kWidth;
  setup.height = kHeight;
  if (w->open(setup) != arX11Window::Failure::none || !ar_glutInitOnce()) {
    state.SkipWithError("window or GLUT failed");
    return nullptr;
  }
  return w;
}

void beginFrame() {
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// There is no buffer swap here, so the read and glFinish make the loop wait for the drawing
// itself; without them it would mostly time the queuing of commands.
void endFrame() {
  unsigned char pixel[4];
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glFinish();
  benchmark::DoNotOptimize(pixel);
}

void threeSeries(arFramerateGraph& g) {
  g.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  g.addElement(" cpu usec", 250, 10000, arVector3(1, 1, 0));
  g.addElement("sync usec", 250, 10000, arVector3(0, 1, 1));
  // 300 pushes exceed the 250 samples that are drawn, so no curve has an unfilled part. The last
  // push, k = 299, gives 69, 4343 and 2377. The leading spaces are part of the lookup names.
  for (int k = 0; k < 300; ++k) {
    g.getElement("      fps")->pushNewValue(float(50 + k % 20));
    g.getElement(" cpu usec")->pushNewValue(float(4000 + 7 * (k % 50)));
    g.getElement("sync usec")->pushNewValue(float(2000 + 13 * (k % 30)));
  }
}

// --- (b): the same primitives, written out without the overlay classes ---------------------

void composeBegin(float l, float b, float w, float h) {
  // Fractions of the window become whole pixels by truncation: 0.66 and 0.33 of 640 give x = 422
  // and width 211.
  glViewport(GLint(l * kWidth), GLint(b * kHeight), GLsizei(w * kWidth), GLsizei(h * kHeight));
  // glClear ignores the viewport, so this resets depth for the whole window while the colours
  // already drawn remain.
  glClear(GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, 0, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 0, 1, 0, 0, 0, 0, 1, 0);
  glPushAttrib(GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Black at half alpha darkens what lies beneath: the 0.5 grey background becomes 0.25. With the
  // eye at z = 1 the quad is 999 away, just inside the far plane at 1000, so it lies behind the
  // overlay's content.
  glColor4f(0, 0, 0, 0.5f);
  glBegin(GL_QUADS);
  glVertex3f(-1, -1, -998);
  glVertex3f(-1, 1, -998);
  glVertex3f(1, 1, -998);
  glVertex3f(1, -1, -998);
  glEnd();
  glDisable(GL_BLEND);
  // The viewport alone does not stop wide lines and bitmap text from spilling over its edge; the
  // scissor does. This second push is undone first in composeEnd.
  glPushAttrib(GL_SCISSOR_BIT | GL_ENABLE_BIT);
  glScissor(GLint(l * kWidth), GLint(b * kHeight), GLsizei(w * kWidth), GLsizei(h * kHeight));
  glEnable(GL_SCISSOR_TEST);
}

// The pops run in reverse order of the pushes. The viewport is reset by hand because no push saved
// it; line width is not saved either, so each overlay sets it back to 1 itself.
void composeEnd() {
  glPopAttrib();
  glViewport(0, 0, kWidth, kHeight);
  glPopAttrib();
}

void handSimulator() {
  composeBegin(0.66f, 0, 0.33f, 0.33f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.1, 0.1, -0.1, 0.1, 0.3, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 5, 23, 0, 5, 9, 0, 1, 0);
  glPushMatrix();
  glTranslatef(0, 5, 0);
  glScalef(5, 5, 5);
  glColor3f(0.6f, 0.8f, 0.8f);
  glBegin(GL_LINES);
  // Read in pairs, these are eight edges of a cube; the green loop below draws the four bottom
  // ones. Scaling by 5 and lifting by 5 puts the floor at y = 5 * -1 + 5 = 0 and the top at 10.
  const float e[16][3] = {{1, 1, -1},  {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1},
                          {-1, 1, -1}, {1, 1, -1},  {1, 1, 1},    {1, -1, 1},
                          {-1, -1, 1}, {-1, 1, 1},  {-1, 1, 1},   {1, 1, 1},
                          {1, 1, 1},   {1, 1, -1},  {-1, 1, 1},   {-1, 1, -1}};
  for (const auto& v : e) glVertex3fv(v);
  glEnd();
  glLineWidth(2);
  glColor3f(0, 1, 0);
  glBegin(GL_LINE_LOOP);
  glVertex3f(1, -1, -1);
  glVertex3f(1, -1, 1);
  glVertex3f(-1, -1, 1);
  glVertex3f(-1, -1, -1);
  glEnd();
  glPopMatrix();
  glLineWidth(1);
  glColor3f(1, 1, 0);
  glPushMatrix();
  glTranslatef(0, 5, 0);
  glutWireSphere(1, 10, 10);
  for (float x : {0.5f, -0.5f}) {
    glPushMatrix();
    glTranslatef(x, 0, -0.8f);
    glColor3f(0, 1, 1);
    glutSolidSphere(0.4, 8, 8);
    glTranslatef(0, 0, -0.4f);
    glColor3f(1, 0, 0);
    glutSolidSphere(0.15, 5, 5);
    glPopMatrix();
  }
  glPopMatrix();
  glEnable(GL_DEPTH_TEST);
  glPushMatrix();
  glTranslatef(2, 3, -1);
  // One bar per axis: k = 0 is red and long in z, k = 1 green and long in y, k = 2 blue and long
  // in x.
  for (int k = 0; k < 3; ++k) {
    glPushMatrix();
    glColor3f(k == 0, k == 1, k == 2 ? 0.8f : 0);
    glScalef(k == 2 ? 2 : 0.17f, k == 1 ? 2 : 0.17f, k == 0 ? 2 : 0.17f);
    glutSolidCube(1);
    glPopMatrix();
  }
  glPushMatrix();
  glTranslatef(0, 0, -1);
  glutSolidSphere(0.4, 10, 10);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(0, 1, 0);
  glutSolidSphere(0.2, 10, 10);
  glPopMatrix();
  glPopMatrix();
  glPushMatrix();
  glTranslatef(4, 0, 5);
  // The blend function set in composeBegin is still in force, so enabling blending is enough.
  glEnable(GL_BLEND);
  glColor4f(0, 0, 1, 0.15f);
  glBegin(GL_QUADS);
  glVertex3f(-0.7f, 4.6f, 0.01f);
  glVertex3f(0.7f, 4.6f, 0.01f);
  glVertex3f(0.7f, -0.8f, 0.01f);
  glVertex3f(-0.7f, -0.8f, 0.01f);
  glEnd();
  glDisable(GL_BLEND);
  glPushMatrix();
  glTranslatef(0, -0.3f, 0.01f);
  glutSolidSphere(0.25, 12, 12);
  glPopMatrix();
  glBegin(GL_LINE_STRIP);
  glVertex3f(-0.5f, 0.2f, 0.3f);
  glVertex3f(-0.5f, -0.8f, 0.3f);
  glVertex3f(0.5f, -0.8f, 0.3f);
  glVertex3f(0.5f, 0.2f, 0.3f);
  glVertex3f(-0.5f, 0.2f, 0.3f);
  glEnd();
  glPushMatrix();
  glTranslatef(-0.7f, 0.8f, 0.01f);
  glutSolidSphere(0.15, 8, 8);
  glPopMatrix();
  for (int i = 0; i < 8; ++i) {
    glPushMatrix();
    // Two columns and four rows, using integer division for the row: i = 5 lands at x = 0.55, y =
    // 0.8 + 2.2 = 3.0.
    glTranslatef(-0.55f + 1.1f * float(i % 2), 0.8f + 1.1f * float(i / 2), 0.1f);
    glColor3f(0.8f, 0, 0);
    glutSolidSphere(0.44, 12, 12);
    // The digit is drawn at the depth of the sphere's centre, so the depth test would hide it
    // behind the sphere's front.
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 1, 1);
    glPushMatrix();
    glTranslatef(-0.275f, -0.275f, 0);
    glScalef(0.0044f, 0.0044f, 0.0044f);
    glutStrokeCharacter(GLUT_STROKE_MONO_ROMAN, '0' + i);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
  }
  glPopMatrix();
  glDisable(GL_DEPTH_TEST);
  // With identity matrices the coordinates are clip space, so the title bar fills the top 6
  // percent of the overlay whatever the camera was.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3f(0.2f, 0.2f, 0.5f);
  glBegin(GL_QUADS);
  glVertex3f(-1, 0.88f, 0.00001f);
  glVertex3f(1, 0.88f, 0.00001f);
  glVertex3f(1, 1, 0.00001f);
  glVertex3f(-1, 1, 0.00001f);
  glEnd();
  glColor3f(1, 1, 1);
  glPushMatrix();
  glTranslatef(-0.95f, 0.91f, 0.000001f);
  glScalef(0.0006f, 0.0006f, 0.0006f);
  // Each stroke character moves the modelview matrix on by its own width, which spaces the text;
  // the surrounding push and pop discard the sum.
  for (const char* c = "7: Joystick (hold button)"; *c; ++c)
    glutStrokeCharacter(GLUT_STROKE_MONO_ROMAN, *c);
  glPopMatrix();
  composeEnd();
}

void handGraph(const float* const series[3], const float scales[3]) {
  composeBegin(0, 0, 0.3333f, 0.3333f);
  // These calls multiply onto composeBegin's matrices, and the depths below rely on it. A grid
  // vertex at z = 42 goes to 40 after both look-ats, to -1.8 after this projection and to -0.9964
  // after the first one, inside the -1 to 1 range. Smaller z ends up nearer, so curves at 0.02 lie
  // in front of their outlines at 30.
  glMatrixMode(GL_PROJECTION);
  glOrtho(-1, 1, -1, 1, 0, 100);
  glMatrixMode(GL_MODELVIEW);
  gluLookAt(0, 0, 1, 0, 0, 0, 0, 1, 0);
  glBegin(GL_LINES);
  for (int i = 0; i <= 10; ++i) {
    glColor3f(1, i == 5 ? 1 : 0, 1);
    glVertex3f(-1, 0.2f * float(i) - 1, 42);
    glVertex3f(1, 0.2f * float(i) - 1, 42);
  }
  glEnd();
  static const char* names[3] = {"      fps", " cpu usec", "sync usec"};
  char text[32];
  for (int k = 0; k < 3; ++k) {
    // 250 samples span 249 gaps, so the last one lands exactly on x = 1.
    const float step = 2.0f / 249;
    // A 9 pixel black line goes first and a 3 pixel white one over it, which gives the curve a
    // dark outline.
    for (int pass = 0; pass < 2; ++pass) {
      glLineWidth(pass ? 3 : 9);
      glColor3f(pass, pass, pass);
      glBegin(GL_LINE_STRIP);
      for (int i = 0; i < 250; ++i) {
        const float y = scales[k] * series[k][i] - 1;
        // Only the top is clamped: a y of 1.3 is drawn at 0.99, while a value of 0 sits on the
        // bottom edge at -1.
        glVertex3f(-1 + float(i) * step, y >= 0.99f ? 0.99f : y, pass ? 0.02f : 30);
      }
      glEnd();
    }
    glRasterPos2f(-0.8f, 0.3f - 0.17f * float(k));
    std::snprintf(text, sizeof text, "%s %5d", names[k], int(series[k][249]));
    for (const char* c = text; *c; ++c) glutBitmapCharacter(GLUT_BITMAP_8_BY_13, *c);
    glLineWidth(1);
  }
  composeEnd();
}

void BM_FrameWithoutOverlays(benchmark::State& state) {
  auto w = openWindow(state);
  if (!w) return;
  for (auto _ : state) {
    beginFrame();
    endFrame();
  }
}
BENCHMARK(BM_FrameWithoutOverlays)->Unit(benchmark::kMicrosecond);

void BM_FrameWithOverlays(benchmark::State& state) {
  auto w = openWindow(state);
  if (!w) return;
  arInputSimulator simulator;
  arFramerateGraph graph;
  threeSeries(graph);
  for (auto _ : state) {
    beginFrame();
    simulator.drawWithComposition();
    graph.drawWithComposition();
    endFrame();
  }
}
BENCHMARK(BM_FrameWithOverlays)->Unit(benchmark::kMicrosecond);

void BM_FrameWithHandWrittenOverlays(benchmark::State& state) {
  auto w = openWindow(state);
  if (!w) return;
  arFramerateGraph graph;
  threeSeries(graph);
  static float data[3][250];
  const char* names[3] = {"      fps", " cpu usec", "sync usec"};
  float scales[3];
  // Samples and scales are copied out before timing, so the loop reads plain arrays and makes no
  // calls into the graph.
  for (int k = 0; k < 3; ++k) {
    arPerformanceElement* e = graph.getElement(names[k]);
    for (int i = 0; i < 250; ++i) data[k][i] = e->getValue(i);
    scales[k] = e->getScale();
  }
  const float* const series[3] = {data[0], data[1], data[2]};
  for (auto _ : state) {
    beginFrame();
    handSimulator();
    handGraph(series, scales);
    endFrame();
  }
}
BENCHMARK(BM_FrameWithHandWrittenOverlays)->Unit(benchmark::kMicrosecond);

}  // namespace
