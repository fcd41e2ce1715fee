// The standard vocabulary that every PForth machine starts with: the compile-time words that
// give the language its syntax, then the run-time words, in a fixed order.

#include "arPForthStandardVocabulary.h"

#include <algorithm>
#include <iostream>

#include "arLogStream.h"
#include "arPForthCompileWords.h"
#include "arPForthMatrixWords.h"

namespace arPForthSpace {

// [SECTION] Arithmetic, comparison and logic

namespace {

// Pops b, then a, and pushes what f makes of them.
template <class F>
bool binary(arPForth* machine, F f) {
  if (!machine) return false;
  // The top of the stack is the right-hand operand: 7 2 - pops b = 2, then a = 7, and pushes 5.
  const float b = machine->stackPop();
  const float a = machine->stackPop();
  machine->stackPush(f(a, b));
  return true;
}

// Reads A[i] and B[i] for each i in turn and writes f(A[i], B[i]) to R[i] before going on.
template <class F>
bool arrays(arPForth* machine, F f) {
  if (!machine) return false;
  // Operands are pushed as a, b, n, r, so the result address is on top and the count lies between
  // it and the two sources.
  const long r = ar_PForthPopInteger(machine);
  const long n = ar_PForthPopInteger(machine);
  const long b = ar_PForthPopInteger(machine);
  const long a = ar_PForthPopInteger(machine);
  // The walk stops at its first cell outside the data space, so it never walks more cells than
  // the data space holds.
  if (n > 0) machine->chargeSteps(std::min<unsigned long>(n, machine->dataspaceSize()));
  // Overlap has an effect, because each result is written before the next pair is read. With r = a
  // + 1, a first cell of 1 and B all ones, adding three cells writes 2, 3 and 4, a running sum. A
  // count of zero or less writes nothing and succeeds, and a bad cell partway leaves the earlier
  // results in place.
  for (long i = 0; i < n; ++i) {
    const float x = machine->getDataValue(a + i);
    const float y = machine->getDataValue(b + i);
    machine->putDataValue(r + i, f(x, y));
  }
  return true;
}

// Comparisons answer in the stack's only value type, float, and Not reads these two values back as
// true and false.
float truth(bool b) {
  return b ? 1.f : 0.f;
}

}  // namespace

bool Add::run(arPForth* m) {
  return binary(m, [](float a, float b) { return a + b; });
}
bool Subtract::run(arPForth* m) {
  return binary(m, [](float a, float b) { return a - b; });
}
bool Multiply::run(arPForth* m) {
  return binary(m, [](float a, float b) { return a * b; });
}
// Division by zero is not an error here: 1 0 / pushes infinity and 0 0 / pushes a NaN, and the
// program carries on.
bool Divide::run(arPForth* m) {
  return binary(m, [](float a, float b) { return a / b; });
}
// The comparison is exact, with no tolerance, so two results that differ only by rounding are
// unequal, and a NaN does not even equal itself.
bool Equals::run(arPForth* m) {
  return binary(m, [](float a, float b) { return truth(a == b); });
}
// The value pushed first is on the left, so 2 3 < pushes 1. The other ordering words read the same
// way.
bool LessThan::run(arPForth* m) {
  return binary(m, [](float a, float b) { return truth(a < b); });
}
bool GreaterThan::run(arPForth* m) {
  return binary(m, [](float a, float b) { return truth(a > b); });
}
bool LessEquals::run(arPForth* m) {
  return binary(m, [](float a, float b) { return truth(a <= b); });
}
bool GreaterEquals::run(arPForth* m) {
  return binary(m, [](float a, float b) { return truth(a >= b); });
}

bool Not::run(arPForth* m) {
  if (!m) return false;
  // Anything below 1 counts as false, not just 0: both 0.5 and -3 give 1, while 1 and 2 give 0.
  m->stackPush(truth(m->stackPop() < 1.f));
  return true;
}

bool Duplicate::run(arPForth* m) {
  if (!m) return false;
  // The value is popped and pushed twice, so an empty stack fails just as it does for any word
  // that needs an operand.
  const float a = m->stackPop();
  m->stackPush(a);
  m->stackPush(a);
  return true;
}

// [SECTION] Data space

bool Fetch::run(arPForth* m) {
  if (!m) return false;
  // The address is replaced by the content of its cell, so the stack depth stays the same.
  m->stackPush(m->getDataValue(ar_PForthPopInteger(m)));
  return true;
}

bool Store::run(arPForth* m) {
  if (!m) return false;
  // The address is on top of the value, as in 5 x store. Both are popped before the address is
  // used, so a bad address consumes the value too, unlike in storeArray.
  const long address = ar_PForthPopInteger(m);
  const float value = m->stackPop();
  m->putDataValue(address, value);
  return true;
}

namespace {

// The range is tested before any value is popped; a negative count, taken as unsigned, fails it.
bool storeArray(arPForth* m, bool reversed) {
  if (!m) return false;
  // The count is on top, then the address, then the values, of which the last pushed is nearest.
  const long n = ar_PForthPopInteger(m);
  const long address = ar_PForthPopInteger(m);
  m->testFailAddress(address, static_cast<unsigned long>(n));
  // The charge follows the range test, so n is known to be neither negative nor larger than the
  // data space, and it comes before the first cell changes.
  m->chargeSteps(static_cast<unsigned long>(n));
  for (long i = 0; i < n; ++i) {
    const float value = m->stackPop();
    // With 1 2 3 pushed, address 10 and n = 3, the pops give 3, 2, 1. The plain form fills cells
    // 12, 11, 10 and so keeps the order of pushing; the reversed form fills 10, 11, 12, leaving 3
    // in cell 10.
    m->putDataValue(reversed ? address + i : address + n - 1 - i, value);
  }
  return true;
}

}  // namespace

bool ArrayStore::run(arPForth* m) {
  return storeArray(m, false);
}
bool ArrayStoreReversed::run(arPForth* m) {
  return storeArray(m, true);
}

bool AddArrays::run(arPForth* m) {
  return arrays(m, [](float a, float b) { return a + b; });
}
bool SubArrays::run(arPForth* m) {
  return arrays(m, [](float a, float b) { return a - b; });
}
bool MultArrays::run(arPForth* m) {
  return arrays(m, [](float a, float b) { return a * b; });
}
// A zero in the second array puts an infinity or a NaN in that one result cell, and the walk goes
// on to the next.
bool DivArrays::run(arPForth* m) {
  return arrays(m, [](float a, float b) { return a / b; });
}

// [SECTION] Strings and printing

bool StringEquals::run(arPForth* m) {
  if (!m) return false;
  const long second = ar_PForthPopInteger(m);
  const long first = ar_PForthPopInteger(m);
  const std::string& b = m->chargedString(second);
  const std::string& a = m->chargedString(first);
  // The contents are compared, not the two operands, so separately stored strings with the same
  // characters are equal; letter case counts.
  m->stackPush(truth(a == b));
  return true;
}

bool StackPrint::run(arPForth* m) {
  if (!m) return false;
  m->chargeSteps(m->stackSize());
  // One level call for the whole dump: each one takes the log's machine-wide lock.
  arLogStream& log = ar_log_critical();
  log << "Stack:\n";
  // The unsigned counter runs from the size down to 1 and is used less one, so it never has to
  // pass below zero. An empty stack prints just the heading. This dump goes to the log, while the
  // words that print strings, arrays, vectors and matrices write to standard output.
  for (unsigned i = m->stackSize(); i > 0; --i) log << " [ " << m->stackElement(i - 1) << " ]\n";
  return true;
}

// An already empty stack is no error: the loop does not run and the word succeeds.
bool ClearStack::run(arPForth* m) {
  if (!m) return false;
  while (m->stackSize() > 0) m->stackPop();
  return true;
}

bool DataspacePrint::run(arPForth* m) {
  if (!m) return false;
  // The charge covers the whole data space, however little of it the program uses, and is made
  // before printing starts.
  m->chargeSteps(m->dataspaceSize());
  m->printDataspace();
  return true;
}

bool StringspacePrint::run(arPForth* m) {
  if (!m) return false;
  // A step a string, then its cells: the first charge bounds the walk that adds up the second.
  m->chargeSteps(m->stringspaceSize());
  // Three strings that take 40 cells together cost 3 steps and then 40, in all 43.
  m->chargeSteps(m->stringspaceCells());
  m->printStringspace();
  return true;
}

bool StringPrint::run(arPForth* m) {
  if (!m) return false;
  // The operand is the string's number, not its text. The line is flushed at once, so it shows
  // even if the program fails at a later word.
  std::cout << m->chargedString(ar_PForthPopInteger(m)) << std::endl;
  return true;
}

bool ArrayPrint::run(arPForth* m) {
  if (!m) return false;
  const long n = ar_PForthPopInteger(m);
  const long address = ar_PForthPopInteger(m);
  // As for the array arithmetic: no more cells than the data space holds can be printed.
  if (n > 0) m->chargeSteps(std::min<unsigned long>(n, m->dataspaceSize()));
  // A count of zero or less prints just an empty line. A range that runs past the end prints its
  // valid cells and then fails at the first bad one.
  for (long i = 0; i < n; ++i) std::cout << m->getDataValue(address + i) << ' ';
  std::cout << std::endl;
  return true;
}

// [SECTION] Registration

namespace {

// The compiler is handed to the machine before its dictionary entry is made, so the machine
// already holds it if the entry is refused; nothing here deletes it.
bool addCompileWord(arPForth* machine, const char* name, arPForthCompiler* compiler) {
  machine->addCompiler(compiler);
  return machine->addDictionaryEntry(arPForthDictionaryEntry(name, compiler));
}

}  // namespace

// Returns false for a null machine or at the first word the machine refuses. Words added before
// that are not taken back, so after a failure the machine has only part of the vocabulary.
bool ar_PForthAddStandardVocabulary(arPForth* machine) {
  if (!machine) return false;
  // The && chain fixes the order and stops at the first refusal, before the later compilers are
  // even created. The words variable, vector and matrix share one compiler class and differ only
  // in its argument: 1, 3 or 16 cells.
  const bool syntax = addCompileWord(machine, "constant", new ConstantCompiler) &&
                      addCompileWord(machine, "variable", new VariableCompiler(1)) &&
                      addCompileWord(machine, "matrix", new VariableCompiler(16)) &&
                      addCompileWord(machine, "vector", new VariableCompiler(3)) &&
                      addCompileWord(machine, "array", new ArrayCompiler) &&
                      addCompileWord(machine, "string", new StringCompiler) &&
                      addCompileWord(machine, "/*", new CommentCompiler) &&
                      addCompileWord(machine, "define", new DefCompiler) &&
                      addCompileWord(machine, "enddef", new PlaceHolderCompiler("enddef")) &&
                      addCompileWord(machine, "if", new IfCompiler) &&
                      addCompileWord(machine, "else", new PlaceHolderCompiler("else")) &&
                      addCompileWord(machine, "endif", new PlaceHolderCompiler("endif"));
  if (!syntax) return false;
  // The table holds a function that makes the action, not the action itself: the table is static
  // and shared by every call, while each machine needs action objects of its own.
  struct Word {
    const char* name;
    arPForthAction* (*make)();
  };
// The lambda captures nothing, so it converts to the plain function pointer in Word. Its return
// type is spelled out because each expression yields a pointer to a different derived class, and
// the pointer types would not match otherwise.
#define AR_PFORTH_WORD(name, make)                 \
  {                                                \
    name, []() -> arPForthAction* { return make; } \
  }
  // Some actions appear under two names, such as / and divide or < and less, and each name gets
  // its own instance. The words xaxis, yaxis and zaxis are built with 0, 1 and 2, the axis numbers
  // that rotationMatrix accepts.
  static const Word words[] = {
      AR_PFORTH_WORD("+", new Add),
      AR_PFORTH_WORD("-", new Subtract),
      AR_PFORTH_WORD("*", new Multiply),
      AR_PFORTH_WORD("/", new Divide),
      AR_PFORTH_WORD("divide", new Divide),
      AR_PFORTH_WORD("fetch", new Fetch),
      AR_PFORTH_WORD("store", new Store),
      AR_PFORTH_WORD("dup", new Duplicate),
      AR_PFORTH_WORD("=", new Equals),
      AR_PFORTH_WORD("<", new LessThan),
      AR_PFORTH_WORD(">", new GreaterThan),
      AR_PFORTH_WORD("<=", new LessEquals),
      AR_PFORTH_WORD(">=", new GreaterEquals),
      AR_PFORTH_WORD("less", new LessThan),
      AR_PFORTH_WORD("greater", new GreaterThan),
      AR_PFORTH_WORD("lessEqual", new LessEquals),
      AR_PFORTH_WORD("greaterEqual", new GreaterEquals),
      AR_PFORTH_WORD("stringEquals", new StringEquals),
      AR_PFORTH_WORD("not", new Not),
      AR_PFORTH_WORD("vectorStore", new VecStore),
      AR_PFORTH_WORD("vectorCopy", new VecCopy),
      AR_PFORTH_WORD("vectorAdd", new AddVectors),
      AR_PFORTH_WORD("vectorSubtract", new SubVectors),
      AR_PFORTH_WORD("vectorScale", new VecScalarMultiply),
      AR_PFORTH_WORD("vectorMagnitude", new VecMagnitude),
      AR_PFORTH_WORD("vectorNormalize", new VecNormalize),
      AR_PFORTH_WORD("vectorTransform", new MatVecMultiply),
      AR_PFORTH_WORD("translationMatrixV", new TranslationMatrixFromVector),
      AR_PFORTH_WORD("extractTranslation", new ExtractTranslationVector),
      AR_PFORTH_WORD("identityMatrix", new IdentityMatrix),
      AR_PFORTH_WORD("arrayStore", new ArrayStore),
      AR_PFORTH_WORD("arrayStoreReversed", new ArrayStoreReversed),
      AR_PFORTH_WORD("matrixStore", new MatStore),
      AR_PFORTH_WORD("matrixStoreTranspose", new MatStoreTranspose),
      AR_PFORTH_WORD("matrixTranspose", new MatTranspose),
      AR_PFORTH_WORD("matrixCopy", new MatCopy),
      AR_PFORTH_WORD("matrixMultiply", new MatMultiply),
      AR_PFORTH_WORD("concatMatrices", new ConcatMatrices),
      AR_PFORTH_WORD("translationMatrix", new TranslationMatrix),
      AR_PFORTH_WORD("rotationMatrix", new RotationMatrix),
      AR_PFORTH_WORD("rotationMatrixV", new RotationMatrixV),
      AR_PFORTH_WORD("rotationMatrixVectorToVector", new RotationMatrixVecToVec),
      AR_PFORTH_WORD("extractTranslationMatrix", new ExtractTranslationMatrix),
      AR_PFORTH_WORD("extractRotationMatrix", new ExtractRotationMatrix),
      AR_PFORTH_WORD("inverseMatrix", new InverseMatrix),
      AR_PFORTH_WORD("arrayAdd", new AddArrays),
      AR_PFORTH_WORD("arraySubtract", new SubArrays),
      AR_PFORTH_WORD("arrayMultiply", new MultArrays),
      AR_PFORTH_WORD("arrayDivide", new DivArrays),
      AR_PFORTH_WORD("xaxis", new FetchNumber(0)),
      AR_PFORTH_WORD("yaxis", new FetchNumber(1)),
      AR_PFORTH_WORD("zaxis", new FetchNumber(2)),
      AR_PFORTH_WORD("stack", new StackPrint),
      AR_PFORTH_WORD("clearStack", new ClearStack),
      AR_PFORTH_WORD("dataspace", new DataspacePrint),
      AR_PFORTH_WORD("stringspace", new StringspacePrint),
      AR_PFORTH_WORD("printString", new StringPrint),
      AR_PFORTH_WORD("printArray", new ArrayPrint),
      AR_PFORTH_WORD("printMatrix", new MatrixPrint),
      AR_PFORTH_WORD("printVector", new VectorPrint),
  };
#undef AR_PFORTH_WORD
  // Each action is created just before it is handed over, so a refusal leaves none of the later
  // ones allocated.
  for (const Word& w : words)
    if (!machine->addSimpleActionWord(w.name, w.make())) return false;
  return true;
}

}  // namespace arPForthSpace
