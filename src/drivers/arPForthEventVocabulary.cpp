// The event vocabulary: words on the current event, on the filtered state, and insertion.
#include "arPForthEventVocabulary.h"

#include "arPForthFilter.h"

namespace {
// Implements script words as small actions that move numbers between the machine's stack and
// either the event being handled or the filter's input state. Two shared pointers supply those
// targets; a caller must set them before a word runs, and the accessors turn a null one into an
// exception. Each run method refuses a null machine, fetches its target and only then pops
// operands, so a missing target leaves the stack as it was. Scalars travel on the stack, while
// matrices pass through the machine's data space and only their address is popped. The function at
// the end binds the actions to their names.
arInputEvent* currentEvent = nullptr;
arPForthFilter* currentFilter = nullptr;
}  // namespace

// Stores the bare pointer and takes no ownership. Null is a legal value: loadProgram makes the
// event null while a program's top-level code runs, so words on the current event throw there.
void ar_PForthSetInputEvent(arInputEvent* event) {
  currentEvent = event;
}
arInputEvent* ar_PForthGetCurrentEvent() {
  return currentEvent;
}
// The arPForthFilter constructor also calls this, and its destructor clears the pointer if it
// still names that filter, so no word follows a dangling one.
void ar_PForthSetFilter(arPForthFilter* filter) {
  currentFilter = filter;
}
arPForthFilter* ar_PForthGetFilter() {
  return currentFilter;
}

namespace arPForthSpace {

namespace {

arInputEvent& event() {
  if (!currentEvent) throw arPForthException("NULL arInputEvent.");
  return *currentEvent;
}

arPForthFilter& filter() {
  if (!currentFilter) throw arPForthException("NULL filter");
  return *currentFilter;
}

// Getters call this before reading, so a handler that sees several kinds of event, such as
// filter_all_events, gets an exception when it asks for the wrong kind of value.
void requireType(const arInputEvent& e, arInputEventType type, const char* message) {
  if (e.getType() != type) throw arPForthException(message);
}

// Pops a state index; a negative one is refused once popped.
unsigned popStateIndex(arPForth* m) {
  const long index = ar_PForthFloatToInt(m->stackPop());
  if (index < 0) throw arPForthException("negative event index.");
  return unsigned(index);
}

// Indices of events this vocabulary makes or renames stay within what a record may carry.
unsigned checkedEventIndex(long index, const char* negative) {
  // The sign is tested first, so the caller's own message covers negatives. The limit is cast to
  // long to keep the second comparison signed; 65535 passes and 65536 throws.
  if (index < 0) throw arPForthException(negative);
  if (index > long(AR_INPUT_MAX_INDEX)) throw arPForthException("event index above 65535.");
  return unsigned(index);
}

}  // namespace

// [SECTION] The current event

bool GetCurrentEventIndex::run(arPForth* m) {
  if (!m) return false;
  m->stackPush(float(event().getIndex()));
  return true;
}

bool GetCurrentEventButton::run(arPForth* m) {
  if (!m) return false;
  const arInputEvent& e = event();
  requireType(e, AR_EVENT_BUTTON, "Requested button value for non-button event.");
  m->stackPush(float(e.getButton()));
  return true;
}

bool GetCurrentEventAxis::run(arPForth* m) {
  if (!m) return false;
  const arInputEvent& e = event();
  requireType(e, AR_EVENT_AXIS, "Requested axis value for non-axis event.");
  m->stackPush(e.getAxis());
  return true;
}

bool GetCurrentEventMatrix::run(arPForth* m) {
  if (!m) return false;
  const arInputEvent& e = event();
  // Checked before the pop, so a mismatch leaves the address on the stack and the data space
  // unwritten.
  requireType(e, AR_EVENT_MATRIX, "Requested matrix value for non-matrix event.");
  const long address = ar_PForthFloatToInt(m->stackPop());
  m->putDataMatrix(address, e.getMatrix());
  return true;
}

bool SetCurrentEventIndex::run(arPForth* m) {
  if (!m) return false;
  arInputEvent& e = event();
  const long index = ar_PForthFloatToInt(m->stackPop());
  // Renaming does not change which handlers run, because _processEvent reads the index before the
  // first one starts. A button event that arrives as 2 and is renamed 5 by filter_all_buttons
  // still goes to the handler for button 2.
  e.setIndex(checkedEventIndex(index, "Attempt to set negative event index."));
  return true;
}

bool SetCurrentEventButton::run(arPForth* m) {
  if (!m) return false;
  arInputEvent& e = event();
  const int value = ar_PForthFloatToInt(m->stackPop());
  // No requireType here: the setters rely on the event's own setter returning false.
  if (!e.setButton(unsigned(value))) throw arPForthException("failed to set button event value.");
  return true;
}

bool SetCurrentEventAxis::run(arPForth* m) {
  if (!m) return false;
  arInputEvent& e = event();
  const float value = m->stackPop();
  if (!e.setAxis(value)) throw arPForthException("failed to set axis event value.");
  return true;
}

bool SetCurrentEventMatrix::run(arPForth* m) {
  if (!m) return false;
  arInputEvent& e = event();
  const long address = ar_PForthFloatToInt(m->stackPop());
  if (!e.setMatrix(m->getDataMatrix(address)))
    throw arPForthException("failed to set matrix event value.");
  return true;
}

bool DeleteCurrentEvent::run(arPForth* m) {
  if (!m) return false;
  // Handlers already picked for this event still run afterwards, since _processEvent does not look
  // at the event again between them.
  event().trash();
  return true;
}

// [SECTION] The filtered state

bool GetButton::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  m->stackPush(float(f.getButton(popStateIndex(m))));
  return true;
}

bool GetOnButton::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  // The flag is 1 or 0 to suit if-structures, which take their first branch on a value above 0.
  m->stackPush(f.getOnButton(popStateIndex(m)) ? 1.f : 0.f);
  return true;
}

bool GetOffButton::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  m->stackPush(f.getOffButton(popStateIndex(m)) ? 1.f : 0.f);
  return true;
}

bool GetAxis::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  m->stackPush(f.getAxis(popStateIndex(m)));
  return true;
}

bool GetMatrix::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  // The index is on top with the destination address beneath it. Both are popped before the index
  // is tested, so a negative index consumes both operands.
  const long index = ar_PForthFloatToInt(m->stackPop());
  const long address = ar_PForthFloatToInt(m->stackPop());
  if (index < 0) throw arPForthException("negative event index.");
  m->putDataMatrix(address, f.getMatrix(unsigned(index)));
  return true;
}

// [SECTION] Insertion

bool InsertButtonEvent::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  // The index is on top and the value below: pushing 1 and then 3 inserts an event for button 3
  // with value 1.
  const long index = ar_PForthFloatToInt(m->stackPop());
  const int value = ar_PForthFloatToInt(m->stackPop());
  const unsigned i = checkedEventIndex(index, "Attempt to create negative-indexed button event.");
  f.insertNewEvent(arButtonEvent(i, value));
  return true;
}

bool InsertAxisEvent::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  const long index = ar_PForthFloatToInt(m->stackPop());
  const float value = m->stackPop();
  const unsigned i = checkedEventIndex(index, "Attempt to create negative-indexed axis event.");
  f.insertNewEvent(arAxisEvent(i, value));
  return true;
}

bool InsertMatrixEvent::run(arPForth* m) {
  if (!m) return false;
  arPForthFilter& f = filter();
  const long index = ar_PForthFloatToInt(m->stackPop());
  const long address = ar_PForthFloatToInt(m->stackPop());
  const unsigned i = checkedEventIndex(index, "Attempt to create negative-indexed matrix event.");
  // The matrix is copied out of the data space into the new event, so the index check above comes
  // before any read.
  f.insertNewEvent(arMatrixEvent(i, m->getDataMatrix(address)));
  return true;
}

}  // namespace arPForthSpace

bool ar_PForthAddEventVocabulary(arPForth* machine) {
  using namespace arPForthSpace;
  if (!machine) return false;
  // The && chain stops at the first refusal, so later actions are never allocated, while words
  // added earlier stay registered. The arFilteringPForth constructor folds the result into its
  // valid flag, and loadProgram refuses a machine that is not valid.
  return machine->addSimpleActionWord("getCurrentEventIndex", new GetCurrentEventIndex) &&
         machine->addSimpleActionWord("getCurrentEventButton", new GetCurrentEventButton) &&
         machine->addSimpleActionWord("getCurrentEventAxis", new GetCurrentEventAxis) &&
         machine->addSimpleActionWord("getCurrentEventMatrix", new GetCurrentEventMatrix) &&
         machine->addSimpleActionWord("setCurrentEventIndex", new SetCurrentEventIndex) &&
         machine->addSimpleActionWord("setCurrentEventButton", new SetCurrentEventButton) &&
         machine->addSimpleActionWord("setCurrentEventAxis", new SetCurrentEventAxis) &&
         machine->addSimpleActionWord("setCurrentEventMatrix", new SetCurrentEventMatrix) &&
         machine->addSimpleActionWord("deleteCurrentEvent", new DeleteCurrentEvent) &&
         machine->addSimpleActionWord("getButton", new GetButton) &&
         machine->addSimpleActionWord("getOnButton", new GetOnButton) &&
         machine->addSimpleActionWord("getOffButton", new GetOffButton) &&
         machine->addSimpleActionWord("getAxis", new GetAxis) &&
         machine->addSimpleActionWord("getMatrix", new GetMatrix) &&
         machine->addSimpleActionWord("insertButtonEvent", new InsertButtonEvent) &&
         machine->addSimpleActionWord("insertAxisEvent", new InsertAxisEvent) &&
         machine->addSimpleActionWord("insertMatrixEvent", new InsertMatrixEvent);
}
