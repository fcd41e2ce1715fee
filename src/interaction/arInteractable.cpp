// Interactables: the object's half of the grab protocol, active drags, and the polling functions
// that choose which object an effector works on.
#include "arInteractable.h"

#include <algorithm>
#include <iostream>

#include "arDragBehavior.h"
#include "arEffector.h"
#include "arGrabCondition.h"

arInteractable::arInteractable() : _enabled(true), _grabEffector(nullptr), _useDefaultDrags(true) {}

// Touch, grab and active drags belong to the source: its effectors point at that object, not at
// the copy. Only the placement, the flags and the configured drags carry over.
arInteractable::arInteractable(const arInteractable& o)
    : _matrix(o._matrix),
      _enabled(o._enabled),
      _grabEffector(nullptr),
      _useDefaultDrags(o._useDefaultDrags),
      _dragManager(o._dragManager) {}

arInteractable& arInteractable::operator=(const arInteractable& o) {
  if (&o == this) return *this;
  // The old grab and touches are released first, so that no effector goes on holding this object
  // while its matrix and drags are replaced.
  if (_grabEffector) _ungrab();
  if (!_touchingEffectors.empty()) untouchAll();
  _matrix = o._matrix;
  _enabled = o._enabled;
  _useDefaultDrags = o._useDefaultDrags;
  _dragManager = o._dragManager;
  _clearActiveDrags();
  return *this;
}

arInteractable::~arInteractable() {
  // During destruction a virtual call no longer reaches a derived override, so a derived class
  // with its own _untouch or _cleanup must clean up in its own destructor, as arNavInteractable
  // does.
  arInteractable::_cleanup();
  _clearActiveDrags();
}

bool arInteractable::touched(arEffector& effector) const {
  return std::find(_touchingEffectors.begin(), _touchingEffectors.end(), &effector) !=
         _touchingEffectors.end();
}

// The _touch hook runs only on first contact and may refuse; then neither the effector nor the
// list changes. A repeated touch succeeds at once.
bool arInteractable::touch(arEffector& effector) {
  if (!_enabled) return false;
  if (touched(effector)) return true;
  const bool ok = _touch(effector);
  if (ok) {
    effector.setTouchedObject(this);
    _touchingEffectors.push_back(&effector);
  }
  return ok;
}

bool arInteractable::untouch(arEffector& effector) {
  if (!touched(effector)) return true;
  // An effector cannot keep a grab on an object it no longer touches, so the grab goes before the
  // touch. The _untouch hook runs last, when both sides have already let go.
  if (_grabEffector == &effector) _ungrab();
  effector.setTouchedObject(nullptr);
  _touchingEffectors.erase(
      std::find(_touchingEffectors.begin(), _touchingEffectors.end(), &effector));
  return _untouch(effector);
}

// Each untouch removes the last entry, which ends the loop. The call stands left of the &&, so the
// remaining effectors are still released after one hook has failed.
bool arInteractable::untouchAll() {
  bool ok = true;
  while (!_touchingEffectors.empty()) ok = untouch(*_touchingEffectors.back()) && ok;
  if (_grabEffector) {
    std::cerr << "arInteractable warning: still grabbed after untouchAll().\n";
    _ungrab();
  }
  return ok;
}

bool arInteractable::processInteraction(arEffector& effector) {
  if (!_enabled) return false;
  if (!touched(effector) && !touch(effector)) return false;
  // While another effector holds the object, this one gets no drags, yet it still touches the
  // object and reaches the _processInteraction hook.
  if (!_grabEffector || _grabEffector == &effector) {
    const arDragManager* manager = _useDefaultDrags ? effector.getDragManager() : &_dragManager;
    manager->getActiveDrags(&effector, this, _activeDrags);
    if (_activeDrags.empty()) {
      // With no condition passing any more the grab ends, but the touch stays.
      if (_grabEffector) _ungrab();
    } else {
      if (effector.requestGrab(this)) {
        _grabEffector = &effector;
      } else {
        std::cerr << "arInteractable error: lock request failed.\n";
        _ungrab();
      }
      for (const auto& p : _activeDrags) p.second->update(&effector, this, p.first);
    }
  }
  return _processInteraction(effector);
}

// The effector is told before the pointer is cleared, since afterwards nothing here would know
// whom to tell. Without a grab this does nothing.
void arInteractable::_ungrab() {
  if (_grabEffector) _grabEffector->requestUngrab(this);
  _grabEffector = nullptr;
}

void arInteractable::enable(bool on) {
  if (on)
    _enabled = true;
  else
    disable();
}

// Ends grab, touches and drags together. Enabling again restores none of them; the next
// processInteraction has to touch anew.
void arInteractable::disable() {
  _cleanup();
  _clearActiveDrags();
  _enabled = false;
}

void arInteractable::useDefaultDrags(bool on) {
  // Running drags came from the manager that is being switched away from, so they end when the
  // choice really changes.
  if (on != _useDefaultDrags) _clearActiveDrags();
  _useDefaultDrags = on;
}

void arInteractable::setDrag(const arGrabCondition& condition, const arDragBehavior& behavior) {
  _dragManager.setDrag(condition, behavior);
}

void arInteractable::deleteDrag(const arGrabCondition& condition) {
  _dragManager.deleteDrag(condition);
}

void arInteractable::_clearActiveDrags() {
  ar_clearDrags(_activeDrags);
}

void arInteractable::_cleanup() {
  if (!_touchingEffectors.empty()) untouchAll();
  _touchingEffectors.clear();
}

bool ar_pollingInteraction(arEffector& effector, arInteractable* object) {
  if (!object) {
    std::cerr << "ar_pollingInteraction error: got NULL object.\n";
    return false;
  }
  // A held object skips the distance test, so a drag goes on even when the object leaves the
  // effector's reach.
  if (effector.getGrabbedObject() == object && object->enabled())
    return object->processInteraction(effector);
  const float d = effector.calcDistance(object->getMatrix());
  arInteractable* t = effector.getTouchedObject();
  if (d < 0) {
    if (t == object) object->untouch(effector);
    return false;
  }
  // An effector works on one object at a time: the previous one is let go before the new one is
  // touched.
  if (t && t != object) t->untouch(effector);
  return object->processInteraction(effector);
}

bool ar_pollingInteraction(arEffector& effector, const std::list<arInteractable*>& objects) {
  arInteractable* g = effector.getGrabbedObject();
  if (g) {
    // The effector is busy with an object outside this list, so nothing in the list may be
    // touched.
    if (std::find(objects.begin(), objects.end(), g) == objects.end()) return false;
    if (g->enabled()) return g->processInteraction(effector);
  }
  float best = 3.4028235e38f;
  arInteractable* candidate = nullptr;
  for (arInteractable* o : objects) {
    if (!o || !o->enabled()) continue;
    const float d = effector.calcDistance(o->getMatrix());
    // Negative distances are out of reach, and the strict comparison lets the earlier object win a
    // tie: distances 2, -1, 1.5, 1.5 choose the third.
    if (d >= 0 && d < best) {
      best = d;
      candidate = o;
    }
  }
  arInteractable* t = effector.getTouchedObject();
  if (t && t != candidate) t->untouch(effector);
  return candidate ? candidate->processInteraction(effector) : false;
}
