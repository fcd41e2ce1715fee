// The run-time words of the standard vocabulary outside the vector and matrix group. Each is one
// stateless action shared by every use of its word; operands come off the stack top first.
#pragma once

#include "arPForth.h"

// A run-time word: an action with no state of its own.
#define AR_PFORTH_ACTION(name)            \
  class name : public arPForthAction {    \
   public:                                \
    bool run(arPForth* machine) override; \
  }

namespace arPForthSpace {

// Pops an address, count or axis number.
inline long ar_PForthPopInteger(arPForth* machine) {
  return ar_PForthFloatToInt(machine->stackPop());
}

AR_PFORTH_ACTION(Add);
AR_PFORTH_ACTION(Subtract);
AR_PFORTH_ACTION(Multiply);
AR_PFORTH_ACTION(Divide);
AR_PFORTH_ACTION(Fetch);
AR_PFORTH_ACTION(Store);
AR_PFORTH_ACTION(Duplicate);
AR_PFORTH_ACTION(Equals);
AR_PFORTH_ACTION(LessThan);
AR_PFORTH_ACTION(GreaterThan);
AR_PFORTH_ACTION(LessEquals);
AR_PFORTH_ACTION(GreaterEquals);
AR_PFORTH_ACTION(StringEquals);
AR_PFORTH_ACTION(Not);
AR_PFORTH_ACTION(ArrayStore);
AR_PFORTH_ACTION(ArrayStoreReversed);
AR_PFORTH_ACTION(AddArrays);
AR_PFORTH_ACTION(SubArrays);
AR_PFORTH_ACTION(MultArrays);
AR_PFORTH_ACTION(DivArrays);
AR_PFORTH_ACTION(StackPrint);
AR_PFORTH_ACTION(ClearStack);
AR_PFORTH_ACTION(DataspacePrint);
AR_PFORTH_ACTION(StringspacePrint);
AR_PFORTH_ACTION(StringPrint);
AR_PFORTH_ACTION(ArrayPrint);

}  // namespace arPForthSpace
