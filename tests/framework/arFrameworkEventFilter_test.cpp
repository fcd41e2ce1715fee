// The framework's event filters in a real input node, the standalone input choice and the
// user-message queue, with events and messages arriving from other threads.
#include "arFrameworkEventFilter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "arInputNode.h"
#include "arInputSource.h"
#include "arNetInputSource.h"
#include "framework_test_support.h"

namespace {

// Remembers the events it saw, in order; marks the ones it saw first.
class RecordingFilter : public arIOFilter {
 public:
  std::vector<int> seen;

 protected:
  // Keeps the event's index only, which is enough to check order, and returns true so that the
  // filter reports no failure.
  bool _processEvent(arInputEvent& event) override {
    seen.push_back(int(event.getIndex()));
    return true;
  }
};

// A framework whose onInputEvent can refuse or trash events, and which counts its calls.
class FilterFramework : public TestFramework {
 public:
  bool onInputEvent(arInputEvent& event, arFrameworkEventFilter&) override {
    ++onInputEventCalls;
    // Trashing and the return value are independent: a trashed event can still be reported as a
    // success, and a refused one is left intact. A trashIndex of -1 switches trashing off.
    if (trashIndex >= 0 && int(event.getIndex()) == trashIndex) event.trash();
    return result;
  }
  // Builds the node with one generic device of 4 buttons and installs the framework's filters.
  void buildNode(arIOFilter* deviceFilter = nullptr) {
    // The order matters here. The device filter has to be added before _installFilters so that it
    // comes first in the chain, and _inputState must point into this node for getButton to read
    // what the source sends.
    _inputNode = new arInputNode(false);
    source.setSignature(4, 0, 0);
    _inputNode->addInputSource(&source, false);
    if (deviceFilter) _inputNode->addFilter(deviceFilter, false);
    _installFilters();
    _inputState = &_inputNode->_inputState;
  }
  // The node is deleted while source, a member, still exists. Both pointers are then cleared so
  // that the base class destructor, which runs afterwards, finds no dangling node or state.
  ~FilterFramework() override {
    delete _inputNode;
    _inputNode = nullptr;
    _inputState = nullptr;
  }

  arGenericDriver source;
  // Atomic because the threaded test reads it in the main thread while the producer's events
  // increment it.
  std::atomic<int> onInputEventCalls{0};
  bool result = true;
  int trashIndex = -1;
};

// Takes the queue by value and empties that copy, so a caller's own queue would stay untouched.
std::vector<int> indicesOf(arInputEventQueue queue) {
  std::vector<int> out;
  while (!queue.empty()) out.push_back(int(queue.popNextEvent().getIndex()));
  return out;
}

bool keepAll(arKVHAppFramework&, arInputEventQueue&) {
  return true;
}

// The callbacks are plain functions without captured state, so they report through these globals.
// A test must reset the counter before it sends events.
int callbackCalls = 0;
bool refuseAll(arKVHAppFramework&, arInputEvent&, arCallbackEventFilter&) {
  ++callbackCalls;
  return false;
}

// -1 means that the callback has not run, which keeps that case apart from a call with an empty
// queue, where the value is 0.
int queueCallbackEvents = -1;
bool countQueue(arKVHAppFramework&, arInputEventQueue& queue) {
  queueCallbackEvents = int(queue.size());
  return true;
}

}  // namespace

TEST(FrameworkEventFilters, ChainIsDeviceFiltersThenTheFrameworksThenTheCallbackFilter) {
  FilterFramework f;
  RecordingFilter device;
  f.buildNode(&device);
  // One device filter plus the two that _installFilters adds, the framework's default filter and
  // the callback filter.
  ASSERT_EQ(f._inputNode->getNumberFilters(), 3);
  EXPECT_EQ(f._inputNode->getFilter(0), &device);
  EXPECT_EQ(f._inputNode->getFilter(1), &f._defaultEventFilter);
  EXPECT_EQ(f._inputNode->getFilter(2), &f._callbackFilter);
  EXPECT_EQ(f.getInstalledEventFilter(), &f._defaultEventFilter);

  // Setting a queue callback is what turns saving on in the callback filter, and clearing it
  // further down turns saving off again.
  f.setEventQueueCallback(keepAll);
  EXPECT_TRUE(f._callbackFilter.getSaveEvents());
  f.source.sendButton(2, 1);
  f.source.sendButton(3, 1);
  EXPECT_EQ(device.seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(f.onInputEventCalls, 2);
  // getEventQueue hands over the saved events and leaves the filter's queue empty, so a second
  // call yields nothing.
  EXPECT_EQ(indicesOf(f._callbackFilter.getEventQueue()), (std::vector<int>{2, 3}));
  EXPECT_TRUE(f._callbackFilter.getEventQueue().empty());  // taken exactly once

  f.setEventQueueCallback(nullptr);
  EXPECT_FALSE(f._callbackFilter.getSaveEvents());
  f.source.sendButton(1, 1);
  EXPECT_TRUE(f._callbackFilter.getEventQueue().empty());
}

TEST(FrameworkEventFilters, RefusedEventStillReachesTheStateAndIsSaved) {
  FilterFramework f;
  f.buildNode();
  f.setEventQueueCallback(keepAll);
  // onInputEvent now returns false for each event. That is logged as a failure, but the event
  // still travels on to the callback filter's queue and to the input state.
  f.result = false;
  LogCapture log;
  f.source.sendButton(1, 1);
  EXPECT_EQ(f.getButton(1), 1);
  EXPECT_EQ(indicesOf(f._callbackFilter.getEventQueue()), (std::vector<int>{1}));
  EXPECT_TRUE(log.has("failed.")) << log.text();
}

TEST(FrameworkEventFilters, TrashedEventIsNeitherSavedNorPassedOn) {
  FilterFramework f;
  f.buildNode();
  f.setEventQueueCallback(keepAll);
  // The default filter saves nothing unless told to. Turning it on here shows that a trashed event
  // is missing from its queue as well as from the later filter's.
  f._defaultEventFilter.setSaveEvents(true);
  f.trashIndex = 2;
  // Both buttons leave in a single sendQueue, so trashing the first must not take the second with
  // it.
  f.source.queueButton(2, 1);
  f.source.queueButton(3, 1);
  f.source.sendQueue();
  // Button 2 was sent as 1 but keeps its initial 0, because the trashed event never reached the
  // state.
  EXPECT_EQ(f.getButton(2), 0);
  EXPECT_EQ(f.getButton(3), 1);
  EXPECT_EQ(indicesOf(f._defaultEventFilter.getEventQueue()), (std::vector<int>{3}));
  EXPECT_EQ(indicesOf(f._callbackFilter.getEventQueue()), (std::vector<int>{3}));
}

TEST(FrameworkEventFilters, CallbackResultDoesNotStopSaving) {
  FilterFramework f;
  f.buildNode();
  f.setEventQueueCallback(keepAll);
  // The callback returns false for each event, yet the event must still be saved and reach the
  // state.
  f.setEventCallback(refuseAll);
  callbackCalls = 0;
  LogCapture log;
  f.source.sendButton(0, 1);
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(f.getButton(0), 1);
  EXPECT_EQ(indicesOf(f._callbackFilter.getEventQueue()), (std::vector<int>{0}));
  f.setEventCallback(nullptr);
  EXPECT_EQ(f._callbackFilter.getCallback(), nullptr);
}

TEST(FrameworkEventFilters, CallbackFilterWithoutFrameworkSavesNothing) {
  arCallbackEventFilter filter(nullptr, refuseAll);
  // Saving is switched on, but without a framework the filter neither calls the callback nor
  // saves: each event just produces a log line.
  filter.setSaveEvents(true);
  arInputNode node(false);
  arGenericDriver source;
  source.setSignature(2, 0, 0);
  node.addInputSource(&source, false);
  node.addFilter(&filter, false);
  callbackCalls = 0;
  LogCapture log;
  source.sendButton(0, 1);
  source.sendButton(1, 1);
  EXPECT_EQ(callbackCalls, 0);
  EXPECT_TRUE(filter.getEventQueue().empty());
  size_t lines = 0;
  // The search restarts one character past the last match, so each occurrence is counted. Two
  // events must give two lines, which shows that the message is repeated for each event rather
  // than printed once.
  for (size_t p = log.text().find("arCallbackEventFilter: no framework.\n"); p != std::string::npos;
       p = log.text().find("arCallbackEventFilter: no framework.\n", p + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST(FrameworkEventFilters, ApplicationFilterTakesTheDefaultsPlaceAndNullPutsItBack) {
  FilterFramework f;
  LogCapture log;
  arFrameworkEventFilter mine(&f);
  // There is no input node yet, so the call fails and records nothing: the installed filter stays
  // null instead of becoming mine.
  EXPECT_FALSE(f.setEventFilter(&mine));
  EXPECT_TRUE(log.has("failed to install event filter in NULL input device.\n"));
  EXPECT_EQ(f.getInstalledEventFilter(), nullptr);

  RecordingFilter device;
  f.buildNode(&device);
  // The ID is read before the swap because the replacement takes over both the slot and the ID of
  // the filter it displaces. The default filter gets the same ID back when it returns.
  const int id = f._defaultEventFilter.getID();
  EXPECT_TRUE(f.setEventFilter(&mine));
  EXPECT_EQ(f._inputNode->getFilter(1), &mine);
  EXPECT_EQ(mine.getID(), id);
  // The swap happens in place, so the callback filter still runs after the application's filter.
  EXPECT_EQ(f._inputNode->getFilter(2), &f._callbackFilter);
  EXPECT_EQ(f.getInstalledEventFilter(), &mine);
  mine.setSaveEvents(true);
  f.source.sendButton(1, 1);
  EXPECT_EQ(indicesOf(mine.getEventQueue()), (std::vector<int>{1}));

  // Null means the default filter, not an empty slot, so the chain keeps its three filters.
  EXPECT_TRUE(f.setEventFilter(nullptr));
  EXPECT_EQ(f._inputNode->getFilter(1), &f._defaultEventFilter);
  EXPECT_EQ(f._defaultEventFilter.getID(), id);
  EXPECT_EQ(f._inputNode->getNumberFilters(), 3);
  EXPECT_EQ(f.getInstalledEventFilter(), &f._defaultEventFilter);
}

TEST(FrameworkEventFilters, ProcessEventQueueHandsTheSavedEventsToTheCallback) {
  FilterFramework f;
  f.buildNode();
  f.setEventQueueCallback(countQueue);
  f.source.sendButton(0, 1);
  f.source.sendButton(1, 1);
  queueCallbackEvents = -1;
  f.processEventQueue();
  EXPECT_EQ(queueCallbackEvents, 2);
  // The first call took both events. The second still invokes the callback, now with an empty
  // queue, so the value becomes 0 and does not stay at 2.
  f.processEventQueue();
  EXPECT_EQ(queueCallbackEvents, 0);
  arInputEventQueue q;
  f.setEventQueueCallback(nullptr);
  queueCallbackEvents = -1;
  // With no callback set, the handler has to return without calling anything, which leaves the
  // marker at -1.
  f.onProcessEventQueue(q);
  EXPECT_EQ(queueCallbackEvents, -1);
}

TEST(FrameworkEventFilters, FlushDiscardsTheSavedEvents) {
  // Queueing and flushing use no framework, so null is enough here.
  arFrameworkEventFilter filter(nullptr);
  filter.queueEvent(arInputEvent(AR_EVENT_BUTTON, 0, 1));
  filter.queueEvent(arInputEvent(AR_EVENT_AXIS, 1, 0.5f));
  filter.flushEventQueue();
  EXPECT_TRUE(filter.getEventQueue().empty());
}

TEST(FrameworkEventFilters, EventsFromAnotherThreadAreNeitherLostNorDuplicated) {
  FilterFramework f;
  f.buildNode();
  f.setEventQueueCallback(keepAll);
  const int total = 2000;
  std::thread producer([&] {
    // The button index cycles through the device's 4 buttons while the value k acts as a serial
    // number, so a lost, repeated or reordered event shows up in the final comparison.
    for (int k = 0; k < total; ++k) f.source.sendButton(k % 4, k);
  });
  std::vector<int> values;
  // The polling loop also stops once onInputEvent has been called for all events. Without that
  // condition a lost event would leave the test looping forever instead of failing.
  auto drain = [&] {
    arInputEventQueue q = f._callbackFilter.getEventQueue();
    while (!q.empty()) values.push_back(q.popNextEvent().getButton());
  };
  while (int(values.size()) < total && f.onInputEventCalls < total) drain();
  producer.join();
  // onInputEvent runs in the default filter, ahead of the callback filter that saves the event, so
  // the loop can end before the last events are in the queue. After the join they all are, and
  // this drain collects them.
  drain();
  ASSERT_EQ(int(values.size()), total);
  for (int k = 0; k < total; ++k) ASSERT_EQ(values[size_t(k)], k);
}

TEST(UserMessages, MessagesFromAnotherThreadComeOutInOrder) {
  TestFramework f;
  std::thread sender([&] {
    f._appendUserMessage(1, "first");
    f._appendUserMessage(2, "second");
    f._appendUserMessage(3, "third");
  });
  sender.join();
  // The queue is read directly, so its lock is held for the rest of the test. The sender has
  // already been joined and cannot block on it.
  arGuard guard(f._userMessageLock, "test");
  ASSERT_EQ(f._userMessageQueue.size(), 3u);
  const char* bodies[] = {"first", "second", "third"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f._userMessageQueue[size_t(k)].messageID, k + 1);
    EXPECT_EQ(f._userMessageQueue[size_t(k)].messageBody, bodies[k]);
  }
}

TEST(StandaloneInput, UnsetConfigurationUsesTheSimulatorSilently) {
  TestFramework f;
  f._inputNode = new arInputNode(false);
  LogCapture log;
  f._handleStandaloneInput();
  EXPECT_EQ(f.getStandaloneInputConfig(), "simulator");
  EXPECT_EQ(f.getInputSimulator(), &f._simulator);
  ASSERT_EQ(f._inputNode->getNumberSources(), 1);
  EXPECT_EQ(f._inputNode->getInputSource(0), &f._simulator.getDriver());
  EXPECT_FALSE(log.has("ERROR")) << log.text();
  EXPECT_FALSE(log.has("WARNING")) << log.text();
}

TEST(StandaloneInput, MissingDeviceParameterFallsBackToTheSimulator) {
  TestFramework f;
  f._inputNode = new arInputNode(false);
  // This names a device for which no global parameter exists, so the lookup fails and the
  // simulator is used instead.
  f._clusterClient.setAttribute("NULL", "KVH_STANDALONE", "input_config", "no_such_device");
  LogCapture log;
  f._handleStandaloneInput();
  EXPECT_TRUE(
      log.has("expected 'simulator' or a global input device parameter (<param> in a "
              "cluster parameter file) for KVH_STANDALONE/input_config, not 'no_such_device'.\n"))
      << log.text();
  EXPECT_TRUE(log.has("Failed to load input devices; reverting to simulator.\n"));
  // The specific reason must come before the general message about reverting.
  EXPECT_LT(log.text().find("expected 'simulator'"), log.text().find("Failed to load"));
  // The fallback also overwrites the configured name, so later queries report the input really in
  // use.
  EXPECT_EQ(f.getStandaloneInputConfig(), "simulator");
  ASSERT_EQ(f._inputNode->getNumberSources(), 1);
  EXPECT_EQ(f._inputNode->getInputSource(0), &f._simulator.getDriver());
}

TEST(StandaloneInput, DeviceRecordBuildsTheNodeThroughTheFactory) {
  TestFramework f;
  f._inputNode = new arInputNode(false);
  f._clusterClient.setAttribute("NULL", "KVH_STANDALONE", "input_config", "my_device");
  f._clusterClient.setGlobalAttribute(
      "my_device",
      "<kvh_device><input_sources>arNetInputSource</input_sources><input_sinks></input_sinks>"
      "<input_filters></input_filters><pforth></pforth></kvh_device>");
  LogCapture log;
  f._handleStandaloneInput();
  EXPECT_EQ(f.getStandaloneInputConfig(), "my_device");
  ASSERT_EQ(f._inputNode->getNumberSources(), 1);
  // The cast checks that the factory turned the name in the record into an object of that class,
  // not merely into some source.
  EXPECT_NE(dynamic_cast<arNetInputSource*>(f._inputNode->getInputSource(0)), nullptr);
  EXPECT_FALSE(log.has("ERROR")) << log.text();
}

TEST(StandaloneInput, DriverLoadingFailuresAreReported) {
  struct Case {
    const char* what;
    bool node;
    const char* record;
    const char* line;
  };
  // Each case breaks one thing: the first has a complete record but no node, the second has a node
  // but a record whose tags are never closed.
  const Case cases[] = {
      {"no node", false, "<kvh_device></kvh_device>",
       "failed to load input drivers: NULL input node.\n"},
      {"bad record", true, "<kvh_device><input_sources>",
       "bad global input device parameter (<param> in a cluster parameter file) 'dev'\n"},
  };
  for (const Case& c : cases) {
    TestFramework f;
    if (c.node) f._inputNode = new arInputNode(false);
    // The name is set directly and _loadInputDrivers called on its own, so its false result is
    // seen before any fallback to the simulator.
    f._standaloneInputConfig = "dev";
    f._clusterClient.setGlobalAttribute("dev", c.record);
    LogCapture log;
    EXPECT_FALSE(f._loadInputDrivers()) << c.what;
    EXPECT_TRUE(log.has(c.line)) << c.what << ": " << log.text();
  }
}
