// One fixed-function light source, able to put itself into OpenGL placed by
// the product of the transforms above its node.
#ifndef AR_LIGHT_H
#define AR_LIGHT_H

#include "arMath.h"

class arLight {
 public:
  arLight() = default;

  // Drives GL_LIGHT0 + lightID (GL_LIGHT0 when lightID is outside 0..7) and enables it.
  void activateLight(arMatrix4 m);
  void activateLight() { activateLight(arMatrix4()); }

  int lightID = 0;
  // w = 0: a directional light shining from (x, y, z).
  arVector4 position{0, 0, 1, 0};
  arVector3 diffuse{1, 1, 1};
  arVector3 ambient{0, 0, 0};
  arVector3 specular{1, 1, 1};
  float constantAttenuation = 1;
  float linearAttenuation = 0;
  float quadraticAttenuation = 0;
  arVector3 spotDirection{0, 0, -1};
  // Degrees; 180 is no spot.
  float spotCutoff = 180;
  float spotExponent = 0;
};

#endif
