/*
 * Passes each input event through the framework or an application callback and keeps copies of
 * events for the frame loop. Input-side calls append to the saved queue and getEventQueue() takes
 * them out, each holding the queue's lock, which is not held while a handler runs.
 */
#include "arFrameworkEventFilter.h"

#include "arKVHAppFramework.h"
#include "arLogStream.h"

arFrameworkEventFilter::arFrameworkEventFilter(arKVHAppFramework* framework)
    : _framework(framework), _saveEvents(false) {}

arFrameworkEventFilter::~arFrameworkEventFilter() {
  flushEventQueue();
}

void arFrameworkEventFilter::queueEvent(const arInputEvent& event) {
  arGuard guard(_savedEventsLock, "arFrameworkEventFilter::queueEvent");
  _savedEvents.appendEvent(event);
}

arInputEventQueue arFrameworkEventFilter::getEventQueue() {
  // Copying and clearing under one lock means an event arriving meanwhile waits for the next call
  // instead of being lost.
  arGuard guard(_savedEventsLock, "arFrameworkEventFilter::getEventQueue");
  arInputEventQueue copy(_savedEvents);
  _savedEvents.clear();
  return copy;
}

void arFrameworkEventFilter::flushEventQueue() {
  arGuard guard(_savedEventsLock, "arFrameworkEventFilter::flushEventQueue");
  _savedEvents.clear();
}

// A rejected event is not saved; an accepted one is saved as the handler left it.
bool arFrameworkEventFilter::_processEvent(arInputEvent& event) {
  if (_framework && !_framework->onInputEvent(event, *this)) return false;
  if (_saveEvents && event.getType() != AR_EVENT_GARBAGE) queueEvent(event);
  return true;
}

arCallbackEventFilter::arCallbackEventFilter(arKVHAppFramework* framework,
                                             arFrameworkEventCallback callback)
    : arFrameworkEventFilter(framework), _callback(callback) {}

// Unlike the base filter, this saves an event even when the callback returns false.
bool arCallbackEventFilter::_processEvent(arInputEvent& event) {
  bool result = true;
  if (_callback) {
    if (!_framework) {
      ar_log_error() << "arCallbackEventFilter: no framework.\n";
      return false;
    }
    result = _callback(*_framework, event, *this);
  }
  if (_saveEvents && event.getType() != AR_EVENT_GARBAGE) queueEvent(event);
  return result;
}
