// Input state and device maps: edges, resizing, device add and remap, and locking across threads.
#include "arInputState.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "../language/log_capture.h"
#include "drivers_test_support.h"

namespace {

// Checks how an input state holds its buttons, axes and matrices, and how device maps give each
// device a contiguous run of them. Devices lie in the order they were added, so an offset is the
// sum of the counts before it, and a remap moves the values of later devices along with their
// offsets. Setting an index past the end grows the state up to a fixed bound, while reading past
// the end gives a resting value. Button edges compare the current value with a previous one, which
// updateLastButtons brings up to date. The last test has two threads assign two states to each
// other.
std::vector<int> buttons(const arInputState& s) {
  std::vector<int> v;
  for (unsigned i = 0; i < s.getNumberButtons(); ++i) v.push_back(s.getButton(i));
  return v;
}

TEST(InputDeviceMap, AddAndRemap) {
  std::vector<int> values;
  arIntInputDeviceMap map;
  map.addInputDevice(3, values);
  // A device may have no events. It still takes a device number, and its offset, 3, is also that
  // of the device after it.
  map.addInputDevice(0, values);
  map.addInputDevice(2, values);
  EXPECT_EQ(values.size(), 5u);
  EXPECT_EQ(map.getNumberDevices(), 3u);
  EXPECT_EQ(map.getNumberDeviceEvents(1), 0u);
  unsigned offsets[3];
  for (unsigned d = 0; d < 3; ++d) ASSERT_TRUE(map.getEventOffset(d, offsets[d]));
  EXPECT_EQ(std::vector<unsigned>(offsets, offsets + 3), (std::vector<unsigned>{0, 3, 3}));

  values = {1, 2, 3, 4, 5};
  // Device 0 grows from 3 to 5: two zeros go in behind its own values, and the 4 and 5 of device 2
  // move up from offset 3 to 5.
  ASSERT_TRUE(map.remapInputEvents(0, 5, values));
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 0, 0, 4, 5}));
  unsigned off = 0;
  map.getEventOffset(2, off);
  EXPECT_EQ(off, 5u);
  // Remapping to the size a device already has succeeds and changes nothing.
  ASSERT_TRUE(map.remapInputEvents(0, 5, values));
  EXPECT_EQ(values.size(), 7u);
}

TEST(InputDeviceMap, ShrinkMovesLaterDevices) {
  std::vector<float> values;
  arFloatInputDeviceMap map;
  for (unsigned n : {3u, 4u, 2u}) map.addInputDevice(n, values);
  for (size_t k = 0; k < values.size(); ++k) values[k] = float(k);
  // Device 1 holds 3, 4, 5 and 6 at offset 3. Cut to one event it keeps the first, and the 7 and 8
  // of device 2 move down from offset 7 to 4.
  ASSERT_TRUE(map.remapInputEvents(1, 1, values));
  EXPECT_EQ(values, (std::vector<float>{0, 1, 2, 3, 7, 8}));
  unsigned off = 0;
  map.getEventOffset(2, off);
  EXPECT_EQ(off, 4u);
}

TEST(InputDeviceMap, OutOfRangeAndRestingMatrices) {
  LogCapture log;
  std::vector<arMatrix4> values;
  arMatrixInputDeviceMap map;
  map.addInputDevice(2, values);
  map.addInputDevice(1, values);
  EXPECT_EQ(values, std::vector<arMatrix4>(3, arMatrix4()));
  // A failed lookup must leave the caller's variable alone, which a start value of 42 makes
  // visible.
  unsigned off = 42;
  EXPECT_FALSE(map.getEventOffset(7, off));
  EXPECT_EQ(off, 42u);
  EXPECT_FALSE(map.remapInputEvents(7, 1, values));
  EXPECT_EQ(map.getNumberDeviceEvents(7), 0u);
  EXPECT_EQ(values.size(), 3u);
  EXPECT_TRUE(log.has("arInputDeviceMap ignoring out-of-range device 7.\n"));
}

TEST(InputState, RestingValuesOutOfRange) {
  LogCapture log;
  arInputState s;
  EXPECT_EQ(s.getNumberButtons() + s.getNumberAxes() + s.getNumberMatrices(), 0u);
  EXPECT_EQ(s.getButton(5), 0);
  EXPECT_EQ(s.getAxis(5), 0.0f);
  EXPECT_EQ(s.getMatrix(5), arMatrix4());
  EXPECT_FALSE(s.getOnButton(5));
  EXPECT_FALSE(s.getOffButton(5));
  // Reading past the end is normal before any device has reported, so it must stay silent.
  EXPECT_EQ(logBodies(log.text()), "");
}

TEST(InputState, Edges) {
  arInputState s;
  // Setting index 3 on an empty state makes four buttons, the new ones below it at 0.
  s.setButton(3, 1);
  EXPECT_EQ(buttons(s), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_TRUE(s.getOnButton(3));
  s.updateLastButtons();
  EXPECT_FALSE(s.getOnButton(3));
  s.setButton(3, 0);
  EXPECT_TRUE(s.getOffButton(3));

  // Pressed and released within one frame: the release shows, the press does not.
  arInputState t;
  t.setButton(3, 1);
  t.setButton(3, 0);
  // No updateLastButtons runs between the two sets, so the setter itself has to remember the 1
  // that the 0 replaced.
  EXPECT_TRUE(t.getOffButton(3));
  EXPECT_FALSE(t.getOnButton(3));
}

TEST(InputState, UpdateByEventKind) {
  LogCapture log;
  arInputState s;
  EXPECT_TRUE(s.update(arAxisEvent(1, 0.5f)));
  EXPECT_TRUE(
      s.update(arMatrixEvent(0, arMatrix4(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1))));
  EXPECT_EQ(s.getAxis(1), 0.5f);
  EXPECT_EQ(s.getMatrix(0)[0], 2.0f);
  // A default-constructed event carries type -1, which matches no kind.
  EXPECT_FALSE(s.update(arInputEvent()));
  EXPECT_EQ(logBodies(log.text()), "arInputState ignoring invalid event type -1.\n");
}

TEST(InputState, IndicesBeyondTheBoundAreRefused) {
  LogCapture log;
  arInputState s;
  // Since setting grows the state, an unbounded index would ask for storage of that size. A
  // refused one leaves all three counts at 0.
  EXPECT_FALSE(s.setButton(70000, 1));
  EXPECT_FALSE(s.setAxis(4000000000u, 1.0f));
  EXPECT_FALSE(s.update(arMatrixEvent(65536, arMatrix4())));
  EXPECT_EQ(s.getNumberButtons() + s.getNumberAxes() + s.getNumberMatrices(), 0u);
  EXPECT_TRUE(log.has("arInputState ignoring button index 70000 above 65535.\n"));
  // 65535 is the highest index accepted, which makes 65536 buttons the largest state.
  EXPECT_TRUE(s.setButton(65535, 1));
  EXPECT_EQ(s.getNumberButtons(), 65536u);
}

TEST(InputState, SetSignatureMessages) {
  struct Case {
    unsigned buttons;
    bool warnings;
    std::string log;
  } cases[] = {
      {2, true, "arInputState buttons reduced to 2.\narInputState signature (2, 0, 0).\n"},
      {2, false, ""},
      {4, true, ""},
  };
  for (const Case& c : cases) {
    LogCapture log(AR_LOG_REMARK);
    arInputState s;
    // Index 3 gives the state four buttons, so a signature of 2 cuts it and one of 4 changes
    // nothing. The cut is logged only when warnings are asked for, and the unchanged size is
    // silent even then.
    s.setButton(3, 1);
    s.setSignature(c.buttons, 0, 0, c.warnings);
    EXPECT_EQ(s.getNumberButtons(), c.buttons);
    EXPECT_EQ(logBodies(log.text()), c.log);
  }
}

TEST(InputState, AddAndRemapDevices) {
  LogCapture log(AR_LOG_REMARK);
  arInputState s;
  s.addInputDevice(2, 1, 0);
  s.addInputDevice(3, 0, 1);
  EXPECT_EQ(s.getNumberButtons(), 5u);
  EXPECT_EQ(s.getNumberAxes(), 1u);
  EXPECT_EQ(s.getNumberMatrices(), 1u);
  // Device 0 has (2,1,0), so these are also the offsets of device 1. Its axis offset is 1 although
  // it has no axes itself.
  const struct {
    bool (arInputState::*get)(unsigned, unsigned&) const;
    unsigned first, second;
  } offsets[] = {{&arInputState::getButtonOffset, 0, 2},
                 {&arInputState::getAxisOffset, 0, 1},
                 {&arInputState::getMatrixOffset, 0, 0}};
  for (const auto& o : offsets) {
    // 99 is none of the expected offsets, so an output left unset would show.
    unsigned a = 99, b = 99;
    EXPECT_TRUE((s.*o.get)(0, a));
    EXPECT_TRUE((s.*o.get)(1, b));
    EXPECT_EQ(a, o.first);
    EXPECT_EQ(b, o.second);
  }
  EXPECT_EQ(logBodies(log.text()),
            "arInputState added device 0 (2,1,0).\narInputState added device 1 (3,0,1).\n");

  // Button 2 is the first button of device 1. When device 0 grows from 2 to 4 buttons, its value 9
  // has to follow to index 4.
  s.setButton(2, 9);
  LogCapture remap(AR_LOG_REMARK);
  s.remapInputDevice(0, 4, 1, 0);
  unsigned off = 0;
  s.getButtonOffset(1, off);
  EXPECT_EQ(off, 4u);
  EXPECT_EQ(s.getButton(4), 9);
  // The signature in the message is that of the whole state: 4 + 3 buttons, one axis and one
  // matrix.
  EXPECT_EQ(logBodies(remap.text()), "arInputState device 0 has signature (7, 1, 1).\n");

  LogCapture bad;
  unsigned untouched = 5;
  EXPECT_FALSE(s.getButtonOffset(7, untouched));
  EXPECT_EQ(untouched, 5u);
  EXPECT_EQ(logBodies(bad.text()), "arInputDeviceMap ignoring out-of-range device 7.\n");
}

TEST(InputState, RemapWarnings) {
  // Each remap gives at most one line. All counts going to 0 is zeroing, all three getting smaller
  // is shrinking, and otherwise the kind that lost events is named, even if another kind grew, as
  // in (3,2,0) to (4,1,0).
  struct Case {
    unsigned b, a, m;  // the device before
    unsigned nb, na, nm;
    std::string warning;
  } cases[] = {
      {2, 1, 1, 0, 0, 0, "arInputState zeroing device 1\n"},
      {2, 2, 2, 1, 1, 1, "arInputState shrinking device 1\n"},
      {3, 0, 0, 1, 0, 0, "arInputState: fewer buttons for device 1\n"},
      {3, 2, 0, 4, 1, 0, "arInputState: fewer axes for device 1\n"},
      {1, 1, 1, 1, 1, 1, ""},
  };
  for (const Case& c : cases) {
    arInputState s;
    // This first device makes the tested one number 1 and adds one to each total checked below.
    s.addInputDevice(1, 1, 1);
    s.addInputDevice(c.b, c.a, c.m);
    LogCapture log;
    s.remapInputDevice(1, c.nb, c.na, c.nm);
    EXPECT_EQ(logBodies(log.text()), c.warning);
    EXPECT_EQ(s.getNumberButtons(), 1 + c.nb);
    EXPECT_EQ(s.getNumberAxes(), 1 + c.na);
    EXPECT_EQ(s.getNumberMatrices(), 1 + c.nm);
  }
}

TEST(InputState, RemapAfterTheValuesWereCut) {
  // A state resized from a record can be shorter than its devices; remapping must stay inside.
  arInputState s;
  s.addInputDevice(3, 0, 0);
  // The values are cut to one button while the device map still counts three.
  s.setSignature(1, 0, 0, false);
  // Going by the map, two buttons would be removed, but they are already gone, so the single one
  // left must stay.
  s.remapInputDevice(0, 1, 0, 0);
  EXPECT_EQ(s.getNumberButtons(), 1u);
  s.remapInputDevice(0, 4, 0, 0);
  EXPECT_EQ(s.getNumberButtons(), 4u);
}

TEST(InputState, Buffers) {
  LogCapture log;
  arInputState s;
  for (unsigned i = 0; i < 5; ++i) s.setButton(i, int(10 + i));
  const int two[2] = {1, 2};
  const float none[1] = {0};
  // Only the two buttons supplied are overwritten. The other three keep their values, as a shorter
  // buffer does not shrink the state.
  ASSERT_TRUE(s.setFromBuffers(two, 2, none, 0, none, 0));
  EXPECT_EQ(buttons(s), (std::vector<int>{1, 2, 12, 13, 14}));
  // A null pointer is refused even with a count of 0, which is why the call above passes a dummy
  // array for the empty kinds.
  EXPECT_FALSE(s.setFromBuffers(two, 2, nullptr, 0, none, 0));
  EXPECT_FALSE(s.saveToBuffers(nullptr, nullptr, nullptr));
  EXPECT_EQ(logBodies(log.text()), "arInputState: null buffer.\narInputState: null buffer.\n");
  s.updateLastButton(10);
  EXPECT_TRUE(log.has("arInputState updateLastButton's index out of range (10).\n"));
}

TEST(InputState, TextForm) {
  arInputState s;
  s.setButton(0, 1);
  s.setButton(1, 0);
  s.setMatrix(0, arMatrix4());
  std::ostringstream expected, got;
  // With no axes their line is left out altogether, and each button value is followed by a space,
  // the last one included.
  expected << "buttons, axes, matrices: 2, 0, 1\nbuttons: 1 0 \nmatrices:\n"
           << arMatrix4() << "\n\n\n";
  got << s;
  EXPECT_EQ(got.str(), expected.str());
}

TEST(InputState, CopiesAndOppositeAssignments) {
  arInputState a, b;
  a.addInputDevice(2, 0, 0);
  a.setButton(1, 7);
  arInputState copy(a);
  EXPECT_EQ(copy.getButton(1), 7);
  unsigned off = 9;
  // The copy takes over the device map as well as the values, or this lookup would fail.
  EXPECT_TRUE(copy.getButtonOffset(0, off));
  b.setAxis(3, 1.0f);
  // Each assignment involves both states, and the threads name them in opposite order. If each
  // thread locked one state and then waited for the other, they could block each other for good
  // and the joins would never return.
  std::thread t1([&] {
    for (int k = 0; k < 2000; ++k) a = b;
  });
  std::thread t2([&] {
    for (int k = 0; k < 2000; ++k) b = a;
  });
  t1.join();
  t2.join();
  // Once one assignment is complete the two states have equal counts, and every later one keeps
  // them equal, whichever thread finishes last.
  EXPECT_EQ(a.getNumberAxes(), b.getNumberAxes());
}

}  // namespace
