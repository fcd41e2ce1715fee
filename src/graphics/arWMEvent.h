// One request to a window (move, resize, close, draw, swap, ...) and its completion: the
// window's event thread signals it once the request is carried out, the requester waits on
// it. A completion object is reused only after both have happened (use count 2).
#ifndef AR_WM_EVENT_H
#define AR_WM_EVENT_H

#include "arGUIInfo.h"
#include "arThread.h"

class arWMEvent {
 public:
  explicit arWMEvent(const arGUIWindowInfo& request);
  arWMEvent(const arWMEvent&) = delete;
  arWMEvent& operator=(const arWMEvent&) = delete;

  // Issues the object again for a new request: use count 0, not done.
  void reset(const arGUIWindowInfo& request);
  // With blocking, returns once the request is carried out; in every case the requester is
  // then finished with the object.
  void wait(bool blocking);
  // The window has carried out the request.
  void signal();

  // 2 when the object is free for reuse.
  int getUsageCount() { return int(_usageCount); }
  const arGUIWindowInfo& getEvent() const { return _event; }

 private:
  arGUIWindowInfo _event;
  arIntAtom _usageCount;
  bool _done = false;
  arLock _doneLock;
  arConditionVar _doneVar;
};

#endif
