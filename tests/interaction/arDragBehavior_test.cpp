// Drag behaviours: wand drags against the tip matrix, navigation drags against a manual clock.
#include "arDragBehavior.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "arEffector.h"
#include "arGrabCondition.h"
#include "arInteractable.h"
#include "interaction_test_support.h"

namespace {

using DragBehavior = InteractionTest;

// A condition whose value a test sets: the copy a drag sees in its update.
class FixedCondition : public arGrabCondition {
 public:
  // Writes the value straight into the base class, so a drag can be given any value without an
  // effector or a call to check().
  explicit FixedCondition(float v) : arGrabCondition(AR_EVENT_AXIS, 0, 0) { _currentValue = v; }
};

// Distance is speed times value times the seconds since init(), and a 'z' drag moves along minus
// z. The first case gives 2 * 1 * 0.5 = 1 unit, the third 4 * 0.5 * 0.25 = 0.5. The value is
// limited to a magnitude of 1: -7 moves one unit backwards, not seven.
TEST_F(DragBehavior, NavigationTranslation) {
  struct Case {
    char axis;
    float speed, value;
    long long elapsed;
    arVector3 moved;
  } cases[] = {
      {'z', 2.0f, 1.0f, 500000, arVector3(0, 0, -1)},
      {'z', 2.0f, -7.0f, 500000, arVector3(0, 0, 1)},
      {'x', 4.0f, 0.5f, 250000, arVector3(0.5f, 0, 0)},
      {'y', 1.0f, 1.0f, 0, arVector3(0, 1e-6f, 0)},  // the same microsecond counts one
  };
  for (const Case& c : cases) {
    arEffector e;
    arInteractable o;
    arNavTransDrag d(c.axis, c.speed);
    d.init(&e, &o);
    // The clock must move between init() and update(), since the drag measures the time between
    // the two.
    ManualClock::advance(c.elapsed);
    const FixedCondition v(c.value);
    d.update(&e, &o, &v);
    EXPECT_TRUE(near(o.getMatrix(), ar_translationMatrix(c.moved), 1e-7f)) << c.axis;
  }
}

// The object starts with a scale of 2, but the expected matrix is a pure translation, so a scale
// left in place would fail the comparison. One second at speed 1 moves it one unit.
TEST_F(DragBehavior, TranslationTurnsWithTheTipAndDropsScale) {
  arEffector e;
  e.setMatrix(ar_rotationMatrix('y', float(M_PI / 2)));
  arInteractable o;
  o.setMatrix(ar_scaleMatrix(2.0f));
  arNavTransDrag d('z', 1.0f);
  d.init(&e, &o);
  ManualClock::advance(1000000);
  const FixedCondition v(1.0f);
  d.update(&e, &o, &v);
  // Minus z turned by 90 degrees about y is minus x.
  EXPECT_TRUE(near(o.getMatrix(), ar_translationMatrix(-1, 0, 0), 1e-5f));
}

// The speed is in degrees per second: 90 for one second at value 1 turns the object by 90 degrees,
// in the negative sense about y.
TEST_F(DragBehavior, NavigationRotation) {
  arEffector e;
  arInteractable o;
  arNavRotDrag d('y', 90.0f);
  d.init(&e, &o);
  ManualClock::advance(1000000);
  const FixedCondition v(1.0f);
  d.update(&e, &o, &v);
  EXPECT_TRUE(near(o.getMatrix(), ar_rotationMatrix(arVector3(0, 1, 0), float(-M_PI / 2))));
  StderrCapture err;
  // A navigation drag needs the condition for its value, so a null one is reported on stderr
  // instead of being used.
  d.update(&e, &o, nullptr);
  EXPECT_EQ(err.text(), "arNavRotDrag error: NULL grabCondition pointer.\n");
}

TEST_F(DragBehavior, DirectionsAndAxes) {
  // A vector gives both parts: its length sqrt(9 + 16) = 5 becomes the speed, and the vector
  // divided by 5 becomes the direction.
  const arNavTransDrag fromVector(arVector3(3, 0, 4));
  EXPECT_FLOAT_EQ(fromVector.getSpeed(), 5.0f);
  EXPECT_FLOAT_EQ(fromVector.getDirection()[0], 0.6f);
  EXPECT_FLOAT_EQ(fromVector.getDirection()[2], 0.8f);
  LogCapture log;
  arNavTransDrag d('x', 1.0f);
  // A length of 0.0005 counts as zero, so the call is logged and the earlier x direction stays.
  d.setDirection(arVector3(0.0005f, 0, 0));
  EXPECT_TRUE(log.has("arNavTransDrag ignoring zero direction.\n"));
  EXPECT_EQ(d.getDirection(), arVector3(1, 0, 0));
  d.setDirection(arVector3(0, 2, 0));
  EXPECT_EQ(d.getDirection(), arVector3(0, 1, 0));
  StderrCapture err;
  // An unknown axis letter leaves a translation drag with a zero direction, while a rotation drag
  // falls back to the z axis. Both report the letter.
  const arNavTransDrag bad('w', 1.0f);
  EXPECT_EQ(bad.getDirection(), arVector3(0, 0, 0));
  const arNavRotDrag badRot('q', 10.0f);
  EXPECT_EQ(badRot.getAxis(), arVector3(0, 0, 1));
  EXPECT_NE(err.text().find("arNavTransDrag error: w does not represent an axis.\n"),
            std::string::npos);
  EXPECT_NE(err.text().find("q"), std::string::npos);
}

// Here w0 is the tip at the grab, w1 the tip at the update and o0 the object at the grab. The
// relative drag keeps the object's whole pose in the tip's frame. With an offset, the grab-time
// difference (3,1,0) - (1,0,0) = (2,1,0) is added to the new tip position (0,2,1), giving (2,3,1).
// The rotation drag leaves the object at (3,1,0) and only turns it.
TEST_F(DragBehavior, WandDrags) {
  const arMatrix4 w0 = ar_translationMatrix(1, 0, 0) * ar_rotationMatrix('z', 0.3f);
  const arMatrix4 w1 = ar_translationMatrix(0, 2, 1) * ar_rotationMatrix('x', 0.7f);
  const arMatrix4 o0 = ar_translationMatrix(3, 1, 0) * ar_rotationMatrix('y', 0.2f);
  struct Case {
    const char* name;
    arDragBehavior* drag;
    arMatrix4 expected;
  } cases[] = {
      {"relative", new arWandRelativeDrag, w1* w0.inverse() * o0},
      {"translation, origin on the tip", new arWandTranslationDrag(false),
       ar_extractTranslationMatrix(w1) * ar_extractRotationMatrix(o0)},
      {"translation with offset", new arWandTranslationDrag(true),
       ar_extractTranslationMatrix(w1) * ar_translationMatrix(arVector3(2, 1, 0)) *
           ar_extractRotationMatrix(o0)},
      {"rotation", new arWandRotationDrag,
       ar_extractTranslationMatrix(o0) * ar_extractRotationMatrix(w1) *
           ar_extractRotationMatrix(w0.inverse() * o0)},
  };
  for (const Case& c : cases) {
    arEffector e;
    e.setMatrix(w0);
    arInteractable o;
    o.setMatrix(o0);
    c.drag->init(&e, &o);
    // Copied after init() but before the tip moves, so the copy can reach the expected pose only
    // if it took over the stored grab state.
    std::unique_ptr<arDragBehavior> copy(c.drag->copy());
    e.setMatrix(w1);
    c.drag->update(&e, &o, nullptr);
    EXPECT_TRUE(near(o.getMatrix(), c.expected, 1e-4f)) << c.name;
    // The copy carries the grab-time state and moves only its own object.
    arInteractable other;
    // The other object starts at its default matrix and was never passed to init(), so the result
    // must come from the state held in the drag.
    copy->update(&e, &other, nullptr);
    EXPECT_TRUE(near(other.getMatrix(), c.expected, 1e-4f)) << c.name;
    delete c.drag;
  }
}

// The counters are static because lambdas passed as plain function pointers cannot capture. The
// callbacks ignore their arguments, which is why null pointers will do here.
TEST_F(DragBehavior, Callbacks) {
  static int inits = 0, updates = 0;
  arCallbackDragBehavior d(
      [](const arEffector*, const arInteractable*) { ++inits; },
      [](const arEffector*, arInteractable*, const arGrabCondition*) { ++updates; });
  std::unique_ptr<arDragBehavior> copy(d.copy());
  copy->init(nullptr, nullptr);
  copy->update(nullptr, nullptr, nullptr);
  EXPECT_EQ(inits + updates, 2);
  StderrCapture err;
  // Missing callbacks are allowed: each call prints a warning and returns.
  arCallbackDragBehavior none(nullptr, nullptr);
  none.init(nullptr, nullptr);
  none.update(nullptr, nullptr, nullptr);
  EXPECT_EQ(err.text(),
            "arCallbackDragBehavior warning: no init callback.\n"
            "arCallbackDragBehavior warning: no update callback.\n");
}

}  // namespace
