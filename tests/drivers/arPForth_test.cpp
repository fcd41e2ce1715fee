// The PForth machine: data space, string space, stack, dictionary, registration, running and
// who owns what.
#include "arPForth.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "pforth_test_support.h"

using arPForthSpace::arPForthException;

namespace {

// An empty result means that nothing was thrown, so the tests below compare against "" for success
// and against the exact message for failure. An exception of another type is not caught here and
// goes on to the test framework.
std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const arPForthException& e) {
    return e.message;
  }
  return "";
}

// Fails the way a run-time word does when it reads outside the data space.
class BadReadAction : public arPForthSpace::arPForthAction {
 public:
  bool run(arPForth* m) override {
    if (!m) return false;
    // Address -1 lies outside a data space of any size, so this call throws and the return below
    // is not reached. The failure therefore leaves run() as an exception, not as a false result,
    // and the two are reported differently.
    m->getDataValue(-1);
    return true;
  }
};

// A range is valid when it starts at 0 or later and ends no further than the end of the data
// space. An empty range may start at the end itself, so 6 + 0 passes and 7 + 0 does not. The huge
// cases catch a check that simply adds: 1 + ULONG_MAX wraps round to 0, which would look like a
// range inside the space.
TEST(arPForthMachine, AddressCheck) {
  struct Case {
    long address;
    unsigned long numCells;
    bool valid;
  };
  // Data space of 6 cells (3 cells, then 1).
  const Case cases[] = {
      {0, 0, true},          {6, 0, true},         {0, 6, true},         {5, 1, true},
      {6, 1, false},         {7, 0, false},        {-1, 0, false},       {-1, 1, false},
      {1, ULONG_MAX, false}, {LONG_MAX, 1, false}, {LONG_MAX, 0, false}, {0, 7, false},
  };
  arPForth m;
  // Each allocation puts a length cell before its own cells and returns the address after it.
  // Three cells take 0 to 3 and give address 1; the next length goes into cell 4, giving address 5
  // and a total of 6 cells.
  ASSERT_EQ(1, m.allocateStorage(3));
  ASSERT_EQ(5, m.allocateStorage(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + " + " + std::to_string(c.numCells));
    EXPECT_EQ(c.valid ? "" : "invalid address.",
              thrown([&] { m.testFailAddress(c.address, c.numCells); }));
  }
}

TEST(arPForthMachine, FreshDataSpaceHasNoCell) {
  arPForth m;
  EXPECT_EQ("invalid address.", thrown([&] { m.getDataValue(0); }));
  EXPECT_EQ("invalid address.", thrown([&] { m.putDataValue(0, 1); }));
  EXPECT_EQ("invalid address.", thrown([&] { m.getDataMatrix(0); }));
  // An empty range at 0 is valid even with no cells at all, since it starts exactly at the end.
  EXPECT_EQ("", thrown([&] { m.testFailAddress(0, 0); }));
  EXPECT_EQ(0u, m.dataspaceSize());
}

TEST(arPForthMachine, AllocationLayout) {
  arPForth m;
  EXPECT_EQ(1, m.allocateStorage(3));
  EXPECT_EQ(5, m.allocateStorage(1));
  EXPECT_EQ((std::vector<float>{3, 0, 0, 0, 1, 0}), cellsOf(m));
  EXPECT_EQ(1.f, m.getDataValue(5 - 1)) << "the cell before an allocation holds its length";
  // An empty allocation still takes its length cell, here cell 6. The address returned, 7, equals
  // the size of the space, so there is nothing to read there yet.
  const long empty = m.allocateStorage(0);
  EXPECT_EQ(7, empty);
  EXPECT_EQ("invalid address.", thrown([&] { m.getDataValue(empty); }));
  m.allocateStorage(2);
  // The allocation of two cells put its length into cell 7, so the address of the empty block is
  // now readable and writable. Bounds are checked against the whole data space, not against the
  // block an address came from.
  m.putDataValue(empty, 9);
  EXPECT_EQ(9.f, m.getDataValue(empty));
}

TEST(arPForthMachine, ArrayChecksRangeBeforePointer) {
  arPForth m;
  m.allocateStorage(4);
  float buffer[4] = {1, 2, 3, 4};
  // With 4 cells and their length the space has 5. Cells 3 to 6 run past it, so the range error
  // wins although the pointer is null too; 1 + 4 ends exactly at 5, so there the pointer is what
  // gets reported.
  EXPECT_EQ("invalid address.", thrown([&] { m.getDataArray(3, nullptr, 4); }));
  EXPECT_EQ("invalid address.", thrown([&] { m.putDataArray(-1, nullptr, 1); }));
  EXPECT_EQ("NULL pointer.", thrown([&] { m.getDataArray(1, nullptr, 4); }));
  EXPECT_EQ("NULL pointer.", thrown([&] { m.putDataArray(1, nullptr, 4); }));
  m.putDataArray(1, buffer, 4);
  EXPECT_EQ((std::vector<float>{4, 1, 2, 3, 4}), cellsOf(m));
}

TEST(arPForthMachine, DataSpaceLimit) {
  arPForth m;
  // The length cell counts towards the limit. ULONG_MAX plus that cell would wrap to 0, and
  // maxDataCells plus that cell is one too many; both must be refused before the space changes.
  EXPECT_EQ("data space limit reached.", thrown([&] { m.allocateStorage(ULONG_MAX); }));
  EXPECT_EQ("data space limit reached.",
            thrown([&] { m.allocateStorage(arPForth::maxDataCells); }));
  EXPECT_EQ(0u, m.dataspaceSize());
  // One cell less than the limit leaves room for the length cell and fills the space exactly.
  // After that even an empty allocation fails, because its length cell no longer fits.
  EXPECT_EQ(1, m.allocateStorage(arPForth::maxDataCells - 1));
  EXPECT_EQ(arPForth::maxDataCells, m.dataspaceSize());
  EXPECT_EQ("data space limit reached.", thrown([&] { m.allocateStorage(0); }));
  EXPECT_EQ(arPForth::maxDataCells, m.dataspaceSize());
}

TEST(arPForthMachine, StringSpace) {
  arPForth m;
  EXPECT_EQ(0, m.allocateString());
  EXPECT_EQ(1, m.allocateString());
  m.putString(1, "x y");
  EXPECT_EQ("x y", m.getString(1));
  EXPECT_EQ("", m.getString(0));
  // Two strings exist, so 2 is the first address past the end. String addresses count from 0 and
  // have no length entry between them, unlike data addresses.
  for (long bad : {-1L, 2L, LONG_MIN}) {
    EXPECT_EQ("invalid string address.", thrown([&] { m.getString(bad); }));
    EXPECT_EQ("invalid string address.", thrown([&] { m.putString(bad, "z"); }));
  }
}

TEST(arPForthMachine, Stack) {
  arPForth m;
  EXPECT_EQ("stack underflow.", thrown([&] { m.stackPop(); }));
  m.stackPush(1);
  m.stackPush(2);
  EXPECT_EQ(1.f, m.stackElement(0)) << "element 0 is the bottom";
  EXPECT_EQ("invalid stack access.", thrown([&] { m.stackElement(2); }));
  // Inserting at an index equal to the size appends, and inserting at 0 shifts everything up: 1 2
  // becomes 1 2 3, then 0 1 2 3. Index 5 is past the end of those four, which gives false and no
  // exception.
  EXPECT_TRUE(m.insertStackElement(2, 3));
  EXPECT_TRUE(m.insertStackElement(0, 0));
  EXPECT_FALSE(m.insertStackElement(5, 9));
  EXPECT_EQ((std::vector<float>{0, 1, 2, 3}), stackOf(m));
  EXPECT_EQ(3.f, m.stackPop());
}

TEST(arPForthMachine, StackBound) {
  arPForth m;
  for (unsigned i = 0; i < arPForth::maxStackSize; ++i) m.stackPush(float(i));
  EXPECT_EQ("stack overflow.", thrown([&] { m.stackPush(1); }));
  // A full stack is reported in two ways: a push throws, while an insertion returns false and
  // leaves the size as it was.
  EXPECT_FALSE(m.insertStackElement(0, 1));
  EXPECT_EQ(arPForth::maxStackSize, m.stackSize());
}

// Conversion cuts towards zero. NaN, the infinities and values outside the int range give INT_MIN,
// where a plain cast would be undefined behaviour. 2147483520 is the largest float below 2 to the
// 31st; the next one, 2147483648, is already out of range.
TEST(arPForthMachine, FloatToInt) {
  struct Case {
    float value;
    int expected;
  };
  const Case cases[] = {
      {2.9f, 2},
      {-0.5f, 0},
      {-2.9f, -2},
      {0.f, 0},
      {2147483520.f, 2147483520},
      {-2147483648.f, INT_MIN},
      {2147483648.f, INT_MIN},
      {3e9f, INT_MIN},
      {-3e9f, INT_MIN},
      {NAN, INT_MIN},
      {INFINITY, INT_MIN},
      {-INFINITY, INT_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, arPForthSpace::ar_PForthFloatToInt(c.value)) << c.value;
}

TEST(arPForthMachine, DictionaryRegistration) {
  // The counter must outlive the machine, because the actions' destructors write to it when the
  // inner block ends.
  int alive = 0;
  {
    arPForth m;
    StreamCapture err(std::cerr);
    EXPECT_TRUE(m.addSimpleActionWord("Add", new CountingAction(&alive)));
    // Names are case-sensitive, so this is a second word and not a duplicate of the first.
    EXPECT_TRUE(m.addSimpleActionWord("add", new CountingAction(&alive)));
    EXPECT_EQ("", err.text());
    EXPECT_FALSE(m.addSimpleActionWord("add", new CountingAction(&alive)));
    EXPECT_EQ("arPForth error: add already in dictionary.\n", err.text());
    EXPECT_FALSE(m.addSimpleActionWord("nothing", nullptr));
    EXPECT_FALSE(m.findWord("nothing"));
    // The third action belongs to the refused duplicate. The machine takes ownership even when it
    // refuses the word, so a caller must not delete the action after a false result.
    EXPECT_EQ(3, alive);
    const std::vector<std::string> words = m.getVocabulary();
    // A fresh machine already knows words of its own, so the new ones are looked for at the end,
    // in the order they were added. The size check keeps the index below from wrapping.
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ("Add", words[words.size() - 2]);
    EXPECT_EQ("add", words.back());
  }
  EXPECT_EQ(0, alive) << "the refused word's action is freed with the machine";
}

TEST(arPForthMachine, TransientActionWithoutProgram) {
  int alive = 0;
  {
    arPForth m;
    StreamCapture err(std::cerr);
    m.addTransientAction(new CountingAction(&alive));
    EXPECT_EQ("arPForth error: no program to add transient action to.\n", err.text());
    // The action is kept although there is no program to attach it to; the machine frees it at the
    // end of the block.
    EXPECT_EQ(1, alive);
  }
  EXPECT_EQ(0, alive);
}

TEST(arPForthMachine, RunWithoutProgram) {
  arPForth m;
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.runProgram());
  EXPECT_FALSE(m.runProgram(nullptr));
  EXPECT_EQ("arPForth error: no internal program.\narPForth error: no passed program.\n",
            err.text());
}

TEST(arPForthMachine, GetProgramHandsOverOnce) {
  arPForth m;
  ASSERT_TRUE(m.compileProgram("1 2 if 3 endif"));
  arPForthProgram* p = m.getProgram();
  ASSERT_NE(nullptr, p);
  // The first call passes ownership to the caller, who deletes the program below. The machine then
  // holds none, so a second call gives null and runProgram() without an argument fails.
  EXPECT_EQ(nullptr, m.getProgram());
  // The four are the numbers 1, 2 and 3 and the if-structure. When run, the if consumes the 2 as
  // its condition and pushes 3, leaving 1 3.
  EXPECT_EQ(4u, p->transientActions.size()) << "top-level numbers and if-structures";
  EXPECT_TRUE(m.runProgram(p));
  EXPECT_EQ((std::vector<float>{1, 3}), stackOf(m));
  delete p;
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ("arPForth error: no internal program.\n", err.text());
}

TEST(arPForthMachine, FailedRunKeepsItsStackAndReports) {
  arPForth m;
  ASSERT_TRUE(m.addSimpleActionWord("bad", new BadReadAction));
  ASSERT_TRUE(m.compileProgram("variable v 1 2 bad 3"));
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ(
      "arPForth error: invalid address.\n"
      "Data space:\n[ 1 ][ 0 ]\n"
      "Stack:\n  [ 1 ]\n  [ 2 ]\n\n",
      err.text());
  // A failed run discards neither the program nor the stack, so the second run pushes its 1 2 on
  // top of the first pair. The 3 after the failing word is never reached.
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ((std::vector<float>{1, 2, 1, 2}), stackOf(m));
}

TEST(arPForthMachine, FalseActionStopsWholeProgramSilently) {
  arPForth m;
  ASSERT_TRUE(m.addSimpleActionWord("stop", new ResultAction(false)));
  // The first 1 is pushed before f is called, and the 1 inside f is used up by the if. The false
  // result after 2 ends the branch, the definition and the main program together, so 3, 4 and 5
  // are not pushed.
  ASSERT_TRUE(m.compileProgram("define f 1 if 2 stop 3 endif 4 enddef 1 f 5"));
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ("", err.text());
  EXPECT_EQ((std::vector<float>{1, 2}), stackOf(m));
}

TEST(arPForthMachine, DefinitionsOutliveTheirProgram) {
  arPForth m;
  ASSERT_TRUE(m.compileProgram("define f if 8 else 9 endif enddef 1"));
  EXPECT_TRUE(m.runProgram());
  // Each compilation replaces the program that came before, yet f must still work, with the
  // numbers and branches in its body. Condition 0 gives 9 and condition 1 gives 8, once for each
  // pass.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(m.compileProgram("0 f 1 f"));
    EXPECT_TRUE(m.runProgram());
  }
  EXPECT_EQ((std::vector<float>{1, 9, 8, 9, 8}), stackOf(m));
}

TEST(arPForthMachine, StepLimit) {
  arPForth m;
  m.setStepLimit(6);
  ASSERT_TRUE(m.compileProgram("define two 1 2 enddef two two"));
  EXPECT_TRUE(m.runProgram()) << "6 actions: two, 1, 2, two, 1, 2";
  EXPECT_FALSE(m.stepLimitReached());
  // This needs a seventh action, one more than the limit; the run above used exactly six and
  // passed. Calling a defined word counts as a step in addition to the steps of its body.
  ASSERT_TRUE(m.compileProgram("two two 3"));
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ("arPForth error: step limit reached.", err.firstLine());
  EXPECT_TRUE(m.stepLimitReached());
  // A run that fails otherwise is not taken for one that reached the limit.
  ASSERT_TRUE(m.compileProgram("fetch"));
  EXPECT_FALSE(m.runProgram());
  EXPECT_FALSE(m.stepLimitReached());
}

TEST(arPForthMachine, StackDumpShowsTheDepthAndTheTopValues) {
  struct Case {
    unsigned depth;
    const char* head;  // what follows "Stack:\n"
    unsigned shown;
  };
  const Case cases[] = {
      {0, "", 0},
      {arPForth::maxDumpedStack, "", arPForth::maxDumpedStack},
      {arPForth::maxDumpedStack + 1, "  (depth 65; the top 64 follow)\n", arPForth::maxDumpedStack},
      {100000, "  (depth 100000; the top 64 follow)\n", arPForth::maxDumpedStack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    arPForth m;
    for (unsigned i = 0; i < c.depth; ++i) m.stackPush(float(i));
    std::string expected = std::string("Stack:\n") + c.head;
    // The dump leaves out the bottom of the stack and lists the rest upwards. At depth 65 it
    // starts at 65 - 64 = 1, so only the value 0 is missing.
    for (unsigned i = c.depth - c.shown; i < c.depth; ++i)
      expected += "  [ " + std::to_string(i) + " ]\n";
    StreamCapture err(std::cerr);
    m.printStack();
    EXPECT_EQ(expected + "\n", err.text());
  }
}

// A failed run's report shows a small data space whole and a large one by its two ends.
TEST(arPForthMachine, FailureDumpShowsTheEndsOfALargeDataSpace) {
  struct Case {
    unsigned long cells;  // allocated, after the length cell
    const char* head;     // what follows "Data space:\n"
    unsigned long shown;  // cells from each end; all when the space is small
  };
  const Case cases[] = {
      {63, "", 64},
      {64, "  (65 cells; the first 32 and the last 32 follow)\n", 32},
      {100000, "  (100001 cells; the first 32 and the last 32 follow)\n", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    arPForth m;
    ASSERT_TRUE(m.addSimpleActionWord("bad", new BadReadAction));
    ASSERT_TRUE(m.compileProgram("array " + std::to_string(c.cells) + " a 5 bad"));
    StreamCapture err(std::cerr);
    EXPECT_FALSE(m.runProgram());
    // The length cell counts in the reported size: 63 allocated cells make 64 and are shown whole,
    // while 64 make 65 and are cut.
    const unsigned long size = c.cells + 1;
    auto cell = [&c](unsigned long i) {
      return i == 0 ? "[ " + std::to_string(c.cells) + " ]" : std::string("[ 0 ]");
    };
    std::string expected = std::string("arPForth error: invalid address.\nData space:\n") + c.head;
    if (size <= arPForth::maxReportedCells) {
      for (unsigned long i = 0; i < size; ++i) expected += cell(i);
    } else {
      for (unsigned long i = 0; i < c.shown; ++i) expected += cell(i);
      expected += "\n  ...\n";
      // With 65 cells this runs from 33 to 64 after the first loop's 0 to 31, so cell 32 alone is
      // left out.
      for (unsigned long i = size - c.shown; i < size; ++i) expected += cell(i);
    }
    expected += "\nStack:\n  [ 5 ]\n\n";
    EXPECT_EQ(expected, err.text());
  }
}

// A caller that reports failures itself gets a short report and the machine writes nothing.
TEST(arPForthMachine, QuietFailureKeepsAShortReport) {
  struct Case {
    std::string program;
    std::string report;
  };
  // The short report gives four cells from each end of a large data space and the top eight stack
  // values. In the last case a is address 1, so a 99 + is 100, the last of 101 cells, and the
  // stored 7 shows up at the very end.
  const Case cases[] = {
      {"bad", "arPForth error: invalid address.\nData space (0 cells):\nStack (depth 0):\n"},
      {"variable v 1.5 v store 1 2 bad",
       "arPForth error: invalid address.\nData space (2 cells): [ 1 ][ 1.5 ]\n"
       "Stack (depth 2): [ 1 ][ 2 ]\n"},
      {"array 100 a 7 a 99 + store 1 2 3 4 5 6 7 8 9 10 bad",
       "arPForth error: invalid address.\n"
       "Data space (101 cells): [ 100 ][ 0 ][ 0 ][ 0 ] ... [ 0 ][ 0 ][ 0 ][ 7 ]\n"
       "Stack (depth 10): ... [ 3 ][ 4 ][ 5 ][ 6 ][ 7 ][ 8 ][ 9 ][ 10 ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    arPForth m;
    ASSERT_TRUE(m.addSimpleActionWord("bad", new BadReadAction));
    ASSERT_TRUE(m.compileProgram(c.program));
    // Turning the writing off affects only the error stream; the report is still built and kept
    // for failureReport().
    m.setWriteFailures(false);
    StreamCapture err(std::cerr);
    EXPECT_FALSE(m.runProgram());
    EXPECT_EQ("", err.text());
    EXPECT_EQ(c.report, m.failureReport());
    m.setWriteFailures(true);
    EXPECT_FALSE(m.runProgram());
    EXPECT_EQ("arPForth error: invalid address.", err.firstLine()) << "written again";
  }
}

// A program that leaves one value a run: the run that overflows empties the stack once it is
// reported, and the runs after it start again from an empty stack.
TEST(arPForthMachine, OverflowingRunEmptiesTheStack) {
  arPForth m;
  ASSERT_TRUE(m.compileProgram("7"));
  StreamCapture err(std::cerr);
  unsigned long failedAt = 0;
  // Run n finds n - 1 values on the stack, so the first failure comes one run after the stack is
  // full. The upper bound ends the loop if no run ever fails.
  for (unsigned long run = 1; run <= 3ul * arPForth::maxStackSize && failedAt == 0; ++run)
    if (!m.runProgram()) failedAt = run;
  ASSERT_EQ(arPForth::maxStackSize + 1ul, failedAt);
  EXPECT_EQ("arPForth error: stack overflow.", err.firstLine());
  // The full depth in the report shows that the stack is emptied only after the report is made.
  // Without the emptying, every later run of this program would overflow as well.
  EXPECT_TRUE(err.has("  (depth 1048576; the top 64 follow)\n")) << err.text().substr(0, 200);
  EXPECT_LT(err.text().size(), 4096u);
  EXPECT_EQ(0u, m.stackSize());
  EXPECT_TRUE(m.runProgram());
  EXPECT_EQ(std::vector<float>{7}, stackOf(m));
}

}  // namespace
