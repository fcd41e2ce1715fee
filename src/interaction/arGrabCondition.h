// Which button or axis of an effector must pass which threshold for a drag to be active. Stored
// only as heap copies made by copy(); conditions match by type and index.
#pragma once

#include "arInputEvent.h"

class arEffector;

class arGrabCondition {
 public:
  arGrabCondition();
  // A type other than button or axis is built with a warning and never becomes active.
  arGrabCondition(arInputEventType type, unsigned index, float threshold);
  arGrabCondition(const arGrabCondition& c);
  arGrabCondition& operator=(const arGrabCondition& c);
  virtual ~arGrabCondition() = default;

  virtual bool check(arEffector* effector);
  // The type reads as -1.0 while no condition is set.
  virtual float type() const { return float(_type); }
  virtual float index() const { return float(_index); }
  virtual float threshold() const { return _threshold; }
  // What the last check read, with its sign.
  virtual float value() const { return _currentValue; }
  // The copy reads 0.0 until its first check.
  virtual arGrabCondition* copy() const;

  bool operator==(const arGrabCondition& c) const { return _type == c._type && _index == c._index; }

 protected:
  arInputEventType _type;
  unsigned _index;
  float _threshold;
  float _currentValue;
};

// A toggle: each press (or release) edge of one button switches it between active and inactive.
class arDeltaGrabCondition : public arGrabCondition {
 public:
  arDeltaGrabCondition();
  arDeltaGrabCondition(unsigned index, bool onButton, bool state);
  arDeltaGrabCondition(unsigned index, bool onButton);
  arDeltaGrabCondition(const arDeltaGrabCondition& c) = default;
  arDeltaGrabCondition& operator=(const arDeltaGrabCondition& c) = default;

  bool check(arEffector* effector) override;
  arGrabCondition* copy() const override;

 private:
  bool _onButton;
  bool _state;
};
