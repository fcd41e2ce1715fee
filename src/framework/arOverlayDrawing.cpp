/*
 * Lets overlays draw only when GLUT can be called, and confines them by pushing GL state in a
 * constructor and popping it in the destructor.
 */
#include "arOverlayDrawing.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <atomic>

#include "arLogStream.h"

bool ar_overlayGlutReady() {
  // glutGet(GLUT_INIT_STATE) is the one query freeglut answers before glutInit.
  if (glutGet(GLUT_INIT_STATE)) return true;
  static std::atomic<bool> warned{false};
  // exchange returns the old value, so only the first caller warns, even among several threads.
  if (!warned.exchange(true)) {
    ar_log_warning() << "framework overlays skipped: GLUT is not initialised.\n";
  }
  return false;
}

arOverlayScissor::arOverlayScissor() {
  glPushAttrib(GL_SCISSOR_BIT | GL_ENABLE_BIT);
  GLint v[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, v);
  _empty = v[2] <= 0 || v[3] <= 0;
  // Sizes are floored at 0 because glScissor rejects negative ones.
  glScissor(v[0], v[1], v[2] > 0 ? v[2] : 0, v[3] > 0 ? v[3] : 0);
  glEnable(GL_SCISSOR_TEST);
}

arOverlayScissor::~arOverlayScissor() {
  glPopAttrib();
}
