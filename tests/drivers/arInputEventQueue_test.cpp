// Event queues: counts and signatures, the flat five-array form and its malformed inputs.
#include "arInputEventQueue.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "drivers_test_support.h"

namespace {

// Tests arInputEventQueue in two roles: as a queue that keeps a count and a signature for each
// kind of event, and as five flat arrays written by saveToBuffers() and read back by
// setFromBuffers(). M() has sixteen different elements, so a misplaced one shows up in a
// comparison. mixed() supplies the four events that several tests start from. Where input is
// refused, the tests also capture the log, since the reason is reported there.
arMatrix4 M() {
  return arMatrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

// The two buttons are kept apart by an axis and a matrix, so the flat form has to gather their
// values. Button indices 2 and 0 give a button signature of 3.
arInputEventQueue mixed() {
  arInputEventQueue q;
  q.appendEvent(arButtonEvent(2, 1));
  q.appendEvent(arAxisEvent(0, 0.25f));
  q.appendEvent(arMatrixEvent(1, M()));
  q.appendEvent(arButtonEvent(0, 0));
  return q;
}

TEST(InputEventQueue, PopOnEmptyGivesGarbage) {
  arInputEventQueue q;
  q.setSignature(1, 2, 3);
  const arInputEvent e = q.popNextEvent();
  EXPECT_EQ(e.getType(), AR_EVENT_GARBAGE);
  EXPECT_EQ(e.getIndex(), 0u);
  // Popping from an empty queue must leave the signature set above as it was.
  EXPECT_EQ(q.getAxisSignature(), 2u);
}

TEST(InputEventQueue, SignaturesRiseWithIndicesAndShrinkOnlyToThem) {
  LogCapture log;
  arInputEventQueue q;
  q.appendEvent(arButtonEvent(0, 1));
  q.appendEvent(arButtonEvent(4, 1));
  EXPECT_EQ(q.getNumberButtons(), 2u);
  // A signature is one past the highest index, here 4 + 1 = 5, while the count is the number of
  // events, 2.
  EXPECT_EQ(q.getButtonSignature(), 5u);
  EXPECT_EQ(q.getAxisSignature(), 0u);
  EXPECT_EQ(q.getMatrixSignature(), 0u);

  // Shrinking to 2 is refused while button 4 is queued, and the signature stays 5. The same call
  // works once clear() has removed the events.
  q.setSignature(2, 0, 0);
  EXPECT_EQ(logBodies(log.text()),
            "arInputEventQueue failed to shrink button signature to 2: has a button event with "
            "index 4.\n");
  EXPECT_EQ(q.getButtonSignature(), 5u);
  q.clear();
  q.setSignature(2, 0, 0);
  EXPECT_EQ(q.getButtonSignature(), 2u);

  // A signature may exceed what the events need, and clear() keeps it.
  q.setSignature(10, 3, 1);
  q.clear();
  EXPECT_EQ(q.getButtonSignature(), 10u);
  EXPECT_EQ(q.getAxisSignature(), 3u);
  EXPECT_EQ(q.getMatrixSignature(), 1u);
  EXPECT_TRUE(q.empty());
}

TEST(InputEventQueue, RefusesGarbageAndInvalidTypes) {
  LogCapture log;
  arInputEventQueue q;
  q.appendEvent(arInputEvent());
  q.appendEvent(arInputEvent(static_cast<arInputEventType>(7), 0, 1));
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(log.has("arInputEventQueue ignoring unexpected event type -1.\n"));
  EXPECT_TRUE(log.has("arInputEventQueue ignoring unexpected event type 7.\n"));
}

TEST(InputEventQueue, FlatFormRoundTrip) {
  const arInputEventQueue q = mixed();
  // Types and indices take one entry per event, while values are packed by kind. saveToBuffers()
  // is given no lengths, so the arrays must be sized from the queue's contents: two buttons, one
  // axis and sixteen floats for one matrix.
  int types[4], indices[4], buttons[2];
  float axes[1], matrices[16];
  ASSERT_TRUE(q.saveToBuffers(types, indices, buttons, axes, matrices));
  EXPECT_EQ(std::vector<int>(types, types + 4), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(std::vector<int>(indices, indices + 4), (std::vector<int>{2, 0, 1, 0}));
  // Values keep queue order, not index order: button 2 gives the 1 and button 0 gives the 0.
  EXPECT_EQ(std::vector<int>(buttons, buttons + 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(axes[0], 0.25f);
  EXPECT_EQ(arMatrix4(matrices), M());
  EXPECT_EQ(q.size(), 4u);

  arInputEventQueue back;
  ASSERT_TRUE(back.setFromBuffers(types, indices, buttons, 2, axes, 1, matrices, 1));
  // Popping consumes a queue and q is const, so a copy is popped. The loop compares types and
  // indices, not values.
  arInputEventQueue orig = q;
  while (!back.empty()) {
    const arInputEvent a = orig.popNextEvent(), b = back.popNextEvent();
    ASSERT_EQ(a.getType(), b.getType());
    EXPECT_EQ(a.getIndex(), b.getIndex());
  }
}

TEST(InputEventQueue, NullBuffers) {
  LogCapture log;
  arInputEventQueue q = mixed();
  int i[4];
  float f[16];
  EXPECT_FALSE(q.saveToBuffers(i, i, nullptr, f, f));
  EXPECT_TRUE(log.has("arInputEventQueue: null buffer.\n"));
  // The null matrix array is refused even though its count is 0, and the four queued events
  // remain.
  EXPECT_FALSE(q.setFromBuffers(i, i, i, 1, f, 1, nullptr, 0));
  EXPECT_TRUE(log.has("arInputEventQueue: invalid buffer.\n"));
  EXPECT_EQ(q.size(), 4u);
}

TEST(InputEventQueue, MalformedFlatFormsAppendWhatIsValid) {
  // Passed when a case has no axes, because data() of an empty vector may be null and a null
  // buffer would be refused.
  const float none[1] = {0};
  struct Case {
    std::vector<int> types, indices, buttons;
    std::vector<float> axes;
    unsigned nb, na;
    std::vector<unsigned> appended;  // indices of the appended events
    std::vector<int> values;         // their button values (axes cast)
    const char* line;
  } cases[] = {
      {{0, 0},
       {-1, 3},
       {10, 20},
       {},
       2,
       0,
       {3},
       {10},
       "arInputEventQueue ignoring negative event index.\n"},
      {{0, 0},
       {0, 1},
       {7},
       {0.5f},
       1,
       1,
       {0},
       {7},
       "arInputEventQueue: number of buttons in index field\n exceeds specified input buffer "
       "size. Ignoring extras.\n"},
      {{5, 0},
       {0, 1},
       {7, 8},
       {},
       2,
       0,
       {1},
       {7},
       "arInputEventQueue ignoring unexpected event type 5.\n"},
  };
  // A skipped event uses up no value. In the first case index -1 is dropped and button 3 takes 10,
  // the first value, not 20; in the third, type 5 is dropped and button 1 takes 7. In the second,
  // one value serves two buttons, so the later one is dropped.
  for (const Case& c : cases) {
    LogCapture log;
    arInputEventQueue q;
    // The result is false even though the valid events were appended.
    EXPECT_FALSE(q.setFromBuffers(c.types.data(), c.indices.data(), c.buttons.data(), c.nb,
                                  c.axes.empty() ? none : c.axes.data(), c.na, none, 0));
    EXPECT_NE(logBodies(log.text()).find(c.line), std::string::npos) << log.text();
    ASSERT_EQ(q.size(), c.appended.size());
    for (size_t k = 0; k < c.appended.size(); ++k) {
      const arInputEvent e = q.popNextEvent();
      EXPECT_EQ(e.getIndex(), c.appended[k]);
      EXPECT_EQ(e.getButton(), c.values[k]);
    }
  }
}

TEST(InputEventQueue, CopiesAreIndependent) {
  arInputEventQueue q;
  q.appendEvent(arMatrixEvent(3, M()));
  arInputEventQueue copy(q);
  EXPECT_EQ(copy.getMatrixSignature(), 4u);
  EXPECT_EQ(copy.getNumberMatrices(), 1u);
  arInputEvent e = copy.popNextEvent();
  EXPECT_EQ(e.getMatrix(), M());
  EXPECT_EQ(q.size(), 1u);
  arInputEventQueue assigned;
  assigned.appendEvent(arButtonEvent(9, 1));
  assigned = q;
  // Assignment replaces the old contents: button 9 is gone, and so is the signature it had raised.
  EXPECT_EQ(assigned.getNumberButtons(), 0u);
  EXPECT_EQ(assigned.getButtonSignature(), 0u);
  EXPECT_EQ(assigned.size(), 1u);
}

TEST(InputEventQueue, AppendingToItselfDoublesOnce) {
  arInputEventQueue q = mixed();
  // The append must stop at the four events present at the start; a loop running to the end of the
  // growing queue would not finish.
  q.appendQueue(q);
  EXPECT_EQ(q.size(), 8u);
  EXPECT_EQ(q.getNumberButtons(), 4u);
  arInputEventQueue other;
  other.appendQueue(q);
  EXPECT_EQ(other.size(), 8u);
  EXPECT_EQ(other.getButtonSignature(), 3u);
  EXPECT_EQ(q.size(), 8u);
}

}  // namespace
