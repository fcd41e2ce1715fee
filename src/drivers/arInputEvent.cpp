// Input events: construction, deep copies of the matrix, typed access and the text form.
#include "arInputEvent.h"

#include <ostream>

#include "arLogStream.h"

arInputEvent::arInputEvent()
    : _type(AR_EVENT_GARBAGE), _index(0), _button(0), _axis(0.0f), _matrix(nullptr) {}

// A matrix event gets its storage at once; for other types the pointer stays null and nothing is
// allocated.
arInputEvent::arInputEvent(arInputEventType type, unsigned index)
    : _type(type),
      _index(index),
      _button(0),
      _axis(0.0f),
      _matrix(type == AR_EVENT_MATRIX ? new arMatrix4() : nullptr) {}

arInputEvent::arInputEvent(arInputEventType type, unsigned index, int button)
    : _type(type), _index(index), _button(button), _axis(0.0f), _matrix(nullptr) {}

arInputEvent::arInputEvent(arInputEventType type, unsigned index, float axis)
    : _type(type), _index(index), _button(0), _axis(axis), _matrix(nullptr) {}

arInputEvent::arInputEvent(arInputEventType type, unsigned index, const float* matrix)
    : _type(type),
      _index(index),
      _button(0),
      _axis(0.0f),
      _matrix(matrix ? new arMatrix4(matrix) : new arMatrix4()) {}

arInputEvent::arInputEvent(const arInputEvent& e)
    : _type(e._type),
      _index(e._index),
      _button(e._button),
      _axis(e._axis),
      _matrix(e._matrix ? new arMatrix4(*e._matrix) : nullptr) {}

arInputEvent& arInputEvent::operator=(const arInputEvent& e) {
  if (&e == this) return *this;
  _type = e._type;
  _index = e._index;
  _button = e._button;
  _axis = e._axis;
  if (_matrix && e._matrix) {
    // Reuse the storage: the value is the same as a released and re-taken copy.
    *_matrix = *e._matrix;
    return *this;
  }
  // At least one side has no matrix here. Deleting a null pointer does nothing, so these lines
  // cover gaining storage, losing it and having none on either side.
  delete _matrix;
  _matrix = e._matrix ? new arMatrix4(*e._matrix) : nullptr;
  return *this;
}

arInputEvent::~arInputEvent() {
  delete _matrix;
}

int arInputEvent::getButton() const {
  if (_type != AR_EVENT_BUTTON)
    ar_log_error() << "arInputEvent getting button value from non-button event.\n";
  return _button;
}

float arInputEvent::getAxis() const {
  if (_type != AR_EVENT_AXIS)
    ar_log_error() << "arInputEvent getting axis value from non-axis event.\n";
  return _axis;
}

arMatrix4 arInputEvent::getMatrix() const {
  if (_type != AR_EVENT_MATRIX)
    ar_log_error() << "arInputEvent getting matrix value from non-matrix event.\n";
  // The pointer is null in a trashed event or one built by the button or axis constructor, so the
  // value falls back to a default matrix.
  return _matrix ? *_matrix : arMatrix4();
}

bool arInputEvent::setButton(unsigned value) {
  if (_type != AR_EVENT_BUTTON) return false;
  _button = static_cast<int>(value);
  return true;
}

bool arInputEvent::setAxis(float value) {
  if (_type != AR_EVENT_AXIS) return false;
  _axis = value;
  return true;
}

// A refused call, for the wrong type or a null pointer, leaves the old value in place. Storage
// that is already there is overwritten, not allocated again.
bool arInputEvent::setMatrix(const float* m) {
  if (_type != AR_EVENT_MATRIX || !m) return false;
  if (_matrix)
    *_matrix = arMatrix4(m);
  else
    _matrix = new arMatrix4(m);
  return true;
}

bool arInputEvent::setMatrix(const arMatrix4& m) {
  return setMatrix(m.v);
}

// Index, button and axis fields keep their values; the changed type is what makes appendEvent
// refuse the event and arInputNode::_updateState skip it. Nulling the pointer keeps the destructor
// or a second trash() from deleting the matrix twice.
void arInputEvent::trash() {
  _type = AR_EVENT_GARBAGE;
  delete _matrix;
  _matrix = nullptr;
}

// Each case calls the setter for the type just tested, so the type check in the setter cannot
// refuse it. A trashed event has no kind of value to reset and is only logged.
void arInputEvent::zero() {
  switch (_type) {
    case AR_EVENT_BUTTON:
      setButton(0);
      break;
    case AR_EVENT_AXIS:
      setAxis(0.0f);
      break;
    case AR_EVENT_MATRIX:
      setMatrix(arMatrix4());
      break;
    default:
      ar_log_error() << "arInputEvent can't zero while trashed.\n";
  }
}

// Each getter is called only for its own kind, so printing an event logs no error line.
std::ostream& operator<<(std::ostream& os, const arInputEvent& e) {
  const unsigned i = e.getIndex();
  switch (e.getType()) {
    case AR_EVENT_BUTTON:
      os << "BUTTON[" << i << "]: " << e.getButton();
      break;
    case AR_EVENT_AXIS:
      os << "  AXIS[" << i << "]: " << e.getAxis();
      break;
    case AR_EVENT_MATRIX:
      os << "MATRIX[" << i << "]:\n" << e.getMatrix();
      break;
    case AR_EVENT_GARBAGE:
      os << "GARBAG[" << i << "]";
      break;
    default:
      os << "EV_ERR[" << i << "]";
  }
  return os;
}
