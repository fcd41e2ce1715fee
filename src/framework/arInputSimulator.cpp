/*
 * Turns keyboard and mouse input into head, wand, joystick and button values for one input device,
 * and draws their state as an overlay. Key and mouse calls change the stored poses and the
 * interaction mode, which decides what a drag moves. Button changes are queued on the driver at
 * once, while advance() queues the poses and axes and sends the queue, so it has to run regularly.
 * Mouse buttons form columns and button events fill rows of that width; input handling and the
 * overlay both rely on this numbering.
 */
#include "arInputSimulator.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

#include "arInputNode.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arOverlayDrawing.h"
#include "arSharedLib.h"
#include "arStringUtilities.h"

namespace {
const unsigned int defaultButtonEvents = 8;
const unsigned int maxButtonEvents = 254;  // the most buttons one input device reports

// Indexed by interaction mode, as is holdHints, so both tables need one entry for each of the
// modes 0 to 9.
const char* const hints[10] = {"0: Twirl box", "1: Head horizontal",        "2: Head vertical",
                               "3: Aim head",  "4: Wand horizontal",        "5: Wand vertical",
                               "6: Aim wand",  "7: Joystick (hold button)", "8: Roll head",
                               "9: Roll wand"};
// Entry 7 reads the same in both tables because the joystick moves only while a button is held,
// whatever the drag setting.
const char* const holdHints[10] = {
    "0: Twirl box (hold button)",       "1: Head horizontal (hold button)",
    "2: Head vertical (hold button)",   "3: Aim head (hold button)",
    "4: Wand horizontal (hold button)", "5: Wand vertical (hold button)",
    "6: Aim wand (hold button)",        "7: Joystick (hold button)",
    "8: Roll head (hold button)",       "9: Roll wand (hold button)"};

float clampUnit(float x) {
  return std::max(-1.0f, std::min(1.0f, x));
}

// Zeroes the first two angles (heading and pitch), keeping the roll.
void levelAngles(arEulerAngles& angles) {
  // The angles are read back as a vector in the order setAngles() takes them, so the roll is
  // element 2.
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

// The rotation applies first, about the part's own origin, and the translation then moves it. In
// the other order, turning a part would swing it around the world origin.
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
  // The event count is already 2 here, so the row computation inside setMouseButtons() succeeds.
  // The later call raises the count to 8, which gives four rows of two.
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
  // The node is handed the address of a member, so the simulator has to outlive the node's use of
  // it.
  node->addInputSource(&_driver, false);
}

std::vector<unsigned int> arInputSimulator::getMouseButtons() const {
  std::vector<unsigned int> buttons;
  for (const auto& b : _mouseButtons) buttons.push_back(b.first);
  return buttons;
}

// Rounds up so that a partly filled last row counts: 8 events on 3 mouse buttons give (8 + 2) / 3
// = 3 rows, the last with two events. With no buttons or no events the row count is 0.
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

// Resizes everything that depends on the event count together: values, rows, the device signature
// and labels. Values of the events that remain are kept and new ones start at 0.
void arInputSimulator::setNumberButtonEvents(unsigned int numButtonEvents) {
  if (numButtonEvents > maxButtonEvents) {
    // The value is capped at 2^30 for the message so that a huge unsigned count does not turn
    // negative as an int.
    ar_log_warning() << "arInputSimulator limiting " << int(std::min(numButtonEvents, 1u << 30))
                     << " button events to " << int(maxButtonEvents) << ".\n";
    numButtonEvents = maxButtonEvents;
  }
  _buttonValues.resize(numButtonEvents, 0);
  _numButtonEvents = numButtonEvents;
  (void)_computeButtonRows();
  _driver.setSignature(numButtonEvents, 2, 2);
  _buttonLabels.clear();
  // Labels are the last digit of the index, so event 10 shows 0 again.
  for (unsigned int i = 0; i < numButtonEvents; ++i) _buttonLabels.push_back(char('0' + i % 10));
}

// Replaces the set of mouse buttons as a whole or, on a duplicate or a missing 0 or 2, leaves it
// as it was. The map keeps the indices sorted, and that order gives each button its column, so
// adding button 1 to 0 and 2 moves button 2 from column 1 to column 2.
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
    // A button that stays in the set keeps its pressed state; a new one starts released.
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
  // The text "NULL" is what an unset attribute reads as, and the present buttons then stay in use.
  if (buttons == "NULL") {
    ar_log_warning() << "arInputSimulator: default KVH_INPUTSIM/mouse_buttons.\n";
  } else {
    std::vector<std::string> fields;
    ar_getTokenList(buttons, fields, '/');
    // The extra element keeps the buffer non-empty even when there are no fields.
    std::vector<int> values(fields.size() + 1, 0);
    const int n =
        fields.empty() ? 0 : ar_parseIntString(buttons, values.data(), int(fields.size()));
    // Every field has to parse: "0/2/3" needs three numbers, and one bad or negative field rejects
    // the whole list.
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
  // Both early returns keep the current event count and drag setting, but mouse buttons accepted
  // above stay in effect.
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

// Matrices and axes are queued on every call, changed or not. Button changes queued since the last
// call go out in the same send.
void arInputSimulator::advance() {
  _driver.queueMatrix(0, _headPose.matrix());
  _driver.queueMatrix(1, _wandPose.matrix());
  _driver.queueAxis(0, _joystick[0]);
  _driver.queueAxis(1, _joystick[1]);
  _driver.sendQueue();
}

// Key state and pointer position are ignored, so each call counts as a press. A digit selects its
// mode; only when that mode is already active does it also reset what the mode controls.
void arInputSimulator::keyboard(unsigned char key, int, int, int) {
  if (key >= '0' && key <= '9') {
    const int mode = key - '0';
    if (mode == _interactionMode) {
      switch (mode) {
        case 0:
          levelAngles(_viewPose.angles);
          break;
        // Modes 1 and 2 move the same head position in different planes, so either one resets all
        // of it; modes 4 and 5 do the same for the wand.
        case 1:
        case 2:
          _headPose.position = _headPose.homePosition;
          break;
        case 3:
          // Roll is left alone here because mode 8 controls it.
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
    // Steps through the rows and wraps: with four rows, 3 is followed by 0. The test also keeps
    // the modulo from dividing by zero when there are no rows.
    if (_numButtonRows >= 2) _buttonRow = int((unsigned(_buttonRow) + 1) % _numButtonRows);
    return;
  }
  if (key == 'B') _dragNeedsButton = !_dragNeedsButton;
}

void arInputSimulator::mousePosition(int x, int y) {
  // The first known position becomes its own reference, so the first motion has zero length
  // instead of a jump from (0, 0).
  if (!_mousePositionKnown) {
    _mousePositionKnown = true;
    _mouseXPrev = x;
    _mouseYPrev = y;
  }
  // One pixel is 0.03 units, so a drag of 100 pixels moves a part by 3.
  const float dx = float(x - _mouseXPrev) * 0.03f;
  const float dy = float(y - _mouseYPrev) * 0.03f;
  // The reference advances even when the motion is ignored below; otherwise the next drag would
  // start with all the movement made in between.
  _mouseXPrev = x;
  _mouseYPrev = y;

  bool held = false;
  // Only buttons 0 to 2 count as held for dragging; higher indices can still produce button
  // events.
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
      // The joystick needs a held button in either drag setting. A 100-pixel move to the right
      // adds 0.4 * 3 = 1.2, which is clamped to 1.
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
  // The click position becomes the reference, so a drag is measured from where the button went
  // down.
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
    // The first event from an unknown button only adds it to the set: its state stays 0 and no
    // button event is queued. The row count changes with the set.
    if (setMouseButtons(buttons)) {
      ar_log_remark() << "arInputSimulator added button index " << button << " to list.\n";
      return;
    }
    ar_log_error() << "arInputSimulator failed to add button index " << button << ".\n";
  } else {
    _mouseButtons[b] = state;
  }

  // In joystick mode any press or release recentres the stick and produces no button event.
  if (_interactionMode == 7) {
    _joystick[0] = _joystick[1] = 0;
    return;
  }
  auto it = _mouseButtons.find(b);
  // When dragging needs a button, the mouse buttons serve the drag alone and send no events.
  if (it == _mouseButtons.end() || _dragNeedsButton) return;
  const unsigned int column = unsigned(std::distance(_mouseButtons.begin(), it));
  // The active row selects which events the buttons stand for: with buttons 0 and 2 and row 1,
  // button 2 is column 1 and gives event 1 + 1 * 2 = 3.
  const unsigned long i = column + (unsigned long)_buttonRow * (unsigned long)_mouseButtons.size();
  // A partly filled last row has columns without an event: with 8 events on 3 buttons, row 2
  // column 2 would be event 8.
  if (i >= _numButtonEvents) {
    ar_log_error() << "arInputSimulator ignoring out-of-range button-event index " << int(i)
                   << ".\n";
    return;
  }
  // This copy of the state is what the overlay colours its buttons from.
  _buttonValues[i] = state;
  _driver.queueButton(int(i), state);
}

const char* arInputSimulator::hintText() const {
  if (_interactionMode < 0 || _interactionMode > 9) return "";
  return (_dragNeedsButton ? holdHints : hints)[_interactionMode];
}

std::string arInputSimulator::getHint() const {
  return hintText();
}

namespace {

// The table holds eight of the twelve edges; the green loop adds the four at the bottom, marking
// the floor. Corners lie at +-1, hence the scale of half the side.
void wireCube(float side) {
  static const float edges[8][2][3] = {{{1, 1, -1}, {1, -1, -1}}, {{-1, -1, -1}, {-1, 1, -1}},
                                       {{-1, 1, -1}, {1, 1, -1}}, {{1, 1, 1}, {1, -1, 1}},
                                       {{-1, -1, 1}, {-1, 1, 1}}, {{-1, 1, 1}, {1, 1, 1}},
                                       {{1, 1, 1}, {1, 1, -1}},   {{-1, 1, 1}, {-1, 1, -1}}};
  glPushMatrix();
  glScalef(side / 2, side / 2, side / 2);
  glLineWidth(1);
  glColor3f(0.6f, 0.8f, 0.8f);
  glBegin(GL_LINES);
  for (const auto& e : edges) {
    glVertex3fv(e[0]);
    glVertex3fv(e[1]);
  }
  glEnd();
  glLineWidth(2);
  glColor3f(0, 1, 0);
  glBegin(GL_LINE_LOOP);
  glVertex3f(1, -1, -1);
  glVertex3f(1, -1, 1);
  glVertex3f(-1, -1, 1);
  glVertex3f(-1, -1, -1);
  glEnd();
  glPopMatrix();
}

// Moves the current matrix and does not restore it, so the caller has to push and pop around it.
// The pupil's centre lies on the front of the eyeball, at z = -0.8 - 0.4 = -1.2, so the head faces
// along -z.
void eye(float x) {
  glTranslatef(x, 0, -0.8f);
  glColor3f(0, 1, 1);
  glutSolidSphere(0.4, 8, 8);
  glTranslatef(0, 0, -0.4f);
  glColor3f(1, 0, 0);
  glutSolidSphere(0.15, 5, 5);
}

void strokeText(const char* text) {
  // Each stroke character also moves the matrix on by its own width, which spaces the text without
  // further translation.
  for (; *text; ++text) glutStrokeCharacter(GLUT_STROKE_MONO_ROMAN, *text);
}

}  // namespace

void arInputSimulator::_drawHead() const {
  glColor3f(1, 1, 0);
  glPushMatrix();
  glMultMatrixf(_headPose.matrix().v);
  glutWireSphere(1, 10, 10);
  glPushMatrix();
  eye(0.5f);
  glPopMatrix();
  // The second eye needs no push of its own, since the outer pop follows directly.
  eye(-0.5f);
  glPopMatrix();
}

void arInputSimulator::_drawWand() const {
  struct Part {
    float color[3];
    bool scale;  // scale and cube, or translate and sphere
    float v[3];
    double radius;
  };
  // The three bars are unit cubes stretched to length 2, so they end at +-1, where the two spheres
  // sit. The -z end carries the larger sphere and shows where the wand points; the radius is
  // unused for bars.
  static const Part parts[5] = {{{1, 0, 0}, true, {0.17f, 0.17f, 2}, 0},
                                {{1, 0, 1}, false, {0, 0, -1}, 0.4},
                                {{0, 1, 0.15f}, true, {0.17f, 2, 0.17f}, 0},
                                {{0, 1, 0.6f}, false, {0, 1, 0}, 0.2},
                                {{0, 0, 0.8f}, true, {2, 0.17f, 0.17f}, 0}};
  glDisable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glPushMatrix();
  glMultMatrixf(_wandPose.matrix().v);
  for (const Part& p : parts) {
    glPushMatrix();
    glColor3fv(p.color);
    if (p.scale) {
      glScalef(p.v[0], p.v[1], p.v[2]);
      glutSolidCube(1);
    } else {
      glTranslatef(p.v[0], p.v[1], p.v[2]);
      glutSolidSphere(p.radius, 10, 10);
    }
    glPopMatrix();
  }
  glPopMatrix();
}

void arInputSimulator::_drawGamepad() const {
  const unsigned int b = unsigned(_mouseButtons.size());
  const float fb = float(b);
  // The panel is never narrower than 1.4, which leaves room for the joystick's unit square when
  // there is only one mouse button.
  const float width = 1.1f * fb <= 1.4f ? 1.4f : 1.1f * fb;
  // Each row takes 1.1 and the joystick area 1, so four rows give 5.4 and the panel spans y from
  // -0.8 to 4.6.
  const float height = 1.1f * float(_numButtonRows) + 1;
  glPushMatrix();
  glMultMatrixf(ar_translationMatrix(4, 0, 5).v);

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0, 0, 1, 0.15f);
  glBegin(GL_QUADS);
  glVertex3f(-width / 2, height - 0.8f, 0.01f);
  glVertex3f(width / 2, height - 0.8f, 0.01f);
  glVertex3f(width / 2, -0.8f, 0.01f);
  glVertex3f(-width / 2, -0.8f, 0.01f);
  glEnd();
  glDisable(GL_BLEND);

  glPushMatrix();
  // Full deflection moves the knob by 0.5 from (0, -0.3), the centre of the square outlined below,
  // so its centre stays within that square.
  glTranslatef(0.5f * _joystick[0], 0.5f * _joystick[1] - 0.3f, 0.01f);
  glColor3f(0.3f, 1, 0);
  glutSolidSphere(0.25, 12, 12);
  glPopMatrix();

  glColor3f(1, 1, 1);
  glBegin(GL_LINE_STRIP);
  glVertex3f(-0.5f, 0.2f, 0.3f);
  glVertex3f(-0.5f, -0.8f, 0.3f);
  glVertex3f(0.5f, -0.8f, 0.3f);
  glVertex3f(0.5f, 0.2f, 0.3f);
  glVertex3f(-0.5f, 0.2f, 0.3f);
  glEnd();

  glPushMatrix();
  // Marks the active row at the panel's left edge, at the same height as that row's buttons.
  glTranslatef(-width / 2, 1.1f * float(_buttonRow) + 0.8f, 0.01f);
  glColor3f(1, 1, 1);
  glutSolidSphere(0.15, 8, 8);
  glPopMatrix();

  if (b > 0) {
    for (unsigned int i = 0; i < _numButtonEvents && i < _buttonValues.size(); ++i) {
      // The inverse of the index computed in mouseButton(); the two have to stay in step, or the
      // picture lights the wrong button.
      const unsigned int column = i % b, row = i / b;
      glPushMatrix();
      // Columns are centred on x = 0: two buttons sit at -0.55 and 0.55, three at -1.1, 0 and 1.1.
      glTranslatef(1.1f * (0.5f - 0.5f * fb) + 1.1f * float(column), 0.8f + 1.1f * float(row),
                   0.1f);
      if (_buttonValues[i]) {
        glColor3f(0, 0.6f, 0);
      } else {
        glColor3f(0.8f, 0, 0);
      }
      glutSolidSphere(0.44, 12, 12);
      // Without the depth test the label stays visible although it lies inside the button's
      // sphere.
      glDisable(GL_DEPTH_TEST);
      glColor3f(1, 1, 1);
      glPushMatrix();
      glTranslatef(-0.275f, -0.275f, 0);
      // Stroke glyphs are roughly a hundred units wide, so this scale makes them about 0.46 wide,
      // inside a sphere 0.88 across.
      glScalef(0.0044f, 0.0044f, 0.0044f);
      if (i < _buttonLabels.size()) glutStrokeCharacter(GLUT_STROKE_MONO_ROMAN, _buttonLabels[i]);
      glPopMatrix();
      glEnable(GL_DEPTH_TEST);
      glPopMatrix();
    }
  }
  glEnable(GL_LIGHTING);
  glPopMatrix();
}

void arInputSimulator::_drawHint() const {
  glDisable(GL_DEPTH_TEST);
  // With both matrices set to identity, the bar is placed in clip coordinates across the top of
  // the viewport. This discards the scene's camera, so the hint has to be drawn last.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glColor3f(0.2f, 0.2f, 0.5f);
  glBegin(GL_QUADS);
  glVertex3f(-1, 0.88f, 0.00001f);
  glVertex3f(1, 0.88f, 0.00001f);
  glVertex3f(1, 1, 0.00001f);
  glVertex3f(-1, 1, 0.00001f);
  glEnd();
  glColor3f(1, 1, 1);
  glPushMatrix();
  glTranslatef(-0.95f, 0.91f, 0.000001f);
  glScalef(0.0006f, 0.0006f, 0.0006f);
  strokeText(hintText());
  glPopMatrix();
  glEnable(GL_DEPTH_TEST);
}

void arInputSimulator::draw() {
  // The glut shapes and stroke fonts need an initialised freeglut, so nothing is drawn without it.
  if (!ar_overlayGlutReady()) return;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The half-angle has tangent 0.1 / 0.3 = 1/3. From z = 23 the box's front face is 18 away, where
  // the view reaches 6 to each side, so the unrotated box of half-size 5 fits.
  glFrustum(-0.1, 0.1, -0.1, 0.1, 0.3, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 5, 23, 0, 5, 9, 0, 1, 0);
  // The shift up and back makes the view rotation turn about (0, 5, 0), the centre of the box,
  // instead of a point on its floor.
  glTranslatef(0, 5, 0);
  glMultMatrixf(_viewPose.matrix().v);
  glTranslatef(0, -5, 0);

  glPushMatrix();
  glTranslatef(0, 5, 0);
  wireCube(10);
  glPopMatrix();
  // wireCube() leaves the line width at 2.
  glLineWidth(1);

  _drawHead();
  _drawWand();
  _drawGamepad();
  _drawHint();
}

void arInputSimulator::drawWithComposition() {
  if (!ar_overlayGlutReady()) return;
  // The picture takes the lower right third of the viewport. The freeglut test comes first so that
  // each preComposition() is matched by a postComposition().
  preComposition(0.66f, 0, 0.33f, 0.33f);
  {
    // The inner block ends the scissor's lifetime before postComposition() runs; an empty scissor
    // area skips only the drawing.
    arOverlayScissor scissor;
    if (!scissor.empty()) draw();
  }
  postComposition();
}

// Returns null both when no plug-in is configured and when loading fails; only a failure is logged
// as an error.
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
  // The cast is unchecked and relies on the factory having been requested for the type
  // arInputSimulator.
  auto* simulator = static_cast<arInputSimulator*>(lib.createObject());
  if (!simulator) {
    ar_log_error() << "arInputSimulatorFactory: plug-in '" << type << "' made no simulator.\n";
    ar_log_error() << "    Using default arInputSimulator.\n";
    return nullptr;
  }
  ar_log_critical() << "Loaded input simulator '" << type << "'.\n";
  return simulator;
}
