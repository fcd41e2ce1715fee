// The navigation manager: bindings kept in step with the navigation interactable's drags, and one
// polling step per frame against the current navigation matrix.
#include "arNavManager.h"

#include "arDragBehavior.h"
#include "arInteractionSelector.h"
#include "arLogStream.h"
#include "arNavigationUtilities.h"

// Sets both copies, so getMatrix() agrees with the navigation matrix at once and not only after
// the next _step().
void arNavInteractable::setMatrix(const arMatrix4& m) {
  _matrix = m;
  ar_setNavMatrix(m);
}

arNavManager::arNavManager()
    : _effector(1, 0, 0, 0, 0, 0, 0), _transSpeeds(5.0f, 5.0f, 5.0f), _rotSpeeds(0, 0, 0) {
  _effector.setInteractionSelector(arAlwaysInteractionSelector());
  // The bindings live in the interactable's own drag manager; with default drags on,
  // processInteraction would ask the effector's manager and ignore them.
  _navObject.useDefaultDrags(false);
}

arNavManager::arNavManager(const arNavManager& m)
    : _effector(m._effector),
      _navObject(m._navObject),
      _worldGrabCondition(m._worldGrabCondition),
      _transSpeeds(m._transSpeeds),
      _rotSpeeds(m._rotSpeeds) {
  for (int i = 0; i < 3; ++i) {
    _transConditions[i] = m._transConditions[i];
    _rotConditions[i] = m._rotConditions[i];
  }
}

arNavManager& arNavManager::operator=(const arNavManager& m) {
  if (&m == this) return *this;
  _effector = m._effector;
  _navObject = m._navObject;
  for (int i = 0; i < 3; ++i) {
    _transConditions[i] = m._transConditions[i];
    _rotConditions[i] = m._rotConditions[i];
  }
  _worldGrabCondition = m._worldGrabCondition;
  _transSpeeds = m._transSpeeds;
  _rotSpeeds = m._rotSpeeds;
  return *this;
}

// Conditions compare by type and index, so a binding is found whatever its threshold. The drag is
// deleted before the slot is reset, because the slot is the key to it.
void arNavManager::_clearCondition(const arGrabCondition& c) {
  arGrabCondition* slots[7] = {&_transConditions[0], &_transConditions[1], &_transConditions[2],
                               &_rotConditions[0],   &_rotConditions[1],   &_rotConditions[2],
                               &_worldGrabCondition};
  for (arGrabCondition* slot : slots)
    if (*slot == c) {
      _navObject.deleteDrag(*slot);
      *slot = arGrabCondition();
    }
}

bool arNavManager::_setCondition(char axis, arInputEventType type, unsigned index, float threshold,
                                 bool rotation) {
  // Maps x, y, z to 0, 1, 2: 'y' gives 121 - 120 = 1, while 'w' gives -1 and is refused. The
  // signed cast makes bytes above 127 negative on every platform.
  const int i = static_cast<signed char>(axis) - 'x';
  if (i < 0 || i > 2) {
    ar_log_error() << "arNavManager expected axis x y or z, not '" << axis << "'.\n";
    return false;
  }
  const arGrabCondition c(type, index, threshold);
  // One input drives one binding: if button 2 moved along x and is now set to rotate about y, the
  // x binding goes. The axis was checked before, so a refused call changes nothing.
  _clearCondition(c);
  arGrabCondition& slot = rotation ? _rotConditions[i] : _transConditions[i];
  // The axis may still be bound to a different input. Without this its drag would stay registered
  // under the old condition and both inputs would move the axis.
  if (slot.type() != -1.0f) _navObject.deleteDrag(slot);
  if (rotation)
    _navObject.setDrag(c, arNavRotDrag(axis, _rotSpeeds[i]));
  else
    _navObject.setDrag(c, arNavTransDrag(axis, _transSpeeds[i]));
  slot = c;
  return true;
}

bool arNavManager::setTransCondition(char axis, arInputEventType type, unsigned index,
                                     float threshold) {
  return _setCondition(axis, type, index, threshold, false);
}

bool arNavManager::setRotCondition(char axis, arInputEventType type, unsigned index,
                                   float threshold) {
  return _setCondition(axis, type, index, threshold, true);
}

// A drag gets its speed when it is built, so each bound axis is registered again under its
// condition. Unbound axes, whose type reads -1.0, only store the speed for a later binding.
void arNavManager::setTransSpeed(float speed) {
  for (int i = 0; i < 3; ++i) {
    _transSpeeds[i] = speed;
    if (_transConditions[i].type() != -1.0f)
      _navObject.setDrag(_transConditions[i], arNavTransDrag(char('x' + i), speed));
  }
}

void arNavManager::setRotSpeed(float speed) {
  for (int i = 0; i < 3; ++i) {
    _rotSpeeds[i] = speed;
    if (_rotConditions[i].type() != -1.0f)
      _navObject.setDrag(_rotConditions[i], arNavRotDrag(char('x' + i), speed));
  }
}

void arNavManager::setEffector(const arEffector& effector) {
  _effector = effector;
}

void arNavManager::_step() {
  // The matrix is fetched anew on each step, so that drags build on changes made elsewhere.
  // Writing the member directly avoids setMatrix, which would send the same value straight back.
  _navObject._matrix = ar_getNavMatrix();
  (void)ar_pollingInteraction(_effector, &_navObject);
}

void arNavManager::update(arInputState* state) {
  // Input goes in before the step, so the grab conditions are checked against the new state.
  _effector.updateState(state);
  _step();
}

void arNavManager::update(const arInputEvent& event) {
  // Each event makes a full step of its own, so several events in one frame poll several times.
  _effector.updateState(event);
  _step();
}
