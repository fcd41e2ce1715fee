// The navigation manager: bindings, the worked example of a held axis, speeds and rebinding.
#include "arNavManager.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "interaction_test_support.h"

namespace {

using NavManager = InteractionTest;

arVector3 navTranslation() {
  return ar_extractTranslation(ar_getNavMatrix());
}

// The clock moves before the event is delivered, so update() sees the given time as elapsed since
// the previous step. With the default of 0 no time passes.
void step(arNavManager& m, float axis0, long long microseconds = 0) {
  ManualClock::advance(microseconds);
  m.update(arAxisEvent(0, axis0));
}

// Crossing the threshold only grabs; movement begins one step later. At the default speed of 5
// units a second, 0.5 x 5 x 0.1 s gives 0.25. The reading of 3.0 then counts as 1.0 and adds 0.5,
// which makes 0.75.
TEST_F(NavManager, HeldAxisFliesAfterTheFirstStep) {
  arNavManager m;
  m.setEffector(arEffector(1, 1, 0, 0, 6, 0, 0));
  ASSERT_TRUE(m.setTransCondition('x', AR_EVENT_AXIS, 0, 0.2f));
  step(m, 0.1f);
  EXPECT_EQ(navTranslation(), arVector3(0, 0, 0));
  EXPECT_EQ(m.navObject().grabbed(), nullptr);
  step(m, 0.5f, 100000);
  EXPECT_NE(m.navObject().grabbed(), nullptr);
  EXPECT_EQ(navTranslation(), arVector3(0, 0, 0));
  step(m, 0.5f, 100000);
  EXPECT_NEAR(navTranslation()[0], 0.25f, 1e-6f);
  step(m, 3.0f, 100000);
  EXPECT_NEAR(navTranslation()[0], 0.75f, 1e-6f);
  step(m, 0.0f, 100000);
  EXPECT_EQ(m.navObject().grabbed(), nullptr);
}

TEST_F(NavManager, PositiveZFliesAlongMinusZAndScaleIsDropped) {
  arNavManager m;
  m.setEffector(arEffector(1, 0, 0, 0, 1, 0, 0));
  m.setTransCondition('z', AR_EVENT_AXIS, 0, 0.1f);
  // The scale is gone after the activating step, before any time has passed. One second at full
  // deflection then moves 5 units towards minus z.
  ar_setNavMatrix(ar_scaleMatrix(2.0f));
  step(m, 1.0f);
  EXPECT_TRUE(near(ar_getNavMatrix(), arMatrix4()));
  step(m, 1.0f, 1000000);
  EXPECT_TRUE(near(ar_getNavMatrix(), ar_translationMatrix(0, 0, -5)));
}

TEST_F(NavManager, BindingRules) {
  LogCapture log;
  arNavManager m;
  EXPECT_FALSE(m.setTransCondition('w', AR_EVENT_AXIS, 0, 0.2f));
  EXPECT_TRUE(log.has("arNavManager expected axis x y or z, not 'w'.\n"));
  m.setTransCondition('x', AR_EVENT_AXIS, 0, 0.2f);
  // Axis 0 was bound to x, and an input can serve one binding, so z takes it over. x falls back to
  // the unbound type -1 and a single drag remains.
  m.setTransCondition('z', AR_EVENT_AXIS, 0, 0.5f);
  EXPECT_EQ(m.transCondition(0).type(), -1.0f);
  EXPECT_EQ(m.transCondition(2).threshold(), 0.5f);
  EXPECT_EQ(m.navObject().getDragManager()->size(), 1u);
  // Unbinding with a garbage type.
  m.setRotCondition('y', AR_EVENT_GARBAGE, 4, 0.0f);
  EXPECT_EQ(m.rotCondition(1).type(), -1.0f);
}

TEST_F(NavManager, RotationNeedsASpeed) {
  arNavManager m;
  m.setEffector(arEffector(1, 0, 0, 0, 1, 0, 0));
  m.setRotCondition('y', AR_EVENT_AXIS, 0, 0.1f);
  step(m, 1.0f);
  step(m, 1.0f, 1000000);
  EXPECT_TRUE(near(ar_getNavMatrix(), arMatrix4()));
  // Letting go ends the active drag, so the next press picks up the speed set below. 30 degrees a
  // second for one second gives the expected pi / 6.
  step(m, 0.0f);

  m.setRotSpeed(30.0f);
  step(m, 1.0f);
  step(m, 1.0f, 1000000);
  EXPECT_TRUE(near(ar_getNavMatrix(), ar_rotationMatrix(arVector3(0, 1, 0), float(-M_PI / 6))));
}

// A drag keeps the speed it started with: the first second still covers 5 units after the change
// to 1. After a release and a new press, one second adds 1, which makes 6.
TEST_F(NavManager, SpeedChangesWaitForTheNextActivation) {
  arNavManager m;
  m.setEffector(arEffector(1, 0, 0, 0, 1, 0, 0));
  m.setTransCondition('x', AR_EVENT_AXIS, 0, 0.1f);
  step(m, 1.0f);
  m.setTransSpeed(1.0f);
  step(m, 1.0f, 1000000);
  EXPECT_NEAR(navTranslation()[0], 5.0f, 1e-5f);
  step(m, 0.0f);
  step(m, 1.0f);
  step(m, 1.0f, 1000000);
  EXPECT_NEAR(navTranslation()[0], 6.0f, 1e-5f);
}

TEST_F(NavManager, WithoutAnEffectorOnlyThresholdZeroBindingsAct) {
  arNavManager m;
  m.setTransCondition('x', AR_EVENT_AXIS, 0, 0.2f);
  // This binding alone causes the grab. The x binding stays inactive although the axis reads 1.0,
  // well above its threshold of 0.2.
  m.setTransCondition('y', AR_EVENT_BUTTON, 3, 0.0f);
  m.update(arAxisEvent(0, 1.0f));
  EXPECT_NE(m.navObject().grabbed(), nullptr);
  ManualClock::advance(1000000);
  m.update(arAxisEvent(0, 1.0f));
  // Threshold 0 is active but reads 0.0: nothing moves.
  EXPECT_EQ(navTranslation(), arVector3(0, 0, 0));
  arNavManager copy(m);
  copy = m;
  EXPECT_EQ(copy.navObject().getDragManager()->size(), 2u);
}

}  // namespace
