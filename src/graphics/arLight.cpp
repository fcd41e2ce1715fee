// Sending a light to OpenGL.
#include "arLight.h"

#include <GL/gl.h>

// Carries the light's position and spot direction through m, then sends each setting to one OpenGL
// light. m applied to the origin yields m's translation, which is subtracted from directions so
// that only points are shifted. OpenGL transforms both again by the modelview matrix current at
// the call, so the caller's matrix affects the result.
void arLight::activateLight(arMatrix4 m) {
  // The unsigned cast turns a negative ID into a huge number, so one test covers both ends: -1 and
  // 8 both fall back to GL_LIGHT0.
  const GLenum light = unsigned(lightID) <= 7 ? GLenum(GL_LIGHT0 + lightID) : GLenum(GL_LIGHT0);
  const arVector3 base = m * arVector3(0, 0, 0);
  const arVector3 spot = m * spotDirection - base;
  const arVector3 xyz(position.v[0], position.v[1], position.v[2]);
  // A w other than 0 places a point without dividing w out.
  const arVector3 placed = position.v[3] != 0 ? m * xyz : m * xyz - base;
  const float where[4] = {placed.v[0], placed.v[1], placed.v[2], position.v[3] != 0 ? 1.0f : 0.0f};
  const float d[4] = {diffuse.v[0], diffuse.v[1], diffuse.v[2], 1};
  const float a[4] = {ambient.v[0], ambient.v[1], ambient.v[2], 1};
  const float s[4] = {specular.v[0], specular.v[1], specular.v[2], 1};
  glLightfv(light, GL_POSITION, where);
  glLightfv(light, GL_DIFFUSE, d);
  glLightfv(light, GL_AMBIENT, a);
  glLightfv(light, GL_SPECULAR, s);
  glLightf(light, GL_CONSTANT_ATTENUATION, constantAttenuation);
  glLightf(light, GL_LINEAR_ATTENUATION, linearAttenuation);
  glLightf(light, GL_QUADRATIC_ATTENUATION, quadraticAttenuation);
  glLightfv(light, GL_SPOT_DIRECTION, spot.v);
  glLightf(light, GL_SPOT_CUTOFF, spotCutoff);
  glLightf(light, GL_SPOT_EXPONENT, spotExponent);
  glEnable(light);
}
