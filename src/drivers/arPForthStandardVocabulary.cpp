// The standard vocabulary that every PForth machine starts with: the compile-time words that
// give the language its syntax, then the run-time words.

#include "arPForth.h"
#include "arPForthCompileWords.h"

namespace arPForthSpace {

namespace {

bool addCompileWord(arPForth* machine, const char* name, arPForthCompiler* compiler) {
  machine->addCompiler(compiler);
  return machine->addDictionaryEntry(arPForthDictionaryEntry(name, compiler));
}

}  // namespace

bool ar_PForthAddStandardVocabulary(arPForth* machine) {
  if (!machine) return false;
  return addCompileWord(machine, "constant", new ConstantCompiler) &&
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
}

}  // namespace arPForthSpace
