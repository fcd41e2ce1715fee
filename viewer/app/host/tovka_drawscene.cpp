// The scene as every host draws it each frame, in the current modelview.
#include "tovka_drawscene.h"

#include <GL/gl.h>
#include <math.h>

#include "tovka_lighting.h"
#include "tovka_render.h"
#include "tovka_scene.h"
#include "tovka_timectl.h"
#include "tovkabrains.h"

namespace {

// Draws a frame in two stages: drawetc sets the lights and draws axes and marker as plain lines,
// then tovka_drawscene walks the objects, bringing each set to its time step before drawing it.
// Matrix changes sit inside push/pop pairs, so the caller's modelview comes back unchanged.
const float axiscolour[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

}  // namespace

void drawetc(const Point* center, float size) {
  tovka_lighting();
  glDisable(GL_LIGHTING);
  if (size > 0) {
    glPushMatrix();
    glScalef(size, size, size);
    glBegin(GL_LINES);
    for (int a = 0; a < 3; a++) {
      float end[3] = {0, 0, 0};
      end[a] = 1;
      glVertex3f(0, 0, 0);
      glColor3fv(axiscolour[a]);
      glVertex3fv(end);
    }
    glEnd();
    glPopMatrix();
  }
  // A negative size gets here without axes and still draws the marker, at its absolute value; 0
  // draws neither.
  if (size == 0) return;
  float s = fabsf(size);
  glPushMatrix();
  glTranslatef(center->x[0], center->x[1], center->x[2]);
  glScalef(s, s, s);
  glBegin(GL_LINES);
  for (int a = 0; a < 3; a++) {
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    lo[a] = -1;
    hi[a] = 1;
    // The negative half of each arm is white and the positive half has the axis colour, which
    // shows the direction.
    glColor3f(1, 1, 1);
    glVertex3fv(lo);
    glVertex3f(0, 0, 0);
    glColor3fv(axiscolour[a]);
    glVertex3f(0, 0, 0);
    glVertex3fv(hi);
  }
  glEnd();
  glPopMatrix();
}

void tovka_drawscene(float censize, bool picking) {
  drawetc(tovka_scene_center(), censize);
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st == nullptr) continue;
    dazure_set_timestep(st);
    dazure_current_frame(st, st->sl);
    glPushMatrix();
    glMultMatrixf(tovka_scene_o2w(o)->m);
    // Raised only around the draw call, so the flag doesn't outlast a picking pass.
    st->inpick = picking ? 1 : 0;
    drawdazure(st);
    st->inpick = 0;
    glPopMatrix();
  }
}
