// Effectors, grab conditions and selectors: the input slice, placement, the grab protocol.
#include "arEffector.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "arGrabCondition.h"
#include "arInteractable.h"
#include "arInteractionSelector.h"
#include "interaction_test_support.h"

namespace {

using Effector = InteractionTest;

// The effector listens to matrix 1, one button and six axes, both counted from 0. Button 1 and
// matrix 2 therefore fall outside, while axis 5 is the last one accepted.
TEST_F(Effector, EventsOutsideTheSliceAreIgnored) {
  arEffector e(1, 1, 0, 0, 6, 0, 0);
  e.updateState(arButtonEvent(1, 1));
  e.updateState(arAxisEvent(5, 0.5f));
  e.updateState(arMatrixEvent(2, ar_translationMatrix(1, 2, 3)));
  EXPECT_EQ(e.getButton(0), 0);
  EXPECT_EQ(e.getAxis(5), 0.5f);
  EXPECT_TRUE(near(e.getInputMatrix(), arMatrix4()));
  e.updateState(arMatrixEvent(1, ar_translationMatrix(1, 2, 3)));
  EXPECT_TRUE(near(e.getInputMatrix(), ar_translationMatrix(1, 2, 3)));
  LogCapture log;
  // A default event has no known type, so it is logged and otherwise ignored.
  e.updateState(arInputEvent());
  EXPECT_TRUE(log.has("arEffector ignoring unrecognized event type.\n"));
}

TEST_F(Effector, OffsetsAddressTheSlice) {
  // Three buttons from input index 2 are read from index 10 on, and two axes from input index 1
  // are read from 20 on. Input button 3 is thus read as 10 + (3 - 2) = 11, and input axis 2 as 20
  // + (2 - 1) = 21.
  arEffector e(0, 3, 2, 10, 2, 1, 20);
  arInputState s;
  s.setButton(3, 1);
  s.setAxis(2, 0.75f);
  e.updateState(&s);
  EXPECT_EQ(e.getButton(11), 1);
  EXPECT_EQ(e.getButton(5), 0);  // below the offset: wraps beyond the state, reads 0
  EXPECT_EQ(e.getAxis(21), 0.75f);
  EXPECT_TRUE(e.getOnButton(11));

  // A state with fewer buttons than the range copies what exists and leaves the rest.
  arEffector f(0, 4, 0, 0, 0, 0, 0);
  f.updateState(arButtonEvent(3, 7));
  arInputState shorter;
  shorter.setButton(1, 1);
  f.updateState(&shorter);
  EXPECT_EQ(f.getButton(1), 1);
  EXPECT_EQ(f.getButton(3), 7);
}

// The tip is the input matrix followed by the whole offset, and the centre uses half of it: an
// offset of -2 along z puts the centre at -1.
TEST_F(Effector, TipAndCentreFollowTheNavigation) {
  arEffector e(0, 0, 0, 0, 0);
  const arMatrix4 input = ar_translationMatrix(1, 0, 0) * ar_rotationMatrix('y', 0.5f);
  e.setMatrix(input);
  e.setTipOffset(arVector3(0, 0, -2));
  EXPECT_TRUE(near(e.getMatrix(), input * ar_translationMatrix(0, 0, -2)));
  EXPECT_TRUE(near(e.getCenterMatrix(), input * ar_translationMatrix(0, 0, -1)));
  // The navigation matrix multiplies from the left, so it moves the effector in the world and not
  // along its own axes.
  ar_setNavMatrix(ar_translationMatrix(0, 5, 0));
  e.setMatrix(input);
  EXPECT_TRUE(near(e.getBaseMatrix(), ar_translationMatrix(0, 5, 0) * input));
}

// A granted grab also touches the object. While one object is held, another is refused, but the
// holder may ask again. Only the holder can end the grab, so the request from b changes nothing,
// and the touch outlasts the grab until untouch().
TEST_F(Effector, GrabProtocol) {
  arEffector e;
  arInteractable a, b;
  EXPECT_TRUE(e.requestGrab(&a));
  EXPECT_EQ(e.getTouchedObject(), &a);
  EXPECT_FALSE(e.requestGrab(&b));
  EXPECT_TRUE(e.requestGrab(&a));
  e.requestUngrab(&b);
  EXPECT_EQ(e.getGrabbedObject(), &a);
  e.requestUngrab(&a);
  EXPECT_EQ(e.getGrabbedObject(), nullptr);
  // Nothing held is already "holding" NULL: granted, and the touch stays.
  EXPECT_TRUE(e.requestGrab(nullptr));
  EXPECT_EQ(e.getTouchedObject(), &a);
  a.untouch(e);
  EXPECT_EQ(e.getTouchedObject(), nullptr);

  e.requestGrab(&b);
  // Disabling an object takes it away from the effector that holds it, both grab and touch, and
  // later touches are refused.
  b.disable();
  EXPECT_EQ(e.getGrabbedObject(), nullptr);
  EXPECT_EQ(e.getTouchedObject(), nullptr);
  EXPECT_FALSE(b.touch(e));
}

TEST_F(Effector, SelectorAndCopies) {
  arEffector e(2, 1, 0, 0, 0);
  StderrCapture err;
  // Without a selector the distance is -1, which cannot be confused with a real distance. The
  // always selector answers 0 however far away the object is.
  EXPECT_EQ(e.calcDistance(arMatrix4()), -1.0f);
  EXPECT_EQ(err.text(), "arEffector error: NULL interaction selector.\n");
  e.setInteractionSelector(arAlwaysInteractionSelector());
  EXPECT_EQ(e.calcDistance(ar_translationMatrix(100, 0, 0)), 0.0f);
  arInteractable o;
  e.requestGrab(&o);
  // Copy construction takes over the selector but not the touched object, so the copy starts
  // without a link to o.
  const arEffector copy(e);
  EXPECT_EQ(const_cast<arEffector&>(copy).getTouchedObject(), nullptr);
  EXPECT_EQ(copy.calcDistance(arMatrix4()), 0.0f);
  arEffector assigned(0, 0, 0, 0, 0);
  assigned.requestGrab(&o);
  EXPECT_TRUE(o.touched(assigned));
  // Assignment ends the target's own touch on both sides, effector and object. Unlike the copy
  // constructor it leaves the target without a selector, hence the -1 below.
  assigned = e;
  EXPECT_EQ(assigned.getTouchedObject(), nullptr);
  EXPECT_FALSE(o.touched(assigned));
  EXPECT_EQ(assigned.calcDistance(arMatrix4()), -1.0f);
}

// The magnitude is compared with the threshold and equality counts, so 0.2 and -0.5 activate the
// condition and 0.19 does not. NaN fails the comparison. value() keeps the sign, so it returns
// -0.5 and not 0.5.
TEST_F(Effector, ConditionThresholds) {
  arEffector e(0, 2, 0, 0, 1, 0, 0);
  arGrabCondition axis(AR_EVENT_AXIS, 0, 0.2f);
  const struct {
    float value;
    bool active;
  } cases[] = {{0.2f, true}, {-0.5f, true}, {0.19f, false}, {NAN, false}};
  for (const auto& c : cases) {
    e.updateState(arAxisEvent(0, c.value));
    EXPECT_EQ(axis.check(&e), c.active) << c.value;
    // NaN is unequal even to itself, so an equality check on it could not pass.
    if (!std::isnan(c.value)) {
      EXPECT_EQ(axis.value(), c.value);
    }
  }
  // With a threshold of 0 a released button already satisfies the condition, since 0 >= 0; with
  // 0.5 it must read 1.
  arGrabCondition held(AR_EVENT_BUTTON, 1, 0.5f), always(AR_EVENT_BUTTON, 1, 0.0f);
  EXPECT_FALSE(held.check(&e));
  EXPECT_TRUE(always.check(&e));
  e.updateState(arButtonEvent(1, 1));
  EXPECT_TRUE(held.check(&e));

  e.updateState(arAxisEvent(0, 0.7f));
  axis.check(&e);
  // A copy takes the threshold but starts with value 0, not with the 0.7 that the last check
  // stored.
  std::unique_ptr<arGrabCondition> copy(axis.copy());
  EXPECT_EQ(copy->value(), 0.0f);
  EXPECT_EQ(copy->threshold(), 0.2f);
}

// Two conditions are equal when event type and index match; the threshold plays no part.
TEST_F(Effector, ConditionEquality) {
  const arGrabCondition a(AR_EVENT_BUTTON, 1, 0.5f);
  EXPECT_TRUE(a == arGrabCondition(AR_EVENT_BUTTON, 1, 0.9f));
  EXPECT_FALSE(a == arGrabCondition(AR_EVENT_BUTTON, 2, 0.5f));
  EXPECT_FALSE(a == arGrabCondition(AR_EVENT_AXIS, 1, 0.5f));
  EXPECT_EQ(arGrabCondition().type(), -1.0f);
}

// The constructor only warns about a matrix condition and still builds the object, so check() has
// to return false for it.
TEST_F(Effector, InvalidConditionTypeWarnsAndNeverActivates) {
  StderrCapture err;
  arGrabCondition m(AR_EVENT_MATRIX, 3, 0.5f);
  EXPECT_EQ(err.text(),
            "arGrabCondition warning: can only trigger off button or axis event;\n"
            "   this arGrabCondition( 2, 3, 0.5 ) will never be activated.\n");
  arEffector e(0, 0, 0, 0, 0);
  EXPECT_FALSE(m.check(&e));
}

TEST_F(Effector, DeltaConditionToggles) {
  LogCapture log(AR_LOG_REMARK);
  arEffector e(0, 1, 0, 0, 0);
  // With true as the second argument the condition starts inactive, with false it starts active.
  arDeltaGrabCondition d(0, true);
  const struct {
    int button;
    // Only a press, 0 to 1, flips the state. The first press turns it on, holding and releasing
    // keep it on, and the second press turns it off.
    bool active;
  } steps[] = {{0, false}, {1, true}, {1, true}, {0, true}, {1, false}, {0, false}};
  arInputState s;
  for (const auto& step : steps) {
    // Moves the current buttons to the previous ones before the new value is set, so that a held
    // button is not taken for a new press.
    s.updateLastButtons();
    s.setButton(0, step.button);
    e.updateState(&s);
    EXPECT_EQ(d.check(&e), step.active);
  }
  EXPECT_TRUE(log.has("arDeltaGrabCondition(): state = 1.\n"));
  EXPECT_TRUE(log.has("arDeltaGrabCondition(): state = 0.\n"));
  // The toggle state travels with a copy.
  arDeltaGrabCondition released(0, false);
  std::unique_ptr<arGrabCondition> copy(released.copy());
  arEffector quiet(0, 1, 0, 0, 0);
  // No button was pressed on this effector, so the true result can come only from the state that
  // was copied.
  EXPECT_TRUE(copy->check(&quiet));
}

// Drawing without a callback does nothing. The two counted calls are from the effector after the
// callback is set and from its copy, which takes the callback over.
TEST_F(Effector, DrawCallback) {
  static int drawn = 0;
  arEffector e;
  e.draw();
  e.setDrawCallback([](const arEffector&) { ++drawn; });
  e.draw();
  const arEffector copy(e);
  copy.draw();
  EXPECT_EQ(drawn, 2);
}

}  // namespace
