// The PForth machine and its compiler. Errors inside the language are thrown as
// arPForthException and caught only in compileProgram and runProgram, which report them on the
// standard error stream with bounded dumps of the machine (or, for a caller that reports runs
// itself, keep a short report); nothing else escapes to the caller.
#include "arPForth.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <sstream>

#include "arStringUtilities.h"

using namespace arPForthSpace;

namespace {

// nextWord and peekNextWord hand this out once the input is used up, and the loop in
// compileProgram stops on it. The compile words compare against a constant of their own with the
// same text, so the two must change together.
const char* const nullWord = "PFORTH_NULL_WORD";

// The characters are compared directly, so the result does not depend on the locale, and a
// negative char needs no cast as it would with std::isspace.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Dumps can be as large as the data space: build them in pieces and write each piece once,
// rather than one write per number on the unbuffered error stream.
class DumpWriter {
 public:
  // The print functions rely on this to write their last piece, so they return without flushing.
  ~DumpWriter() { flush(); }
  std::ostream& out() {
    // The size is tested before the caller appends, so the buffer passes 65536 characters by no
    // more than what one statement writes.
    if (_text.tellp() > 65536) flush();
    return _text;
  }
  void flush() {
    const std::string s = _text.str();
    std::cerr.write(s.data(), std::streamsize(s.size()));
    std::cerr.flush();
    _text.str(std::string());
  }

 private:
  std::ostringstream _text;
};

// Counts one level of a nested run for as long as it lasts.
class DepthGuard {
 public:
  explicit DepthGuard(unsigned& depth) : _depth(depth) { ++_depth; }
  // This also runs when an action throws through the nested run, so the machine's depth is back to
  // its earlier value by the time runProgram catches the error.
  ~DepthGuard() { --_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  unsigned& _depth;
};

}  // namespace

namespace arPForthSpace {

bool FetchNumber::run(arPForth* machine) {
  if (!machine) return false;
  machine->stackPush(_value);
  return true;
}

bool SimpleCompiler::compile(arPForth* machine, arPForthActionList& actionList) {
  if (!machine) return false;
  // Each use of the word appends the same pointer. The list does not own it, so an action must not
  // keep data that belongs to one place of use.
  actionList.push_back(_action);
  return true;
}

bool NumberCompiler::compile(arPForth* machine, arPForthActionList& actionList) {
  if (!machine) return false;
  double d = 0.;
  float value = 0.f;
  if (!ar_stringToDoubleValid(_word, d) || !ar_doubleToFloatValid(d, value))
    throw arPForthException("string->float conversion failed.");
  FetchNumber* action = new FetchNumber(value);
  // Inside a definition _topLevel is false and the machine keeps the literal, because the defined
  // word outlives this program. Otherwise the literal dies with the program. Either way it has an
  // owner before the push_back below can throw.
  if (machine->_topLevel)
    machine->addTransientAction(action);
  else
    machine->addAction(action);
  actionList.push_back(action);
  return true;
}

bool PlaceHolderCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  // The if and define compilers test for their own closing words before they look anything up, so
  // only a misplaced one gets here, such as an "endif" directly inside a definition.
  throw arPForthException("syntax error involving " + _word + ".");
}

}  // namespace arPForthSpace

arPForthProgram::~arPForthProgram() {
  // Only the transient actions are deleted. actionList also points to actions shared through the
  // dictionary and owned by the machine, and deleting those here would free them twice.
  for (arPForthAction* a : transientActions) delete a;
  transientActions.clear();
  actionList.clear();
}

arPForth::arPForth()
    : _topLevel(true),
      _valid(false),
      _program(nullptr),
      _nextInput(0),
      _structureDepth(0),
      _runDepth(0),
      _stepLimit(0),
      _steps(0),
      _stepLimitReached(false),
      _stackOverflowed(false),
      _writeFailures(true) {
  _valid = ar_PForthAddStandardVocabulary(this);
}

arPForth::~arPForth() {
  _inputWords.clear();
  _stack.clear();
  _dataspace.clear();
  // This covers only a program the machine still holds; one handed out by getProgram belongs to
  // its taker.
  delete _program;
  _program = nullptr;
  _dictionary.clear();
  for (arPForthAction* a : _actions) delete a;
  _actions.clear();
  for (arPForthCompiler* c : _compilers) delete c;
  _compilers.clear();
  _stringspace.clear();
}

// [SECTION] Stack

void arPForth::_fail(const char* message) {
  throw arPForthException(message);
}

void arPForth::_failStepLimit() {
  // The flag is set before the throw, since runProgram otherwise keeps only the message, and
  // stepLimitReached() has to tell this failure from others.
  _stepLimitReached = true;
  throw arPForthException("step limit reached.");
}

float arPForth::stackElement(unsigned index) {
  if (index >= _stack.size()) throw arPForthException("invalid stack access.");
  return _stack[index];
}

bool arPForth::insertStackElement(unsigned index, float value) {
  // An index equal to the size is allowed and puts the value on top. A full stack gives false here
  // instead of the exception and overflow mark of stackPush, so the caller must check the result.
  if (index > _stack.size() || _stack.size() >= maxStackSize) return false;
  _stack.insert(_stack.begin() + index, value);
  return true;
}

// [SECTION] Data space and string space

long arPForth::allocateStorage(unsigned long numCells) {
  const unsigned long oldSize = _dataspace.size();
  // numCells + 1 more cells must fit under the cap; written so that nothing wraps.
  if (oldSize >= maxDataCells || numCells >= maxDataCells - oldSize)
    throw arPForthException("data space limit reached.");
  _dataspace.resize(oldSize + numCells + 1, 0.f);
  // Each block is preceded by a cell holding its count, and the address returned is that of the
  // cell after it. On an empty data space a request for 3 cells stores 3 in cell 0, returns 1 and
  // leaves 4 cells; a further request for 2 stores 2 in cell 4 and returns 5. Programs handle
  // addresses as floats, and the cap of 2^24 cells keeps each one exact.
  _dataspace[oldSize] = float(numCells);
  return long(oldSize + 1);
}

void arPForth::putDataArray(long address, const float* values, unsigned long numCells) {
  // The whole range is checked before the first cell is written, so a refused copy changes
  // nothing. A null pointer is refused even for zero cells.
  testFailAddress(address, numCells);
  if (!values) throw arPForthException("NULL pointer.");
  std::copy(values, values + numCells, _dataspace.begin() + address);
}

void arPForth::getDataArray(long address, float* out, unsigned long numCells) {
  testFailAddress(address, numCells);
  if (!out) throw arPForthException("NULL pointer.");
  std::copy(_dataspace.begin() + address, _dataspace.begin() + address + numCells, out);
}

long arPForth::allocateString() {
  if (_stringspace.size() >= maxStrings) throw arPForthException("string space limit reached.");
  _stringspace.push_back(std::string());
  // A string's address is its index, separate from data space addresses. Strings are not removed
  // before the machine is destroyed, so an address stays valid.
  return long(_stringspace.size() - 1);
}

std::string& arPForth::_stringAt(long address) {
  if (address < 0 || static_cast<unsigned long>(address) >= _stringspace.size())
    throw arPForthException("invalid string address.");
  // The reference lasts only until the next allocateString, which may move the strings as the
  // vector grows.
  return _stringspace[address];
}

void arPForth::putString(long address, const std::string& text) {
  _stringAt(address) = text;
}

std::string arPForth::getString(long address) {
  return _stringAt(address);
}

const std::string& arPForth::chargedString(long address) {
  const std::string& text = _stringAt(address);
  // With 4-byte floats a 9-character string costs 3 steps: two full cells and one begun.
  chargeSteps(stringCells(text.size()));
  return text;
}

void arPForth::putChargedString(long address, const std::string& text) {
  std::string& stored = _stringAt(address);
  // The charge is for the new text, not for the one it replaces.
  chargeSteps(stringCells(text.size()));
  stored = text;
}

unsigned long arPForth::stringspaceCells() const {
  unsigned long cells = 0;
  for (const std::string& s : _stringspace) cells += stringCells(s.size());
  return cells;
}

// [SECTION] Dictionary and registration

bool arPForth::addDictionaryEntry(const arPForthDictionaryEntry& entry) {
  // Refusing duplicates keeps names unique, so the first match in getWord is the only one. The
  // refused entry's compiler is not deleted here, as the compiler list owns it.
  if (findWord(entry.name)) {
    std::cerr << "arPForth error: " << entry.name << " already in dictionary." << std::endl;
    return false;
  }
  _dictionary.push_back(entry);
  return true;
}

bool arPForth::findWord(std::string name) {
  arPForthDictionary::const_iterator found;
  return getWord(name, found);
}

bool arPForth::getWord(const std::string& name, arPForthDictionary::const_iterator& found) const {
  // The iterator found here is invalidated when an entry is added to the dictionary.
  for (found = _dictionary.begin(); found != _dictionary.end(); ++found)
    if (found->name == name) return true;
  return false;
}

std::vector<std::string> arPForth::getVocabulary() const {
  std::vector<std::string> names;
  names.reserve(_dictionary.size());
  for (const arPForthDictionaryEntry& e : _dictionary) names.push_back(e.name);
  return names;
}

void arPForth::addAction(arPForthAction* action) {
  try {
    _actions.push_back(action);
  } catch (...) {
    // Ownership passes to the machine even when the list cannot grow, so a caller must not delete
    // the action after an exception.
    delete action;
    throw;
  }
}

void arPForth::addTransientAction(arPForthAction* action) {
  if (!_program) {
    // The caller still points at the action, so the machine keeps it rather than drop it.
    std::cerr << "arPForth error: no program to add transient action to." << std::endl;
    addAction(action);
    return;
  }
  try {
    _program->transientActions.push_back(action);
  } catch (...) {
    delete action;
    throw;
  }
}

void arPForth::addCompiler(arPForthCompiler* compiler) {
  try {
    _compilers.push_back(compiler);
  } catch (...) {
    delete compiler;
    throw;
  }
}

bool arPForth::addSimpleActionWord(const std::string& name, arPForthAction* action) {
  if (!action) return false;
  // The action is registered before the compiler is allocated, so a failure there does not leak
  // it. When the name is already taken the result is false, but both objects stay with the
  // machine.
  addAction(action);
  SimpleCompiler* compiler = new SimpleCompiler(action);
  addCompiler(compiler);
  return addDictionaryEntry(arPForthDictionaryEntry(name, compiler));
}

// [SECTION] Compiling

bool arPForth::compileProgram(const std::string& text) {
  // An earlier compilation may have stopped halfway, so its leftover words, depth and program go
  // first. Dictionary, data space and strings are kept, which lets a later program use words
  // defined by an earlier one.
  _topLevel = true;
  _inputWords.clear();
  _nextInput = 0;
  _structureDepth = 0;
  delete _program;
  _program = nullptr;
  std::string message;
  try {
    _program = new arPForthProgram;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
      while (i < n && isBlank(text[i])) ++i;
      if (i == n) break;
      size_t end = i;
      while (end < n && !isBlank(text[end])) ++end;
      std::string word = text.substr(i, end - i);
      i = end;
      // Comment markers glued to the start or the end of a word are words of their own.
      if (word.size() > 2 && word.compare(0, 2, "/*") == 0) {
        _inputWords.push_back("/*");
        word.erase(0, 2);
      }
      if (word.size() > 2 && word.compare(word.size() - 2, 2, "*/") == 0) {
        _inputWords.push_back(word.substr(0, word.size() - 2));
        word = "*/";
      }
      _inputWords.push_back(word);
    }
    for (;;) {
      // Only the words that start something at the top level are read here; a compiler takes its
      // operands, or a whole body, from the same input before the loop goes on.
      const std::string word = nextWord();
      if (word == nullWord) return true;
      if (!compileWord(word, _program->actionList)) return false;
    }
  } catch (const arPForthException& e) {
    message = e.message;
  } catch (const std::bad_alloc&) {
    message = "out of memory.";
  }
  // After an error there is no program to run, but words, cells and strings added before the error
  // remain in the machine.
  delete _program;
  _program = nullptr;
  // A definition that threw never reached the line that restores this flag.
  _topLevel = true;
  _structureDepth = 0;
  _report(message, true);
  return false;
}

bool arPForth::compileWord(const std::string& word, arPForthActionList& actionList) {
  arPForthDictionary::const_iterator found;
  // The compiler may add dictionary entries and so invalidate the iterator, so nothing may use it
  // after this call.
  if (getWord(word, found)) return found->compiler->compile(this, actionList);
  // The dictionary is asked first, so a word such as "-" wins over a number if it is registered. A
  // leading plus does not count as a number: "+5" ends as an unknown word.
  if (!word.empty() && ((word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '.')) {
    NumberCompiler number(word);
    return number.compile(this, actionList);
  }
  throw arPForthException("dictionary has no word " + word + ".");
}

std::string arPForth::nextWord() {
  if (_nextInput >= _inputWords.size()) return nullWord;
  std::string word;
  // The word is swapped out rather than copied, which leaves an empty string in a slot that is not
  // read again.
  word.swap(_inputWords[_nextInput++]);
  if (_nextInput == _inputWords.size()) {
    _inputWords.clear();
    _nextInput = 0;
  }
  return word;
}

std::string arPForth::peekNextWord() const {
  return _nextInput < _inputWords.size() ? _inputWords[_nextInput] : std::string(nullWord);
}

void arPForth::enterStructure() {
  // The test comes before the count. When it throws, the guard calling it was never constructed
  // and will not count down, so the depth stays balanced.
  if (_structureDepth >= maxNesting) throw arPForthException("nesting too deep.");
  ++_structureDepth;
}

// [SECTION] Running

bool arPForth::_runList(arPForthActionList& actions) {
  // No action compiles, so the list stays as it is while it runs.
  arPForthAction* const* const begin = actions.data();
  arPForthAction* const* const end = begin + actions.size();
  // Without a limit the run takes a loop that does no counting.
  if (_stepLimit == 0) {
    for (arPForthAction* const* a = begin; a != end; ++a)
      if (!(*a)->run(this)) return false;
    return true;
  }
  for (arPForthAction* const* a = begin; a != end; ++a) {
    // The step is counted before the action runs: with a limit of 3, the fourth action fails
    // without starting. Bodies of definitions and branches come through here too, so their actions
    // count in addition to the one that entered them.
    if (++_steps > _stepLimit) _failStepLimit();
    if (!(*a)->run(this)) return false;
  }
  return true;
}

bool arPForth::runSubprogram(arPForthActionList& actions) {
  // This bounds native recursion, which the compile-time nesting check cannot do alone:
  // definitions written one after another, each using the one before, are never nested in the text
  // but nest when run.
  if (_runDepth >= maxNesting) throw arPForthException("nesting too deep.");
  DepthGuard depth(_runDepth);
  return _runList(actions);
}

bool arPForth::runProgram() {
  if (!_program) {
    std::cerr << "arPForth error: no internal program." << std::endl;
    return false;
  }
  return runProgram(_program);
}

bool arPForth::runProgram(arPForthProgram* program) {
  if (!program) {
    std::cerr << "arPForth error: no passed program." << std::endl;
    return false;
  }
  std::string message;
  try {
    // A run started from inside a subprogram continues the outer count, so it cannot win itself a
    // fresh allowance of steps.
    if (_runDepth == 0) {
      _steps = 0;
      _stepLimitReached = false;
    }
    return _runList(program->actionList);
  } catch (const arPForthException& e) {
    message = e.message;
  } catch (const std::bad_alloc&) {
    message = "out of memory.";
  }
  if (_writeFailures) {
    _report(message, false);
  } else {
    // The report is built before the stack is emptied, so it still shows the values that
    // overflowed it. After other errors the stack keeps its values.
    _failureReport = _briefReport(message);
    if (_stackOverflowed) {
      _stack.clear();
      _stackOverflowed = false;
    }
  }
  return false;
}

arPForthProgram* arPForth::getProgram() {
  arPForthProgram* program = _program;
  // The caller now owns the program, and the next compilation will not delete it. Its list still
  // points to actions of this machine, so it must not be run once the machine is gone.
  _program = nullptr;
  return program;
}

bool arPForth::_report(const std::string& message, bool withDictionary) {
  std::cerr << "arPForth error: " << message << std::endl;
  if (withDictionary) printDictionary();
  _printReportedDataspace();
  printStack();
  // This must follow printStack, which would otherwise show an empty stack.
  if (_stackOverflowed) {
    _stack.clear();
    _stackOverflowed = false;
  }
  return false;
}

// [SECTION] Dumps

void arPForth::printStack() const {
  if (!std::cerr) return;  // silenced: formatting a large stack would be wasted
  DumpWriter w;
  w.out() << "Stack:\n";
  size_t first = 0;
  if (_stack.size() > maxDumpedStack) {
    // With 100 values this starts at element 36 and ends at 99, so the top of the stack is printed
    // last.
    first = _stack.size() - maxDumpedStack;
    w.out() << "  (depth " << _stack.size() << "; the top " << maxDumpedStack << " follow)\n";
  }
  for (size_t i = first; i < _stack.size(); ++i) w.out() << "  [ " << _stack[i] << " ]\n";
  w.out() << "\n";
}

void arPForth::printDataspace() const {
  if (!std::cerr) return;
  DumpWriter w;
  w.out() << "Data space:\n";
  for (float v : _dataspace) w.out() << "[ " << v << " ]";
  w.out() << "\n";
}

// A failed run's dump: the whole data space when it is small, else its two ends, so that a
// failure over a large data space costs a few lines instead of megabytes.
void arPForth::_printReportedDataspace() const {
  const unsigned long size = _dataspace.size();
  if (size <= maxReportedCells) {
    printDataspace();
    return;
  }
  if (!std::cerr) return;
  // Only sizes above the maximum get here, so the two halves never overlap: of 65 cells, 0 to 31
  // and 33 to 64 are shown and cell 32 is left out.
  const unsigned long half = maxReportedCells / 2;
  DumpWriter w;
  w.out() << "Data space:\n  (" << size << " cells; the first " << half << " and the last " << half
          << " follow)\n";
  for (unsigned long i = 0; i < half; ++i) w.out() << "[ " << _dataspace[i] << " ]";
  w.out() << "\n  ...\n";
  for (unsigned long i = size - half; i < size; ++i) w.out() << "[ " << _dataspace[i] << " ]";
  w.out() << "\n";
}

// Three lines, each short enough for one log line whatever the values.
std::string arPForth::_briefReport(const std::string& message) const {
  const size_t shown = 8;
  std::ostringstream s;
  auto values = [&s](const std::vector<float>& v, size_t from, size_t to) {
    if (from < to) s << ' ';
    for (size_t i = from; i < to; ++i) s << "[ " << v[i] << " ]";
  };
  const size_t cells = _dataspace.size();
  s << "arPForth error: " << message << "\nData space (" << cells << " cells):";
  if (cells <= shown) {
    values(_dataspace, 0, cells);
  } else {
    // With 9 cells this prints 0 to 3 and then 5 to 8.
    values(_dataspace, 0, shown / 2);
    s << " ...";
    values(_dataspace, cells - shown / 2, cells);
  }
  const size_t depth = _stack.size();
  s << "\nStack (depth " << depth << "):";
  if (depth > shown) s << " ...";
  // A depth of 20 prints elements 12 to 19, after the dots that stand for the deeper ones.
  values(_stack, depth > shown ? depth - shown : 0, depth);
  s << "\n";
  return s.str();
}

void arPForth::printStringspace() const {
  if (!std::cerr) return;
  DumpWriter w;
  w.out() << "String space:\n";
  for (const std::string& s : _stringspace) w.out() << "[ " << s << " ]";
  w.out() << "\n";
}

void arPForth::printDictionary() const {
  if (!std::cerr) return;
  DumpWriter w;
  w.out() << "Dictionary:\n";
  for (size_t i = 0; i < _dictionary.size(); ++i) w.out() << (i ? ", " : "") << _dictionary[i].name;
  w.out() << "\n";
}
