// Input state: locked values, press and release edges against the remembered buttons, and the
// device ranges kept by three device maps. The lock "INPUT_STATE" is re-entrant; the private
// workers run unlocked inside the public operations.
#include "arInputState.h"

#include <ostream>

#include "arLogStream.h"

arInputState::arInputState() : _l("INPUT_STATE") {
  _init();
}

// The lock is not copied: the new state starts with a lock of its own. Only the source is locked
// here, since no other thread can know the state under construction.
arInputState::arInputState(const arInputState& s) {
  _init();
  arGuard g(s._l, "arInputState copy constructor");
  _copyValues(s);
}

arInputState& arInputState::operator=(const arInputState& s) {
  if (&s == this) return *this;
  // One fixed order, whichever state is the destination, so opposite assignments on two threads
  // cannot block each other.
  const bool ownFirst = this < &s;
  // With a at the lower address, both a = b and b = a take a's lock first, so the second thread
  // waits there while holding nothing.
  arLock& first = ownFirst ? _l : s._l;
  arLock& second = ownFirst ? s._l : _l;
  first.lock(ownFirst ? "arInputState operator=" : "anonymous arGuard");
  second.lock(ownFirst ? "anonymous arGuard" : "arInputState operator=");
  _copyValues(s);
  second.unlock();
  first.unlock();
  return *this;
}

arInputState::~arInputState() = default;

// Reserves capacity only: the lengths stay 0, so a new state reports no buttons, axes or matrices
// until a setter, a signature or a device adds them.
void arInputState::_init() {
  _buttons.reserve(32);
  _axes.reserve(32);
  _matrices.reserve(16);
  _lastButtons.reserve(32);
}

// The caller holds the source's lock, and for an assignment this state's too. Values, remembered
// buttons and maps travel together so that the device ranges still describe the copied arrays; _l
// stays with its owner.
void arInputState::_copyValues(const arInputState& s) {
  _buttons = s._buttons;
  _axes = s._axes;
  _matrices = s._matrices;
  _lastButtons = s._lastButtons;
  _buttonInputMap = s._buttonInputMap;
  _axisInputMap = s._axisInputMap;
  _matrixInputMap = s._matrixInputMap;
}

// The count may be outdated once the lock is released. A loop over it stays valid even so, because
// the reads test the index again.
unsigned arInputState::getNumberButtons() const {
  arGuard g(_l, "arInputState::getNumberButtons");
  return static_cast<unsigned>(_buttons.size());
}

unsigned arInputState::getNumberAxes() const {
  arGuard g(_l, "arInputState::getNumberAxes");
  return static_cast<unsigned>(_axes.size());
}

unsigned arInputState::getNumberMatrices() const {
  arGuard g(_l, "arInputState::getNumberMatrices");
  return static_cast<unsigned>(_matrices.size());
}

int arInputState::_getButton(unsigned i) const {
  return i < _buttons.size() ? _buttons[i] : 0;
}

float arInputState::_getAxis(unsigned i) const {
  return i < _axes.size() ? _axes[i] : 0.0f;
}

arMatrix4 arInputState::_getMatrix(unsigned i) const {
  return i < _matrices.size() ? _matrices[i] : arMatrix4();
}

// Compares a button with its value before the latest set. Going from 0 to 1 is a press; setting 1
// again makes the remembered value 1 too and ends it. A change from 1 to 2 is no press, as both
// values are nonzero. The two arrays can differ in length, hence both tests.
bool arInputState::_getOnButton(unsigned i) const {
  return i < _buttons.size() && i < _lastButtons.size() && _buttons[i] != 0 && _lastButtons[i] == 0;
}

// The mirror case: 3 followed by 0 is a release, and a second 0 ends it.
bool arInputState::_getOffButton(unsigned i) const {
  return i < _buttons.size() && i < _lastButtons.size() && _buttons[i] == 0 && _lastButtons[i] != 0;
}

int arInputState::getButton(unsigned i) const {
  arGuard g(_l, "arInputState::getButton");
  return _getButton(i);
}

float arInputState::getAxis(unsigned i) const {
  arGuard g(_l, "arInputState::getAxis");
  return _getAxis(i);
}

arMatrix4 arInputState::getMatrix(unsigned i) const {
  arGuard g(_l, "arInputState::getMatrix");
  return _getMatrix(i);
}

bool arInputState::getOnButton(unsigned i) const {
  arGuard g(_l, "arInputState::getOnButton");
  return _getOnButton(i);
}

bool arInputState::getOffButton(unsigned i) const {
  arGuard g(_l, "arInputState::getOffButton");
  return _getOffButton(i);
}

// Returns true when the index must be refused. The setters ask before they resize, so a stray
// index cannot make an array grow without bound.
static bool refuseIndex(const char* kind, unsigned i) {
  if (i <= AR_INPUT_MAX_INDEX) return false;
  ar_log_error() << "arInputState ignoring " << kind << " index " << i << " above "
                 << AR_INPUT_MAX_INDEX << ".\n";
  return true;
}

// Each call moves the current value into the remembered one, even if the value is unchanged, so an
// edge lasts until the next set of that button or an updateLastButton(s) call.
bool arInputState::_setButton(unsigned i, int value) {
  if (refuseIndex("button", i)) return false;
  // Setting index 5 in an empty state gives six entries, with 0 to 4 at rest. The new entry is 0
  // as well, so a first nonzero value counts as a press.
  if (i >= _buttons.size()) _buttons.resize(i + 1, 0);
  if (i >= _lastButtons.size()) _lastButtons.resize(i + 1, 0);
  // Must come before the overwrite below; in the other order both values would be equal and no
  // edge would ever show.
  _lastButtons[i] = _buttons[i];
  _buttons[i] = value;
  return true;
}

bool arInputState::_setAxis(unsigned i, float value) {
  if (refuseIndex("axis", i)) return false;
  if (i >= _axes.size()) _axes.resize(i + 1, 0.0f);
  _axes[i] = value;
  return true;
}

bool arInputState::_setMatrix(unsigned i, const arMatrix4& m) {
  if (refuseIndex("matrix", i)) return false;
  if (i >= _matrices.size()) _matrices.resize(i + 1, arMatrix4());
  _matrices[i] = m;
  return true;
}

bool arInputState::setButton(unsigned i, int value) {
  arGuard g(_l, "arInputState::setButton");
  return _setButton(i, value);
}

bool arInputState::setAxis(unsigned i, float value) {
  arGuard g(_l, "arInputState::setAxis");
  return _setAxis(i, value);
}

bool arInputState::setMatrix(unsigned i, const arMatrix4& m) {
  arGuard g(_l, "arInputState::setMatrix");
  return _setMatrix(i, m);
}

// Takes no lock here because the setter it picks does. False means either an unknown event type or
// an index the setter refused.
bool arInputState::update(const arInputEvent& event) {
  switch (event.getType()) {
    case AR_EVENT_BUTTON:
      return setButton(event.getIndex(), event.getButton());
    case AR_EVENT_AXIS:
      return setAxis(event.getIndex(), event.getAxis());
    case AR_EVENT_MATRIX:
      return setMatrix(event.getIndex(), event.getMatrix());
    default:
      ar_log_error() << "arInputState ignoring invalid event type "
                     << static_cast<int>(event.getType()) << ".\n";
      return false;
  }
}

// The caller holds the lock. Entries are added or dropped at the end of each array, so the values
// in front keep their indices.
void arInputState::_setSignature(unsigned buttons, unsigned axes, unsigned matrices,
                                 bool printWarnings) {
  bool changed = false;
  // Buttons need separate branches for growing and shrinking because the remembered values must
  // follow; axes and matrices have no such second array.
  if (_buttons.size() < buttons) {
    _buttons.resize(buttons, 0);
    _lastButtons.resize(buttons, 0);
    changed = true;
  } else if (_buttons.size() > buttons) {
    if (printWarnings) ar_log_error() << "arInputState buttons reduced to " << buttons << ".\n";
    _buttons.resize(buttons);
    // A shorter remembered array is left as it is: padding it with 0 beside a held button would
    // make that button read as newly pressed.
    if (_lastButtons.size() > buttons) _lastButtons.resize(buttons);
    changed = true;
  }
  if (_axes.size() != axes) {
    if (_axes.size() > axes && printWarnings)
      ar_log_error() << "arInputState axes reduced to " << axes << ".\n";
    _axes.resize(axes, 0.0f);
    changed = true;
  }
  if (_matrices.size() != matrices) {
    if (_matrices.size() > matrices && printWarnings)
      ar_log_error() << "arInputState matrices reduced to " << matrices << ".\n";
    _matrices.resize(matrices, arMatrix4());
    changed = true;
  }
  if (changed && printWarnings)
    ar_log_remark() << "arInputState signature (" << buttons << ", " << axes << ", " << matrices
                    << ").\n";
}

// Since the device maps stay as they were, a device's range can end up beyond the shortened
// arrays; reads there give resting values.
void arInputState::setSignature(unsigned buttons, unsigned axes, unsigned matrices,
                                bool printWarnings) {
  arGuard g(_l, "arInputState::setSignature");
  _setSignature(buttons, axes, matrices, printWarnings);
}

void arInputState::addInputDevice(unsigned buttons, unsigned axes, unsigned matrices) {
  arGuard g(_l, "arInputState::addInputDevice");
  // Taken before the maps receive the arrays, so the target is old length plus new device whatever
  // the maps did to them: 8 buttons and a device with 4 give 12.
  const size_t nb = _buttons.size(), na = _axes.size(), nm = _matrices.size();
  _buttonInputMap.addInputDevice(buttons, _buttons);
  _axisInputMap.addInputDevice(axes, _axes);
  _matrixInputMap.addInputDevice(matrices, _matrices);
  _setSignature(static_cast<unsigned>(nb + buttons), static_cast<unsigned>(na + axes),
                static_cast<unsigned>(nm + matrices), false);
  ar_log_remark() << "arInputState added device " << _buttonInputMap.getNumberDevices() - 1 << " ("
                  << buttons << "," << axes << "," << matrices << ").\n";
}

// Works in signed 64 bits so that a shrink past the start ends at 0: length 10 with -4 gives 6,
// while 3 with -5 gives 0 instead of wrapping to a huge unsigned number.
static unsigned shifted(size_t length, long long diff) {
  const long long n = static_cast<long long>(length) + diff;
  return n < 0 ? 0 : static_cast<unsigned>(n);
}

// The counts are the device's new totals, not changes. The lock is held throughout, so no reader
// sees one kind remapped and another not yet.
void arInputState::remapInputDevice(unsigned device, unsigned buttons, unsigned axes,
                                    unsigned matrices) {
  arGuard g(_l, "arInputState::remapInputDevice");
  // The cast makes the subtraction signed: a device going from 5 buttons to 2 gives -3. The
  // differences are read before the maps take over the new counts.
  const long long db =
      static_cast<long long>(buttons) - _buttonInputMap.getNumberDeviceEvents(device);
  const long long da = static_cast<long long>(axes) - _axisInputMap.getNumberDeviceEvents(device);
  const long long dm =
      static_cast<long long>(matrices) - _matrixInputMap.getNumberDeviceEvents(device);
  if (db == 0 && da == 0 && dm == 0) return;
  // The single message needs all three kinds to shrink. A device going from (4, 0, 0) to (0, 0, 0)
  // has differences -4, 0, 0 and so gets only the line about fewer buttons.
  if (db < 0 && da < 0 && dm < 0) {
    if (buttons == 0 && axes == 0 && matrices == 0)
      ar_log_warning() << "arInputState zeroing device " << device << "\n";
    else
      ar_log_warning() << "arInputState shrinking device " << device << "\n";
  } else {
    if (db < 0) ar_log_warning() << "arInputState: fewer buttons for device " << device << "\n";
    if (da < 0) ar_log_warning() << "arInputState: fewer axes for device " << device << "\n";
    if (dm < 0) ar_log_warning() << "arInputState: fewer matrices for device " << device << "\n";
  }
  const size_t nb = _buttons.size(), na = _axes.size(), nm = _matrices.size();
  _buttonInputMap.remapInputEvents(device, buttons, _buttons);
  _axisInputMap.remapInputEvents(device, axes, _axes);
  _matrixInputMap.remapInputEvents(device, matrices, _matrices);
  // For a known device the maps have resized the arrays already (and stayed inside them when a
  // record had cut the state below its devices); an unknown one grows the arrays at their end.
  if (device >= _buttonInputMap.getNumberDevices())
    _setSignature(shifted(nb, db), shifted(na, da), shifted(nm, dm), false);
  ar_log_remark() << "arInputState device " << device << " has signature (" << _buttons.size()
                  << ", " << _axes.size() << ", " << _matrices.size() << ").\n";
}

bool arInputState::getButtonOffset(unsigned device, unsigned& offset) const {
  arGuard g(_l, "arInputState::getButtonOffset");
  return _buttonInputMap.getEventOffset(device, offset);
}

bool arInputState::getAxisOffset(unsigned device, unsigned& offset) const {
  arGuard g(_l, "arInputState::getAxisOffset");
  return _axisInputMap.getEventOffset(device, offset);
}

bool arInputState::getMatrixOffset(unsigned device, unsigned& offset) const {
  arGuard g(_l, "arInputState::getMatrixOffset");
  return _matrixInputMap.getEventOffset(device, offset);
}

// No sizes are passed, so the caller must provide room for all buttons, all axes and 16 floats per
// matrix. One lock covers the three copies, which therefore belong to the same moment.
bool arInputState::saveToBuffers(int* buttons, float* axes, float* matrices) const {
  arGuard g(_l, "arInputState::saveToBuffers");
  // All three pointers are required, even for a kind that has no entries.
  if (!buttons || !axes || !matrices) {
    ar_log_error() << "arInputState: null buffer.\n";
    return false;
  }
  std::copy(_buttons.begin(), _buttons.end(), buttons);
  std::copy(_axes.begin(), _axes.end(), axes);
  // Matrices are laid end to end: matrix 2 fills floats 32 to 47.
  for (size_t k = 0; k < _matrices.size(); ++k)
    std::copy(_matrices[k].v, _matrices[k].v + 16, matrices + 16 * k);
  return true;
}

// Overwrites the first entries of each array and never shortens one: 3 buttons sent to a state
// with 8 leave indices 3 to 7 untouched. Buttons pass through _setButton, so this can produce
// press and release edges.
bool arInputState::setFromBuffers(const int* buttons, unsigned numButtons, const float* axes,
                                  unsigned numAxes, const float* matrices, unsigned numMatrices) {
  arGuard g(_l, "arInputState::setFromBuffers");
  if (!buttons || !axes || !matrices) {
    ar_log_error() << "arInputState: null buffer.\n";
    return false;
  }
  // Each setter call stands left of the &&, so a refused index turns the result false but the
  // remaining values are still stored.
  bool ok = true;
  // From the highest index down, so that each array grows at most once.
  for (unsigned i = numButtons; i-- > 0;) ok = _setButton(i, buttons[i]) && ok;
  for (unsigned i = numAxes; i-- > 0;) ok = _setAxis(i, axes[i]) && ok;
  // The widened index keeps 16 * i from overflowing; matrix 1 is read from float 16 on.
  for (unsigned i = numMatrices; i-- > 0;)
    ok = _setMatrix(i, arMatrix4(matrices + 16 * static_cast<size_t>(i))) && ok;
  return ok;
}

// Makes both arrays equal in length and content, which clears every press and release edge until a
// button is set again.
void arInputState::updateLastButtons() {
  arGuard g(_l, "arInputState::updateLastButtons");
  _lastButtons = _buttons;
}

// Clears the edge of one button. Unlike the reads, an index outside the current buttons is logged,
// and nothing grows.
void arInputState::updateLastButton(unsigned i) {
  arGuard g(_l, "arInputState::updateLastButton");
  if (i >= _buttons.size()) {
    ar_log_error() << "arInputState updateLastButton's index out of range (" << i << ").\n";
    return;
  }
  if (i >= _lastButtons.size()) _lastButtons.resize(i + 1, 0);
  _lastButtons[i] = _buttons[i];
}

// Returns a copy made under the lock, so the caller can examine it without locking but does not
// see devices added or remapped later.
arIntInputDeviceMap arInputState::getButtonDeviceMap() const {
  arGuard g(_l, "arInputState::getButtonDeviceMap");
  return _buttonInputMap;
}

arFloatInputDeviceMap arInputState::getAxisDeviceMap() const {
  arGuard g(_l, "arInputState::getAxisDeviceMap");
  return _axisInputMap;
}

arMatrixInputDeviceMap arInputState::getMatrixDeviceMap() const {
  arGuard g(_l, "arInputState::getMatrixDeviceMap");
  return _matrixInputMap;
}

// Every read locks separately, so the text can mix values from different moments while another
// thread writes. If an array shrinks meanwhile, the missing entries print as resting values.
std::ostream& operator<<(std::ostream& os, const arInputState& s) {
  const unsigned nb = s.getNumberButtons(), na = s.getNumberAxes(), nm = s.getNumberMatrices();
  os << "buttons, axes, matrices: " << nb << ", " << na << ", " << nm << "\n";
  if (nb > 0) {
    os << "buttons: ";
    for (unsigned i = 0; i < nb; ++i) os << s.getButton(i) << " ";
  }
  if (na > 0) {
    os << "\naxes: ";
    for (unsigned i = 0; i < na; ++i) os << s.getAxis(i) << " ";
  }
  if (nm > 0) {
    os << "\nmatrices:\n";
    for (unsigned i = 0; i < nm; ++i) os << s.getMatrix(i) << "\n";
    os << "\n\n";
  }
  return os;
}
