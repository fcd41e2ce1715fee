// Input records: the four conversions, their refusals, and round trips of random batches.
#include "arInputRecord.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "../language/log_capture.h"
#include "arInputEventQueue.h"
#include "arInputLanguage.h"
#include "arInputState.h"
#include "arStructuredData.h"
#include "drivers_test_support.h"

namespace {

// Only the first element varies, so matrices made from different numbers can be told apart; the
// last four elements are 0, 0, 0, 1.
arMatrix4 M(float k) {
  return arMatrix4(k, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1);
}

// The contents of a record as plain lists. Types and indices have one entry per event, while the
// values lie in a list per kind, in the order of the events of that kind. A reader has to walk the
// types to know which list the next value comes from.
struct Fields {
  std::vector<int> signature, types, indices, buttons;
  std::vector<float> axes, matrices;
};

class InputRecord : public ::testing::Test {
 protected:
  // Must be declared before the record, because members are initialised in this order and the
  // record's initialiser looks up its template here.
  arInputLanguage lang;
  arStructuredData r{lang.find("input")};

  // Writes all six fields, the empty ones with size 0, so nothing from an earlier case stays in
  // the shared record.
  void fill(const Fields& f) {
    r.dataIn("signature", f.signature.data(), AR_INT, int(f.signature.size()));
    r.dataIn("types", f.types.data(), AR_INT, int(f.types.size()));
    r.dataIn("indices", f.indices.data(), AR_INT, int(f.indices.size()));
    r.dataIn("buttons", f.buttons.data(), AR_INT, int(f.buttons.size()));
    r.dataIn("axes", f.axes.data(), AR_FLOAT, int(f.axes.size()));
    r.dataIn("matrices", f.matrices.data(), AR_FLOAT, int(f.matrices.size()));
  }
  std::vector<int> ints(const char* name) {
    std::vector<int> v(size_t(r.getDataDimension(name)));
    // Nothing is read for an empty field, where the vector's data pointer may be null.
    if (!v.empty()) r.dataOut(name, v.data(), AR_INT, int(v.size()));
    return v;
  }
  std::vector<float> floats(const char* name) {
    std::vector<float> v(size_t(r.getDataDimension(name)));
    if (!v.empty()) r.dataOut(name, v.data(), AR_FLOAT, int(v.size()));
    return v;
  }
};

std::vector<float> floatsOf(const arMatrix4& m) {
  return std::vector<float>(m.v, m.v + 16);
}

TEST_F(InputRecord, LanguageFieldIDs) {
  EXPECT_EQ(lang.signatureID, 0);
  EXPECT_EQ(lang.matricesID, 6);
  EXPECT_EQ(r.getDataFieldIndex("timestamp"), lang.timestampID);
  // The caller owns the record that is made, hence the delete below.
  arStructuredData* made = lang.makeDataRecord(lang.inputID);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getName(), "input");
  delete made;
}

// The signature is carried on its own and not worked out from the events: a queue without events
// still tells the receiver that there are 5 buttons, 2 axes and 1 matrix.
TEST_F(InputRecord, EmptyQueueCarriesItsSignature) {
  arInputEventQueue q;
  q.setSignature(5, 2, 1);
  ASSERT_TRUE(ar_saveEventQueueToStructuredData(&q, &r));
  EXPECT_EQ(ints("signature"), (std::vector<int>{5, 2, 1}));
  for (const char* f : {"types", "indices", "buttons", "axes", "matrices"})
    EXPECT_EQ(r.getDataDimension(f), 0) << f;
  arInputEventQueue back;
  ASSERT_TRUE(ar_setEventQueueFromStructuredData(&back, &r));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(back.getButtonSignature(), 5u);
  EXPECT_EQ(back.getAxisSignature(), 2u);
  EXPECT_EQ(back.getMatrixSignature(), 1u);
}

// In the types field 0 is a button, 1 an axis and 2 a matrix. Appending an event raises the
// signature to its index plus one, so button 2, axis 0 and matrix 1 give 3, 1, 2. In the second
// case button 2 occurs twice and both values are kept in order, since a queue is a history and not
// a state.
TEST_F(InputRecord, QueueWriterLayouts) {
  struct Case {
    std::vector<arInputEvent> events;
    Fields expected;
  } cases[] = {
      {{arButtonEvent(2, 1), arAxisEvent(0, 0.25f), arMatrixEvent(1, M(1)), arButtonEvent(0, 0)},
       {{3, 1, 2}, {0, 1, 2, 0}, {2, 0, 1, 0}, {1, 0}, {0.25f}, floatsOf(M(1))}},
      {{arButtonEvent(2, 1), arAxisEvent(0, 0.5f), arButtonEvent(2, 0)},
       {{3, 1, 0}, {0, 1, 0}, {2, 0, 2}, {1, 0}, {0.5f}, {}}},
  };
  for (const Case& c : cases) {
    arInputEventQueue q;
    for (const arInputEvent& e : c.events) q.appendEvent(e);
    ASSERT_TRUE(ar_saveEventQueueToStructuredData(&q, &r));
    EXPECT_EQ(ints("signature"), c.expected.signature);
    EXPECT_EQ(ints("types"), c.expected.types);
    EXPECT_EQ(ints("indices"), c.expected.indices);
    EXPECT_EQ(ints("buttons"), c.expected.buttons);
    EXPECT_EQ(floats("axes"), c.expected.axes);
    EXPECT_EQ(floats("matrices"), c.expected.matrices);
  }
}

// A state is written as one event per slot, buttons before axes, and a button with value 0 is
// included. The receiver can thus rebuild the whole state from one record.
TEST_F(InputRecord, StateWriterLayout) {
  arInputState s;
  s.setButton(0, 1);
  s.setButton(1, 0);
  s.setAxis(0, 0.5f);
  ASSERT_TRUE(ar_saveInputStateToStructuredData(&s, &r));
  EXPECT_EQ(ints("types"), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(ints("indices"), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(ints("buttons"), (std::vector<int>{1, 0}));
  EXPECT_EQ(floats("axes"), (std::vector<float>{0.5f}));
  EXPECT_EQ(r.getDataDimension("matrices"), 0);
  EXPECT_EQ(ints("signature"), (std::vector<int>{2, 1, 0}));
}

TEST_F(InputRecord, WriterWithoutTheFieldsFails) {
  LogCapture log;
  arDataTemplate t("other");
  t.add("signature", AR_INT);
  t.add("axes", AR_FLOAT);
  arStructuredData other(&t);
  arInputEventQueue q;
  q.appendEvent(arButtonEvent(0, 1));
  EXPECT_FALSE(ar_saveEventQueueToStructuredData(&q, &other));
  EXPECT_TRUE(log.has("ar_toStructuredData failed to set button data dimension.\n"));
  // The template does have a signature field, but the failed write leaves it at size 0.
  EXPECT_EQ(other.getDataDimension("signature"), 0);
}

// Records every decoder refuses: the target queue and state stay as they were.
TEST_F(InputRecord, RefusedRecordsLeaveTheTargetUntouched) {
  struct Case {
    Fields f;
    std::string line;
  } cases[] = {
      {{{0, 0, 1}, {2}, {0}, {}, {}, std::vector<float>(20, 1.0f)},
       "ar_fromStructuredData: fractional number of matrices (20/16).\n"},
      {{{0, 0, 1}, {2}, {0}, {}, {}, std::vector<float>(17, 1.0f)},
       "ar_fromStructuredData: fractional number of matrices (17/16).\n"},
      {{{3, 0, 0}, {0, 0, 0}, {0, 1}, {1, 1, 1}, {}, {}},
       "ar_fromStructuredData mismatch: 3 types but 2 indices.\n"},
      {{{3, 0, 0}, {0, 0, 0}, {0, 1, 2}, {1}, {0.5f}, {}},
       "ar_fromStructuredData dictionary mismatch: 1+1+0 != 3.\n"},
      {{{3, 0, 0}, {0, 1}, {0, 0}, {1}, {}, {}},
       "ar_fromStructuredData dictionary mismatch: 1+0+0 != 2.\n"},
      {{{1, 0, 0}, {0}, {70000}, {1}, {}, {}},
       "ar_fromStructuredData ignoring record with event index 70000 above 65535.\n"},
      {{{2147483647, 0, 0}, {0}, {0}, {1}, {}, {}},
       "ar_fromStructuredData ignoring record with signature 2147483647 above 65535.\n"},
  };
  for (const Case& c : cases) {
    fill(c.f);
    arInputEventQueue q;
    // Both targets start with button 1 pressed, which gives a queue signature of 2 and a state of
    // 2 buttons. A decoder that cleared or resized its target before checking the record would
    // show up in the counts below.
    q.appendEvent(arButtonEvent(1, 1));
    arInputState s;
    s.setButton(1, 1);
    LogCapture log;
    EXPECT_FALSE(ar_setEventQueueFromStructuredData(&q, &r));
    EXPECT_FALSE(ar_setInputStateFromStructuredData(&s, &r));
    // Each of the two decoders logs the line once, so the same text twice shows that they refuse a
    // record on the same grounds.
    EXPECT_EQ(logBodies(log.text()), c.line + c.line);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.getButtonSignature(), 2u);
    EXPECT_EQ(s.getNumberButtons(), 2u);
    EXPECT_EQ(s.getNumberMatrices(), 0u);
  }
}

TEST_F(InputRecord, SignatureProblemsAreReportedAndReadAround) {
  LogCapture log;
  // The signature has two entries where three are needed, so it is reported and not used. The
  // state is then sized by the event alone: index 3 requires 4 buttons.
  fill({{1, 2}, {0}, {3}, {1}, {}, {}});
  arInputState s;
  EXPECT_TRUE(ar_setInputStateFromStructuredData(&s, &r));
  EXPECT_EQ(logBodies(log.text()), "ar_fromStructuredData: invalid signature.\n");
  EXPECT_EQ(s.getNumberButtons(), 4u);
  EXPECT_EQ(s.getButton(3), 1);
  EXPECT_EQ(s.getNumberAxes(), 0u);

  LogCapture negative;
  // Only the negative entry is set to zero; the 2 for the axes is kept and the record is still
  // accepted.
  fill({{-1, 2, 0}, {}, {}, {}, {}, {}});
  arInputEventQueue q;
  EXPECT_TRUE(ar_setEventQueueFromStructuredData(&q, &r));
  EXPECT_EQ(logBodies(negative.text()), "ar_fromStructuredData zeroing negative signature.\n");
  EXPECT_EQ(q.getButtonSignature(), 0u);
  EXPECT_EQ(q.getAxisSignature(), 2u);
}

TEST_F(InputRecord, QueueSignatureCoversTheNumberOfValues) {
  // Three values for the same button 0 need only one slot by index, but the queue's signature is
  // raised to the number of values, here 3.
  fill({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 1}, {}, {}});
  arInputEventQueue q;
  ASSERT_TRUE(ar_setEventQueueFromStructuredData(&q, &r));
  EXPECT_EQ(q.getButtonSignature(), 3u);
  EXPECT_EQ(q.size(), 3u);
}

// A kind's size is the larger of its signature and the highest index plus one: signature 2 with an
// event for button 5 gives 6. An event is not needed, as a signature of 3 axes and one axis event
// still gives 3.
TEST_F(InputRecord, StateSizing) {
  struct Case {
    Fields f;
    unsigned buttons, axes, matrices;
  } cases[] = {
      {{{2, 0, 0}, {0}, {5}, {1}, {}, {}}, 6, 0, 0},
      {{{2, 0, 0}, {}, {}, {}, {}, {}}, 2, 0, 0},
      {{{0, 0, 0}, {}, {}, {}, {}, {}}, 0, 0, 0},
      {{{0, 3, 1}, {1}, {0}, {}, {0.5f}, {}}, 0, 3, 1},
  };
  for (const Case& c : cases) {
    arInputState s;
    // The state starts with 4 buttons, 1 axis and 1 matrix, so the cases with smaller sizes also
    // show that decoding shrinks it and does not merely add.
    s.setButton(3, 1);
    s.setAxis(0, 1.0f);
    s.setMatrix(0, M(2));
    fill(c.f);
    EXPECT_TRUE(ar_setInputStateFromStructuredData(&s, &r));
    EXPECT_EQ(s.getNumberButtons(), c.buttons);
    EXPECT_EQ(s.getNumberAxes(), c.axes);
    EXPECT_EQ(s.getNumberMatrices(), c.matrices);
  }
}

// The number of types matches the number of values in these records, so they get past the first
// check and the fault is found event by event. What can be applied is applied, and the result is
// false if anything was skipped. A skipped event uses up no value: with indices -1 and 0 and
// buttons 7 and 8, button 0 gets 7.
TEST_F(InputRecord, StateReaderSkipsWhatItCannotApply) {
  struct Case {
    Fields f;
    std::string line;
    int button0;
  } cases[] = {
      {{{}, {0, 0}, {3, 3}, {1, 0}, {}, {}}, "", 0},
      {{{}, {0, 0}, {-1, 0}, {7, 8}, {}, {}},
       "ar_setInputStateFromStructuredData ignoring negative event index.\n",
       7},
      {{{}, {0, 0}, {0, 1}, {4}, {0.5f}, {}},
       "ar_setInputStateFromStructuredData ignoring extra buttons in index field.\n",
       4},
      {{{}, {1, 1}, {0, 0}, {5}, {0.5f}, {}},
       "ar_setInputStateFromStructuredData ignoring extra axes in index field.\n",
       0},
      {{{}, {2, 2}, {0, 0}, {5}, {}, floatsOf(M(1))},
       "ar_setInputStateFromStructuredData ignoring extra matrices in index field.\n",
       0},
      {{{}, {9, 0}, {0, 0}, {6}, {0.5f}, {}},
       "ar_setInputStateFromStructuredData ignoring event type 9.\n",
       6},
  };
  for (const Case& c : cases) {
    fill(c.f);
    arInputState s;
    LogCapture log;
    const bool ok = ar_setInputStateFromStructuredData(&s, &r);
    EXPECT_EQ(ok, c.line.empty());
    // The signature is empty in each case, so its line always comes first, before the one for the
    // skipped event.
    EXPECT_EQ(logBodies(log.text()), "ar_fromStructuredData: invalid signature.\n" + c.line);
    EXPECT_EQ(s.getButton(0), c.button0);
  }
  // Two events for one button apply in order; a queue keeps both.
  fill({{}, {0, 0}, {3, 3}, {1, 0}, {}, {}});
  arInputEventQueue q;
  LogCapture quiet;
  EXPECT_TRUE(ar_setEventQueueFromStructuredData(&q, &r));
  EXPECT_EQ(q.size(), 2u);
}

TEST_F(InputRecord, RandomQueuesAndStatesRoundTrip) {
  // The fixed seed makes each run go through the same batches, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    arInputEventQueue q;
    // From 0 to 39 events, so empty queues occur as well. With only 20 indices per kind, repeated
    // events for one slot are common.
    const int n = int(rng() % 40);
    for (int k = 0; k < n; ++k) {
      const unsigned index = rng() % 20;
      switch (rng() % 3) {
        case 0:
          q.appendEvent(arButtonEvent(index, int(rng() % 3)));
          break;
        case 1:
          q.appendEvent(arAxisEvent(index, float(rng() % 1000) / 7.0f));
          break;
        default:
          q.appendEvent(arMatrixEvent(index, M(float(rng() % 50))));
      }
    }
    // Raises the button and matrix signatures at random above what the events need, to check that
    // slots without events survive the trip.
    q.setSignature(q.getButtonSignature() + rng() % 3, q.getAxisSignature(),
                   q.getMatrixSignature() + rng() % 2);
    ASSERT_TRUE(ar_saveEventQueueToStructuredData(&q, &r));
    // Through the wire form, as a remote input service or a slave sees it.
    std::vector<char> wire(size_t(r.size()));
    ASSERT_TRUE(r.pack(wire.data()));
    // The receiver builds its record from the same template, since unpack fills an existing
    // record.
    arStructuredData received(lang.find("input"));
    ASSERT_TRUE(received.unpack(wire.data(), int(wire.size())));
    arInputEventQueue back;
    ASSERT_TRUE(ar_setEventQueueFromStructuredData(&back, &received));
    // A signature reads back raised to at least the number of values of its kind.
    EXPECT_EQ(back.getButtonSignature(), std::max(q.getButtonSignature(), q.getNumberButtons()));
    // Five events for axis 0, for example, need a signature of only 1, but they read back as 5.
    EXPECT_EQ(back.getAxisSignature(), std::max(q.getAxisSignature(), q.getNumberAxes()));
    EXPECT_EQ(back.getMatrixSignature(), std::max(q.getMatrixSignature(), q.getNumberMatrices()));
    // The loop below pops from both queues in step and tests only one of them for empty, so the
    // sizes have to match first.
    ASSERT_EQ(back.size(), q.size());
    arInputState s;
    // Pops from a copy, so the original queue stays whole. Each event is also applied to the
    // state, which ends with the last value for each slot.
    for (arInputEventQueue orig(q); !orig.empty();) {
      const arInputEvent a = orig.popNextEvent(), b = back.popNextEvent();
      std::ostringstream ta, tb;
      ta << a;
      tb << b;
      ASSERT_EQ(ta.str(), tb.str());
      s.update(a);
    }
    ASSERT_TRUE(ar_saveInputStateToStructuredData(&s, &r));
    arInputState t;
    // Button 30 lies beyond the highest random index of 19, so the target starts larger than the
    // source and must shrink for the two texts to agree.
    t.setButton(30, 1);
    ASSERT_TRUE(ar_setInputStateFromStructuredData(&t, &r));
    std::ostringstream ts, tt;
    ts << s;
    tt << t;
    ASSERT_EQ(ts.str(), tt.str());
  }
}

}  // namespace
