// Sending a material to OpenGL.
#include "arMaterial.h"

#include <GL/gl.h>

// Asks OpenGL whether lighting is on, so the caller must have set that first: fixed-function
// OpenGL ignores materials while lighting is off and takes the current colour instead.
void arMaterial::activateMaterial() {
  auto rgba = [this](const arVector3& c, float out[4]) {
    out[0] = c.v[0];
    out[1] = c.v[1];
    out[2] = c.v[2];
    out[3] = alpha;
  };
  float c[4];
  rgba(diffuse, c);
  if (!glIsEnabled(GL_LIGHTING)) {
    glColor4fv(c);
    return;
  }
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
  rgba(ambient, c);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, c);
  rgba(specular, c);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, c);
  rgba(emissive, c);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, c);
  // OpenGL accepts 0 to 128 here and rejects other values, keeping the old shininess.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, exponent);
}
