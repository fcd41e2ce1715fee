// Effectors: the input slice, placement in navigated coordinates, and the effector's half of the
// grab protocol (the interactable's half is in arInteractable.cpp).
#include "arEffector.h"

#include <iostream>

#include "arDragBehavior.h"
#include "arGrabCondition.h"
#include "arInteractable.h"
#include "arInteractionSelector.h"
#include "arLogStream.h"
#include "arNavigationUtilities.h"

arEffector::arEffector()
    : _matrixIndex(0),
      _numButtons(0),
      _loButton(0),
      _buttonOffset(0),
      _numAxes(0),
      _loAxis(0),
      _axisOffset(0),
      _unitConversion(1.0f),
      _touchedObject(nullptr),
      _grabbedObject(nullptr),
      _drawCallback(nullptr) {}

arEffector::arEffector(unsigned matrixIndex, unsigned numButtons, unsigned loButton,
                       unsigned buttonOffset, unsigned numAxes, unsigned loAxis,
                       unsigned axisOffset)
    : _matrixIndex(matrixIndex),
      _numButtons(numButtons),
      _loButton(loButton),
      _buttonOffset(buttonOffset),
      _numAxes(numAxes),
      _loAxis(loAxis),
      _axisOffset(axisOffset),
      _unitConversion(1.0f),
      _touchedObject(nullptr),
      _grabbedObject(nullptr),
      _drawCallback(nullptr) {
  // The private input state holds just this effector's slice, numbered from 0, whatever the
  // range's place in the full input.
  _inputState.setSignature(numButtons, numAxes, 0, false);
}

arEffector::arEffector(unsigned matrixIndex, unsigned numButtons, unsigned loButton,
                       unsigned numAxes, unsigned loAxis)
    : arEffector(matrixIndex, numButtons, loButton, 0, numAxes, loAxis, 0) {}

// The part shared by copy construction and assignment. It leaves out the input matrix, the
// selector, the drags, the draw callback and the object pointers, which the callers treat
// differently or leave alone. The base and tip matrices are copied, so the placement matches the
// source until the next setMatrix() or setTipOffset().
void arEffector::_copyFrom(const arEffector& e) {
  _inputState = e._inputState;
  _baseMatrix = e._baseMatrix;
  _centerOffsetMatrix = e._centerOffsetMatrix;
  _tipOffsetMatrix = e._tipOffsetMatrix;
  _tipMatrix = e._tipMatrix;
  _matrixIndex = e._matrixIndex;
  _numButtons = e._numButtons;
  _loButton = e._loButton;
  _buttonOffset = e._buttonOffset;
  _numAxes = e._numAxes;
  _loAxis = e._loAxis;
  _axisOffset = e._axisOffset;
  _unitConversion = e._unitConversion;
}

arEffector::arEffector(const arEffector& e)
    : _selector(e._selector ? e._selector->copy() : nullptr),
      _touchedObject(nullptr),
      _grabbedObject(nullptr),
      _dragManager(e._dragManager),
      _drawCallback(e._drawCallback) {
  _copyFrom(e);
}

arEffector& arEffector::operator=(const arEffector& e) {
  if (&e == this) return *this;
  _copyFrom(e);
  // The old object is told before the pointer is cleared, since afterwards there would be no way
  // to reach it.
  if (_touchedObject) _touchedObject->untouch(*this);
  _touchedObject = nullptr;
  _grabbedObject = nullptr;
  _dragManager = e._dragManager;
  _drawCallback = e._drawCallback;
  return *this;
}

// Tells the touched object that this effector is going away, so that it can let go of it.
arEffector::~arEffector() {
  if (_touchedObject) _touchedObject->untouch(*this);
}

void arEffector::updateState(const arInputEvent& event) {
  switch (event.getType()) {
    case AR_EVENT_BUTTON: {
      // The subtraction is done in 64 bits, so an index below the range turns negative instead of
      // wrapping around. With a range of 3 buttons from 4, event 5 goes to slot 1, while event 2
      // gives -2 and is ignored.
      const long long i = (long long)event.getIndex() - _loButton;
      if (i >= 0 && i < _numButtons) _inputState.setButton(unsigned(i), event.getButton());
      break;
    }
    case AR_EVENT_AXIS: {
      const long long i = (long long)event.getIndex() - _loAxis;
      if (i >= 0 && i < _numAxes) _inputState.setAxis(unsigned(i), event.getAxis());
      break;
    }
    case AR_EVENT_MATRIX:
      if (event.getIndex() == _matrixIndex) setMatrix(event.getMatrix());
      break;
    default:
      ar_log_error() << "arEffector ignoring unrecognized event type.\n";
  }
}

void arEffector::updateState(arInputState* state) {
  if (!state) return;
  const unsigned nb = state->getNumberButtons(), na = state->getNumberAxes();
  // Stops at the end of the source, so slots it does not cover keep their earlier values: for a
  // range of 4 from 6 and a source with 8 buttons, only slots 0 and 1 are written. The 0ull makes
  // the sum 64 bits wide, so a large start index cannot wrap back into range.
  for (unsigned i = 0; i < _numButtons && 0ull + _loButton + i < nb; ++i)
    _inputState.setButton(i, state->getButton(_loButton + i));
  for (unsigned i = 0; i < _numAxes && 0ull + _loAxis + i < na; ++i)
    _inputState.setAxis(i, state->getAxis(_loAxis + i));
  setMatrix(state->getMatrix(_matrixIndex));
}

// Every new placement passes through here, and the order matters: units are converted first, then
// navigation is applied, then the tip offset. _inputMatrix keeps the converted matrix from before
// navigation.
void arEffector::setMatrix(const arMatrix4& m) {
  _inputMatrix = m;
  // Elements 12 to 14 are the translation of a column-major matrix. Scaling only these converts
  // the position and leaves the rotation intact.
  for (int k = 12; k < 15; ++k) _inputMatrix.v[k] *= _unitConversion;
  _baseMatrix = ar_matrixToNavCoords(_inputMatrix);
  _tipMatrix = _baseMatrix * _tipOffsetMatrix;
}

// The centre lies halfway to the tip: an offset of (0, 0, -4) puts it at (0, 0, -2) in the
// effector's own frame. The tip is recomputed at once, so the new offset counts without waiting
// for the next input matrix.
void arEffector::setTipOffset(const arVector3& offset) {
  _centerOffsetMatrix = ar_translationMatrix(offset * 0.5f);
  _tipOffsetMatrix = ar_translationMatrix(offset);
  _tipMatrix = _baseMatrix * _tipOffsetMatrix;
}

arMatrix4 arEffector::getCenterMatrix() const {
  return _baseMatrix * _centerOffsetMatrix;
}

int arEffector::getButton(unsigned b) {
  // Callers number buttons from _buttonOffset, the private state from 0: with an offset of 4,
  // button 4 reads slot 0.
  return _inputState.getButton(b - _buttonOffset);
}
float arEffector::getAxis(unsigned a) {
  return _inputState.getAxis(a - _axisOffset);
}
bool arEffector::getOnButton(unsigned b) {
  return _inputState.getOnButton(b - _buttonOffset);
}
bool arEffector::getOffButton(unsigned b) {
  return _inputState.getOffButton(b - _buttonOffset);
}

void arEffector::setInteractionSelector(const arInteractionSelector& selector) {
  // Keeps a copy of its own and frees the previous one, so the caller's selector need not outlive
  // this call.
  _selector.reset(selector.copy());
}

float arEffector::calcDistance(const arMatrix4& objectMatrix) const {
  if (!_selector) {
    std::cerr << "arEffector error: NULL interaction selector.\n";
    return -1.0f;
  }
  return _selector->calcDistance(*this, objectMatrix);
}

void arEffector::setDrag(const arGrabCondition& condition, const arDragBehavior& behavior) {
  _dragManager.setDrag(condition, behavior);
}

void arEffector::deleteDrag(const arGrabCondition& condition) {
  _dragManager.deleteDrag(condition);
}

// Asking again for the held object succeeds without side effects, while a request for another one
// is refused until the first is released. A grabbed object must also be the touched one, so the
// touch moves to it before the grab is recorded.
bool arEffector::requestGrab(arInteractable* object) {
  if (_grabbedObject == object) return true;
  if (_grabbedObject) return false;
  if (_touchedObject != object) {
    if (_touchedObject) _touchedObject->untouch(*this);
    if (object) object->touch(*this);
  }
  _grabbedObject = object;
  return true;
}

void arEffector::requestUngrab(arInteractable* object) {
  // Only the object that is held can end the grab. A late request from another object changes
  // nothing.
  if (_grabbedObject == object) _grabbedObject = nullptr;
}

void arEffector::forceUngrab() {
  // An objection from the object is only reported. The grab ends regardless, so the effector is
  // free for another object afterwards.
  if (_grabbedObject && !_grabbedObject->untouch(*this))
    std::cerr << "arEffector warning: object didn't want to be ungrabbed.\n";
  _grabbedObject = nullptr;
}

arInteractable* arEffector::getGrabbedObject() {
  // Disabling an object does not notify the effector here. The state is checked on reading, so the
  // grab ends at the next call of this method.
  if (_grabbedObject && !_grabbedObject->enabled()) {
    _grabbedObject->untouch(*this);
    _grabbedObject = nullptr;
  }
  return _grabbedObject;
}

void arEffector::setTouchedObject(arInteractable* object) {
  // Only records the pointer. It calls neither touch() nor untouch(), so telling the objects is
  // left to the caller.
  _touchedObject = object;
}

arInteractable* arEffector::getTouchedObject() {
  if (_touchedObject && !_touchedObject->enabled()) {
    _touchedObject->untouch(*this);
    _touchedObject = nullptr;
  }
  return _touchedObject;
}

void arEffector::draw() const {
  if (_drawCallback) _drawCallback(*this);
}
