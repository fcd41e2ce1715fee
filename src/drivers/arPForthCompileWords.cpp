// The compile-time words. Each takes its operands from the text with nextWord(); the defining
// words give the machine one action and one compiler per word, so a word outlives the program
// that defined it.
#include "arPForthCompileWords.h"

#include "arStringUtilities.h"

namespace arPForthSpace {

namespace {

// This must equal the text nextWord returns at the end of the input, as the words here compare
// contents.
const char* const nullWord = "PFORTH_NULL_WORD";

std::string takeName(arPForth* machine) {
  const std::string name = machine->nextWord();
  if (name == nullWord) throw arPForthException("end of input reached prematurely.");
  // The name is refused before the caller allocates anything for it.
  if (machine->findWord(name)) throw arPForthException("word " + name + " already in dictionary.");
  return name;
}

// NAME then pushes `value` wherever it is used.
bool defineNumberWord(arPForth* machine, const std::string& name, float value) {
  FetchNumber* action = new FetchNumber(value);
  // Each object is handed to the machine as soon as it exists, so an exception in a later step
  // does not leak it.
  machine->addAction(action);
  SimpleCompiler* compiler = new SimpleCompiler(action);
  machine->addCompiler(compiler);
  return machine->addDictionaryEntry(arPForthDictionaryEntry(name, compiler));
}

// Counts one structure being compiled inside others for as long as it lasts.
class StructureGuard {
 public:
  explicit StructureGuard(arPForth* machine) : _machine(machine) { _machine->enterStructure(); }
  // Runs on exceptions too, so an error deep in nested structures unwinds the count level by
  // level.
  ~StructureGuard() { _machine->leaveStructure(); }
  StructureGuard(const StructureGuard&) = delete;
  StructureGuard& operator=(const StructureGuard&) = delete;

 private:
  arPForth* _machine;
};

}  // namespace

bool VariableCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  const std::string name = takeName(machine);
  const long address = machine->allocateStorage(_numCells);
  // The word pushes the address of the first cell, not the cell's value.
  return defineNumberWord(machine, name, float(address));
}

bool ArrayCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  const std::string count = machine->nextWord();
  const std::string name = machine->nextWord();
  if (count == nullWord || name == nullWord)
    throw arPForthException("end of input reached prematurely.");
  long numCells = 0;
  if (!ar_stringToLongValid(count, numCells))
    throw arPForthException("string->numItems conversion failed.");
  // Without this test a negative count would turn into a huge unsigned one in the cast below. Zero
  // is accepted and yields an address with no cells of its own.
  if (numCells < 0) throw arPForthException("array count must not be negative.");
  if (machine->findWord(name)) throw arPForthException("word " + name + " already in dictionary.");
  const long address = machine->allocateStorage(static_cast<unsigned long>(numCells));
  return defineNumberWord(machine, name, float(address));
}

bool ConstantCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  const std::string name = takeName(machine);
  // The value is read as text and not looked up, so a constant cannot be defined by another
  // constant's name.
  const std::string text = machine->nextWord();
  if (text == nullWord) throw arPForthException("end of input reached prematurely.");
  double d = 0.;
  float value = 0.f;
  if (!ar_stringToDoubleValid(text, d) || !ar_doubleToFloatValid(d, value))
    throw arPForthException("string->float conversion failed.");
  return defineNumberWord(machine, name, value);
}

bool StringCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  const std::string name = takeName(machine);
  const long address = machine->allocateString();
  std::string text;
  for (bool first = true;; first = false) {
    const std::string word = machine->nextWord();
    if (word == "endstring") break;
    if (word == nullWord) throw arPForthException("end of input reached in string constant.");
    // The input was already split at blanks, so any run of spaces or line breaks between two words
    // becomes one space, and no words at all give an empty string.
    if (!first) text += ' ';
    text += word;
  }
  machine->putString(address, text);
  return defineNumberWord(machine, name, float(address));
}

bool CommentCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  for (;;) {
    const std::string word = machine->nextWord();
    // Comments do not nest: the first closing marker ends the comment, however many were opened.
    if (word == "*/") return true;
    if (word == nullWord) throw arPForthException("end of input reached in comment.");
  }
}

bool DefCompiler::compile(arPForth* machine, arPForthActionList&) {
  if (!machine) return false;
  const std::string name = takeName(machine);
  StructureGuard nesting(machine);
  DefAction* action = new DefAction;
  // The machine owns the action before the body is compiled, so an error in the body does not leak
  // it.
  machine->addAction(action);
  const bool wasTopLevel = machine->_topLevel;
  // Literals and ifs in the body must now belong to the machine, or the word would point to freed
  // actions once this program is deleted.
  machine->_topLevel = false;
  for (;;) {
    // The end of the text is compiled like any word, and fails as an unknown one.
    const std::string word = machine->nextWord();
    if (word == "enddef") break;
    if (!machine->compileWord(word, action->bodyActions))
      throw arPForthException("failed to compile " + word + ".");
  }
  // The saved value is restored rather than true, because a definition inside another one must
  // leave the outer one's ownership rule in force.
  machine->_topLevel = wasTopLevel;
  SimpleCompiler* compiler = new SimpleCompiler(action);
  machine->addCompiler(compiler);
  // The name is entered only after the body is compiled, so a body that uses its own name fails as
  // an unknown word and definitions cannot recurse. Nothing was added to the surrounding action
  // list: defining a word runs nothing.
  return machine->addDictionaryEntry(arPForthDictionaryEntry(name, compiler));
}

bool IfCompiler::compile(arPForth* machine, arPForthActionList& actionList) {
  if (!machine) return false;
  StructureGuard nesting(machine);
  IfAction* action = new IfAction;
  if (machine->_topLevel)
    machine->addTransientAction(action);
  else
    machine->addAction(action);
  std::string word;
  for (;;) {
    word = machine->nextWord();
    // An inner if consumes its own "else" and "endif" inside compileWord, so one seen here belongs
    // to this if. At the end of the text the marker word goes to compileWord and fails there as
    // unknown.
    if (word == "else" || word == "endif") break;
    if (!machine->compileWord(word, action->ifActions)) return false;
  }
  if (word == "else") {
    for (;;) {
      word = machine->nextWord();
      // Only "endif" ends this branch; a second "else" is looked up like any other word.
      if (word == "endif") break;
      if (!machine->compileWord(word, action->elseActions)) return false;
    }
  }
  // The action joins the surrounding list only when both branches are complete.
  actionList.push_back(action);
  return true;
}

bool DefAction::run(arPForth* machine) {
  if (!machine) return false;
  return machine->runSubprogram(bodyActions);
}

bool IfAction::run(arPForth* machine) {
  if (!machine) return false;
  const int test = ar_PForthFloatToInt(machine->stackPop());
  // The test value was truncated first, so 1.5 takes the if branch while 0.9, 0 and -3 take the
  // else branch, as does a NaN. Without an "else" that list is empty and the run simply goes on.
  return machine->runSubprogram(test > 0 ? ifActions : elseActions);
}

}  // namespace arPForthSpace
