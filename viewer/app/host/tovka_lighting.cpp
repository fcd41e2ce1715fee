// The viewer's light set-up, compiled once per display context into a display list.
#include "tovka_lighting.h"

#include <GL/gl.h>

#include "textures.h"

namespace {

// Records the light and material state once per slot and replays it afterwards. tovka_lighting
// picks the path: replay an existing list, record a new one, or run setup directly when no list
// can be used.
const int kSlots = 18;
GLuint lists[kSlots];

void setup() {
  static const GLfloat ambient[4] = {0.1f, 0.1f, 0.1f, 1};
  static const GLfloat white[4] = {1, 1, 1, 1};
  static const GLfloat black[4] = {0, 0, 0, 1};
  static const GLfloat dirs[3][4] = {{0, 0, -1, 0}, {1, 0, -0.5f, 0}, {0, 1, 0, 0}};
  glShadeModel(GL_SMOOTH);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glDisable(GL_LIGHTING);
  for (int i = 0; i < 8; i++) glDisable(GL_LIGHT0 + i);
  for (int i = 0; i < 3; i++) {
    glLightfv(GL_LIGHT0 + i, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0 + i, GL_SPECULAR, white);
    glLightfv(GL_LIGHT0 + i, GL_DIFFUSE, white);
    // A fourth component of 0 makes the light directional. GL transforms it by the modelview
    // current at the call, also on replay, so the caller's matrix matters each time.
    glLightfv(GL_LIGHT0 + i, GL_POSITION, dirs[i]);
    glEnable(GL_LIGHT0 + i);
  }
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 32);
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
  glEnable(GL_BLEND);
  // The blend function stays set after blending is switched off, so later code need only enable
  // GL_BLEND.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
}

}  // namespace

void tovka_lighting() {
  int slot = get_dsp_context();
  if (slot < 0 || slot >= kSlots) {
    setup();
    return;
  }
  if (lists[slot] != 0) {
    glCallList(lists[slot]);
    return;
  }
  lists[slot] = glGenLists(1);
  // Compile-and-execute applies the state on this first call too. If glGenLists gave 0, setup runs
  // unrecorded and the next call tries again.
  if (lists[slot] != 0) glNewList(lists[slot], GL_COMPILE_AND_EXECUTE);
  setup();
  if (lists[slot] != 0) glEndList();
}
