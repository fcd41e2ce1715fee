#include "arWMEvent.h"

#include "arStringUtilities.h"

arWMEvent::arWMEvent(const arGUIWindowInfo& request)
    : _event(AR_WINDOW_EVENT, AR_GENERIC_STATE, -1, 0, -1, -1, -1, -1),
      _usageCount(0),
      _doneLock("arWMEvent done"),
      _doneVar("arWMEvent type " + ar_intToString(int(request.getEventType())) + ", state " +
               ar_intToString(int(request.getState()))) {
  reset(request);
}

void arWMEvent::reset(const arGUIWindowInfo& request) {
  _event = request;
  _usageCount.set(0);
  arGuard g(_doneLock, "arWMEvent::reset");
  _done = false;
}

void arWMEvent::wait(bool blocking) {
  if (blocking) {
    arGuard g(_doneLock, "arWMEvent::wait");
    while (!_done) _doneVar.wait(_doneLock);
  }
  ++_usageCount;
}

void arWMEvent::signal() {
  // The count is raised before the done lock is released, so a requester woken by this
  // signal finds the object free again right after its wait, and the next request of a
  // steady frame loop reuses it instead of making a new one.
  arGuard g(_doneLock, "arWMEvent::signal");
  _done = true;
  ++_usageCount;
  _doneVar.signal();
}
