// How an interactable moves while a grab condition holds: init once when the condition starts
// passing, update once per processed frame after that. Stored only as heap copies made by copy().
#pragma once

#include "arMath.h"
#include "arTime.h"

class arEffector;
class arGrabCondition;
class arInteractable;

// The clock of the navigation drags: ar_time() unless a test installs its own (NULL restores it).
void ar_setInteractionClock(ar_timeval (*clock)());
ar_timeval ar_interactionTime();

class arDragBehavior {
 public:
  virtual ~arDragBehavior() = default;
  virtual void init(const arEffector* effector, const arInteractable* object) = 0;
  virtual void update(const arEffector* effector, arInteractable* object,
                      const arGrabCondition* condition) = 0;
  virtual arDragBehavior* copy() const = 0;
};

class arNullDragBehavior : public arDragBehavior {
 public:
  void init(const arEffector*, const arInteractable*) override {}
  void update(const arEffector*, arInteractable*, const arGrabCondition*) override {}
  arDragBehavior* copy() const override { return new arNullDragBehavior(*this); }
};

class arCallbackDragBehavior : public arDragBehavior {
 public:
  typedef void (*InitCallback)(const arEffector*, const arInteractable*);
  typedef void (*UpdateCallback)(const arEffector*, arInteractable*, const arGrabCondition*);
  arCallbackDragBehavior(InitCallback initCallback, UpdateCallback updateCallback)
      : _initCallback(initCallback), _updateCallback(updateCallback) {}
  void init(const arEffector* effector, const arInteractable* object) override;
  void update(const arEffector* effector, arInteractable* object,
              const arGrabCondition* condition) override;
  arDragBehavior* copy() const override { return new arCallbackDragBehavior(*this); }

 private:
  InitCallback _initCallback;
  UpdateCallback _updateCallback;
};

// Keeps the object attached to the wand tip as it was at grab time.
class arWandRelativeDrag : public arDragBehavior {
 public:
  void init(const arEffector* effector, const arInteractable* object) override;
  void update(const arEffector* effector, arInteractable* object,
              const arGrabCondition* condition) override;
  arDragBehavior* copy() const override { return new arWandRelativeDrag(*this); }

 private:
  arMatrix4 _diffMatrix;
};

// Follows the tip's position; the orientation stays that of grab time.
class arWandTranslationDrag : public arDragBehavior {
 public:
  explicit arWandTranslationDrag(bool allowOffset) : _allowOffset(allowOffset) {}
  void init(const arEffector* effector, const arInteractable* object) override;
  void update(const arEffector* effector, arInteractable* object,
              const arGrabCondition* condition) override;
  arDragBehavior* copy() const override { return new arWandTranslationDrag(*this); }

 private:
  bool _allowOffset;
  arMatrix4 _positionOffsetMatrix;
  arMatrix4 _objectRotationMatrix;
};

// Stays where it was and turns with the tip.
class arWandRotationDrag : public arDragBehavior {
 public:
  void init(const arEffector* effector, const arInteractable* object) override;
  void update(const arEffector* effector, arInteractable* object,
              const arGrabCondition* condition) override;
  arDragBehavior* copy() const override { return new arWandRotationDrag(*this); }

 private:
  arMatrix4 _objectPositionMatrix;
  arMatrix4 _orientDiffMatrix;
};

// Flies along a direction of the tip: value (clamped to [-1, 1]) x speed x elapsed seconds.
class arNavTransDrag : public arDragBehavior {
 public:
  // 'x' (1, 0, 0), 'y' (0, 1, 0), 'z' (0, 0, -1).
  arNavTransDrag(char axis, float speed);
  // The direction's length is the speed.
  explicit arNavTransDrag(const arVector3& direction);
  arNavTransDrag(const arVector3& direction, float speed);
  void init(const arEffector* effector, const arInteractable* object) override;
  void update(const arEffector* effector, arInteractable* object,
              const arGrabCondition* condition) override;
  arDragBehavior* copy() const override { return new arNavTransDrag(*this); }
  void setSpeed(float speed) { _speed = speed; }
  void setDirection(const arVector3& direction);
  arVector3 getDirection() const { return _direction; }
  float getSpeed() const { return _speed; }

 private:
  arVector3 _direction;
  float _speed;
  ar_timeval _lastTime;
};

// Turns about an axis of the object's own frame by minus value x angle speed x elapsed seconds.
class arNavRotDrag : public arDragBehavior {
 public:
  arNavRotDrag(char axis, float degreesPerSecond);
  arNavRotDrag(const arVector3& axis, float degreesPerSecond);
  void init(const arEffector* effector, const arInteractable* object) override;
  void update(const arEffector* effector, arInteractable* object,
              const arGrabCondition* condition) override;
  arDragBehavior* copy() const override { return new arNavRotDrag(*this); }
  arVector3 getAxis() const { return _axis; }
  float getAngleSpeed() const { return _angleSpeed; }

 private:
  arVector3 _axis;
  float _angleSpeed;
  ar_timeval _lastTime;
};
