#include "arInputSimulator.h"

#include <algorithm>

#include "arInputNode.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arSharedLib.h"
#include "arStringUtilities.h"

namespace {
const unsigned int defaultButtonEvents = 8;
const unsigned int maxButtonEvents = 254;  // the most buttons one input device reports

const char* const hints[10] = {"0: Twirl box", "1: Head horizontal",        "2: Head vertical",
                               "3: Aim head",  "4: Wand horizontal",        "5: Wand vertical",
                               "6: Aim wand",  "7: Joystick (hold button)", "8: Roll head",
                               "9: Roll wand"};

float clampUnit(float x) {
  return std::max(-1.0f, std::min(1.0f, x));
}

// Zeroes the first two angles (heading and pitch), keeping the roll.
void levelAngles(arEulerAngles& angles) {
  const arVector3 a(angles);
  angles.setAngles(0, 0, a.v[2]);
}

void zeroRoll(arEulerAngles& angles) {
  const arVector3 a(angles);
  angles.setAngles(a.v[0], a.v[1], 0);
}
}  // namespace

arSimulatedPose::arSimulatedPose(const arVector3& home)
    : angles(AR_YXZ), position(home), homePosition(home) {}

arMatrix4 arSimulatedPose::matrix() const {
  return ar_translationMatrix(position) * angles.toMatrix();
}

arInputSimulator::arInputSimulator()
    : _mousePositionKnown(false),
      _mouseXPrev(0),
      _mouseYPrev(0),
      _numButtonEvents(2),
      _buttonRow(0),
      _interactionMode(7),
      _headPose(arVector3(0, 5, 0)),
      _wandPose(arVector3(2, 3, -1)),
      _joystick{0, 0},
      _buttonValues(2, 0),
      _viewPose(arVector3(0, 0, 0)),
      _dragNeedsButton(false),
      _numButtonRows(0) {
  std::vector<unsigned int> buttons{0, 2};
  if (!arInputSimulator::setMouseButtons(buttons)) {
    ar_log_error() << "arInputSimulator constructor failed to setMouseButtons.\n";
  }
  setNumberButtonEvents(defaultButtonEvents);
}

void arInputSimulator::registerInputNode(arInputNode* node) {
  if (!node) {
    ar_log_error() << "arInputSimulator: no input node to register with.\n";
    return;
  }
  node->addInputSource(&_driver, false);
}

std::vector<unsigned int> arInputSimulator::getMouseButtons() const {
  std::vector<unsigned int> buttons;
  for (const auto& b : _mouseButtons) buttons.push_back(b.first);
  return buttons;
}

bool arInputSimulator::_computeButtonRows() {
  const unsigned int b = unsigned(_mouseButtons.size());
  if (b == 0 || _numButtonEvents == 0) {
    _numButtonRows = 0;
    ar_log_error() << "arInputSimulator mouse has no buttons.\n";
    return false;
  }
  _numButtonRows = (_numButtonEvents + b - 1) / b;
  return true;
}

void arInputSimulator::setNumberButtonEvents(unsigned int numButtonEvents) {
  if (numButtonEvents > maxButtonEvents) {
    ar_log_warning() << "arInputSimulator limiting " << int(std::min(numButtonEvents, 1u << 30))
                     << " button events to " << int(maxButtonEvents) << ".\n";
    numButtonEvents = maxButtonEvents;
  }
  _buttonValues.resize(numButtonEvents, 0);
  _numButtonEvents = numButtonEvents;
  (void)_computeButtonRows();
  _driver.setSignature(numButtonEvents, 2, 2);
  _buttonLabels.clear();
  for (unsigned int i = 0; i < numButtonEvents; ++i) _buttonLabels.push_back(char('0' + i % 10));
}

bool arInputSimulator::setMouseButtons(std::vector<unsigned int>& buttons) {
  const std::map<unsigned int, int> previous = _mouseButtons;
  std::map<unsigned int, int> table;
  for (unsigned int b : buttons) {
    if (table.count(b)) {
      ar_log_error()
          << "arInputSimulator ignoring duplicate mousebutton indices in setMouseButtons().\n";
      _mouseButtons = previous;
      return false;
    }
    auto old = previous.find(b);
    table[b] = old == previous.end() ? 0 : old->second;
  }
  if (!table.count(0) || !table.count(2)) {
    ar_log_error() << "arInputSimulator: mouse buttons must include 0 (left) and 2 (right).\n";
    _mouseButtons = previous;
    return false;
  }
  _mouseButtons = table;
  return _computeButtonRows();
}

bool arInputSimulator::configure(arKVHClient& client) {
  const std::string buttons = client.getAttribute("NULL", "KVH_INPUTSIM", "mouse_buttons", "");
  if (buttons == "NULL") {
    ar_log_warning() << "arInputSimulator: default KVH_INPUTSIM/mouse_buttons.\n";
  } else {
    std::vector<std::string> fields;
    ar_getTokenList(buttons, fields, '/');
    std::vector<int> values(fields.size() + 1, 0);
    const int n =
        fields.empty() ? 0 : ar_parseIntString(buttons, values.data(), int(fields.size()));
    bool ok = n > 0 && size_t(n) == fields.size();
    std::vector<unsigned int> indices;
    for (int i = 0; ok && i < n; ++i) {
      if (values[size_t(i)] < 0) ok = false;
      indices.push_back(unsigned(values[size_t(i)]));
    }
    if (!ok) {
      ar_log_warning() << "arInputSimulator KVH_INPUTSIM/mouse_buttons defaulting to 0 and 2 for "
                          "left and right.\n";
    } else if (!setMouseButtons(indices)) {
      ar_log_error() << "arInputSimulator configure() failed to setMouseButtons.\n";
    }
  }

  const int number = client.getAttributeInt("NULL", "KVH_INPUTSIM", "number_button_events", "");
  if (number == 0) {
    ar_log_remark() << "arInputSimulator: KVH_INPUTSIM/number_button_events defaulting to "
                    << int(_numButtonEvents) << ".\n";
    return false;
  }
  if (number < 2) {
    ar_log_warning() << "arInputSimulator: KVH_INPUTSIM/number_button_events " << number
                     << " < 2, so defaulting to " << int(_numButtonEvents) << ".\n";
    return false;
  }
  setNumberButtonEvents(unsigned(number));
  _dragNeedsButton =
      client.getAttribute("NULL", "KVH_INPUTSIM", "drag_needs_button", "|false|true|") == "true";
  return true;
}

void arInputSimulator::advance() {
  _driver.queueMatrix(0, _headPose.matrix());
  _driver.queueMatrix(1, _wandPose.matrix());
  _driver.queueAxis(0, _joystick[0]);
  _driver.queueAxis(1, _joystick[1]);
  _driver.sendQueue();
}

void arInputSimulator::keyboard(unsigned char key, int, int, int) {
  if (key >= '0' && key <= '9') {
    const int mode = key - '0';
    if (mode == _interactionMode) {
      switch (mode) {
        case 0:
          levelAngles(_viewPose.angles);
          break;
        case 1:
        case 2:
          _headPose.position = _headPose.homePosition;
          break;
        case 3:
          levelAngles(_headPose.angles);
          break;
        case 4:
        case 5:
          _wandPose.position = _wandPose.homePosition;
          break;
        case 6:
          levelAngles(_wandPose.angles);
          break;
        case 7:
          _joystick[0] = _joystick[1] = 0;
          break;
        case 8:
          zeroRoll(_headPose.angles);
          break;
        case 9:
          zeroRoll(_wandPose.angles);
          break;
      }
    }
    _interactionMode = mode;
    return;
  }
  if (key == ' ') {
    if (_numButtonRows >= 2) _buttonRow = int((unsigned(_buttonRow) + 1) % _numButtonRows);
    return;
  }
  if (key == 'B') _dragNeedsButton = !_dragNeedsButton;
}

void arInputSimulator::mousePosition(int x, int y) {
  if (!_mousePositionKnown) {
    _mousePositionKnown = true;
    _mouseXPrev = x;
    _mouseYPrev = y;
  }
  const float dx = float(x - _mouseXPrev) * 0.03f;
  const float dy = float(y - _mouseYPrev) * 0.03f;
  _mouseXPrev = x;
  _mouseYPrev = y;

  bool held = false;
  for (unsigned int b = 0; b <= 2; ++b) {
    auto it = _mouseButtons.find(b);
    if (it != _mouseButtons.end() && it->second != 0) held = true;
  }
  if (_dragNeedsButton && !held) return;

  switch (_interactionMode) {
    case 0:
      _viewPose.angles.addAngles(-1.2f * dx, -1.2f * dy, 0);
      break;
    case 1:
      _headPose.position += arVector3(dx, 0, dy);
      break;
    case 2:
      _headPose.position += arVector3(dx, -dy, 0);
      break;
    case 3:
      _headPose.angles.addAngles(-dx, -dy, 0);
      break;
    case 4:
      _wandPose.position += arVector3(dx, 0, dy);
      break;
    case 5:
      _wandPose.position += arVector3(dx, -dy, 0);
      break;
    case 6:
      _wandPose.angles.addAngles(-1.2f * dx, -1.2f * dy, 0);
      break;
    case 7:
      if (held) {
        _joystick[0] = clampUnit(_joystick[0] + 0.4f * dx);
        _joystick[1] = clampUnit(_joystick[1] - 0.4f * dy);
      }
      break;
    case 8:
      _headPose.angles.addAngles(0, 0, -0.5f * dx);
      break;
    case 9:
      _wandPose.angles.addAngles(0, 0, -0.5f * dx);
      break;
  }
}

void arInputSimulator::mouseButton(int button, int state, int x, int y) {
  _mousePositionKnown = true;
  _mouseXPrev = x;
  _mouseYPrev = y;
  if (button < 0) {
    ar_log_error() << "arInputSimulator ignoring negative button index.\n";
    return;
  }
  const unsigned int b = unsigned(button);
  if (!_mouseButtons.count(b)) {
    std::vector<unsigned int> buttons = getMouseButtons();
    buttons.push_back(b);
    if (setMouseButtons(buttons)) {
      ar_log_remark() << "arInputSimulator added button index " << button << " to list.\n";
      return;
    }
    ar_log_error() << "arInputSimulator failed to add button index " << button << ".\n";
  } else {
    _mouseButtons[b] = state;
  }

  if (_interactionMode == 7) {
    _joystick[0] = _joystick[1] = 0;
    return;
  }
  auto it = _mouseButtons.find(b);
  if (it == _mouseButtons.end() || _dragNeedsButton) return;
  const unsigned int column = unsigned(std::distance(_mouseButtons.begin(), it));
  const unsigned long i = column + (unsigned long)_buttonRow * (unsigned long)_mouseButtons.size();
  if (i >= _numButtonEvents) {
    ar_log_error() << "arInputSimulator ignoring out-of-range button-event index " << int(i)
                   << ".\n";
    return;
  }
  _buttonValues[i] = state;
  _driver.queueButton(int(i), state);
}

std::string arInputSimulator::getHint() const {
  const int mode = std::max(0, std::min(9, _interactionMode));
  std::string hint = hints[mode];
  if (_dragNeedsButton && mode != 7) hint += " (hold button)";
  return hint;
}

void arInputSimulator::draw() {}

void arInputSimulator::drawWithComposition() {
  preComposition(0.66f, 0, 0.33f, 0.33f);
  draw();
  postComposition();
}

arInputSimulator* arInputSimulatorFactory::createSimulator(arKVHClient& client) {
  const std::string type = client.getAttribute("NULL", "KVH_INPUTSIM", "sim_type", "");
  if (type == "NULL") {
    ar_log_debug() << "arInputSimulatorFactory ignoring NULL KVH_INPUTSIM/sim_type.\n";
    return nullptr;
  }
  arSharedLib lib;
  std::string error;
  if (!lib.createFactory(type, _searchPath, "arInputSimulator", error)) {
    ar_log_error() << error;
    ar_log_error() << "    Using default arInputSimulator.\n";
    return nullptr;
  }
  auto* simulator = static_cast<arInputSimulator*>(lib.createObject());
  if (!simulator) {
    ar_log_error() << "arInputSimulatorFactory: plug-in '" << type << "' made no simulator.\n";
    ar_log_error() << "    Using default arInputSimulator.\n";
    return nullptr;
  }
  ar_log_critical() << "Loaded input simulator '" << type << "'.\n";
  return simulator;
}
