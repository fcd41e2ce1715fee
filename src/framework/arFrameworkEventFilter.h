// The framework's two input filters. arFrameworkEventFilter hands every event to the framework's
// onInputEvent and, when saving is on, keeps a copy of what passes; arCallbackEventFilter runs the
// application's event callback instead. Both run on the thread that delivers input, under the
// input node's lock; the saved events are guarded by a lock of their own, so the frame loop can
// take them on the main thread.
#pragma once

#include "arIOFilter.h"
#include "arInputEventQueue.h"
#include "arThread.h"

class arKVHAppFramework;
class arCallbackEventFilter;

typedef bool (*arFrameworkEventCallback)(arKVHAppFramework& framework, arInputEvent& event,
                                         arCallbackEventFilter& filter);

class arFrameworkEventFilter : public arIOFilter {
 public:
  explicit arFrameworkEventFilter(arKVHAppFramework* framework = nullptr);
  ~arFrameworkEventFilter() override;
  arFrameworkEventFilter(const arFrameworkEventFilter&) = delete;
  arFrameworkEventFilter& operator=(const arFrameworkEventFilter&) = delete;

  void setSaveEvents(bool save) { _saveEvents = save; }
  bool getSaveEvents() const { return _saveEvents; }
  arKVHAppFramework* getFramework() const { return _framework; }

  void queueEvent(const arInputEvent& event);
  // The saved events, taken in one step: the saved queue is empty afterwards.
  arInputEventQueue getEventQueue();
  void flushEventQueue();

 protected:
  bool _processEvent(arInputEvent& event) override;

  arKVHAppFramework* _framework;
  bool _saveEvents;

 private:
  arInputEventQueue _savedEvents;
  arLock _savedEventsLock;
};

class arCallbackEventFilter : public arFrameworkEventFilter {
 public:
  explicit arCallbackEventFilter(arKVHAppFramework* framework = nullptr,
                                 arFrameworkEventCallback callback = nullptr);

  void setCallback(arFrameworkEventCallback callback) { _callback = callback; }
  arFrameworkEventCallback getCallback() const { return _callback; }

 protected:
  bool _processEvent(arInputEvent& event) override;

 private:
  arFrameworkEventCallback _callback;
};
