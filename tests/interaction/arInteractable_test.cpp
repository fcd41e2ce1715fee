// Drag managers, interactables and the polling functions.
#include "arInteractable.h"

#include <gtest/gtest.h>

#include "arDragBehavior.h"
#include "arEffector.h"
#include "arGrabCondition.h"
#include "arInteractionSelector.h"
#include "interaction_test_support.h"

namespace {

using Interactable = InteractionTest;

// Records what it is asked, and moves the object by the condition's value along x.
struct Log {
  // Counts activations: a drag that stays active gets further update() calls but no second init().
  int inits = 0;
  std::vector<float> values;
};
// Drag managers hold copies of the behaviours, so a test cannot read results from the one it
// passed in; the copies report here instead. It points at a local of the running test and must be
// set before a RecordingDrag is initialised or updated.
Log* current = nullptr;

class RecordingDrag : public arDragBehavior {
 public:
  explicit RecordingDrag(int tag = 0) : tag(tag) {}
  void init(const arEffector*, const arInteractable*) override { ++current->inits; }
  void update(const arEffector*, arInteractable* o, const arGrabCondition* c) override {
    current->values.push_back(c->value());
    o->setMatrix(o->getMatrix() * ar_translationMatrix(c->value(), 0, 0));
  }
  arDragBehavior* copy() const override { return new RecordingDrag(*this); }
  int tag;
};

// Lets a test set the distance directly through the object's matrix. The effector's position plays
// no part, and a negative distance stands for out of reach.
class DistanceSelector : public arInteractionSelector {
 public:
  // The object's x translation is its distance.
  float calcDistance(const arEffector&, const arMatrix4& m) const override { return m.v[12]; }
  arInteractionSelector* copy() const override { return new DistanceSelector; }
};

// The event type and index form the key, and the threshold does not. The second setDrag()
// therefore replaces the behaviour (tag 2) but keeps the first condition with its threshold of
// 0.5.
TEST_F(Interactable, DragManagerStoresOnePairPerInput) {
  arDragManager m;
  m.setDrag(arGrabCondition(AR_EVENT_BUTTON, 0, 0.5f), RecordingDrag(1));
  m.setDrag(arGrabCondition(AR_EVENT_BUTTON, 0, 0.9f), RecordingDrag(2));
  ASSERT_EQ(m.size(), 1u);
  const arGrabCondition probe(AR_EVENT_BUTTON, 0, 0);
  EXPECT_EQ(m.findCondition(probe)->threshold(), 0.5f);
  EXPECT_EQ(static_cast<const RecordingDrag*>(m.findBehavior(probe))->tag, 2);
  // The same index under another event type is another key, so nothing is deleted.
  m.deleteDrag(arGrabCondition(AR_EVENT_AXIS, 0, 0.5f));
  EXPECT_EQ(m.size(), 1u);

  // Copying and assignment are deep: deleting from the copy leaves the original whole, and after
  // the assignment each manager has a condition object of its own.
  arDragManager copy(m);
  copy.deleteDrag(probe);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(m.size(), 1u);
  copy = m;
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_NE(copy.findCondition(probe), m.findCondition(probe));
}

TEST_F(Interactable, ActiveDragsStartStayAndStop) {
  Log log;
  current = &log;
  arEffector e(0, 0, 0, 0, 1, 0, 0);
  e.setDrag(arGrabCondition(AR_EVENT_AXIS, 0, 0.2f), RecordingDrag());
  arInteractable o;
  // 0.5 passes the threshold of 0.2 and starts the drag, but the first update() is given 0.0. The
  // axis value reaches the behaviour from the next call on, so 0.25 moves the object to x = 0.25.
  e.updateState(arAxisEvent(0, 0.5f));
  EXPECT_TRUE(o.processInteraction(e));
  EXPECT_EQ(log.inits, 1);
  EXPECT_EQ(log.values, (std::vector<float>{0.0f}));
  EXPECT_EQ(o.grabbed(), &e);
  EXPECT_EQ(e.getGrabbedObject(), &o);
  e.updateState(arAxisEvent(0, 0.25f));
  o.processInteraction(e);
  EXPECT_EQ(log.inits, 1);
  EXPECT_EQ(log.values, (std::vector<float>{0.0f, 0.25f}));
  EXPECT_FLOAT_EQ(o.getMatrix().v[12], 0.25f);
  // 0.1 is below the threshold, so the drag stops and the grab is released on both the object and
  // the effector. The touch remains.
  e.updateState(arAxisEvent(0, 0.1f));
  o.processInteraction(e);
  EXPECT_EQ(o.numberActiveDrags(), 0u);
  EXPECT_EQ(o.grabbed(), nullptr);
  EXPECT_EQ(e.getGrabbedObject(), nullptr);
  EXPECT_TRUE(o.touched(e));
}

// Both effectors hold the button down, but a is processed first and takes the grab. b then merely
// touches the object: its own drag is not started, so the count of inits stays at 1.
TEST_F(Interactable, OnlyTheGrabbingEffectorDrags) {
  Log log;
  current = &log;
  arEffector a(0, 1, 0, 0, 0), b(0, 1, 0, 0, 0);
  for (arEffector* e : {&a, &b}) {
    e->setDrag(arGrabCondition(AR_EVENT_BUTTON, 0, 0.5f), RecordingDrag());
    e->updateState(arButtonEvent(0, 1));
  }
  arInteractable o;
  o.processInteraction(a);
  o.processInteraction(b);
  EXPECT_EQ(log.inits, 1);
  EXPECT_EQ(o.grabbed(), &a);
  EXPECT_TRUE(o.touched(b));
  // Clears the links from both ends, so the effector is not left pointing at an object that has
  // let go of it.
  o.untouchAll();
  EXPECT_FALSE(o.touched());
  EXPECT_EQ(a.getTouchedObject(), nullptr);
  EXPECT_EQ(a.getGrabbedObject(), nullptr);
}

TEST_F(Interactable, SwitchingDragSourcesClearsActiveDrags) {
  Log log;
  current = &log;
  arEffector e(0, 1, 0, 0, 0);
  e.setDrag(arGrabCondition(AR_EVENT_BUTTON, 0, 0.5f), RecordingDrag());
  e.updateState(arButtonEvent(0, 1));
  arInteractable o;
  o.processInteraction(e);
  // The active drag came from the effector's binding, so the object is already using the default
  // drags. Setting the same value again keeps the drag; the change to false clears it.
  o.useDefaultDrags(true);
  EXPECT_EQ(o.numberActiveDrags(), 1u);
  o.useDefaultDrags(false);
  EXPECT_EQ(o.numberActiveDrags(), 0u);
  o.processInteraction(e);  // its own manager is empty: released
  EXPECT_EQ(o.grabbed(), nullptr);
}

// A copy takes the matrix and the drag bindings but not the touch, which belongs to the original.
// Assigning a fresh object to o ends its touch on the effector's side too and leaves it with no
// bindings.
TEST_F(Interactable, CopiesAndAssignment) {
  arEffector e(0, 0, 0, 0, 0);
  arInteractable o;
  o.setMatrix(ar_translationMatrix(1, 2, 3));
  o.setDrag(arGrabCondition(AR_EVENT_BUTTON, 0, 0), arNullDragBehavior());
  o.touch(e);
  arInteractable copy(o);
  EXPECT_FALSE(copy.touched());
  EXPECT_EQ(copy.getDragManager()->size(), 1u);
  EXPECT_TRUE(near(copy.getMatrix(), o.getMatrix()));
  o = arInteractable();
  EXPECT_FALSE(o.touched());
  EXPECT_EQ(e.getTouchedObject(), nullptr);
  EXPECT_EQ(o.getDragManager()->size(), 0u);
}

TEST_F(Interactable, PollingChoosesTheNearestInReach) {
  // In order: a tie at 2.0 goes to the first in the list; the smallest distance wins; negative
  // distances are out of reach, so nothing is chosen; and NAN is passed over in favour of 4.0.
  struct Case {
    std::vector<float> distances;
    int chosen;  // -1: none
  } cases[] = {
      {{2.0f, -1.0f, 2.0f}, 0}, {{3.0f, 1.0f, 2.0f}, 1}, {{-1.0f, -2.0f}, -1}, {{NAN, 4.0f}, 1}};
  for (const Case& c : cases) {
    arEffector e(0, 0, 0, 0, 0);
    e.setInteractionSelector(DistanceSelector());
    // The vector gets its full size here because the list keeps pointers into it, which a later
    // reallocation would leave dangling.
    std::vector<arInteractable> objects(c.distances.size());
    std::list<arInteractable*> list;
    for (size_t k = 0; k < objects.size(); ++k) {
      objects[k].setMatrix(ar_translationMatrix(c.distances[k], 0, 0));
      list.push_back(&objects[k]);
    }
    // This object is not in the list, yet polling must end its touch, even in the case where no
    // new object is chosen.
    arInteractable previous;
    previous.touch(e);
    // A null entry in the list must be passed over without disturbing the choice.
    list.push_back(nullptr);
    const bool result = ar_pollingInteraction(e, list);
    EXPECT_EQ(result, c.chosen >= 0);
    EXPECT_FALSE(previous.touched());
    for (size_t k = 0; k < objects.size(); ++k)
      EXPECT_EQ(objects[k].touched(e), int(k) == c.chosen);
  }
}

TEST_F(Interactable, PollingKeepsToTheHeldObject) {
  arEffector e(0, 0, 0, 0, 0);
  e.setInteractionSelector(DistanceSelector());
  arInteractable held, other;
  // A grab request also touches the object. While it is held, polling a list without it returns
  // false and leaves the other object alone, although that one's distance is 0.
  e.requestGrab(&held);
  EXPECT_FALSE(ar_pollingInteraction(e, std::list<arInteractable*>{&other}));
  EXPECT_FALSE(other.touched());
  EXPECT_TRUE(held.touched(e));

  StderrCapture err;
  EXPECT_FALSE(ar_pollingInteraction(e, nullptr));
  EXPECT_EQ(err.text(), "ar_pollingInteraction error: got NULL object.\n");
  // One object: out of reach untouches it.
  arEffector f(0, 0, 0, 0, 0);
  f.setInteractionSelector(DistanceSelector());
  arInteractable far;
  far.touch(f);
  far.setMatrix(ar_translationMatrix(-1, 0, 0));
  EXPECT_FALSE(ar_pollingInteraction(f, &far));
  EXPECT_FALSE(far.touched());
}

// disable() releases a grab in progress, and until enable() both touch() and processInteraction()
// refuse with false.
TEST_F(Interactable, DisabledObjectsIgnoreTouches) {
  arEffector e(0, 0, 0, 0, 0);
  arInteractable o;
  e.requestGrab(&o);
  o.disable();
  EXPECT_EQ(e.getGrabbedObject(), nullptr);
  EXPECT_FALSE(o.touch(e));
  EXPECT_FALSE(o.processInteraction(e));
  o.enable();
  EXPECT_TRUE(o.touch(e));
}

}  // namespace
