// The PForth filter: loading, which handlers a program's "filter_" words make, the order and
// choice of handlers per event, failing handlers, and the filter inside an input node.
#include "arPForthFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <streambuf>
#include <thread>

#include "arInputNode.h"
#include "arInputSource.h"
#include "drivers_test_support.h"
#include "input_pipeline_support.h"
#include "pfilter_test_support.h"

namespace {

TEST(PForthFilter, EmptyTextsLoadWithoutAWord) {
  for (const char* text : {"", "  \n\t  "}) {
    arPForthFilter f;
    LogCapture log(AR_LOG_REMARK);
    EXPECT_TRUE(f.loadProgram(text));
    EXPECT_FALSE(f.loaded());
    EXPECT_FALSE(log.has("program text")) << log.text();
    arInputState state;
    EXPECT_EQ(runBatch(f, state, {arButtonEvent(0, 1)}).out, std::vector<std::string>{"B0=1"});
  }
}

TEST(PForthFilter, LoadResults) {
  struct Case {
    const char* text;
    bool result;
    const char* log;  // a line the load must log
  };
  const Case cases[] = {
      {"variable n 1 n store", true, "arPForthFilter program text = \nvariable n 1 n store\n"},
      {"nosuchword", false, "arPForthFilter failed to compile program:\nnosuchword\n"},
      {"1 0 /", true, nullptr},
      {"fetch", false, "arPForthFilter failed to run program.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    arPForthFilter f;
    LogCapture log(AR_LOG_REMARK);
    StreamCapture err(std::cerr);
    EXPECT_EQ(f.loadProgram(c.text), c.result);
    EXPECT_EQ(f.loaded(), c.result);
    if (c.log) {
      EXPECT_NE(logBodies(log.text()).find(c.log), std::string::npos) << log.text();
    }
  }
}

TEST(PForthFilter, TopLevelCodeRunsOnceAtLoad) {
  arPForthFilter f;
  ASSERT_TRUE(f.loadProgram("variable n n fetch 1 + n store n fetch"));
  EXPECT_TRUE(f.loaded());
  arInputState state;
  EXPECT_EQ(runBatch(f, state, {arButtonEvent(0, 1), arAxisEvent(1, 2)}).out,
            (std::vector<std::string>{"B0=1", "A1=2"}));
  EXPECT_EQ(stackOf(f.machine()), std::vector<float>{1});
}

// Each handler pushes its own number, so the stack tells which ran and in what order.
TEST(PForthFilter, HandlersChosenByTheEventAsItArrived) {
  arPForthFilter f;
  ASSERT_TRUE(f.loadProgram(
      "define filter_all_events 1 enddef define filter_all_buttons 2 enddef "
      "define filter_button_3 3 enddef define filter_all_axes 4 enddef "
      "define filter_axis_3 5 enddef define filter_all_matrices 6 enddef "
      "define filter_matrix_0 7 enddef define filter_button_07 8 enddef "
      "define filter_button_+9 9 setCurrentEventIndex 9 enddef define filter_button_9 10 enddef"));
  struct Case {
    arInputEvent event;
    std::vector<float> ran;
  };
  const Case cases[] = {
      {arButtonEvent(3, 1), {1, 2, 3}},
      {arButtonEvent(2, 1), {1, 2}},
      {arAxisEvent(3, 1), {1, 4, 5}},
      {arAxisEvent(2, 1), {1, 4}},
      {arMatrixEvent(0, arMatrix4()), {1, 6, 7}},
      {arButtonEvent(7, 1), {1, 2, 8}},
      // The later definition of index 9 replaces the earlier; changing the index to 3 does not
      // run the handler of 3.
      {arButtonEvent(9, 1), {1, 2, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(eventText(c.event));
    arInputState state;
    while (f.machine().stackSize()) f.machine().stackPop();
    EXPECT_TRUE(runBatch(f, state, {c.event}).result);
    EXPECT_EQ(stackOf(f.machine()), c.ran);
  }
  arPForthFilter g;
  ASSERT_TRUE(
      g.loadProgram("define filter_all_events 3 setCurrentEventIndex enddef "
                    "define filter_button_3 3 enddef define filter_button_5 5 enddef"));
  arInputState state;
  EXPECT_EQ(runBatch(g, state, {arButtonEvent(5, 1)}).out, std::vector<std::string>{"B3=1"});
  EXPECT_EQ(stackOf(g.machine()), std::vector<float>{5});
}

TEST(PForthFilter, HandlerIndicesAndNamesThatMakeNoHandler) {
  {
    arPForthFilter f;
    ASSERT_TRUE(f.loadProgram("define filter_button_1000 1 enddef"));
    EXPECT_EQ(f.numberButtonPrograms(), 1001u);
    arInputState state;
    for (unsigned i : {0u, 999u, 1001u}) runBatch(f, state, {arButtonEvent(i, 1)});
    EXPECT_EQ(f.machine().stackSize(), 0u);
    runBatch(f, state, {arButtonEvent(1000, 1)});
    EXPECT_EQ(stackOf(f.machine()), std::vector<float>{1});
  }
  arPForthFilter f;
  LogCapture log;
  ASSERT_TRUE(f.loadProgram(
      "define filter_button_2000000000 1 enddef define filter_button_-1 1 enddef "
      "define filter_button_x 1 enddef define filter_button_1x 1 enddef "
      "define filter_knob_1 1 enddef define filter_all_x 1 enddef define filter_button 1 enddef "
      "define filter_all 1 enddef define filter_axis_ 1 enddef define filterbutton_1 1 enddef"));
  EXPECT_TRUE(
      log.has("arPForthFilter ignoring handler filter_button_2000000000: index above "
              "65535.\n"))
      << log.text();
  EXPECT_EQ(f.numberButtonPrograms(), 0u);
  arInputState state;
  runBatch(f, state, {arButtonEvent(1, 1), arAxisEvent(0, 1), arButtonEvent(0, 1)});
  EXPECT_EQ(f.machine().stackSize(), 0u);

  struct Parse {
    const char* word;
    bool ok;
    arInputEventType type;
    unsigned index;
  };
  const Parse parses[] = {
      {"filter_button_3", true, AR_EVENT_BUTTON, 3},
      {"filter_axis_+03", true, AR_EVENT_AXIS, 3},
      {"filter_matrix_0", true, AR_EVENT_MATRIX, 0},
      {"filter_matrix_-2", false, {}, 0},
      {"filter_button_3_4", false, {}, 0},
      {"filter_all_events", false, {}, 0},
      {"filters_button_3", false, {}, 0},
      {"filter_button", false, {}, 0},
      {"filter_button_", false, {}, 0},
  };
  for (const Parse& p : parses) {
    SCOPED_TRACE(p.word);
    arInputEventType type = AR_EVENT_GARBAGE;
    unsigned index = 77;
    EXPECT_EQ(ar_parsePForthFilterWord(p.word, type, index), p.ok);
    if (p.ok) {
      EXPECT_EQ(type, p.type);
      EXPECT_EQ(index, p.index);
    }
  }
}

TEST(PForthFilter, AFailingHandlerStopsOnlyItsEvent) {
  arPForthFilter f;
  ASSERT_TRUE(
      f.loadProgram("define filter_all_events getCurrentEventAxis enddef "
                    "define filter_all_buttons 2 enddef define filter_all_axes 4 enddef "
                    "define filter_button_1 deleteCurrentEvent getCurrentEventAxis enddef"));
  arInputState state;
  LogCapture log;
  StreamCapture err(std::cerr);
  FilterRun r = runBatch(f, state, {arButtonEvent(0, 1)});
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.out, std::vector<std::string>{"B0=1"});
  EXPECT_TRUE(log.has("arPForthFilter failed to run program.\n"));
  EXPECT_EQ(f.machine().stackSize(), 0u);
  r = runBatch(f, state, {arAxisEvent(0, 0.5f)});
  EXPECT_TRUE(r.result);
  EXPECT_EQ(stackOf(f.machine()), (std::vector<float>{0.5f, 4}));
  // A batch's result is that of its last event.
  r = runBatch(f, state, {arButtonEvent(0, 1), arAxisEvent(1, 1)});
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.out, (std::vector<std::string>{"B0=1", "A1=1"}));
}

TEST(PForthFilter, DeletedByTheGeneralHandlerTheOthersStillRun) {
  arPForthFilter f;
  ASSERT_TRUE(
      f.loadProgram("define filter_all_events deleteCurrentEvent enddef "
                    "define filter_all_buttons 2 1 5 insertButtonEvent enddef "
                    "define filter_button_0 0 0.5 6 insertAxisEvent enddef"));
  arInputState state;
  const FilterRun r = runBatch(f, state, {arButtonEvent(0, 1)});
  EXPECT_EQ(r.out, (std::vector<std::string>{"B5=1", "A6=0.5"}));
  EXPECT_EQ(stackOf(f.machine()), (std::vector<float>{2, 0}));
  EXPECT_EQ(state.getButton(5), 1);
  EXPECT_EQ(state.getButton(0), 0);
}

class TestSource : public arGenericDriver {
 public:
  TestSource(unsigned b, unsigned a, unsigned m) { setSignature(b, a, m); }
};

TEST(PForthFilter, InsideAnInputNode) {
  TestSource source(4, 1, 1);
  RecordingSink sink;
  arPForthFilter filter(0);
  arPForthFilter* f = &filter;
  arInputNode node;
  node.addInputSource(&source, false);
  node.addInputSink(&sink, false);
  ASSERT_TRUE(node.init(noClient()));
  ASSERT_TRUE(
      f->loadProgram("/* a user's program */ "
                     "define filter_button_2 1 0 insertButtonEvent deleteCurrentEvent enddef "
                     "define filter_all_axes getCurrentEventAxis 2 * setCurrentEventAxis "
                     "  2 getButton 0 getButton enddef"));
  EXPECT_EQ(node.addFilter(f, false), 1);
  source.queueButton(2, 1);
  source.queueAxis(0, 0.25f);
  source.sendQueue();
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].indices, (std::vector<int>{0, 0}));
  EXPECT_EQ(sink.records[0].buttons, (std::vector<int>{1}));
  EXPECT_EQ(sink.records[0].axes, (std::vector<float>{0.5f}));
  EXPECT_EQ(node.getButton(0), 1);
  EXPECT_EQ(node.getButton(2), 0);
  EXPECT_EQ(node.getAxis(0), 0.5f);
  // The axis handler saw the inserted button, not the deleted one.
  EXPECT_EQ(stackOf(f->machine()), (std::vector<float>{0, 1}));
}

// Counts what is written through it and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  size_t count = 0;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += size_t(n);
    return n;
  }
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

size_t errorLines(const std::string& log) {
  return occurrences(log, "ERROR");
}

// A failed handler run's report is a few ERROR lines: the filter's, then the machine's.
size_t failureReports(const std::string& log) {
  return occurrences(log, "arPForthFilter failed to run program");
}

// A handler that leaves one value per event overflows the stack every 2^20 events; each
// overflow costs one failed event and at most one short report, and filtering goes on.
TEST(PForthFilter, AHandlerThatLeaksKeepsFiltering) {
  arPForthFilter f;
  ASSERT_TRUE(f.loadProgram("define filter_all_buttons getCurrentEventButton enddef"));
  arInputState state;
  LogCapture log;
  CountingBuffer counted;
  std::streambuf* const old = std::cerr.rdbuf(&counted);
  const unsigned long events = 3ul * arPForth::maxStackSize;
  unsigned long failures = 0;
  size_t worstOutput = 0;
  double worstSeconds = 0;
  for (unsigned long i = 0; i < events; ++i) {
    const size_t before = counted.count;
    const auto start = std::chrono::steady_clock::now();
    arInputEventQueue q;
    q.appendEvent(arButtonEvent(0, 1));
    if (!f.filter(&q, &state)) ++failures;
    worstSeconds =
        std::max(worstSeconds,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    worstOutput = std::max(worstOutput, counted.count - before);
    // Without the bound one event would cost megabytes and seconds from here on: stop early.
    if (worstOutput > 16384 || worstSeconds > 2) break;
  }
  std::cerr.rdbuf(old);
  EXPECT_EQ(failures, 2ul);
  EXPECT_LE(worstOutput, 16384u);
  EXPECT_LE(worstSeconds, 2.0) << "served within 2 s per event";
  EXPECT_LE(f.machine().stackSize(), arPForth::maxStackSize);
  EXPECT_GE(failureReports(log.text()), 1u) << log.text().substr(0, 400);
  EXPECT_LE(failureReports(log.text()), failures) << log.text().substr(0, 400);
  EXPECT_TRUE(log.has("  arPForth error: stack overflow.\n")) << log.text().substr(0, 400);
}

// Definitions that each call the one before twice: 40 levels take 2^41 steps.
std::string doublingDefinitions(int levels) {
  std::string text = "define level0 enddef\n";
  for (int i = 1; i <= levels; ++i)
    text += "define level" + std::to_string(i) + " level" + std::to_string(i - 1) + " level" +
            std::to_string(i - 1) + " enddef\n";
  return text;
}

// The levels run once at load.
std::string doublingProgram(int levels) {
  return doublingDefinitions(levels) + "define filter_button_0 7 setCurrentEventButton enddef\n" +
         "level" + std::to_string(levels) + "\n";
}

// The levels run in button 0's handler, after it pushed a 1; button 1's handler is short.
std::string runawayHandlerProgram(int levels) {
  return doublingDefinitions(levels) + "define filter_button_0 1 level" + std::to_string(levels) +
         " enddef\ndefine filter_button_1 7 setCurrentEventButton enddef\n";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(PForthFilter, LoadRunsUnderAStepLimit) {
  {
    arPForthFilter f;
    LogCapture log;
    StreamCapture err(std::cerr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.loadProgram(doublingProgram(40)));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0)
        << "refused within 5 s";
    EXPECT_FALSE(f.loaded());
    EXPECT_EQ(errorLines(log.text()), 1u) << log.text();
    EXPECT_TRUE(log.has("arPForthFilter failed to run program.\n"));
    EXPECT_EQ(err.firstLine(), "arPForth error: step limit reached.");
    arInputState state;
    EXPECT_EQ(runBatch(f, state, {arButtonEvent(0, 1)}).out, std::vector<std::string>{"B0=1"})
        << "a filter whose load failed passes every event";
  }
  // Real programs stay far below the bound, and the bound is the filter's to set.
  struct Case {
    int levels;
    unsigned long limit;
    bool loads;
  };
  const Case cases[] = {
      {16, arPForthFilter::defaultLoadStepLimit, true},
      {16, 1000, false},
      {16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels, limit " + std::to_string(c.limit));
    arPForthFilter f;
    f.setLoadStepLimit(c.limit);
    StreamCapture err(std::cerr);
    LogCapture log;
    EXPECT_EQ(f.loadProgram(doublingProgram(c.levels)), c.loads);
    if (!c.loads) continue;
    arInputState state;
    EXPECT_EQ(runBatch(f, state, {arButtonEvent(0, 1)}).out, std::vector<std::string>{"B0=7"});
  }
  // The load leaves the machine's own limit as it was.
  arPForthFilter f;
  f.machine().setStepLimit(5);
  ASSERT_TRUE(f.loadProgram(doublingProgram(3)));
  EXPECT_EQ(f.machine().stepLimit(), 5ul);
}

// A program that loads at once but whose handler runs away, as a device configuration may hand
// over: the handler fails its own event with one line and the next event is filtered as usual.
// Unbounded, 24 levels take about a second per event and 40 take hours; the first stops the test.
TEST(PForthFilter, HandlersRunUnderAStepLimit) {
  for (int levels : {24, 40}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    arPForthFilter f;
    LogCapture log;
    StreamCapture err(std::cerr);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.loadProgram(runawayHandlerProgram(levels)));
    EXPECT_LT(secondsSince(start), 5.0) << "loaded within 5 s";
    arInputState state;
    start = std::chrono::steady_clock::now();
    FilterRun r = runBatch(f, state, {arButtonEvent(0, 1)});
    EXPECT_LT(secondsSince(start), 5.0) << "the event returns within 5 s";
    ASSERT_FALSE(r.result) << "the handler ran to its end";
    EXPECT_EQ(r.out, std::vector<std::string>{"B0=1"});
    EXPECT_EQ(f.machine().stackSize(), 0u) << "the failed run's push is dropped";
    EXPECT_EQ(failureReports(log.text()), 1u) << log.text();
    EXPECT_TRUE(
        log.has("arPForthFilter failed to run program: a handler reached its step limit "
                "(1000000 steps).\n"))
        << log.text();
    EXPECT_TRUE(log.has("  arPForth error: step limit reached.\n")) << log.text();
    EXPECT_TRUE(log.has("  Stack (depth 1): [ 1 ]\n")) << "the stack as the failure left it";
    EXPECT_EQ(err.text(), "") << "the machine's report goes out only with the filter's";
    r = runBatch(f, state, {arButtonEvent(1, 1)});
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, std::vector<std::string>{"B1=7"});
    EXPECT_EQ(state.getButton(1), 7);
  }
}

// The handler limit is the filter's to set; the machine's own limit does not hold handlers.
TEST(PForthFilter, HandlerStepLimitIsTheFilters) {
  struct Case {
    unsigned long handlerLimit;
    unsigned long machineLimit;
    bool runs;  // 12 levels take 8191 steps
  };
  const Case cases[] = {
      {arPForthFilter::defaultHandlerStepLimit, 0, true},
      {arPForthFilter::defaultHandlerStepLimit, 5, true},
      {1000, 0, false},
      {0, 0, true},
      {0, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("handler limit " + std::to_string(c.handlerLimit) + ", machine limit " +
                 std::to_string(c.machineLimit));
    arPForthFilter f;
    f.setHandlerStepLimit(c.handlerLimit);
    f.machine().setStepLimit(c.machineLimit);
    ASSERT_TRUE(f.loadProgram(runawayHandlerProgram(12)));
    LogCapture log;
    StreamCapture err(std::cerr);
    arInputState state;
    EXPECT_EQ(runBatch(f, state, {arButtonEvent(0, 1)}).result, c.runs) << log.text();
    EXPECT_EQ(failureReports(log.text()), c.runs ? 0u : 1u) << log.text();
    EXPECT_EQ(f.machine().stepLimit(), c.machineLimit);
  }
}

// n copies of a word, for top-level code that fills the stack.
std::string repeated(const std::string& word, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += word + " ";
  return text;
}

// n string constants, s0 to s(n-1).
std::string strings(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "string s" + std::to_string(i) + " x endstring ";
  return text;
}

// A string constant l of 4,999 characters, 1,250 cells.
const std::string longString = "string l " + repeated("xxxxxxxxx", 500) + "endstring ";

// A word that walks cells (or values, or strings, or a string's text) counts one step for each
// against the handler limit before it starts: a handler of a few steps over a large array fails
// its event at once, and the word has done nothing. Uncounted, each row would run, print or log
// its 5,000 cells (or characters).
TEST(PForthFilter, WordsThatWalkCellsFailTheirEventPastTheLimit) {
  struct Case {
    const char* handler;
    std::string topLevel;  // run at load after the arrays are made and set
  };
  const Case cases[] = {
      {"l l stringEquals", longString},
      {"l printString", longString},
      {"stringspace", longString},
      {"a b 5000 a arrayAdd", ""},
      {"a b 5000 a arraySubtract", ""},
      {"a b 5000 a arrayMultiply", ""},
      {"a b 5000 a arrayDivide", ""},
      {"a 5000 arrayStore", "9"},
      {"a 5000 arrayStoreReversed", "9"},
      {"a 5000 printArray", ""},
      {"dataspace", ""},
      {"stringspace", strings(1001)},
      {"stack", repeated("1", 1001)},
      {"1001 e concatMatrices", "m identityMatrix " + repeated("m", 1001)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    arPForthFilter f;
    f.setHandlerStepLimit(1000);
    const std::string program = "array 5000 a array 5000 b matrix m matrix e 2 a store 3 b store " +
                                c.topLevel + "\ndefine filter_button_0 " + c.handler +
                                " enddef define filter_button_1 7 setCurrentEventButton enddef";
    ASSERT_TRUE(f.loadProgram(program));
    const std::vector<float> cells = cellsOf(f.machine());
    const unsigned depth = f.machine().stackSize();
    arInputState state;
    LogCapture log;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runBatch(f, state, {arButtonEvent(0, 1)}).result);
    EXPECT_LT(secondsSince(start), 5.0) << "the event returns within 5 s";
    EXPECT_TRUE(log.has("a handler reached its step limit (1000 steps).\n")) << log.text();
    EXPECT_TRUE(cells == cellsOf(f.machine())) << "the data space is as it was";
    EXPECT_EQ(out.text(), log.text()) << "nothing but the log on the standard output";
    EXPECT_EQ(err.text(), "");
    EXPECT_FALSE(log.has("Stack:")) << "the stack was not logged";
    EXPECT_LE(f.machine().stackSize(), depth);
    const FilterRun r = runBatch(f, state, {arButtonEvent(1, 1)});
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, std::vector<std::string>{"B1=7"});
  }
}

// One button event through the filter, with what it writes to the standard output and error
// streams counted and thrown away.
struct CountedEvent {
  bool ran;
  double seconds;
  size_t written;
};
CountedEvent countedEvent(arPForthFilter& f) {
  arInputState state;
  CountingBuffer counted;
  std::streambuf* const oldOut = std::cout.rdbuf(&counted);
  std::streambuf* const oldErr = std::cerr.rdbuf(&counted);
  const auto start = std::chrono::steady_clock::now();
  const bool ran = runBatch(f, state, {arButtonEvent(0, 1)}).result;
  const double seconds = secondsSince(start);
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return {ran, seconds, counted.count};
}

// The default limit holds one walk over more cells than it allows to one failed event, and with it
// a handler that would walk them again and again.
TEST(PForthFilter, ALargeArrayStaysWithinTheDefaultLimit) {
  for (const char* body : {"a a 1100000 a arrayAdd", "a 1100000 printArray", "dataspace"}) {
    SCOPED_TRACE(body);
    arPForthFilter f;
    ASSERT_TRUE(
        f.loadProgram(std::string("array 1100000 a define filter_button_0 ") + body + " enddef"));
    LogCapture log;
    const CountedEvent e = countedEvent(f);
    EXPECT_FALSE(e.ran);
    EXPECT_LT(e.seconds, 5.0) << "the event returns within 5 s";
    EXPECT_LT(e.written, 4096u) << "a short report and nothing else";
    EXPECT_TRUE(log.has("a handler reached its step limit (1000000 steps).\n")) << log.text();
    EXPECT_TRUE(
        log.has("  Data space (1100001 cells): [ 1.1e+06 ][ 0 ][ 0 ][ 0 ] ... [ 0 ][ 0 ]"
                "[ 0 ][ 0 ]\n"))
        << log.text();
  }
}

// The same for a string of 1 MiB, 262,144 cells, under a handler that would compare or print it
// 2^17 times: the limit lets one comparison through, or three prints, and then fails the event.
TEST(PForthFilter, ALongStringStaysWithinTheDefaultLimit) {
  const size_t length = (1u << 20) - 1;
  const std::string text = "string l " + repeated("xxxxxxx", 1 << 17) + "endstring ";
  struct Case {
    const char* body;
    size_t most;  // bytes the event may write, its report included
  };
  const Case cases[] = {
      {"l l stringEquals", 4096},
      {"l printString", 3 * (length + 1) + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // w17 runs the body 2^17 times through 17 words each running the one before twice.
    std::string program = text + "define w0 " + c.body + " enddef ";
    for (int i = 1; i <= 17; ++i)
      program += "define w" + std::to_string(i) + " w" + std::to_string(i - 1) + " w" +
                 std::to_string(i - 1) + " enddef ";
    program += "define filter_button_0 w17 enddef";
    arPForthFilter f;
    ASSERT_TRUE(f.loadProgram(program));
    LogCapture log;
    const CountedEvent e = countedEvent(f);
    EXPECT_FALSE(e.ran);
    EXPECT_LT(e.seconds, 5.0) << "the event returns within 5 s";
    EXPECT_LT(e.written, c.most);
    EXPECT_TRUE(log.has("a handler reached its step limit (1000000 steps).\n")) << log.text();
    EXPECT_EQ(f.machine().stackSize(), 0u);
  }
}

// Many events that fail, at the limit or otherwise, over a data space larger than a report
// shows: a few report lines in all, nothing from the machine itself, the pushes of the failed
// runs dropped, and the next sound event filtered as usual.
TEST(PForthFilter, ManyFailedEventsReportLittle) {
  struct Case {
    const char* handler;
    const char* error;
  };
  const Case cases[] = {
      {"1 2 level12", "  arPForth error: step limit reached.\n"},
      {"1 2 -1 fetch", "  arPForth error: invalid address.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    arPForthFilter f;
    f.setHandlerStepLimit(1000);
    ASSERT_TRUE(f.loadProgram("array 2000 a " + doublingDefinitions(12) +
                              "define filter_button_0 " + c.handler +
                              " enddef define filter_button_1 7 setCurrentEventButton enddef"));
    arInputState state;
    LogCapture log;
    CountingBuffer counted;
    std::streambuf* const old = std::cerr.rdbuf(&counted);
    int failures = 0;
    for (int i = 0; i < 1000; ++i)
      if (!runBatch(f, state, {arButtonEvent(0, 1)}).result) ++failures;
    std::cerr.rdbuf(old);
    EXPECT_EQ(failures, 1000);
    EXPECT_EQ(counted.count, 0u) << "the standard error stream";
    const std::string text = log.text();
    EXPECT_LE(occurrences(text, "\n"), 100u) << text.substr(0, 400);
    EXPECT_GE(failureReports(text), 1u);
    EXPECT_TRUE(log.has(c.error)) << text.substr(0, 400);
    EXPECT_TRUE(
        log.has("  Data space (2001 cells): [ 2000 ][ 0 ][ 0 ][ 0 ] ... [ 0 ][ 0 ][ 0 ][ 0 ]\n"))
        << text.substr(0, 400);
    EXPECT_TRUE(log.has("  Stack (depth 2): [ 1 ][ 2 ]\n")) << text.substr(0, 400);
    EXPECT_EQ(f.machine().stackSize(), 0u);
    const FilterRun r = runBatch(f, state, {arButtonEvent(1, 1)});
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, std::vector<std::string>{"B1=7"});
  }
}

// A handler that fails, at its step limit or otherwise, fails every event it sees: each kind is
// reported at most once a second, the next report counting the ones in between.
TEST(PForthFilter, FailureReportsAreRateLimited) {
  struct Case {
    const char* program;
    const char* summary;  // the second report's first line
  };
  const Case cases[] = {
      {"define level0 enddef define filter_button_0 level0 level0 level0 enddef",
       "arPForthFilter failed to run program: a handler reached its step limit (3 steps); 2 more "
       "did since the last report.\n"},
      {"define filter_button_0 -1 fetch enddef",
       "arPForthFilter failed to run program; 2 more failed since the last report.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    arPForthFilter f;
    f.setHandlerStepLimit(3);
    ASSERT_TRUE(f.loadProgram(c.program));
    LogCapture log;
    StreamCapture err(std::cerr);
    arInputState state;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(runBatch(f, state, {arButtonEvent(0, 1)}).result);
    EXPECT_EQ(failureReports(log.text()), 1u) << log.text();
    std::this_thread::sleep_for(
        std::chrono::duration<double>(arPForthFilter::failureReportSeconds + 0.2));
    EXPECT_FALSE(runBatch(f, state, {arButtonEvent(0, 1)}).result);
    EXPECT_EQ(failureReports(log.text()), 2u) << log.text();
    EXPECT_TRUE(log.has(c.summary)) << log.text();
    EXPECT_EQ(err.text(), "");
  }
}

}  // namespace
