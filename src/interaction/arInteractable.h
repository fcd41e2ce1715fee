// An object with a placement matrix that effectors touch, grab and drag. Its drags come from the
// effector being processed (default drags) or from its own drag manager; the conditions that pass
// are its active drags, and an object with active drags is grabbed by that effector.
// Frame-loop thread only.
#pragma once

#include <list>
#include <vector>

#include "arDragManager.h"
#include "arMath.h"

class arEffector;
class arGrabCondition;
class arDragBehavior;

class arInteractable {
 public:
  arInteractable();
  // The copy has no grab, no touching effectors and no active drags.
  arInteractable(const arInteractable& o);
  arInteractable& operator=(const arInteractable& o);
  virtual ~arInteractable();

  virtual bool touch(arEffector& effector);
  virtual bool processInteraction(arEffector& effector);
  virtual bool untouch(arEffector& effector);
  virtual bool untouchAll();
  virtual void setMatrix(const arMatrix4& m) { _matrix = m; }
  // _matrix times m, without setMatrix.
  virtual void updateMatrix(const arMatrix4& m) { _matrix = _matrix * m; }

  arMatrix4 getMatrix() const { return _matrix; }
  arEffector* grabbed() const { return _grabEffector; }
  bool touched(arEffector& effector) const;
  bool touched() const { return !_touchingEffectors.empty(); }
  bool enabled() const { return _enabled; }
  void enable(bool on = true);
  void disable();
  void useDefaultDrags(bool on);
  bool usesDefaultDrags() const { return _useDefaultDrags; }
  void setDrag(const arGrabCondition& condition, const arDragBehavior& behavior);
  void deleteDrag(const arGrabCondition& condition);
  const arDragManager* getDragManager() const { return &_dragManager; }
  size_t numberActiveDrags() const { return _activeDrags.size(); }

 protected:
  virtual bool _processInteraction(arEffector&) { return true; }
  virtual bool _touch(arEffector&) { return true; }
  virtual bool _untouch(arEffector&) { return true; }
  virtual void _cleanup();
  void _ungrab();
  void _clearActiveDrags();

  arMatrix4 _matrix;
  bool _enabled;
  arEffector* _grabEffector;
  std::vector<arEffector*> _touchingEffectors;
  bool _useDefaultDrags;
  arDragManager _dragManager;
  arGrabDragMap _activeDrags;

  friend class arNavManager;
};

bool ar_pollingInteraction(arEffector& effector, arInteractable* object);
// The object the effector holds, or else the nearest one in reach.
bool ar_pollingInteraction(arEffector& effector, const std::list<arInteractable*>& objects);
