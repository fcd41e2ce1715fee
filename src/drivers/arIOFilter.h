// Base of every input event filter. filter() runs a queue through _processEvent one event at a
// time: a subclass changes the event, trashes it to drop it, or inserts new events after it, and
// reads the state as it stood before the current event. Not reentrant; the input node runs it
// under its own lock.
#pragma once

#include "arInputEventQueue.h"
#include "arInputState.h"

class arKVHClient;

class arIOFilter {
 public:
  arIOFilter();
  virtual ~arIOFilter();

  virtual bool configure(arKVHClient*) { return true; }
  bool filter(arInputEventQueue* queue, arInputState* state);
  // The ID an input node gave the filter; -1 until then.
  int getID() const { return _id; }

  void insertNewEvent(const arInputEvent& event);
  // The state being filtered; outside filter() they log and return the resting values.
  int getButton(unsigned index);
  bool getOnButton(unsigned index);
  bool getOffButton(unsigned index);
  float getAxis(unsigned index);
  arMatrix4 getMatrix(unsigned index);

 protected:
  virtual bool _processEvent(arInputEvent&) { return true; }
  bool _valid();

  int _id;

 private:
  arInputEventQueue _outputQueue;
  arInputEventQueue _newEventQueue;
  arInputState* _inputState;

  friend class arInputNode;
};
