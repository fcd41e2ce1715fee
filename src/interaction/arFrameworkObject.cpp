// The framework object's default protocol and the overlay composition in immediate-mode GL.
#include "arFrameworkObject.h"

#include <GL/gl.h>
#include <GL/glu.h>

arFrameworkObject::arFrameworkObject()
    : _changed(false), _savedViewport{0, 0, 0, 0}, _lightingWasOn(false) {}

arStructuredData* arFrameworkObject::dumpData() {
  // The base class has nothing to send, so all that remains is to clear the flag that update()
  // sets.
  _changed = false;
  return nullptr;
}

void arFrameworkObject::preComposition(float left, float bottom, float width, float height) {
  _lightingWasOn = glIsEnabled(GL_LIGHTING) == GL_TRUE;
  glGetIntegerv(GL_VIEWPORT, _savedViewport);
  const float w = float(_savedViewport[2]), h = float(_savedViewport[3]);
  // In an 800 x 600 viewport, left 0.75 and width 0.25 give x = 600 and a width of 200 pixels.
  glViewport(GLint(left * w), GLint(bottom * h), GLsizei(width * w), GLsizei(height * h));
  // Without this, depths left by the scene could hide the overlay.
  glClear(GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, 0, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 0, 1, 0, 0, 0, 0, 1, 0);
  // Must be matched by the glPopAttrib() in postComposition(), or the attribute stack grows with
  // each overlay. The matrices replaced above are not saved.
  glPushAttrib(GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0, 0, 0, 0.5f);
  glBegin(GL_QUADS);
  // Seen from z = 1 the quad is 999 away, just inside the far plane at 1000, so it serves as a
  // half-transparent black backdrop behind the overlay.
  glVertex3f(-1, -1, -998);
  glVertex3f(-1, 1, -998);
  glVertex3f(1, 1, -998);
  glVertex3f(1, -1, -998);
  glEnd();
  glDisable(GL_BLEND);
}

void arFrameworkObject::postComposition() {
  glViewport(_savedViewport[0], _savedViewport[1], _savedViewport[2], _savedViewport[3]);
  if (_lightingWasOn) glEnable(GL_LIGHTING);
  glPopAttrib();
}
