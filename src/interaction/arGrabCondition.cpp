// Grab conditions: threshold tests on an effector's button or axis, and the edge toggle.
#include "arGrabCondition.h"

#include <cmath>
#include <iostream>

#include "arEffector.h"
#include "arLogStream.h"

arGrabCondition::arGrabCondition()
    : _type(AR_EVENT_GARBAGE), _index(0), _threshold(0.0f), _currentValue(0.0f) {}

arGrabCondition::arGrabCondition(arInputEventType type, unsigned index, float threshold)
    : _type(type), _index(index), _threshold(threshold), _currentValue(0.0f) {
  if (type != AR_EVENT_BUTTON && type != AR_EVENT_AXIS)
    std::cerr << "arGrabCondition warning: can only trigger off button or axis event;\n"
              << "   this arGrabCondition( " << int(type) << ", " << index << ", " << threshold
              << " ) will never be activated.\n";
}

arGrabCondition::arGrabCondition(const arGrabCondition& c) = default;
arGrabCondition& arGrabCondition::operator=(const arGrabCondition& c) = default;

bool arGrabCondition::check(arEffector* effector) {
  // Only the type values 0 and 1 get through. The cast turns a negative type into a large number,
  // so it is refused too.
  if (unsigned(_type) > 1 || !effector) return false;
  const float v =
      _type == AR_EVENT_BUTTON ? float(effector->getButton(_index)) : effector->getAxis(_index);
  // Stored with its sign, and even when the test below fails, whereas the threshold looks at the
  // magnitude: with 0.5, an axis at -0.7 passes and so does exactly 0.5.
  _currentValue = v;
  return std::fabs(v) >= _threshold;
}

arGrabCondition* arGrabCondition::copy() const {
  // The copy starts with a current value of 0 until its own first check().
  return new arGrabCondition(_type, _index, _threshold);
}

arDeltaGrabCondition::arDeltaGrabCondition() : _onButton(false), _state(false) {}

// An edge counts as 1 and no edge as 0, so a threshold of 0.5 separates the two.
arDeltaGrabCondition::arDeltaGrabCondition(unsigned index, bool onButton, bool state)
    : arGrabCondition(AR_EVENT_BUTTON, index, 0.5f), _onButton(onButton), _state(state) {}

// A toggle on presses starts off, and the first press turns it on. A toggle on releases starts on,
// and the first release turns it off.
arDeltaGrabCondition::arDeltaGrabCondition(unsigned index, bool onButton)
    : arDeltaGrabCondition(index, onButton, !onButton) {}

// Returns the remembered state, not the edge, so the condition keeps passing between edges. Each
// call made while the edge is present flips the state, so two calls on the same input cancel out.
bool arDeltaGrabCondition::check(arEffector* effector) {
  if (_type != AR_EVENT_BUTTON || !effector) return false;
  const bool edge = _onButton ? effector->getOnButton(_index) : effector->getOffButton(_index);
  const float v = edge ? 1.0f : 0.0f;
  _currentValue = v;
  if (std::fabs(v) >= _threshold) {
    _state = !_state;
    ar_log_remark() << "arDeltaGrabCondition(): state = " << (_state ? 1 : 0) << ".\n";
  }
  return _state;
}

arGrabCondition* arDeltaGrabCondition::copy() const {
  // Passes the current toggle state on, so a copy made while the condition is on starts out on as
  // well.
  return new arDeltaGrabCondition(_index, _onButton, _state);
}
