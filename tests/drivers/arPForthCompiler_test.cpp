// The PForth compiler and its compile-time words: program texts, what they compile to, and the
// exact reports of the ones that fail.
#include <gtest/gtest.h>

#include <cmath>

#include "../language/log_capture.h"
#include "arPForth.h"
#include "pforth_test_support.h"

namespace {

// "words" takes every remaining word of the text, peeking at each first, so tests see how the
// text was cut.
class RecordWords : public arPForthSpace::arPForthCompiler {
 public:
  // Succeeds only if peeking twice gives the same word, nextWord then gives the word that was
  // peeked, and both calls keep giving PFORTH_NULL_WORD once the text has run out. A slip in any
  // of these shows up in the test as a failed compile.
  bool compile(arPForth* m, arPForthSpace::arPForthActionList&) override {
    if (!m) return false;
    for (;;) {
      const std::string peeked = m->peekNextWord();
      if (m->peekNextWord() != peeked) return false;
      const std::string w = m->nextWord();
      if (w != peeked) return false;
      if (w == "PFORTH_NULL_WORD") break;
      words.push_back(w);
    }
    return m->nextWord() == "PFORTH_NULL_WORD" && m->peekNextWord() == "PFORTH_NULL_WORD";
  }
  std::vector<std::string> words;
};

TEST(arPForthCompiler, CutsTextIntoWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"/*note*/", {"/*", "note", "*/"}},
      {"/**/", {"/*", "*/"}},
      {"/*x", {"/*", "x"}},
      {"x*/", {"x", "*/"}},
      {"a*/b x/*", {"a*/b", "x/*"}},
      {"/* */", {"/*", "*/"}},
      {" \t a\n\nb\r\v\fc  ", {"a", "b", "c"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    arPForth m;
    RecordWords* recorder = new RecordWords;
    m.addCompiler(recorder);
    ASSERT_TRUE(m.addDictionaryEntry(arPForthSpace::arPForthDictionaryEntry("words", recorder)));
    // The leading "words" hands control to the recorder, which takes the rest of the text itself,
    // so the text under test is cut but not compiled as PForth.
    EXPECT_TRUE(m.compileProgram(std::string("words ") + c.text));
    EXPECT_EQ(c.words, recorder->words);
  }
}

struct Outcome {
  const char* text;
  bool compiled;
  // Where no program is left, this is only the part after "arPForth error: ". Where a program
  // survives an error, it is the whole line, prefix included, because that report is compared in
  // full.
  const char* error;  // first line on the standard error stream; "" for none
  bool hasProgram;
  // An allocation is a length cell followed by that many zeroed cells, and its word pushes the
  // address of the first cell after the length. With variables a and b, matrix m and vector v, the
  // length cells sit at 0, 2, 4 and 21, so the words push 1, 3, 5 and 22. The cells are compared
  // for failed texts too, since allocations made before the error remain.
  std::vector<float> cells;
  std::vector<float> stack;  // after running, when it compiled
};

const char* const N = "";

// Every thrown error is reported with the three dumps and discards the program.
const Outcome outcomes[] = {
    {"", true, N, true, {}, {}},
    {"/*a comment*/ 1", true, N, true, {}, {1}},
    {"-1 .5 2e3 007 -2.5e-1", true, N, true, {}, {-1, .5f, 2000, 7, -.25f}},
    {"3 1 -", true, N, true, {}, {2}},
    {"+5", false, "dictionary has no word +5.", false, {}, {}},
    {"-x", false, "string->float conversion failed.", false, {}, {}},
    {"1e39", false, "string->float conversion failed.", false, {}, {}},
    {"1.5x", false, "string->float conversion failed.", false, {}, {}},
    {"variable 5 5", true, N, true, {1, 0}, {1}},
    {"1 x", false, "dictionary has no word x.", false, {}, {}},
    {"endif", false, "syntax error involving endif.", false, {}, {}},
    {"enddef", false, "syntax error involving enddef.", false, {}, {}},
    {"1 PFORTH_NULL_WORD 2", true, N, true, {}, {1}},
    {"/* a /* b */ 2 */", false, "dictionary has no word */.", false, {}, {}},
    {"constant c +5 c", true, N, true, {}, {5}},
    {"constant c -1e39", false, "string->float conversion failed.", false, {}, {}},
    {"constant c", false, "end of input reached prematurely.", false, {}, {}},
    {"variable a variable b matrix m vector v a b m v",
     true,
     N,
     true,
     {1, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0},
     {1, 3, 5, 22}},
    {"variable v variable v", false, "word v already in dictionary.", false, {1, 0}, {}},
    {"define f 1 enddef define f 2 enddef", false, "word f already in dictionary.", false, {}, {}},
    {"define f f enddef", false, "dictionary has no word f.", false, {}, {}},
    {"define f 1", false, "dictionary has no word PFORTH_NULL_WORD.", false, {}, {}},
    {"if 1", false, "dictionary has no word PFORTH_NULL_WORD.", false, {}, {}},
    {"if 1 else 2 else 3 endif", false, "syntax error involving else.", false, {}, {}},
    {"define f if 1 enddef", false, "syntax error involving enddef.", false, {}, {}},
    {"define f /* x */ 1 enddef f", true, N, true, {}, {1}},
    {"variable", false, "end of input reached prematurely.", false, {}, {}},
    {"array 5", false, "end of input reached prematurely.", false, {}, {}},
    {"array x a", false, "string->numItems conversion failed.", false, {}, {}},
    {"array 1.5 a", false, "string->numItems conversion failed.", false, {}, {}},
    {"array 2147483648 a", false, "string->numItems conversion failed.", false, {}, {}},
    {"array -1 x", false, "array count must not be negative.", false, {}, {}},
    {"array 2147483647 x", false, "data space limit reached.", false, {}, {}},
    {"array 0 a a", true, N, true, {0}, {1}},
    {"array 2 a variable a", false, "word a already in dictionary.", false, {2, 0, 0}, {}},
    {"string s", false, "end of input reached in string constant.", false, {}, {}},
    {"string", false, "end of input reached prematurely.", false, {}, {}},
    {"/* no end", false, "end of input reached in comment.", false, {}, {}},
    {"define f variable v x enddef", false, "dictionary has no word x.", false, {1, 0}, {}},
    // The body defines the definition's own name: its entry is refused without a throw, so the
    // partial program stays.
    {"3 define f variable f enddef 4",
     false,
     "arPForth error: f already in dictionary.",
     true,
     {1, 0},
     {3}},
};

TEST(arPForthCompiler, Outcomes) {
  for (const Outcome& c : outcomes) {
    SCOPED_TRACE(c.text);
    LogCapture log(AR_LOG_SILENT);
    arPForth m;
    StreamCapture err(std::cerr);
    EXPECT_EQ(c.compiled, m.compileProgram(c.text));
    // Taken before the program runs, so the comparisons below see only what compiling wrote.
    const std::string text = err.text();
    if (*c.error == '\0') {
      EXPECT_EQ("", text);
    } else if (c.hasProgram) {
      // An error that is returned rather than thrown writes its one line and no dumps, hence the
      // comparison of the whole text.
      EXPECT_EQ(std::string(c.error) + "\n", text);
    } else {
      // A thrown error is followed by the dictionary, the data space and the stack. Searching for
      // the stack from the position of the data space checks their order as well. The stack dump
      // is empty because compiling pushes nothing.
      const std::string head =
          "arPForth error: " + std::string(c.error) + "\nDictionary:\nconstant, ";
      EXPECT_EQ(head, text.substr(0, head.size()));
      const size_t data = text.find("\nData space:\n");
      ASSERT_NE(std::string::npos, data);
      EXPECT_NE(std::string::npos, text.find("Stack:\n\n", data));
    }
    EXPECT_EQ(c.cells, cellsOf(m));
    // getProgram hands the program over to the caller, which is why it is deleted below; it gives
    // null after a thrown error, and deleting null does nothing.
    arPForthProgram* p = m.getProgram();
    EXPECT_EQ(c.hasProgram, p != nullptr);
    if (p && c.compiled) {
      EXPECT_TRUE(m.runProgram(p));
      EXPECT_EQ(c.stack, stackOf(m));
    }
    delete p;
  }
}

// A word that begins with a minus sign is tried as a number, so "-x" fails in conversion and not
// in the dictionary lookup that refuses "+5". The converter's own message goes to the log, apart
// from the PForth report on the error stream.
TEST(arPForthCompiler, ConversionFailureIsLogged) {
  LogCapture log;
  arPForth m;
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.compileProgram("-x"));
  EXPECT_TRUE(log.has("arStringToDouble failed to convert '-x'.")) << log.text();
}

TEST(arPForthCompiler, ProgramAfterFailures) {
  arPForth m;
  StreamCapture err(std::cerr);
  // A false result keeps the partial program; a thrown error leaves none.
  EXPECT_FALSE(m.compileProgram("3 define f variable f enddef 4"));
  // The partial program holds what came before the failing definition: the 3 is pushed, and the 4
  // after enddef was not reached.
  EXPECT_TRUE(m.runProgram());
  EXPECT_EQ((std::vector<float>{3}), stackOf(m));
  // The throw also drops the program left from the earlier compile, so the next run finds none at
  // all.
  EXPECT_FALSE(m.compileProgram("1 x"));
  // Drops the report and dumps of the failed compile, so that the text below is the run's message
  // alone.
  err.clear();
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ("arPForth error: no internal program.\n", err.text());
  EXPECT_TRUE(m.compileProgram("1"));
  EXPECT_TRUE(m.runProgram());
}

TEST(arPForthCompiler, IfTakesFirstBranchOnlyFromOne) {
  struct Case {
    float test;
    float branch;
  };
  // The test value is not rounded, so 0.9 takes the else branch while 2.5 takes the first. Large
  // values are not simply true: 3e9, which is beyond a 32-bit int, and infinity both go to the
  // else branch, as NAN does.
  const Case cases[] = {{1.f, 10},  {2.5f, 10}, {0.9f, 20}, {0.f, 20},
                        {-1.f, 20}, {3e9f, 20}, {NAN, 20},  {INFINITY, 20}};
  arPForth m;
  ASSERT_TRUE(m.compileProgram("if 10 else 20 endif"));
  // Taking the program out of the machine keeps it from being replaced by the next compile. It can
  // still be run on the same machine, and this test must delete it.
  arPForthProgram* withElse = m.getProgram();
  ASSERT_TRUE(m.compileProgram("if 10 endif"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    m.stackPush(c.test);
    EXPECT_TRUE(m.runProgram(withElse));
    m.stackPush(c.test);
    EXPECT_TRUE(m.runProgram());
    // Both programs run on one stack. For 2.5 each pushes 10; for 0 the first pushes 20 and the
    // second, having no else, pushes nothing, but both have consumed their test value.
    const std::vector<float> expected =
        c.branch == 10 ? std::vector<float>{10, 10} : std::vector<float>{20};
    EXPECT_EQ(expected, stackOf(m));
    while (m.stackSize()) m.stackPop();
  }
  StreamCapture err(std::cerr);
  // The stack was emptied by the loop, so "if" finds no test value to take.
  EXPECT_FALSE(m.runProgram());
  EXPECT_EQ("arPForth error: stack underflow.", err.firstLine());
  delete withElse;
}

TEST(arPForthCompiler, Strings) {
  struct Case {
    const char* text;
    const char* stored;
  };
  // The text is stored as its words joined by single blanks, so the original spacing is lost and a
  // comment mark at the front of a word is set apart. Until endstring, words such as enddef and if
  // are plain text and are not compiled.
  const Case cases[] = {
      {"string s  \t hello  \n\n   world   endstring", "hello world"},
      {"string s endstring", ""},
      {"string s a /*b endstring", "a /* b"},
      {"string s enddef if */ endstring", "enddef if */"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    arPForth m;
    ASSERT_TRUE(m.compileProgram(std::string(c.text) + " s"));
    ASSERT_TRUE(m.runProgram());
    ASSERT_EQ(1u, m.stackSize());
    EXPECT_EQ(c.stored, m.getString(long(m.stackPop())));
  }
}

TEST(arPForthCompiler, FailedStringKeepsItsSlot) {
  arPForth m;
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.compileProgram("string s no end"));
  // The string's slot is taken before its text is read, but the name is entered only once
  // endstring is found, so a failure leaves a slot that no word refers to.
  EXPECT_EQ(1u, m.stringspaceSize());
  EXPECT_FALSE(m.findWord("s"));
}

TEST(arPForthCompiler, NestedDefinition) {
  arPForth m;
  // The inner definition takes effect while the outer body is being compiled and adds nothing to
  // that body. Running outer therefore pushes 4 and 5, and inner, which stays known outside,
  // pushes another 4.
  ASSERT_TRUE(m.compileProgram("define outer define inner 4 enddef inner 5 enddef outer inner"));
  ASSERT_TRUE(m.runProgram());
  EXPECT_EQ((std::vector<float>{4, 5, 4}), stackOf(m));
  // The outer body's numbers belong to the machine and outlive that program.
  ASSERT_TRUE(m.compileProgram("outer"));
  ASSERT_TRUE(m.runProgram());
  // The stack is kept between runs, so this run adds 4 and 5 to the three values already there.
  EXPECT_EQ((std::vector<float>{4, 5, 4, 4, 5}), stackOf(m));
}

TEST(arPForthCompiler, FailedBodyLeavesNoName) {
  arPForth m;
  StreamCapture err(std::cerr);
  // Words defined inside a body are entered as soon as they are compiled, whereas f would be
  // entered only at its enddef. The unknown y stops the text between the two. Only v takes data
  // cells; the string and the constant do not.
  EXPECT_FALSE(m.compileProgram("define f variable v string t x endstring constant k 2 y enddef"));
  EXPECT_FALSE(m.findWord("f"));
  EXPECT_TRUE(m.findWord("v"));
  EXPECT_TRUE(m.findWord("t"));
  EXPECT_TRUE(m.findWord("k"));
  EXPECT_EQ((std::vector<float>{1, 0}), cellsOf(m));
  EXPECT_EQ("x", m.getString(0));
}

TEST(arPForthCompiler, SameDefiningTextTwice) {
  const char* text = "vector q string s endstring define d 1 enddef";
  arPForth m;
  ASSERT_TRUE(m.compileProgram(text));
  StreamCapture err(std::cerr);
  EXPECT_FALSE(m.compileProgram(text));
  EXPECT_EQ("arPForth error: word q already in dictionary.", err.firstLine());
}

TEST(arPForthCompiler, ZeroLengthArrayPointsPastTheEnd) {
  arPForth m;
  ASSERT_TRUE(m.compileProgram("array 0 a a"));
  ASSERT_TRUE(m.runProgram());
  const long a = long(m.stackPop());
  // The array is just its length cell at address 0, so its first element would be at 1, which is
  // the size of the data space.
  EXPECT_EQ(1, a);
  EXPECT_THROW(m.getDataValue(a), arPForthSpace::arPForthException);
  ASSERT_TRUE(m.compileProgram("variable later"));
  EXPECT_EQ(1.f, m.getDataValue(a)) << "now the next allocation's length cell";
}

// Texts that would exhaust the native stack or memory fail with a message, and the machine
// still compiles and runs afterwards.
TEST(arPForthCompiler, RunawayTexts) {
  std::string ifs;
  // Each "if" opens a level that is never closed, so the limit is met while compiling.
  for (int i = 0; i < 100000; ++i) ifs += "if ";
  std::string chain = "define d0 1 enddef\n";
  // Each definition names only the one before it, so compiling stays shallow and succeeds. Running
  // d4999 has to descend through all 5000 definitions, and it is there that the depth limit stops
  // it.
  for (int i = 1; i < 5000; ++i)
    chain += "define d" + std::to_string(i) + " d" + std::to_string(i - 1) + " enddef\n";
  chain += "d4999";
  std::string shallow = "define e0 1 enddef\n";
  // The same shape with 1000 levels must still run, which keeps the limit from being set too low.
  for (int i = 1; i < 1000; ++i)
    shallow += "define e" + std::to_string(i) + " e" + std::to_string(i - 1) + " enddef\n";
  shallow += "e999";

  struct Case {
    std::string text;
    bool compiles;
    std::string error;
  };
  const Case cases[] = {
      {ifs, false, "nesting too deep."},
      {chain, true, "nesting too deep."},
      {shallow, true, ""},
      {"array -1 x", false, "array count must not be negative."},
      {"array 2147483647 x", false, "data space limit reached."},
  };
  for (const Case& c : cases) {
    // The first text is 300000 characters long, so only its start goes into the trace.
    SCOPED_TRACE(c.text.substr(0, 40));
    arPForth m;
    StreamCapture err(std::cerr);
    EXPECT_EQ(c.compiles, m.compileProgram(c.text));
    if (c.compiles) {
      EXPECT_EQ(c.error.empty(), m.runProgram());
    }
    EXPECT_EQ(c.error.empty() ? "" : "arPForth error: " + c.error, err.firstLine());
    // The refused arrays must fail before any cell is added, the length cell included.
    EXPECT_EQ(0u, m.dataspaceSize());
    EXPECT_TRUE(m.compileProgram("1"));
    EXPECT_TRUE(m.runProgram());
  }
}

}  // namespace
