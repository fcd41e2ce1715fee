// Drag behaviours: wand drags relative to the tip matrix, navigation drags scaled by the elapsed
// time of an injectable clock, and application callbacks.
#include "arDragBehavior.h"

#include <atomic>
#include <cmath>
#include <iostream>

#include "arEffector.h"
#include "arGrabCondition.h"
#include "arInteractable.h"
#include "arLogStream.h"

namespace {
// A null pointer stands for ar_time(). The pointer is atomic, so a clock can be installed while
// another thread is reading the time.
std::atomic<ar_timeval (*)()> interactionClock{nullptr};

// Limits a condition's value to [-1, 1], so the configured speed is also the top speed in either
// direction: 2.5 becomes 1, -3 becomes -1 and 0.4 stays as it is.
float clamped(float v) {
  return v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
}
}  // namespace

void ar_setInteractionClock(ar_timeval (*clock)()) {
  interactionClock = clock;
}

ar_timeval ar_interactionTime() {
  // The pointer is loaded once, so the null test and the call use the same clock even if another
  // one is installed in between.
  ar_timeval (*clock)() = interactionClock;
  return clock ? clock() : ar_time();
}

// A null callback is reported and otherwise ignored, so the drag can still go on to update().
void arCallbackDragBehavior::init(const arEffector* effector, const arInteractable* object) {
  if (_initCallback)
    _initCallback(effector, object);
  else
    std::cerr << "arCallbackDragBehavior warning: no init callback.\n";
}

void arCallbackDragBehavior::update(const arEffector* effector, arInteractable* object,
                                    const arGrabCondition* condition) {
  if (_updateCallback)
    _updateCallback(effector, object, condition);
  else
    std::cerr << "arCallbackDragBehavior warning: no update callback.\n";
}

void arWandRelativeDrag::init(const arEffector* effector, const arInteractable* object) {
  // Stores the object's placement in the tip's frame, inverse(W) * O. update() multiplies it by
  // the current tip matrix, so an unmoved tip gives back O and the object does not jump when
  // grabbed.
  _diffMatrix = effector->getMatrix().inverse() * object->getMatrix();
}

void arWandRelativeDrag::update(const arEffector* effector, arInteractable* object,
                                const arGrabCondition*) {
  object->setMatrix(effector->getMatrix() * _diffMatrix);
}

void arWandTranslationDrag::init(const arEffector* effector, const arInteractable* object) {
  const arMatrix4 w = effector->getMatrix(), o = object->getMatrix();
  // The offset is a difference of positions, not expressed in the tip's frame, so turning the wand
  // does not swing the object around. With the object at (5,0,0) and the tip at (2,0,0) it is
  // (3,0,0), and a tip moved to (2,1,0) puts the object at (5,1,0). Without an offset the identity
  // is used and the object's position becomes the tip's.
  _positionOffsetMatrix =
      _allowOffset ? ar_translationMatrix(ar_extractTranslation(o) - ar_extractTranslation(w))
                   : arMatrix4();
  _objectRotationMatrix = ar_extractRotationMatrix(o);
}

void arWandTranslationDrag::update(const arEffector* effector, arInteractable* object,
                                   const arGrabCondition*) {
  // The rotation stands last in the product, so it acts on the object first and leaves the sum of
  // tip position and offset unturned.
  object->setMatrix(ar_extractTranslationMatrix(effector->getMatrix()) * _positionOffsetMatrix *
                    _objectRotationMatrix);
}

void arWandRotationDrag::init(const arEffector* effector, const arInteractable* object) {
  const arMatrix4 w = effector->getMatrix(), o = object->getMatrix();
  _objectPositionMatrix = ar_extractTranslationMatrix(o);
  // The object's orientation relative to the tip at grab time. update() puts the current tip
  // rotation in front of it, so the object starts from its own orientation instead of snapping to
  // the wand's.
  _orientDiffMatrix = ar_extractRotationMatrix(w.inverse() * o);
}

void arWandRotationDrag::update(const arEffector* effector, arInteractable* object,
                                const arGrabCondition*) {
  object->setMatrix(_objectPositionMatrix * ar_extractRotationMatrix(effector->getMatrix()) *
                    _orientDiffMatrix);
}

arNavTransDrag::arNavTransDrag(char axis, float speed) : _speed(speed) {
  switch (axis) {
    case 'x':
      _direction = arVector3(1, 0, 0);
      break;
    case 'y':
      _direction = arVector3(0, 1, 0);
      break;
    case 'z':
      // 'z' points along the negative axis, which is forward in OpenGL's view convention, so a
      // positive value flies ahead.
      _direction = arVector3(0, 0, -1);
      break;
    default:
      std::cerr << "arNavTransDrag error: " << axis << " does not represent an axis.\n";
  }
}

// A direction of (0, 0, -5) is stored as the unit vector (0, 0, -1) with a speed of 5 units per
// second.
arNavTransDrag::arNavTransDrag(const arVector3& direction)
    : _direction(direction.normalize()), _speed(direction.magnitude()) {}

arNavTransDrag::arNavTransDrag(const arVector3& direction, float speed)
    : _direction(direction.normalize()), _speed(speed) {}

void arNavTransDrag::setDirection(const arVector3& direction) {
  // The limit applies to the squared length, so vectors shorter than 0.001 are refused because
  // they cannot be normalized reliably. The previous direction then stays in force. The speed is
  // left alone in either case, unlike in the constructor that takes only a direction.
  if (direction.magnitude2() < 1e-6f) {
    ar_log_error() << "arNavTransDrag ignoring zero direction.\n";
    return;
  }
  _direction = direction.normalize();
}

void arNavTransDrag::init(const arEffector*, const arInteractable*) {
  // Starts the time base at the grab, so the first update() covers only the time since then.
  _lastTime = ar_interactionTime();
}

void arNavTransDrag::update(const arEffector* effector, arInteractable* object,
                            const arGrabCondition* condition) {
  if (!condition) {
    std::cerr << "arNavTransDrag error: NULL grabCondition pointer.\n";
    return;
  }
  const float v = clamped(condition->value());
  const arMatrix4 o = object->getMatrix();
  // Only the tip's rotation is applied: the direction is turned with the wand, and the wand's
  // position has no influence on it.
  const arVector3 d = ar_extractRotationMatrix(effector->getMatrix()) * _direction;
  const ar_timeval now = ar_interactionTime();
  // The time difference is in microseconds. A value of 0.5 at speed 10 over 20000 microseconds
  // gives a step of 0.1, so the motion does not depend on the frame rate.
  const float s = float(v * _speed * ar_difftimeSafe(now, _lastTime) / 1000000.0);
  // The step goes between the object's translation and its rotation, so it is added to the
  // position without being turned by the object's own orientation.
  object->setMatrix(ar_extractTranslationMatrix(o) * ar_translationMatrix(d * s) *
                    ar_extractRotationMatrix(o));
  // Reuses the time read above instead of asking the clock again, so no time is lost between
  // successive steps.
  _lastTime = now;
}

namespace {
// Here 'z' is the positive axis, unlike in arNavTransDrag. An unknown letter falls back to z, so
// the drag has a usable axis in every case.
arVector3 rotationAxis(char axis) {
  switch (axis) {
    case 'x':
      return arVector3(1, 0, 0);
    case 'y':
      return arVector3(0, 1, 0);
    case 'z':
      return arVector3(0, 0, 1);
    default:
      std::cerr << "arNavRotDrag error: " << axis << " does not represent an axis; using z.\n";
      return arVector3(0, 0, 1);
  }
}
}  // namespace

// The speed is kept in radians per second, which is also what getAngleSpeed() returns: 90 degrees
// per second is stored as about 1.571.
arNavRotDrag::arNavRotDrag(char axis, float degreesPerSecond)
    : _axis(rotationAxis(axis)), _angleSpeed(float(degreesPerSecond / 180.0 * M_PI)) {}

arNavRotDrag::arNavRotDrag(const arVector3& axis, float degreesPerSecond)
    : _axis(axis.normalize()), _angleSpeed(float(degreesPerSecond / 180.0 * M_PI)) {}

void arNavRotDrag::init(const arEffector*, const arInteractable*) {
  _lastTime = ar_interactionTime();
}

void arNavRotDrag::update(const arEffector*, arInteractable* object,
                          const arGrabCondition* condition) {
  if (!condition) {
    std::cerr << "arNavRotDrag error: NULL grabCondition pointer.\n";
    return;
  }
  const float v = clamped(condition->value());
  const ar_timeval now = ar_interactionTime();
  // With a value of 1 at 90 degrees per second, half a second gives about 0.785 radians.
  const float angle = float(v * _angleSpeed * ar_difftime(now, _lastTime) / 1000000.0);
  _lastTime = now;
  // Multiplying on the right turns the object about its own origin and axes, so its position does
  // not change.
  object->setMatrix(object->getMatrix() * ar_rotationMatrix(_axis, -angle));
}
