// The input simulator driven by synthetic key and mouse calls, its configuration from the
// cluster parameters, what it feeds into an input node, and the plug-in factory.
#include "arInputSimulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arInputNode.h"
#include "arKVHClient.h"

namespace {

// The tolerance absorbs float rounding in sums such as 5 - 0.3.
void expectVector(const arVector3& v, float x, float y, float z, const std::string& what = "") {
  EXPECT_NEAR(v.v[0], x, 1e-5) << what;
  EXPECT_NEAR(v.v[1], y, 1e-5) << what;
  EXPECT_NEAR(v.v[2], z, 1e-5) << what;
}

// The components come out as heading, pitch and roll, in that order.
arVector3 angles(const arSimulatedPose& p) {
  return arVector3(p.angles);
}

// Moves the pointer by (dx, dy) from where it is (the first motion only places it).
void move(arInputSimulator& s, int dx, int dy) {
  // The starting point of 100, 100 is used only when no position is known yet. Otherwise
  // getMousePosition replaces it, so dx and dy are relative to the last recorded pointer position.
  int x = 100, y = 100;
  if (!s.getMousePosition(x, y)) s.mousePosition(x, y);
  s.mousePosition(x + dx, y + dy);
}

// A standalone client holding KVH_INPUTSIM values.
struct Params {
  arKVHClient client;
  // Returns itself so that several settings can be chained in one statement.
  Params& set(const std::string& name, const std::string& value) {
    client.setAttribute("NULL", "KVH_INPUTSIM", name, value);
    return *this;
  }
};

// A node with the simulator as its only device.
struct Fed {
  arKVHClient client;
  arInputSimulator sim;
  // Declared last, so the node is destroyed first, while the simulator feeding it still exists.
  arInputNode node{false};
  Fed() {
    // Registration comes before init so that the simulator's driver is already among the node's
    // devices when they are initialized.
    sim.registerInputNode(&node);
    EXPECT_TRUE(node.init(client));
  }
};

}  // namespace

TEST(InputSimulator, StateAfterConstruction) {
  arInputSimulator s;
  EXPECT_EQ(s.getMouseButtons(), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(s.getNumberButtonEvents(), 8u);
  // With two mouse buttons, 8 events make 8 / 2 = 4 rows. Each row maps the mouse buttons to the
  // next group of events.
  EXPECT_EQ(s.getNumberButtonRows(), 4u);
  EXPECT_EQ(std::string(s.getButtonLabels().begin(), s.getButtonLabels().end()), "01234567");
  EXPECT_EQ(s.getButtonValues(), std::vector<int>(8, 0));
  EXPECT_EQ(s.getButtonRow(), 0);
  EXPECT_EQ(s.getInteractionMode(), 7);
  EXPECT_EQ(s.getHint(), "7: Joystick (hold button)");
  EXPECT_FALSE(s.getDragNeedsButton());
  expectVector(s.getHeadPose().position, 0, 5, 0);
  expectVector(s.getHeadPose().homePosition, 0, 5, 0);
  expectVector(s.getWandPose().position, 2, 3, -1);
  expectVector(angles(s.getHeadPose()), 0, 0, 0);
  EXPECT_EQ(s.getJoystickX(), 0.0f);
  EXPECT_EQ(s.getJoystickY(), 0.0f);
  EXPECT_EQ(s.getDriver().getNumberButtons(), 8);
  EXPECT_EQ(s.getDriver().getNumberAxes(), 2);
  EXPECT_EQ(s.getDriver().getNumberMatrices(), 2);
}

TEST(InputSimulator, MouseMotionInEachMode) {
  // A motion of 10 pixels right and 10 down: dx = dy = 0.3.
  struct Case {
    int mode;
    const char* hint;
    arVector3 head, headAngles, wand, wandAngles, view;
  };
  // The home positions of head and wand and a zero vector, so that each row of the table shows
  // just what its mode changes.
  const arVector3 h(0, 5, 0), w(2, 3, -1), z(0, 0, 0);
  const Case cases[] = {
      {0, "0: Twirl box", h, z, w, z, arVector3(-0.36f, -0.36f, 0)},
      {1, "1: Head horizontal", arVector3(0.3f, 5, 0.3f), z, w, z, z},
      {2, "2: Head vertical", arVector3(0.3f, 4.7f, 0), z, w, z, z},
      {3, "3: Aim head", h, arVector3(-0.3f, -0.3f, 0), w, z, z},
      {4, "4: Wand horizontal", h, z, arVector3(2.3f, 3, -0.7f), z, z},
      {5, "5: Wand vertical", h, z, arVector3(2.3f, 2.7f, -1), z, z},
      {6, "6: Aim wand", h, z, w, arVector3(-0.36f, -0.36f, 0), z},
      {8, "8: Roll head", h, arVector3(0, 0, -0.15f), w, z, z},
      {9, "9: Roll wand", h, z, w, arVector3(0, 0, -0.15f), z},
  };
  // Each case starts with a new simulator, so no motion carries over. Mode 7 is left out because
  // the joystick moves only while a button is held, and it has its own test.
  for (const Case& c : cases) {
    arInputSimulator s;
    s.keyboard(char('0' + c.mode), 1, 0, 0);
    EXPECT_EQ(s.getHint(), c.hint);
    // Translation uses the 0.3 as it is: moving down adds to z in the horizontal modes and lowers
    // y in the vertical ones. Aiming the head turns by -0.3, twirling and aiming the wand by 1.2 *
    // -0.3 = -0.36, and rolling by half, -0.15, from dx alone.
    move(s, 10, 10);
    const std::string m = "mode " + std::to_string(c.mode);
    expectVector(s.getHeadPose().position, c.head.v[0], c.head.v[1], c.head.v[2], m);
    expectVector(angles(s.getHeadPose()), c.headAngles.v[0], c.headAngles.v[1], c.headAngles.v[2],
                 m);
    expectVector(s.getWandPose().position, c.wand.v[0], c.wand.v[1], c.wand.v[2], m);
    expectVector(angles(s.getWandPose()), c.wandAngles.v[0], c.wandAngles.v[1], c.wandAngles.v[2],
                 m);
    expectVector(angles(s.getViewPose()), c.view.v[0], c.view.v[1], c.view.v[2], m);
    EXPECT_EQ(s.getJoystickX(), 0.0f) << m;
  }
}

TEST(InputSimulator, FirstMotionOnlyRecordsThePosition) {
  arInputSimulator s;
  s.keyboard('1', 1, 0, 0);
  // With no earlier position there is nothing to subtract, so a jump to 400, 300 must not move the
  // head. The next call is 10 pixels right and 10 up, hence +0.3 in x and -0.3 in z.
  s.mousePosition(400, 300);
  expectVector(s.getHeadPose().position, 0, 5, 0);
  s.mousePosition(410, 290);
  expectVector(s.getHeadPose().position, 0.3f, 5, -0.3f);
}

TEST(InputSimulator, PressingTheActiveDigitAgainResetsItsPart) {
  struct Case {
    int mode;
    // What the reset should restore or keep, checked after motion in the mode and a roll.
    const char* what;
  };
  // Heading and pitch go back to 0 while roll stays in modes 0, 3, 6; modes 8, 9 reset the roll.
  {
    arInputSimulator s;
    s.keyboard('1', 1, 0, 0);
    move(s, 10, 10);
    s.keyboard('1', 1, 0, 0);
    expectVector(s.getHeadPose().position, 0, 5, 0, "mode 1 twice");
    s.keyboard('2', 1, 0, 0);
    move(s, 10, 10);
    s.keyboard('2', 1, 0, 0);
    expectVector(s.getHeadPose().position, 0, 5, 0, "mode 2 twice");
  }
  {
    arInputSimulator s;
    s.keyboard('4', 1, 0, 0);
    move(s, 10, 10);
    s.keyboard('5', 1, 0, 0);
    move(s, 10, 10);
    // The reset covers the whole wand position, not just the axes of mode 5. Modes 4 and 5
    // together had moved it to (2.6, 2.7, -0.7), and it returns to (2, 3, -1).
    s.keyboard('5', 1, 0, 0);
    expectVector(s.getWandPose().position, 2, 3, -1, "mode 5 twice");
  }
  struct AngleCase {
    char aim, roll;
    bool head;
  };
  // The same steps run for the head (aim 3, roll 8) and for the wand (aim 6, roll 9).
  const AngleCase angleCases[] = {{'3', '8', true}, {'6', '9', false}};
  for (const AngleCase& c : angleCases) {
    arInputSimulator s;
    auto pose = [&]() -> const arSimulatedPose& {
      return c.head ? s.getHeadPose() : s.getWandPose();
    };
    s.keyboard(c.roll, 1, 0, 0);
    // Horizontal motion alone gives a roll of -0.15, the value that must survive the aim reset
    // below.
    move(s, 10, 0);
    s.keyboard(c.aim, 1, 0, 0);
    move(s, 10, 10);
    s.keyboard(c.aim, 1, 0, 0);
    const arVector3 a = angles(pose());
    EXPECT_FLOAT_EQ(a.v[0], 0) << c.aim;
    EXPECT_FLOAT_EQ(a.v[1], 0) << c.aim;
    EXPECT_NEAR(a.v[2], -0.15f, 1e-6) << c.aim;  // roll kept
    s.keyboard(c.aim, 1, 0, 0);                  // selecting again is another reset
    move(s, 10, 10);
    // The first press merely selects the roll mode, since the aim mode was active. The second
    // press is the one that resets the roll.
    s.keyboard(c.roll, 1, 0, 0);
    s.keyboard(c.roll, 1, 0, 0);
    const arVector3 b = angles(pose());
    EXPECT_NE(b.v[0], 0) << c.roll;  // heading kept
    EXPECT_FLOAT_EQ(b.v[2], 0) << c.roll;
  }
  {
    arInputSimulator s;
    s.keyboard('0', 1, 0, 0);
    move(s, 10, 10);
    s.keyboard('0', 1, 0, 0);
    expectVector(angles(s.getViewPose()), 0, 0, 0, "mode 0 twice");
  }
  {
    arInputSimulator s;
    // A new simulator starts in mode 7, so this press and drag deflect the joystick. Pressing 7
    // then centres it although the button is still held.
    s.mouseButton(0, 1, 100, 100);
    s.mousePosition(110, 90);
    s.keyboard('7', 1, 0, 0);
    EXPECT_EQ(s.getJoystickX(), 0.0f);
    EXPECT_EQ(s.getJoystickY(), 0.0f);
  }
  // Pressing a different digit only selects its mode.
  arInputSimulator s;
  s.keyboard('1', 1, 0, 0);
  move(s, 10, 10);
  s.keyboard('2', 1, 0, 0);
  expectVector(s.getHeadPose().position, 0.3f, 5, 0.3f);
  EXPECT_EQ(s.getInteractionMode(), 2);
}

TEST(InputSimulator, JoystickMovesOnlyWhileHeldAndIsClamped) {
  arInputSimulator s;
  // No button is held, so the motion is recorded but the joystick stays at 0.
  move(s, 100, 0);
  EXPECT_EQ(s.getJoystickX(), 0.0f);
  // The press also records its own position. The next motion is therefore measured from 0, 0 and
  // not from where the earlier move ended.
  s.mouseButton(0, 1, 0, 0);
  s.mousePosition(50, 0);
  // Each pixel counts 0.012, so 50 pixels give 0.6.
  EXPECT_NEAR(s.getJoystickX(), 0.6f, 1e-5);
  s.mousePosition(100, 25);
  // Another 50 pixels would make 1.2, which is clamped to 1. Moving down 25 pixels gives y = -0.3,
  // as downward motion is negative on this axis.
  EXPECT_EQ(s.getJoystickX(), 1.0f);
  EXPECT_NEAR(s.getJoystickY(), -0.3f, 1e-5);
  s.mousePosition(200, 25);
  EXPECT_EQ(s.getJoystickX(), 1.0f);
  // Mode 7 turns mouse buttons into no button events.
  EXPECT_EQ(s.getButtonValues(), std::vector<int>(8, 0));
  // Releasing the button centres both axes.
  s.mouseButton(0, 0, 200, 25);
  EXPECT_EQ(s.getJoystickX(), 0.0f);
  EXPECT_EQ(s.getJoystickY(), 0.0f);
}

TEST(InputSimulator, MouseButtonListsAreCheckedAndKeptOnRefusal) {
  arInputSimulator s;
  LogCapture log;
  std::vector<unsigned> noLeft{1, 2};
  EXPECT_FALSE(s.setMouseButtons(noLeft));
  EXPECT_TRUE(log.has("arInputSimulator: mouse buttons must include 0 (left) and 2 (right).\n"));
  std::vector<unsigned> twice{0, 2, 2};
  EXPECT_FALSE(s.setMouseButtons(twice));
  EXPECT_TRUE(
      log.has("arInputSimulator ignoring duplicate mousebutton indices in setMouseButtons().\n"));
  // Both refused lists leave the earlier buttons and the row count in place.
  EXPECT_EQ(s.getMouseButtons(), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(s.getNumberButtonRows(), 4u);
  // The order of the list does not matter, because the buttons are stored sorted. Three buttons
  // over 8 events need 8 / 3 rounded up, so 3 rows, the last of them incomplete.
  std::vector<unsigned> three{2, 1, 0};
  EXPECT_TRUE(s.setMouseButtons(three));
  EXPECT_EQ(s.getMouseButtons(), (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(s.getNumberButtonRows(), 3u);
}

TEST(InputSimulator, ConfigureReadsTheMouseButtonsAndButtonEvents) {
  Params p;
  p.set("mouse_buttons", "0/1/2").set("number_button_events", "8");
  arInputSimulator s;
  LogCapture log;
  EXPECT_TRUE(s.configure(p.client));
  EXPECT_EQ(s.getMouseButtons(), (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(s.getNumberButtonRows(), 3u);
  EXPECT_FALSE(s.getDragNeedsButton());
  // In row 2 the right button would drive event 8 of 8.
  s.keyboard('0', 1, 0, 0);
  s.keyboard(' ', 1, 0, 0);
  // Two presses of the space bar reach row 2, which starts at event 2 * 3 = 6: left drives 6,
  // middle 7 and right 8. Valid indices end at 7, so the right button is ignored while the middle
  // one still works.
  s.keyboard(' ', 1, 0, 0);
  EXPECT_EQ(s.getButtonRow(), 2);
  s.mouseButton(2, 1, 0, 0);
  EXPECT_TRUE(log.has("arInputSimulator ignoring out-of-range button-event index 8.\n"));
  s.mouseButton(1, 1, 0, 0);
  EXPECT_EQ(s.getButtonValues()[7], 1);
}

TEST(InputSimulator, RefusedConfigurationKeepsWhatWasThere) {
  struct Case {
    const char* what;
    const char* mouseButtons;  // nullptr: unset
    const char* numberEvents;  // nullptr: unset
    // A bad or unset button list falls back to the default and still counts as success. A missing
    // or too small number of events makes configure return false.
    bool result;
    const char* line;
  };
  const Case cases[] = {
      {"buttons unset", nullptr, "8", true,
       "arInputSimulator: default KVH_INPUTSIM/mouse_buttons.\n"},
      {"buttons 1/2", "1/2", "8", true,
       "arInputSimulator configure() failed to setMouseButtons.\n"},
      {"buttons 0/2/2", "0/2/2", "8", true,
       "arInputSimulator configure() failed to setMouseButtons.\n"},
      {"buttons not numbers", "0/x/2", "8", true,
       "arInputSimulator KVH_INPUTSIM/mouse_buttons defaulting to 0 and 2 for left and right.\n"},
      {"negative button", "0/-1/2", "8", true, "defaulting to 0 and 2 for left and right"},
      {"events unset", "0/2", nullptr, false,
       "arInputSimulator: KVH_INPUTSIM/number_button_events defaulting to 8.\n"},
      {"events 1", "0/2", "1", false,
       "arInputSimulator: KVH_INPUTSIM/number_button_events 1 < 2, so defaulting to 8.\n"},
      {"events -3", "0/2", "-3", false, "number_button_events -3 < 2"},
  };
  for (const Case& c : cases) {
    Params p;
    if (c.mouseButtons) p.set("mouse_buttons", c.mouseButtons);
    if (c.numberEvents) p.set("number_button_events", c.numberEvents);
    // Set in each case so that the last check can tell whether configure got as far as reading it.
    p.set("drag_needs_button", "true");
    arInputSimulator s;
    // Captures from remark level up, so that the messages about defaults are included.
    LogCapture log(AR_LOG_REMARK);
    EXPECT_EQ(s.configure(p.client), c.result) << c.what;
    EXPECT_TRUE(log.has(c.line)) << c.what << ": " << log.text();
    EXPECT_EQ(s.getMouseButtons(), (std::vector<unsigned>{0, 2})) << c.what;
    EXPECT_EQ(s.getNumberButtonEvents(), 8u) << c.what;
    // The drag flag is read only once the number of button events is accepted.
    EXPECT_EQ(s.getDragNeedsButton(), c.result) << c.what;
  }
}

TEST(InputSimulator, ButtonEventCountIsCappedAndDragFlagReadsTrueOnly) {
  struct Case {
    const char* events;
    const char* drag;
    unsigned expected;
    bool dragOn;
  };
  // 10000 is cut to 254 with a warning, and 2 is the smallest count accepted. For the drag flag
  // "yes" counts as off, since only "true" turns it on.
  const Case cases[] = {
      {"10000", "true", 254, true},
      {"12", "yes", 12, false},
      {"2", "false", 2, false},
  };
  for (const Case& c : cases) {
    Params p;
    p.set("number_button_events", c.events).set("drag_needs_button", c.drag);
    arInputSimulator s;
    LogCapture log;
    EXPECT_TRUE(s.configure(p.client)) << c.events;
    EXPECT_EQ(s.getNumberButtonEvents(), c.expected) << c.events;
    // The values, the labels and the driver's signature must all follow the new count, or an event
    // index could be valid in one and out of range in another.
    EXPECT_EQ(s.getButtonValues().size(), c.expected) << c.events;
    EXPECT_EQ(s.getButtonLabels().size(), c.expected) << c.events;
    EXPECT_EQ(unsigned(s.getDriver().getNumberButtons()), c.expected) << c.events;
    EXPECT_EQ(s.getDragNeedsButton(), c.dragOn) << c.events;
    if (c.expected == 254) {
      EXPECT_TRUE(log.has("WARNING")) << log.text();
    }
  }
  arInputSimulator s;
  s.setNumberButtonEvents(12);
  // Labels are single digits that start again after 9, so index 11 is labelled 1.
  EXPECT_EQ(s.getButtonLabels()[11], '1');
  EXPECT_EQ(s.getNumberButtonRows(), 6u);
}

TEST(InputSimulator, UnknownMouseButtonIsAddedOnItsFirstPress) {
  Fed f;
  f.sim.keyboard('0', 1, 0, 0);
  LogCapture log(AR_LOG_REMARK);
  // The first press of an unknown button just adds it to the list and drives no event. Three
  // buttons now give 3 rows instead of 4.
  f.sim.mouseButton(4, 1, 0, 0);
  EXPECT_TRUE(log.has("arInputSimulator added button index 4 to list.\n"));
  EXPECT_EQ(f.sim.getMouseButtons(), (std::vector<unsigned>{0, 2, 4}));
  EXPECT_EQ(f.sim.getNumberButtonRows(), 3u);
  EXPECT_EQ(f.sim.getButtonValues(), std::vector<int>(8, 0));
  f.sim.mouseButton(4, 1, 0, 0);
  // Button 4 is third in the sorted list, so in row 0 it drives event 2: its place in the list
  // counts, not its own number.
  EXPECT_EQ(f.sim.getButtonValues()[2], 1);
  // Button changes stay in the simulator until advance sends them to the node.
  f.sim.advance();
  EXPECT_EQ(f.node.getButton(2), 1);
  f.sim.mouseButton(4, 0, 0, 0);
  f.sim.advance();
  EXPECT_EQ(f.node.getButton(2), 0);

  f.sim.mouseButton(-1, 1, 0, 0);
  EXPECT_TRUE(log.has("arInputSimulator ignoring negative button index.\n"));
}

TEST(InputSimulator, SpaceCyclesTheButtonRows) {
  arInputSimulator s;
  std::vector<int> rows;
  for (int k = 0; k < 5; ++k) {
    s.keyboard(' ', 1, 0, 0);
    rows.push_back(s.getButtonRow());
  }
  // The row wraps to 0 after the last of the 4 rows.
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 0, 1}));

  arInputSimulator one;
  // Two events on two mouse buttons make a single row, so the space bar has nowhere to go and the
  // row stays 0.
  one.setNumberButtonEvents(2);
  EXPECT_EQ(one.getNumberButtonRows(), 1u);
  one.keyboard(' ', 1, 0, 0);
  EXPECT_EQ(one.getButtonRow(), 0);
}

TEST(InputSimulator, ButtonRowSelectsWhichEventsTheMouseButtonsDrive) {
  Fed f;
  f.sim.keyboard('1', 1, 0, 0);
  f.sim.keyboard(' ', 1, 0, 0);  // row 1: left drives event 2, right event 3
  f.sim.mouseButton(2, 1, 0, 0);
  f.sim.mouseButton(0, 1, 0, 0);
  // Row 1 starts at event 1 * 2 = 2. The right button is pressed first, which shows that the
  // mapping follows the button and not the order of pressing.
  std::vector<int> expected(8, 0);
  expected[2] = expected[3] = 1;
  EXPECT_EQ(f.sim.getButtonValues(), expected);
  f.sim.advance();
  EXPECT_EQ(f.node.getButton(2), 1);
  EXPECT_EQ(f.node.getButton(3), 1);
  EXPECT_EQ(f.node.getButton(0), 0);
}

TEST(InputSimulator, DragNeedsButtonBlocksMotionAndButtonEvents) {
  arInputSimulator s;
  // The B key toggles the flag, and the second press at the end turns it off again.
  s.keyboard('B', 1, 0, 0);
  EXPECT_TRUE(s.getDragNeedsButton());
  s.keyboard('1', 1, 0, 0);
  EXPECT_EQ(s.getInteractionMode(), 1);
  EXPECT_EQ(s.getHint(), "1: Head horizontal (hold button)");
  // In this state a motion without a button is no drag, so the head stays at home.
  move(s, 10, 10);
  expectVector(s.getHeadPose().position, 0, 5, 0);
  s.mouseButton(0, 1, 100, 100);
  // While dragging needs a button, presses serve the drag and must not set button events as well.
  EXPECT_EQ(s.getButtonValues(), std::vector<int>(8, 0));
  s.mousePosition(110, 110);
  expectVector(s.getHeadPose().position, 0.3f, 5, 0.3f);
  s.keyboard('7', 1, 0, 0);
  // Mode 7 carries the button hint in its own text, so it must not appear twice when the flag is
  // on.
  EXPECT_EQ(s.getHint(), "7: Joystick (hold button)");
  s.keyboard('B', 1, 0, 0);
  EXPECT_FALSE(s.getDragNeedsButton());
}

TEST(InputSimulator, AdvanceFeedsHeadWandAndJoystickIntoTheNode) {
  Fed f;
  f.sim.keyboard('1', 1, 0, 0);
  // Head, wand and joystick are each moved in their own mode, so one advance has to deliver all of
  // them. Switching modes must not undo the earlier motions.
  move(f.sim, 10, 10);
  f.sim.keyboard('6', 1, 0, 0);
  move(f.sim, 20, 0);
  f.sim.keyboard('7', 1, 0, 0);
  f.sim.mouseButton(0, 1, 0, 0);
  // From the press at 0, 0 this is 10 pixels right and 10 down, so the axes read 10 * 0.012 = 0.12
  // and -0.12.
  f.sim.mousePosition(10, 10);
  f.sim.advance();
  EXPECT_EQ(f.node.getNumberMatrices(), 2);
  EXPECT_EQ(f.node.getNumberAxes(), 2);
  EXPECT_EQ(f.node.getNumberButtons(), 8);
  // Matrix 0 is the head and matrix 1 the wand.
  const arMatrix4 head = f.node.getMatrix(0), wand = f.node.getMatrix(1);
  const arMatrix4 h = f.sim.getHeadMatrix(), w = f.sim.getWandMatrix();
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(head.v[i], h.v[i]) << i;
    EXPECT_FLOAT_EQ(wand.v[i], w.v[i]) << i;
  }
  // Elements 12 to 14 hold the translation: the home position 0, 5, 0 plus the 0.3 moved in x and
  // z.
  EXPECT_NEAR(head.v[12], 0.3f, 1e-5);
  EXPECT_NEAR(head.v[13], 5.0f, 1e-5);
  EXPECT_NEAR(head.v[14], 0.3f, 1e-5);
  EXPECT_NEAR(f.node.getAxis(0), 0.12f, 1e-5);
  EXPECT_NEAR(f.node.getAxis(1), -0.12f, 1e-5);
}

TEST(InputSimulator, PoseMatrixIsTranslationTimesTheEulerRotation) {
  arSimulatedPose p(arVector3(1, 2, 3));
  p.angles.setAngles(0.5f, 0, 0);  // heading about y
  const arMatrix4 m = p.matrix();
  // The rotation is applied first and the translation second, so turning the pose does not shift
  // its position. The reverse product would swing the position around the origin.
  const arMatrix4 expected = ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('y', 0.5f);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.v[i], expected.v[i], 1e-6) << i;
}

TEST(InputSimulatorFactory, MakesASimulatorOnlyFromAConfiguredPlugin) {
  {
    Params p;
    arInputSimulatorFactory factory(AMBREL_TEST_PLUGIN_DIR);
    // Without a sim_type the factory returns null, which tells the caller to keep its default
    // simulator.
    EXPECT_EQ(factory.createSimulator(p.client), nullptr);
  }
  {
    Params p;
    p.set("sim_type", "ar_test_simulator");
    arInputSimulatorFactory factory(AMBREL_TEST_PLUGIN_DIR);
    LogCapture log;
    arInputSimulator* s = factory.createSimulator(p.client);
    ASSERT_NE(s, nullptr) << log.text();
    // Mode 3 identifies the plug-in's simulator, since the built-in one starts in mode 7.
    EXPECT_EQ(s->getInteractionMode(), 3);
    EXPECT_TRUE(log.has("Loaded input simulator 'ar_test_simulator'.\n"));
    // The caller owns the simulator that the factory returns.
    delete s;
  }
  struct Case {
    const char* name;
    const char* line;
  };
  // A name with a path in it is refused before loading. A library that does not exist, or one that
  // holds another kind of plug-in, leads to the message about the default. In each case the result
  // is null.
  const Case refused[] = {
      {"../ar_test_simulator", "arSharedLib refusing library name"},
      {"sub/ar_test_simulator", "arSharedLib refusing library name"},
      {"ar_test_absent_simulator", "    Using default arInputSimulator.\n"},
      {"ar_test_source", "    Using default arInputSimulator.\n"},  // another kind of plug-in
  };
  for (const Case& c : refused) {
    Params p;
    p.set("sim_type", c.name);
    arInputSimulatorFactory factory(AMBREL_TEST_PLUGIN_DIR);
    LogCapture log;
    EXPECT_EQ(factory.createSimulator(p.client), nullptr) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << ": " << log.text();
  }
}
