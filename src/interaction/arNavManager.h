// Navigation from input: an effector for the navigation device, an always-in-reach interactable
// whose matrix is the navigation matrix, and per axis x, y, z one translation and one rotation
// binding (a grab condition paired with a navigation drag). Frame-loop thread only.
#pragma once

#include "arEffector.h"
#include "arGrabCondition.h"
#include "arInteractable.h"

// Every matrix it is given becomes the navigation matrix.
class arNavInteractable : public arInteractable {
 public:
  arNavInteractable() = default;
  arNavInteractable(const arNavInteractable&) = default;
  arNavInteractable& operator=(const arNavInteractable&) = default;
  ~arNavInteractable() override { _cleanup(); }
  void setMatrix(const arMatrix4& m) override;
};

class arNavManager {
 public:
  arNavManager();
  arNavManager(const arNavManager& m);
  arNavManager& operator=(const arNavManager& m);
  ~arNavManager() = default;

  // An axis character other than x, y, z is refused; a type other than button or axis leaves the
  // binding set but never active, AR_EVENT_GARBAGE unbinds the axis.
  bool setTransCondition(char axis, arInputEventType type, unsigned index, float threshold);
  bool setRotCondition(char axis, arInputEventType type, unsigned index, float threshold);
  // Units per second, degrees per second; running drags keep their old speed.
  void setTransSpeed(float speed);
  void setRotSpeed(float speed);
  // Takes the ranges, unit conversion and drags; keeps the always-in-reach selector.
  void setEffector(const arEffector& effector);
  void update(arInputState* state);
  void update(const arInputEvent& event);

  const arGrabCondition& transCondition(int i) const { return _transConditions[i]; }
  const arGrabCondition& rotCondition(int i) const { return _rotConditions[i]; }
  const arNavInteractable& navObject() const { return _navObject; }

 private:
  bool _setCondition(char axis, arInputEventType type, unsigned index, float threshold,
                     bool rotation);
  void _clearCondition(const arGrabCondition& c);
  void _step();

  arEffector _effector;
  arNavInteractable _navObject;
  arGrabCondition _transConditions[3];
  arGrabCondition _rotConditions[3];
  arGrabCondition _worldGrabCondition;
  arVector3 _transSpeeds;
  arVector3 _rotSpeeds;
};
