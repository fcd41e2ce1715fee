// The words through which a filter program reaches input events: the event being filtered, the
// input state its filter sees, and new events inserted after the current one. The current event
// and the current filter are process-wide and unlocked; the filter sets both around each event
// and the input node filters under its own lock.
#pragma once

#include "arInputEvent.h"
#include "arPForth.h"

class arPForthFilter;

void ar_PForthSetInputEvent(arInputEvent* event);
arInputEvent* ar_PForthGetCurrentEvent();
void ar_PForthSetFilter(arPForthFilter* filter);
arPForthFilter* ar_PForthGetFilter();

namespace arPForthSpace {

#define AR_PFORTH_EVENT_ACTION(name)      \
  class name : public arPForthAction {    \
   public:                                \
    bool run(arPForth* machine) override; \
  }

AR_PFORTH_EVENT_ACTION(GetCurrentEventIndex);
AR_PFORTH_EVENT_ACTION(GetCurrentEventButton);
AR_PFORTH_EVENT_ACTION(GetCurrentEventAxis);
AR_PFORTH_EVENT_ACTION(GetCurrentEventMatrix);
AR_PFORTH_EVENT_ACTION(SetCurrentEventIndex);
AR_PFORTH_EVENT_ACTION(SetCurrentEventButton);
AR_PFORTH_EVENT_ACTION(SetCurrentEventAxis);
AR_PFORTH_EVENT_ACTION(SetCurrentEventMatrix);
AR_PFORTH_EVENT_ACTION(DeleteCurrentEvent);
AR_PFORTH_EVENT_ACTION(GetButton);
AR_PFORTH_EVENT_ACTION(GetOnButton);
AR_PFORTH_EVENT_ACTION(GetOffButton);
AR_PFORTH_EVENT_ACTION(GetAxis);
AR_PFORTH_EVENT_ACTION(GetMatrix);
AR_PFORTH_EVENT_ACTION(InsertButtonEvent);
AR_PFORTH_EVENT_ACTION(InsertAxisEvent);
AR_PFORTH_EVENT_ACTION(InsertMatrixEvent);

#undef AR_PFORTH_EVENT_ACTION

}  // namespace arPForthSpace

// Registers the seventeen words; stops at the first name already in the dictionary.
bool ar_PForthAddEventVocabulary(arPForth* machine);
