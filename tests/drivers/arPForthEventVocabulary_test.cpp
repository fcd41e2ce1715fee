// The event words, run by a filter's handlers and in its top-level code: what they push, change
// and insert, their errors, and where they stand when no event or filter is current.
#include "arPForthEventVocabulary.h"

#include <gtest/gtest.h>

#include <memory>

#include "pfilter_test_support.h"

namespace {

// One row of the table test: the program is loaded into a fresh filter and the batch is run
// through it once. A row with an error is checked against the filter's log, a row without one
// against the machine's own stack.
struct EventCase {
  const char* name;
  const char* program;
  std::vector<arInputEvent> batch;
  // The result of a batch is that of its last event, so a row that expects false needs the failing
  // event at the end of its batch.
  bool result;
  // The events that come out, as kind letter, index and value: B3=0 is button 3 with value 0. An
  // event whose handler fails still comes out.
  std::vector<std::string> out;
  std::vector<float> stack;  // after the batch; for a failed one, as the failure left it
  const char* error;         // the "arPForth error: " line, or null
};

// The stack line of the filter's report of a failed run, for a stack of at most eight values.
std::string reportedStack(const std::vector<float>& stack) {
  // The text must match the log character for character. A stack of {1, 0} gives "  Stack (depth
  // 2): [ 1 ][ 0 ]", with one space before the first value and none between the others; an empty
  // one ends right after the colon.
  std::ostringstream s;
  s << "  Stack (depth " << stack.size() << "):";
  for (size_t i = 0; i < stack.size(); ++i) s << (i == 0 ? " " : "") << "[ " << stack[i] << " ]";
  s << "\n";
  return s.str();
}

arInputEvent button(unsigned i, int v) {
  return arButtonEvent(i, v);
}
arInputEvent axis(unsigned i, float v) {
  return arAxisEvent(i, v);
}
// A matrix event appears in the expected output by its translation alone, as in M0=(2,2,3), so x,
// y and z are all that a row has to give.
arInputEvent matrix(unsigned i, float x, float y, float z) {
  return arMatrixEvent(i, translation(x, y, z));
}

// Insert words take the value first and the index on top. The 7 at the bottom of some failing rows
// shows how much the failed word popped: "7 1 -1 insertButtonEvent" takes the -1 and the 1 and
// leaves the 7. In the row that moves a matrix, cell 12 holds the x translation, so (1,2,3)
// becomes (2,2,3). In the row on the batch's earlier events, button 1's handler reads button 0 as
// 1, because that event has already reached the state, and its own button still as 0.
const std::vector<EventCase> eventCases = {
    {"inserting a button after the event",
     "define filter_all_events 1 0 insertButtonEvent enddef",
     {button(3, 0)},
     true,
     {"B3=0", "B0=1"},
     {},
     nullptr},
    {"a negative insert index fails after both pops",
     "define filter_all_events 7 1 -1 insertButtonEvent enddef",
     {button(3, 0)},
     false,
     {"B3=0"},
     {7},
     "Attempt to create negative-indexed button event."},
    {"an insert index above the bound",
     "define filter_all_events 1 65536 insertAxisEvent enddef",
     {button(3, 0)},
     false,
     {"B3=0"},
     {},
     "event index above 65535."},
    {"inserting axis and matrix events in order",
     "matrix m define filter_all_events 0.5 2 insertAxisEvent m 1 insertMatrixEvent enddef",
     {button(0, 1)},
     true,
     {"B0=1", "A2=0.5", "M1=(0,0,0)"},
     {},
     nullptr},
    {"a negative matrix insert index",
     "matrix m define filter_all_events m -1 insertMatrixEvent enddef",
     {button(0, 1)},
     false,
     {"B0=1"},
     {},
     "Attempt to create negative-indexed matrix event."},
    {"reading the axis of a button event leaves the stack",
     "define filter_all_events 7 getCurrentEventAxis enddef",
     {button(0, 1)},
     false,
     {"B0=1"},
     {7},
     "Requested axis value for non-axis event."},
    {"reading the button of an axis event",
     "define filter_all_events getCurrentEventButton enddef",
     {axis(0, 1)},
     false,
     {"A0=1"},
     {},
     "Requested button value for non-button event."},
    {"reading the matrix of a button event",
     "define filter_all_events 7 getCurrentEventMatrix enddef",
     {button(0, 1)},
     false,
     {"B0=1"},
     {7},
     "Requested matrix value for non-matrix event."},
    {"index and values pushed",
     "define filter_all_buttons getCurrentEventIndex getCurrentEventButton enddef "
     "define filter_all_axes getCurrentEventAxis enddef",
     {button(4, 3), axis(1, 0.25f)},
     true,
     {"B4=3", "A1=0.25"},
     {4, 3, 0.25f},
     nullptr},
    {"an index of 2.9 truncates to 2",
     "define filter_all_events 2.9 setCurrentEventIndex enddef",
     {button(5, 1)},
     true,
     {"B2=1"},
     {},
     nullptr},
    {"an index of -0.5 truncates to 0",
     "define filter_all_events -0.5 setCurrentEventIndex enddef",
     {button(5, 1)},
     true,
     {"B0=1"},
     {},
     nullptr},
    {"a negative index leaves the event",
     "define filter_all_events -1 setCurrentEventIndex enddef",
     {button(5, 1)},
     false,
     {"B5=1"},
     {},
     "Attempt to set negative event index."},
    {"an index above the bound",
     "define filter_all_events 65536 setCurrentEventIndex enddef",
     {button(5, 1)},
     false,
     {"B5=1"},
     {},
     "event index above 65535."},
    {"setting values of the event's own kind",
     "define filter_all_buttons 9 setCurrentEventButton enddef "
     "define filter_all_axes 0.75 setCurrentEventAxis enddef",
     {button(0, 1), axis(0, 0)},
     true,
     {"B0=9", "A0=0.75"},
     {},
     nullptr},
    {"setting the button of an axis event",
     "define filter_all_events 1 setCurrentEventButton enddef",
     {axis(0, 0.5f)},
     false,
     {"A0=0.5"},
     {},
     "failed to set button event value."},
    {"setting the axis of a button event",
     "define filter_all_events 1 setCurrentEventAxis enddef",
     {button(0, 1)},
     false,
     {"B0=1"},
     {},
     "failed to set axis event value."},
    {"setting the matrix of an axis event",
     "matrix m define filter_all_events m setCurrentEventMatrix enddef",
     {axis(0, 0.5f)},
     false,
     {"A0=0.5"},
     {},
     "failed to set matrix event value."},
    {"a matrix read, moved and written back",
     "matrix m define filter_all_matrices m getCurrentEventMatrix "
     "m 12 + fetch 1 + m 12 + store m setCurrentEventMatrix enddef",
     {matrix(0, 1, 2, 3)},
     true,
     {"M0=(2,2,3)"},
     {},
     nullptr},
    {"deleting keeps the event out, its inserted events go",
     "define filter_all_events deleteCurrentEvent 1 2 insertButtonEvent enddef",
     {button(0, 1)},
     true,
     {"B2=1"},
     {},
     nullptr},
    {"the state holds the batch's earlier events, not the current one",
     "define filter_button_1 0 getButton 1 getButton enddef",
     {button(0, 1), button(1, 1)},
     true,
     {"B0=1", "B1=1"},
     {1, 0},
     nullptr},
    {"edges, a button beyond the state and a negative index",
     "define filter_all_axes 3 getOnButton 3 getOffButton 5 getButton 0 getAxis enddef "
     "define filter_axis_1 -1 getButton enddef",
     {axis(0, 0.5f), axis(1, 1)},
     false,
     {"A0=0.5", "A1=1"},
     {1, 0, 0, 0, 1, 0, 0, 0.5f},
     "negative event index."},
    {"a matrix of the state",
     "matrix m define filter_all_buttons m 0 getMatrix m 12 + fetch m -1 getMatrix enddef",
     {button(0, 1)},
     false,
     {"B0=1"},
     {4},
     "negative event index."},
};

TEST(PForthEventWords, Table) {
  for (const EventCase& c : eventCases) {
    SCOPED_TRACE(c.name);
    arPForthFilter f;
    ASSERT_TRUE(f.loadProgram(c.program));
    arInputState state;
    // Four buttons, button 3 pressed since the last frame; matrix 0 moved to x = 4.
    state.setSignature(4, 1, 1, false);
    // The row on edges relies on this press. Its first event pushes 1 (pressed), 0 (not released),
    // 0 (button 5 is beyond the four) and 0 (axis 0 before its event is applied). The second
    // pushes 1, 0, 0 and 0.5, the first event's value now being in the state. Then the handler of
    // axis 1 fails, with all eight values in the report.
    state.setButton(3, 1);
    // The x of 4 is what the matrix row finds in cell 12 of m after getMatrix, and it is still on
    // the stack when the -1 fails.
    state.setMatrix(0, translation(4, 0, 0));
    // Both captures begin after the load, so they hold only what the batch writes.
    LogCapture log;
    StreamCapture err(std::cerr);
    const FilterRun r = runBatch(f, state, c.batch);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.out, c.out);
    // A handler's error reaches the log through the filter's report, and the machine itself writes
    // nothing to standard error.
    EXPECT_EQ(err.text(), "");
    if (c.error) {
      // The filter drops what the failed run pushed; its report shows the stack it left.
      EXPECT_TRUE(log.has(std::string("  arPForth error: ") + c.error + "\n")) << log.text();
      EXPECT_TRUE(log.has(reportedStack(c.stack))) << log.text();
    } else {
      // After a run without errors the pushed values stay on the machine, so the stack can be read
      // directly.
      EXPECT_TRUE(nearlyEqual(stackOf(f.machine()), c.stack))
          << ::testing::PrintToString(stackOf(f.machine()));
      EXPECT_FALSE(log.has("arPForth error")) << log.text();
    }
  }
}

TEST(PForthEventWords, DeletedEventsStayOutOfTheState) {
  arPForthFilter f;
  ASSERT_TRUE(f.loadProgram("define filter_button_2 deleteCurrentEvent enddef"));
  arInputState state;
  EXPECT_EQ(runBatch(f, state, {button(2, 1), button(1, 1)}).out, std::vector<std::string>{"B1=1"});
  // The batch asked for a 1 here. The button stays at 0 because an event changes the state only if
  // it is still there after its handlers.
  EXPECT_EQ(state.getButton(2), 0);
  EXPECT_EQ(state.getButton(1), 1);
}

TEST(PForthEventWords, RegistrationStopsAtATakenName) {
  arPForth m;
  // Taking this name beforehand makes the registration of the vocabulary's own getButton fail.
  ASSERT_TRUE(m.addSimpleActionWord("getButton", new ResultAction(true)));
  const size_t before = m.getVocabulary().size();
  StreamCapture err(std::cerr);
  EXPECT_FALSE(ar_PForthAddEventVocabulary(&m));
  const std::vector<std::string> words = m.getVocabulary();
  // There is no rollback: the nine words added before the clash stay in the vocabulary, in the
  // order of their registration. Adding or moving a word ahead of getButton changes this count and
  // the names checked below.
  ASSERT_EQ(words.size(), before + 9);
  EXPECT_EQ(words[before], "getCurrentEventIndex");
  EXPECT_EQ(words.back(), "deleteCurrentEvent");
  EXPECT_FALSE(ar_PForthAddEventVocabulary(nullptr));
}

TEST(PForthEventWords, TopLevelCodeHasNoEvent) {
  const char* eventWords[] = {
      "getCurrentEventIndex",    "getCurrentEventButton",   "getCurrentEventAxis",
      "0 getCurrentEventMatrix", "1 setCurrentEventIndex",  "1 setCurrentEventButton",
      "1 setCurrentEventAxis",   "0 setCurrentEventMatrix", "deleteCurrentEvent"};
  for (const char* word : eventWords) {
    SCOPED_TRACE(word);
    arPForthFilter f;
    LogCapture log;
    StreamCapture err(std::cerr);
    // Words that need operands bring them along, so an empty stack cannot be the cause of the
    // failure. Unlike a handler's error, one at load goes to standard error, which is why the
    // message is looked for in err.
    EXPECT_FALSE(f.loadProgram(std::string("matrix m ") + word));
    EXPECT_TRUE(err.has("arPForth error: NULL arInputEvent.\n")) << err.text();
    EXPECT_TRUE(log.has("arPForthFilter failed to run program.\n"));
    arInputState state;
    // A filter whose load failed passes events on unchanged.
    EXPECT_EQ(runBatch(f, state, {button(0, 1)}).out, std::vector<std::string>{"B0=1"});
  }
  // State words find no state, insertion words a queue the first event empties.
  arPForthFilter f;
  LogCapture log;
  StreamCapture err(std::cerr);
  EXPECT_TRUE(
      f.loadProgram("matrix m 3 getButton 3 getOnButton 3 getOffButton 0 getAxis "
                    "m 0 getMatrix 1 0 insertButtonEvent 1 0 insertAxisEvent "
                    "m 0 insertMatrixEvent m fetch m 1 + fetch"));
  EXPECT_TRUE(log.has("arIOFilter: NULL _inputState.\n"));
  // The four zeros come from the two edge words, getButton and getAxis, which push 0 when there is
  // no state. The last two values are the first cells of m, 1 and 0 as in an identity matrix.
  EXPECT_EQ(stackOf(f.machine()), (std::vector<float>{0, 0, 0, 0, 1, 0}));
  EXPECT_FALSE(err.has("arPForth error")) << err.text();
  arInputState state;
  // The button, axis and matrix events inserted during the load must not come out with the first
  // real event.
  EXPECT_EQ(runBatch(f, state, {button(2, 1)}).out, std::vector<std::string>{"B2=1"});
}

TEST(PForthEventWords, NothingCurrentOutsideAFilter) {
  // This machine belongs to no filter. The current event and filter are kept outside the machines,
  // so its words find whatever is current at the time.
  arFilteringPForth other;
  StreamCapture err(std::cerr);
  LogCapture log;
  auto runs = [&](const std::string& text) {
    // Clearing first makes each later check of err see the output of the latest run only, which
    // matters where two runs expect the same message.
    err.clear();
    return other.compileProgram(text) && other.runProgram();
  };
  {
    arPForthFilter f;
    ASSERT_TRUE(f.loadProgram("define filter_all_events getCurrentEventIndex enddef"));
    arInputState state;
    runBatch(f, state, {button(1, 1)});
    // The handler had a current event during the batch. Once the batch is over, none may be left
    // behind.
    EXPECT_FALSE(runs("getCurrentEventIndex"));
    EXPECT_TRUE(err.has("arPForth error: NULL arInputEvent.\n")) << err.text();
    // The filter still lives: state words reach it and find no state.
    EXPECT_TRUE(runs("0 getButton"));
    EXPECT_TRUE(log.has("arIOFilter: NULL _inputState.\n"));
  }
  // The filter was destroyed at the end of the block above, so the same word that ran there now
  // fails.
  EXPECT_FALSE(runs("0 getButton"));
  EXPECT_TRUE(err.has("arPForth error: NULL filter\n")) << err.text();
  EXPECT_FALSE(runs("1 0 insertButtonEvent"));
  EXPECT_TRUE(err.has("arPForth error: NULL filter\n")) << err.text();
  EXPECT_EQ(ar_PForthGetCurrentEvent(), nullptr);
  EXPECT_EQ(ar_PForthGetFilter(), nullptr);
}

TEST(PForthEventWords, TwoFiltersReadTheirOwnStates) {
  const char* program = "define filter_all_events 0 getButton 1 0 insertAxisEvent enddef";
  arPForthFilter first(1), second(2);
  ASSERT_TRUE(first.loadProgram(program));
  // Both filters are loaded before either runs. If the one loaded last stayed current, the first
  // filter's handler would miss its own state and its inserted axis event would go to the wrong
  // queue.
  ASSERT_TRUE(second.loadProgram(program));
  arInputState one, two;
  one.setButton(0, 5);
  two.setButton(0, 7);
  EXPECT_EQ(runBatch(first, one, {button(1, 1)}).out, (std::vector<std::string>{"B1=1", "A0=1"}));
  EXPECT_EQ(runBatch(second, two, {button(1, 1)}).out, (std::vector<std::string>{"B1=1", "A0=1"}));
  // Each handler ran once and pushed button 0 of the state passed with its own batch, 5 for one
  // and 7 for two.
  EXPECT_EQ(stackOf(first.machine()), std::vector<float>{5});
  EXPECT_EQ(stackOf(second.machine()), std::vector<float>{7});
}

}  // namespace
