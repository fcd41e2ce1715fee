// How far an effector is from an object; a negative distance means out of reach. Stored only as
// heap copies made by copy().
#pragma once

#include "arMath.h"

class arEffector;

class arInteractionSelector {
 public:
  virtual ~arInteractionSelector() = default;
  virtual float calcDistance(const arEffector& effector, const arMatrix4& objectMatrix) const = 0;
  virtual arInteractionSelector* copy() const = 0;
};

// Every object is always in reach.
class arAlwaysInteractionSelector : public arInteractionSelector {
 public:
  float calcDistance(const arEffector&, const arMatrix4&) const override { return 0.0f; }
  arInteractionSelector* copy() const override { return new arAlwaysInteractionSelector; }
};
