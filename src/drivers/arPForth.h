// The PForth machine: the stack, data space, string space and dictionary of the input-filter
// language, the compiler that turns program text into lists of actions, and the bases through
// which vocabularies add their words. Not thread-safe: one thread at a time per machine.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "arMath.h"

class arPForth;

namespace arPForthSpace {

// The language's one error. Thrown by value, caught by reference where a program is compiled or
// run, and reported there.
class arPForthException {
 public:
  explicit arPForthException(const std::string& text) : message(text) {}
  std::string message;
};

// What a program runs. run() returns false to stop the program silently; errors are thrown.
class arPForthAction {
 public:
  virtual ~arPForthAction() {}
  virtual bool run(arPForth* machine) = 0;
};

typedef std::vector<arPForthAction*> arPForthActionList;

// What a dictionary word does when it is met during compilation.
class arPForthCompiler {
 public:
  virtual ~arPForthCompiler() {}
  virtual bool compile(arPForth* machine, arPForthActionList& actionList) = 0;
};

class arPForthDictionaryEntry {
 public:
  arPForthDictionaryEntry(const std::string& word, arPForthCompiler* c) : name(word), compiler(c) {}
  virtual ~arPForthDictionaryEntry() {}
  std::string name;
  arPForthCompiler* compiler;  // owned by the machine's compiler list
};

typedef std::vector<arPForthDictionaryEntry> arPForthDictionary;

// Pushes one number: literals, constants, and the addresses of variables, arrays and strings.
class FetchNumber : public arPForthAction {
 public:
  explicit FetchNumber(float value) : _value(value) {}
  bool run(arPForth* machine) override;

 private:
  float _value;
};

// Appends its one shared action wherever the word is used.
class SimpleCompiler : public arPForthCompiler {
 public:
  explicit SimpleCompiler(arPForthAction* action) : _action(action) {}
  bool compile(arPForth* machine, arPForthActionList& actionList) override;

 private:
  arPForthAction* _action;  // not owned
};

// A numeric literal, made for one word of the text and never registered.
class NumberCompiler : public arPForthCompiler {
 public:
  explicit NumberCompiler(const std::string& word) : _word(word) {}
  bool compile(arPForth* machine, arPForthActionList& actionList) override;

 private:
  std::string _word;
};

// Stands for a closing word ("enddef", "else", "endif") met where its structure is not open.
class PlaceHolderCompiler : public arPForthCompiler {
 public:
  explicit PlaceHolderCompiler(const std::string& word) : _word(word) {}
  bool compile(arPForth* machine, arPForthActionList& actionList) override;

 private:
  std::string _word;
};

// Addresses, counts, axis numbers and the if test: the float truncated toward zero; a NaN or a
// value outside the 32-bit range gives the most negative 32-bit integer.
inline int ar_PForthFloatToInt(float value) {
  // The range test comes first: casting a NaN or an out-of-range float is undefined.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return -2147483647 - 1;
  return static_cast<int>(value);
}

// Registers the standard words into the machine (the constructor calls it).
bool ar_PForthAddStandardVocabulary(arPForth* machine);

}  // namespace arPForthSpace

// A compiled program. actionList only points; transientActions are owned and die with it.
class arPForthProgram {
 public:
  arPForthProgram() {}
  ~arPForthProgram();
  arPForthProgram(const arPForthProgram&) = delete;
  arPForthProgram& operator=(const arPForthProgram&) = delete;

  arPForthSpace::arPForthActionList actionList;
  arPForthSpace::arPForthActionList transientActions;
};

class arPForth {
 public:
  // Bounds that keep any program text from exhausting memory or the native stack.
  static constexpr unsigned long maxDataCells = 1ul << 24;
  static constexpr unsigned long maxStrings = 1ul << 24;
  static constexpr unsigned maxStackSize = 1u << 20;
  static constexpr unsigned maxNesting = 1000;
  // A stack dump shows at most this many values from the top, after the depth.
  static constexpr unsigned maxDumpedStack = 64;
  // A failed run's data-space dump shows at most this many cells, half from each end.
  static constexpr unsigned long maxReportedCells = 64;

  arPForth();
  virtual ~arPForth();
  arPForth(const arPForth&) = delete;
  arPForth& operator=(const arPForth&) = delete;

  // Whether every vocabulary went in; a filter refuses a machine that is not valid.
  bool valid() const { return _valid; }

  // Stack. Element 0 is the bottom.
  // The stack and cell accesses every word makes are inline; only their errors are not.
  // An overflow marks the stack, and the run that overflowed it empties it once it has been
  // reported: a program that leaks values then fails once per maxStackSize leaks, not forever.
  void stackPush(float value) {
    if (_stack.size() >= maxStackSize) {
      _stackOverflowed = true;
      _fail("stack overflow.");
    }
    _stack.push_back(value);
  }
  float stackPop() {
    if (_stack.empty()) _fail("stack underflow.");
    const float value = _stack.back();
    _stack.pop_back();
    return value;
  }
  unsigned stackSize() const { return unsigned(_stack.size()); }
  // Drops the values above the given depth; a shallower stack stays as it is.
  void dropStackTo(unsigned depth) {
    if (depth < _stack.size()) _stack.resize(depth);
  }
  float stackElement(unsigned index);
  bool insertStackElement(unsigned index, float value);

  // Data space.
  long allocateStorage(unsigned long numCells);
  void testFailAddress(long address, unsigned long numCells) {
    const unsigned long size = _dataspace.size();
    // Written so that nothing wraps: a count from a negative number is always too large.
    if (address < 0 || static_cast<unsigned long>(address) > size ||
        numCells > size - static_cast<unsigned long>(address))
      _fail("invalid address.");
  }
  void putDataValue(long address, float value) {
    testFailAddress(address, 1);
    _dataspace[address] = value;
  }
  float getDataValue(long address) {
    testFailAddress(address, 1);
    return _dataspace[address];
  }
  void putDataArray(long address, const float* values, unsigned long numCells);
  void getDataArray(long address, float* out, unsigned long numCells);
  void putDataMatrix(long address, const arMatrix4& matrix) {
    testFailAddress(address, 16);
    std::memcpy(&_dataspace[address], matrix.v, sizeof matrix.v);
  }
  arMatrix4 getDataMatrix(long address) {
    testFailAddress(address, 16);
    return arMatrix4(&_dataspace[address]);
  }
  unsigned long dataspaceSize() const { return _dataspace.size(); }

  // String space.
  long allocateString();
  void putString(long address, const std::string& text);
  std::string getString(long address);
  unsigned long stringspaceSize() const { return _stringspace.size(); }
  // For the step limit a string is stringCellChars characters a cell, as many bytes as a data
  // cell holds, its last cell counted whole: an empty string is no cell.
  static constexpr unsigned long stringCellChars = sizeof(float);
  static unsigned long stringCells(size_t length) {
    return length / stringCellChars + (length % stringCellChars != 0);
  }
  // The string space's operations for the words that walk or copy a string: the address is
  // checked, then the string's cells are charged (chargeSteps), and only then is it read or
  // replaced, so a word past the limit leaves the string space as it was.
  const std::string& chargedString(long address);
  void putChargedString(long address, const std::string& text);
  // The cells of every string, as a dump of the string space walks them.
  unsigned long stringspaceCells() const;

  // Dictionary.
  bool addDictionaryEntry(const arPForthSpace::arPForthDictionaryEntry& entry);
  bool findWord(std::string name);
  bool getWord(const std::string& name,
               arPForthSpace::arPForthDictionary::const_iterator& found) const;
  std::vector<std::string> getVocabulary() const;

  // Registration.
  void addAction(arPForthSpace::arPForthAction* action);
  void addTransientAction(arPForthSpace::arPForthAction* action);
  void addCompiler(arPForthSpace::arPForthCompiler* compiler);
  bool addSimpleActionWord(const std::string& name, arPForthSpace::arPForthAction* action);

  // Compiling.
  bool compileProgram(const std::string& text);
  bool compileWord(const std::string& word, arPForthSpace::arPForthActionList& actionList);
  std::string nextWord();
  std::string peekNextWord() const;

  // Running.
  bool runSubprogram(arPForthSpace::arPForthActionList& actions);
  bool runProgram();
  bool runProgram(arPForthProgram* program);
  arPForthProgram* getProgram();
  // At most this many actions per run, 0 for no bound (the default); past it a run fails with
  // "step limit reached.". Keeps a runaway program from holding up whoever runs it.
  void setStepLimit(unsigned long steps) { _stepLimit = steps; }
  unsigned long stepLimit() const { return _stepLimit; }
  // Whether the last run failed at the step limit, for callers that treat a runaway apart.
  bool stepLimitReached() const { return _stepLimitReached; }
  // What a word whose work grows with a count (cells walked, values printed) charges against
  // the step limit before it starts: past the limit the run fails and the word does nothing, so
  // the limit bounds a run's time whatever words it uses.
  void chargeSteps(unsigned long steps) {
    if (_stepLimit == 0 || steps == 0) return;
    if (_steps >= _stepLimit || steps > _stepLimit - _steps) _failStepLimit();
    _steps += steps;
  }
  // Whether a failed run writes its report to the standard error stream (the default). A caller
  // that reports failures its own way, and not always each one, turns it off and takes the
  // short report from failureReport().
  void setWriteFailures(bool write) { _writeFailures = write; }
  bool writesFailures() const { return _writeFailures; }
  // With writing turned off, the last failed run's report, a few short lines: the error, the
  // ends of the data space and the top of the stack as the failure left them.
  const std::string& failureReport() const { return _failureReport; }

  // Dumps to the standard error stream. The stack dump is capped at maxDumpedStack values.
  void printStack() const;
  void printDataspace() const;
  void printStringspace() const;
  void printDictionary() const;

  // Who owns the actions made once per use: the program (true) or the machine (false).
  bool _topLevel;

  // Structures being compiled (if, define) inside each other; throws past maxNesting.
  void enterStructure();
  void leaveStructure() { --_structureDepth; }

 protected:
  bool _valid;

 private:
  [[noreturn]] static void _fail(const char* message);
  std::string& _stringAt(long address);
  [[noreturn]] void _failStepLimit();
  bool _runList(arPForthSpace::arPForthActionList& actions);
  bool _report(const std::string& message, bool withDictionary);
  void _printReportedDataspace() const;
  std::string _briefReport(const std::string& message) const;

  arPForthProgram* _program;
  std::vector<float> _dataspace;
  std::vector<std::string> _inputWords;
  size_t _nextInput;
  std::vector<float> _stack;
  std::vector<std::string> _stringspace;
  arPForthSpace::arPForthActionList _actions;
  std::vector<arPForthSpace::arPForthCompiler*> _compilers;
  arPForthSpace::arPForthDictionary _dictionary;

  unsigned _structureDepth;
  unsigned _runDepth;
  unsigned long _stepLimit;
  unsigned long _steps;
  bool _stepLimitReached;
  bool _stackOverflowed;
  bool _writeFailures;
  std::string _failureReport;
};
