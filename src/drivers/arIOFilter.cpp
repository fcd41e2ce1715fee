// The filter base: the per-event loop, inserted events, and the readers of the filtered state.
#include "arIOFilter.h"

#include "arLogStream.h"

arIOFilter::arIOFilter() : _id(-1), _inputState(nullptr) {}

arIOFilter::~arIOFilter() = default;

// Drains the queue and refills it with the results. While _processEvent runs, the state holds all
// earlier events but not yet the current one.
bool arIOFilter::filter(arInputEventQueue* queue, arInputState* state) {
  if (!queue || !state) {
    ar_log_error() << "arIOFilter: NULL queue or state.\n";
    return false;
  }
  _outputQueue.clear();
  _inputState = state;
  bool ok = true;
  while (!queue->empty()) {
    arInputEvent e = queue->popNextEvent();
    if (e.getType() == AR_EVENT_GARBAGE) continue;
    _newEventQueue.clear();
    ok = _processEvent(e);
    // An event that _processEvent turned to garbage reaches neither output nor state, yet the
    // events inserted for it still do.
    if (e.getType() != AR_EVENT_GARBAGE) {
      _outputQueue.appendEvent(e);
      state->update(e);
    }
    // Must precede the loop below, which empties _newEventQueue. If A inserts X and B follows, the
    // output is A, X, B; X itself is not passed to _processEvent.
    _outputQueue.appendQueue(_newEventQueue);
    while (!_newEventQueue.empty()) {
      const arInputEvent inserted = _newEventQueue.popNextEvent();
      if (inserted.getType() != AR_EVENT_GARBAGE) state->update(inserted);
    }
  }
  queue->appendQueue(_outputQueue);
  _outputQueue.clear();
  // From here the readers below log an error and return their defaults.
  _inputState = nullptr;
  return ok;
}

// Takes effect only during _processEvent: filter() clears _newEventQueue before each call.
void arIOFilter::insertNewEvent(const arInputEvent& event) {
  _newEventQueue.appendEvent(event);
}

bool arIOFilter::_valid() {
  if (_inputState) return true;
  ar_log_error() << "arIOFilter: NULL _inputState.\n";
  return false;
}

int arIOFilter::getButton(unsigned index) {
  return _valid() ? _inputState->getButton(index) : 0;
}

bool arIOFilter::getOnButton(unsigned index) {
  return _valid() && _inputState->getOnButton(index);
}

bool arIOFilter::getOffButton(unsigned index) {
  return _valid() && _inputState->getOffButton(index);
}

float arIOFilter::getAxis(unsigned index) {
  return _valid() ? _inputState->getAxis(index) : 0.0f;
}

arMatrix4 arIOFilter::getMatrix(unsigned index) {
  return _valid() ? _inputState->getMatrix(index) : arMatrix4();
}
