// The compile-time words of PForth: the defining words, comments, definitions and
// if-structures, with the two actions that definitions and if-structures build.
#pragma once

#include "arPForth.h"

namespace arPForthSpace {

// "variable" (1 cell), "matrix" (16) and "vector" (3).
class VariableCompiler : public arPForthCompiler {
 public:
  explicit VariableCompiler(unsigned long numCells) : _numCells(numCells) {}
  bool compile(arPForth* machine, arPForthActionList& actionList) override;

 private:
  unsigned long _numCells;
};

class ArrayCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

class ConstantCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

class StringCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

class CommentCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

class DefCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

class IfCompiler : public arPForthCompiler {
 public:
  bool compile(arPForth* machine, arPForthActionList& actionList) override;
};

// The body of one definition; owns none of its actions.
class DefAction : public arPForthAction {
 public:
  bool run(arPForth* machine) override;
  arPForthActionList bodyActions;
};

// Runs ifActions when the popped value, as an integer, is above 0, else elseActions.
class IfAction : public arPForthAction {
 public:
  bool run(arPForth* machine) override;
  arPForthActionList ifActions;
  arPForthActionList elseActions;
};

}  // namespace arPForthSpace
