// The standard vocabulary: its registration and the run-time words outside the vector and matrix
// group, each case a program on a fresh machine.
#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>

#include "arPForth.h"
#include "pforth_test_support.h"

namespace {

// The order counts as well as the names, because the list is compared whole with getVocabulary. A
// new word has to be entered at the place where it is registered, and the count in the test below
// raised.
const std::vector<std::string> standardWords = {"constant",
                                                "variable",
                                                "matrix",
                                                "vector",
                                                "array",
                                                "string",
                                                "/*",
                                                "define",
                                                "enddef",
                                                "if",
                                                "else",
                                                "endif",
                                                "+",
                                                "-",
                                                "*",
                                                "/",
                                                "divide",
                                                "fetch",
                                                "store",
                                                "dup",
                                                "=",
                                                "<",
                                                ">",
                                                "<=",
                                                ">=",
                                                "less",
                                                "greater",
                                                "lessEqual",
                                                "greaterEqual",
                                                "stringEquals",
                                                "not",
                                                "vectorStore",
                                                "vectorCopy",
                                                "vectorAdd",
                                                "vectorSubtract",
                                                "vectorScale",
                                                "vectorMagnitude",
                                                "vectorNormalize",
                                                "vectorTransform",
                                                "translationMatrixV",
                                                "extractTranslation",
                                                "identityMatrix",
                                                "arrayStore",
                                                "arrayStoreReversed",
                                                "matrixStore",
                                                "matrixStoreTranspose",
                                                "matrixTranspose",
                                                "matrixCopy",
                                                "matrixMultiply",
                                                "concatMatrices",
                                                "translationMatrix",
                                                "rotationMatrix",
                                                "rotationMatrixV",
                                                "rotationMatrixVectorToVector",
                                                "extractTranslationMatrix",
                                                "extractRotationMatrix",
                                                "inverseMatrix",
                                                "arrayAdd",
                                                "arraySubtract",
                                                "arrayMultiply",
                                                "arrayDivide",
                                                "xaxis",
                                                "yaxis",
                                                "zaxis",
                                                "stack",
                                                "clearStack",
                                                "dataspace",
                                                "stringspace",
                                                "printString",
                                                "printArray",
                                                "printMatrix",
                                                "printVector"};

// Constructing the machine already registers the vocabulary, so a second registration has to be
// refused without changing anything.
TEST(arPForthVocabulary, Registration) {
  arPForth m;
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(standardWords, m.getVocabulary());
  // Ties the list itself to a fixed size, so that removing a word from both the list and the
  // machine does not pass unnoticed.
  EXPECT_EQ(72u, standardWords.size());
  {
    StreamCapture err(std::cerr);
    EXPECT_FALSE(arPForthSpace::ar_PForthAddStandardVocabulary(&m));
    // The report names constant because it is the first word of the list: registration stops at
    // the first duplicate instead of reporting 72 of them.
    EXPECT_EQ("arPForth error: constant already in dictionary.\n", err.text());
  }
  EXPECT_EQ(standardWords, m.getVocabulary());
  EXPECT_FALSE(arPForthSpace::ar_PForthAddStandardVocabulary(nullptr));
}

// Words sharing a class are still separate objects.
TEST(arPForthVocabulary, TwinsAreSeparateObjects) {
  const std::pair<const char*, const char*> twins[] = {{"/", "divide"},
                                                       {"<", "less"},
                                                       {">", "greater"},
                                                       {"<=", "lessEqual"},
                                                       {">=", "greaterEqual"}};
  arPForth m;
  for (const auto& t : twins) {
    SCOPED_TRACE(t.first);
    // The program is compiled and not run, so it does not matter that the words find no operands
    // on the stack.
    ASSERT_TRUE(m.compileProgram(std::string(t.first) + " " + t.second));
    // The caller owns the program it gets here and deletes it at the end of the pass.
    arPForthProgram* p = m.getProgram();
    ASSERT_EQ(2u, p->actionList.size());
    EXPECT_NE(p->actionList[0], p->actionList[1]);
    // Dereferencing matters: typeid of the object gives its run-time class, while typeid of the
    // pointers would compare their declared type and always agree.
    EXPECT_EQ(typeid(*p->actionList[0]), typeid(*p->actionList[1]));
    delete p;
  }
}

// One row of the table: a program and what it must leave behind. As in a failing run the word may
// have taken operands or written cells already, the remaining fields are checked for those runs
// too.
struct WordCase {
  const char* text;
  // Bottom of the stack first. With 10 20 30 4 3 arrayStore the count and the address are taken,
  // the range is refused, and 10 20 30 stay.
  std::vector<float> stack;
  const char* error;  // "" for a run that succeeds
  const char* watch;  // word whose cells are checked afterwards, "" for none
  // Read from the watched word's address on, as many as are listed. For an array this starts at
  // its first element; the cell before it holds the length.
  std::vector<float> cells;
  const char* out;
};

const float inf = INFINITY;
// The plain name nan is already a function of <cmath>.
const float nan_ = NAN;

// Addresses are cut toward zero: 2.9 means cell 2, and -0.5 means cell 0, which holds the length 4
// of buf. A range of no cells may start one past the end, so with five cells 5 0 arrayStore passes
// and 6 0 arrayStore fails. arrayStore fills from the last cell back: with only 30 on the stack,
// the third cell gets it before the underflow. The comparisons with NaN all give 0, so <= cannot
// be written as the negation of >.
const WordCase wordCases[] = {
    // Arithmetic and truth.
    {"7 2 -", {5}, "", "", {}, ""},
    {"7 2 /", {3.5f}, "", "", {}, ""},
    {"7 2 divide", {3.5f}, "", "", {}, ""},
    {"2 3 * 2 3 +", {6, 5}, "", "", {}, ""},
    {"1 0 / -1 0 / 0 0 /", {inf, -inf, nan_}, "", "", {}, ""},
    {"2 3 < 3 3 < 3 3 <= 3 2 > 3 3 > 3 3 >= 2 3 >= 3 3 = 2 3 =",
     {1, 0, 1, 1, 0, 1, 0, 1, 0},
     "",
     "",
     {},
     ""},
    {"2 3 less 3 3 less 3 3 lessEqual 3 2 greater 3 3 greater 3 3 greaterEqual 2 3 greaterEqual",
     {1, 0, 1, 1, 0, 1, 0},
     "",
     "",
     {},
     ""},
    {"-nan -nan = -nan 1 < 1 -nan > -nan 1 <= 1 -nan >= -nan 1 less",
     {0, 0, 0, 0, 0, 0},
     "",
     "",
     {},
     ""},
    {"0.5 not 1 not -2 not 2 not", {1, 0, 1, 0}, "", "", {}, ""},
    // not and if part ways on values that fit no 32-bit integer.
    {"3e9 not 3e9 if 1 else 0 endif -nan not -nan if 1 else 0 endif", {0, 0, 0, 0}, "", "", {}, ""},
    {"1 2 3 4 5 clearStack", {}, "", "", {}, ""},
    {"clearStack", {}, "", "", {}, ""},
    {"4 dup", {4, 4}, "", "", {}, ""},
    {"dup", {}, "stack underflow.", "", {}, ""},
    {"1 +", {}, "stack underflow.", "", {}, ""},
    {"xaxis yaxis zaxis", {0, 1, 2}, "", "", {}, ""},
    // Data space after "array 4 buf": cells 1 to 4 of five.
    {"array 4 buf 10 20 30 buf 3 arrayStore", {}, "", "buf", {10, 20, 30, 0}, ""},
    {"array 4 buf 10 20 30 buf 3 arrayStoreReversed", {}, "", "buf", {30, 20, 10, 0}, ""},
    {"array 4 buf 10 20 30 4 3 arrayStore",
     {10, 20, 30},
     "invalid address.",
     "buf",
     {0, 0, 0, 0},
     ""},
    {"array 4 buf 30 buf 3 arrayStore", {}, "stack underflow.", "buf", {0, 0, 30, 0}, ""},
    {"array 4 buf 1 2 buf 0 arrayStore 5 0 arrayStore", {1, 2}, "", "", {}, ""},
    {"array 4 buf 1 2 6 0 arrayStore", {1, 2}, "invalid address.", "", {}, ""},
    {"array 4 buf 1 buf -1 arrayStore", {1}, "invalid address.", "", {}, ""},
    {"array 4 buf 5 buf store", {}, "", "buf", {5, 0, 0, 0}, ""},
    {"array 4 buf 5 fetch", {}, "invalid address.", "", {}, ""},
    {"array 4 buf 7 2.9 store -0.5 fetch 2.9 fetch", {4, 7}, "", "buf", {0, 7, 0, 0}, ""},
    {"array 4 buf 7 -nan store", {}, "invalid address.", "", {}, ""},
    {"array 4 buf 1 2 3 4 buf 4 arrayStore buf buf 4 buf arrayAdd",
     {},
     "",
     "buf",
     {2, 4, 6, 8},
     ""},
    {"array 4 buf 1 2 3 4 buf 4 arrayStore buf buf 0 buf arrayAdd buf buf -1 buf arrayAdd",
     {},
     "",
     "buf",
     {1, 2, 3, 4},
     ""},
    {"array 4 buf 6 8 2 4 buf 4 arrayStore buf buf 2 + 2 buf arraySubtract",
     {},
     "",
     "buf",
     {4, 4, 2, 4},
     ""},
    {"array 4 buf 6 8 2 4 buf 4 arrayStore buf buf 2 + 2 buf arrayMultiply",
     {},
     "",
     "buf",
     {12, 32, 2, 4},
     ""},
    {"array 4 buf 6 8 2 0 buf 4 arrayStore buf buf 2 + 2 buf 2 + arrayDivide",
     {},
     "",
     "buf",
     {6, 8, 3, inf},
     ""},
    // Element by element: the cells before the first bad one are written.
    {"array 2 a 1 2 a 2 arrayStore a a 3 a arrayAdd", {}, "invalid address.", "a", {2, 4}, ""},
    // Strings and printing.
    {"string s hi  there endstring s printString", {}, "", "", {}, "hi there\n"},
    {"string a x y endstring string b x y endstring a b stringEquals", {1}, "", "", {}, ""},
    {"string a x endstring string b xx endstring a b stringEquals", {0}, "", "", {}, ""},
    {"string a x endstring a 5 stringEquals", {}, "invalid string address.", "", {}, ""},
    {"3 printString", {}, "invalid string address.", "", {}, ""},
    {"0 0 printArray", {}, "", "", {}, "\n"},
    {"array 3 a 1 0.5 1e7 a 3 arrayStore a 3 printArray", {}, "", "", {}, "1 0.5 1e+07 \n"},
    {"array 2 a a 4 printArray", {}, "invalid address.", "", {}, "0 0 "},
    {"1 2 3 stack", {1, 2, 3}, "", "", {}, ""},
};

// Runs the table above, one new machine a row, so declarations start from an empty data space and
// the literal addresses in the programs hold. For truth, not cuts its operand to an integer and
// treats what is above zero as true: 0.5 and -2 give 1, while 1 and 2 give 0.
TEST(arPForthVocabulary, Words) {
  for (const WordCase& c : wordCases) {
    SCOPED_TRACE(c.text);
    const ProgramRun r = runOnFreshMachine(c.text, c.watch, c.cells.size());
    ASSERT_TRUE(r.compiled) << r.err;
    // Tests the first character because error is a plain pointer; comparing it with "" would
    // compare addresses.
    EXPECT_EQ(*c.error == '\0', r.ran);
    if (*c.error == '\0') {
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ("arPForth error: " + std::string(c.error), r.err.substr(0, r.err.find('\n')));
    }
    // The expected values include infinities and NaN, so the comparison has to match these with
    // themselves as well as allow for rounding.
    EXPECT_TRUE(nearlyEqual(c.stack, r.stack)) << show(r.stack);
    EXPECT_TRUE(nearlyEqual(c.cells, r.watched)) << show(r.watched);
    EXPECT_EQ(c.out, r.out);
  }
}

// The stack word writes to the log, not to standard output, and leaves the stack as it was. The
// order is checked by comparing the positions at which the pieces are found.
TEST(arPForthVocabulary, StackIsLoggedTopFirst) {
  const ProgramRun r = runOnFreshMachine("1 2 3 stack");
  const size_t heading = r.log.find("Stack:");
  // The brackets and spaces belong to the pattern, so a digit elsewhere in the log, such as in a
  // time, is not taken for an entry.
  const size_t three = r.log.find(" [ 3 ]"), two = r.log.find(" [ 2 ]"), one = r.log.find(" [ 1 ]");
  ASSERT_NE(std::string::npos, heading) << r.log;
  EXPECT_LT(heading, three);
  EXPECT_LT(three, two);
  EXPECT_LT(two, one);
  EXPECT_NE(std::string::npos, r.log.find("CRITICAL")) << r.log;
  EXPECT_EQ("", r.out);
  // The same values in the other direction: the log starts at the top, the captured stack at the
  // bottom. The extra parentheses keep the macro from splitting its arguments at the commas inside
  // the braces.
  EXPECT_EQ((std::vector<float>{1, 2, 3}), r.stack);
  // An empty stack logs no entry at all.
  EXPECT_EQ(std::string::npos, runOnFreshMachine("stack").log.find(" [ "));
}

// Counts overlapping matches too, since the search resumes one character after the last hit: aa
// occurs twice in aaa.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A word that walks cells or values counts one step for each, and one for every four characters
// of a string it reads (the string space's dump also one a string), beyond its own step, before
// it starts: a run of exactly its cost goes through, one step less fails at the limit before the
// word does anything. A walk can take no more cells than the data space holds, nor more
// matrices than the stack, so an overlong count costs only that much and fails as it always did.
TEST(arPForthVocabulary, WordsThatWalkCountTheirCells) {
  // 39 cells: a at 1, b at 12, m at 23. Five strings of 1, 1, 2, 3 and 0 cells (a cell holds
  // four characters): 7 cells.
  const std::string declarations =
      "array 10 a array 10 b matrix m string s x endstring string t y endstring "
      "string u abcdefgh endstring string w abcd efgh endstring string v endstring "
      "2 a store 3 b store";
  // A program that runs after the declarations above, on the cells and strings they set up.
  struct Case {
    const char* program;
    unsigned long cost;  // its actions and its cells
    const char* error;   // of the run at its cost; "" when it goes through
  };
  // In each sum the first number is the words of the program, one step each, and the rest is what
  // the walk adds. u has 8 characters and so 2 cells, w has 9 with its space and so 3. stringspace
  // adds 5 for the strings and 7 for their cells. A count of 1000000 is charged as 39, the size of
  // the data space; 1000 matrices are charged as 1, the single one on the stack. The address 1000
  // names no string and adds nothing, so just u is paid for.
  const Case cases[] = {
      {"a b 10 a arrayAdd", 5 + 10, ""},
      {"a b 10 a arraySubtract", 5 + 10, ""},
      {"a b 10 a arrayMultiply", 5 + 10, ""},
      {"a b 10 a arrayDivide", 5 + 10, ""},
      {"a b 0 a arrayAdd", 5, ""},
      {"a b 1000000 a arrayAdd", 5 + 39, "invalid address."},
      {"1 2 3 a 3 arrayStore", 6 + 3, ""},
      {"1 2 3 a 3 arrayStoreReversed", 6 + 3, ""},
      {"a 10 printArray", 3 + 10, ""},
      {"a 1000000 printArray", 3 + 39, "invalid address."},
      {"dataspace", 1 + 39, ""},
      {"stringspace", 1 + 5 + 7, ""},
      {"s t stringEquals", 3 + 1 + 1, ""},
      {"u w stringEquals", 3 + 2 + 3, ""},
      {"1000 u stringEquals", 3 + 2, "invalid string address."},
      {"w printString", 2 + 3, ""},
      {"v printString", 2 + 0, ""},
      {"1 2 3 stack", 4 + 3, ""},
      {"clearStack stack", 2 + 0, ""},
      {"m m m 3 m concatMatrices", 6 + 3, ""},
      {"m 1000 m concatMatrices", 4 + 1, "stack underflow."},
  };
  for (const Case& c : cases) {
    // Two runs for each program, one on either side of the boundary, so a cost that is wrong by a
    // single step in either direction fails one of them.
    for (const unsigned long limit : {c.cost, c.cost - 1}) {
      SCOPED_TRACE(std::string(c.program) + ", limit " + std::to_string(limit));
      LogCapture log;
      arPForth m;
      // The declarations run before a limit is set, and their steps must not count toward the run
      // under test. They leave 2 in a and 3 in b, so even the first element written by an array
      // word would change a cell.
      ASSERT_TRUE(m.compileProgram(declarations) && m.runProgram());
      // The cells before the run, to be compared once the limit has stopped it.
      const std::vector<float> cells = cellsOf(m);
      ASSERT_TRUE(m.compileProgram(c.program));
      m.setStepLimit(limit);
      // Capturing starts after the declarations and both compilations, so the texts belong to the
      // run under test alone.
      StreamCapture out(std::cout);
      StreamCapture err(std::cerr);
      const bool ran = m.runProgram();
      if (limit == c.cost) {
        // With exactly its cost allowed, the program ends as it would without a limit: it
        // succeeds, or it fails with the word's own error.
        EXPECT_EQ(*c.error == '\0', ran);
        EXPECT_FALSE(m.stepLimitReached());
        if (*c.error != '\0') {
          EXPECT_EQ("arPForth error: " + std::string(c.error), err.firstLine());
        }
        // The checks below are for the run that is one step short.
        continue;
      }
      EXPECT_FALSE(ran);
      // Tells a stop at the limit apart from an ordinary error, for which runProgram returns false
      // as well.
      EXPECT_TRUE(m.stepLimitReached());
      // Holds for the rows with an error of their own too: the cost is charged before the word
      // looks at its operands, so the limit is reported instead of the bad address.
      EXPECT_EQ("arPForth error: step limit reached.", err.firstLine());
      // Exact equality, with no tolerance, since not a single cell may have been touched.
      EXPECT_TRUE(cells == cellsOf(m)) << "no cell written";
      // Standard output is compared with the log, not with an empty text, so logged lines that
      // also appear there are allowed. Text that a word such as printArray wrote itself would be
      // in one of the two and not the other.
      EXPECT_EQ(out.text(), log.text()) << "nothing printed";
      // The error report dumps the data space once by itself; a second heading would mean that the
      // dataspace word had run.
      EXPECT_EQ(1u, occurrences(err.text(), "Data space:")) << "only the report's dump";
      EXPECT_EQ(0u, occurrences(err.text(), "String space:"));
      // The stack word logs this heading first, so its absence shows that the word did not start.
      EXPECT_FALSE(log.has("Stack:")) << log.text();
    }
  }
}

TEST(arPForthVocabulary, Dumps) {
  // The leading 2 is the length stored ahead of the array. a is cell 1, so a 1 + is cell 2 and 1.5
  // comes last. Both dumps go to the error stream.
  EXPECT_EQ("Data space:\n[ 2 ][ 0 ][ 1.5 ]\n",
            runOnFreshMachine("array 2 a 1.5 a 1 + store dataspace").err);
  // The words of a string are joined by one space. An empty string still gets its own brackets,
  // with just the two padding spaces between them.
  EXPECT_EQ("String space:\n[ a b ][  ]\n",
            runOnFreshMachine("string s a b endstring string t endstring stringspace").err);
}

}  // namespace
