// One fixed-function surface material; alpha is the fourth component of every
// colour it sends.
#ifndef AR_MATERIAL_H
#define AR_MATERIAL_H

#include "arMath.h"

class arMaterial {
 public:
  arMaterial() = default;

  // With lighting off only the current colour (diffuse, alpha) is set.
  void activateMaterial();

  arVector3 diffuse{1, 1, 1};
  arVector3 ambient{0.2f, 0.2f, 0.2f};
  arVector3 specular{0, 0, 0};
  arVector3 emissive{0, 0, 0};
  float exponent = 0;
  float alpha = 1;
};

#endif
