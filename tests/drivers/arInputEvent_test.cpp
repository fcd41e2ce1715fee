// Input events: text forms, typed access with its error lines, and deep copies of matrices.
#include "arInputEvent.h"

#include <gtest/gtest.h>

#include <sstream>

#include "../language/log_capture.h"
#include "drivers_test_support.h"

namespace {

// Tests single input events: their printed form, typed reads and writes, matrix copies, zero() and
// trash(). text() streams an event into a string, and translation() makes matrices that differ in
// one element, enough to tell copies apart. Each test captures the log, because silence is part of
// the expected behaviour: a read of the wrong kind logs a line, while a write of the wrong kind
// just returns false.
std::string text(const arInputEvent& e) {
  std::ostringstream os;
  os << e;
  return os.str();
}

arMatrix4 translation(float x) {
  return arMatrix4(1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

TEST(InputEvent, TextForms) {
  arInputEvent trashed(AR_EVENT_MATRIX, 6);
  // Trashing changes the type but keeps the index, so this prints as "GARBAG[6]".
  trashed.trash();
  std::ostringstream matrix;
  matrix << "MATRIX[2]:\n" << arMatrix4();
  const struct {
    arInputEvent event;
    std::string expected;
  } cases[] = {
      {arInputEvent(), "GARBAG[0]"},
      {arGarbageEvent(), "GARBAG[0]"},
      {arButtonEvent(3, 1), "BUTTON[3]: 1"},
      {arAxisEvent(0, 0.5f), "  AXIS[0]: 0.5"},
      {arInputEvent(AR_EVENT_MATRIX, 2), matrix.str()},
      {trashed, "GARBAG[6]"},
      {arInputEvent(static_cast<arInputEventType>(7), 4, 1), "EV_ERR[4]"},
  };
  // Capture starts after the events are built, so the final check covers printing alone, which
  // must stay silent even for the invalid type 7.
  LogCapture log;
  for (const auto& c : cases) EXPECT_EQ(text(c.event), c.expected);
  EXPECT_EQ(logBodies(log.text()), "");
}

TEST(InputEvent, ReadingTheWrongKindLogsAndReturnsTheField) {
  LogCapture log;
  EXPECT_EQ(arAxisEvent(0, 0.5f).getButton(), 0);
  EXPECT_TRUE(log.has("arInputEvent getting button value from non-button event.\n"));
  // The button's 4 is not converted; the event's own axis field is returned, still 0.
  EXPECT_EQ(arButtonEvent(0, 4).getAxis(), 0.0f);
  EXPECT_TRUE(log.has("arInputEvent getting axis value from non-axis event.\n"));
  EXPECT_EQ(arButtonEvent(0, 4).getMatrix(), arMatrix4());
  EXPECT_TRUE(log.has("arInputEvent getting matrix value from non-matrix event.\n"));
}

TEST(InputEvent, WritingTheWrongKindIsRefusedSilently) {
  LogCapture log;
  arButtonEvent b(1, 4);
  EXPECT_FALSE(b.setAxis(1.0f));
  EXPECT_FALSE(b.setMatrix(translation(2)));
  EXPECT_EQ(b.getButton(), 4);
  arAxisEvent a(1, 0.25f);
  EXPECT_FALSE(a.setButton(3));
  EXPECT_EQ(a.getAxis(), 0.25f);
  EXPECT_TRUE(b.setButton(7));
  EXPECT_EQ(b.getButton(), 7);
  EXPECT_EQ(logBodies(log.text()), "");
}

TEST(InputEvent, MatrixStorage) {
  LogCapture log;
  // Made with an int value: no matrix until setMatrix, the identity until then.
  arInputEvent late(AR_EVENT_MATRIX, 1, 7);
  EXPECT_EQ(late.getMatrix(), arMatrix4());
  EXPECT_TRUE(late.setMatrix(translation(3)));
  EXPECT_EQ(late.getMatrix(), translation(3));
  EXPECT_EQ(logBodies(log.text()), "");

  arMatrixEvent first(0, translation(1));
  arInputEvent copy(first);
  // With shared storage this write would turn the matrix of first into translation(5).
  copy.setMatrix(translation(5));
  EXPECT_EQ(first.getMatrix(), translation(1));
  arInputEvent assigned;
  assigned = first;
  // The reverse direction: changing the source must not reach the event assigned from it.
  first.setMatrix(translation(9));
  EXPECT_EQ(assigned.getMatrix(), translation(1));
  // A button assigned over a matrix event drops the matrix.
  assigned = arButtonEvent(2, 1);
  EXPECT_EQ(assigned.getType(), AR_EVENT_BUTTON);
  EXPECT_EQ(assigned.getButton(), 1);

  arMatrixEvent zeroed(0, translation(4));
  zeroed.zero();
  // Zeroing a matrix event gives the identity, not sixteen zeros.
  EXPECT_EQ(zeroed.getMatrix(), arMatrix4());
}

TEST(InputEvent, ZeroAndTrash) {
  LogCapture log;
  arButtonEvent b(2, 5);
  b.zero();
  EXPECT_EQ(b.getButton(), 0);
  arAxisEvent a(2, 0.5f);
  a.zero();
  EXPECT_EQ(a.getAxis(), 0.0f);
  EXPECT_EQ(logBodies(log.text()), "");

  // Once trashed, the event refuses zero() with a log line and keeps its garbage type and index 2.
  a.trash();
  a.zero();
  EXPECT_EQ(a.getType(), AR_EVENT_GARBAGE);
  EXPECT_EQ(a.getIndex(), 2u);
  EXPECT_EQ(log.text().find("arInputEvent can't zero while trashed.\n") != std::string::npos, true);
}

}  // namespace
