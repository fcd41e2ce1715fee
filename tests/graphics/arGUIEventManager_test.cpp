// The event manager without a display: typed round trips, modifier keys, the held-button
// mask, refusals, and the message translator fed with native messages directly.
#include "arGUIEventManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arGUIWindow.h"
#include "arStructuredData.h"
#include "arTemplateDictionary.h"

namespace {

// getNextEvent hands over ownership and returns null once the queue is empty; the unique_ptrs free
// the events when the vector goes. The order of the queue is kept.
std::vector<std::unique_ptr<arGUIInfo>> drain(arGUIEventManager& m) {
  std::vector<std::unique_ptr<arGUIInfo>> out;
  while (arGUIInfo* e = m.getNextEvent()) out.emplace_back(e);
  return out;
}

arWindowMessage msg(arWindowMessage::Kind kind, int x = 0, int y = 0, unsigned button = 0) {
  arWindowMessage m;
  m.kind = kind;
  m.x = x;
  m.y = y;
  m.button = button;
  return m;
}

// The repeat flag turns a second keyDown into a repeat event, and ctrl is copied into the event,
// so both must be set here and not left to the defaults of the message.
arWindowMessage keyMsg(arWindowMessage::Kind kind, unsigned key, bool repeat = false,
                       bool ctrl = false) {
  arWindowMessage m;
  m.kind = kind;
  m.key = key;
  m.repeat = repeat;
  m.ctrl = ctrl;
  return m;
}

}  // namespace

TEST(arGUIEventManager, TypedEventsComeBackAsTheirClass) {
  arGUIEventManager m(nullptr);
  EXPECT_EQ(m.getNextEvent(), nullptr);
  // addEvent answers 0 for an accepted event. The three calls use three different classes, so the
  // casts below show that the queue gives back the class that went in and not just the common
  // part.
  ASSERT_EQ(m.addEvent(arGUIKeyInfo(AR_KEY_EVENT, AR_KEY_DOWN, 4, 0, 27, 1, 1)), 0);
  ASSERT_EQ(m.addEvent(arGUIMouseInfo(AR_MOUSE_EVENT, AR_MOUSE_DOWN, 4, 0, 256, 3, 4, 1, 2)), 0);
  ASSERT_EQ(m.addEvent(arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_RESIZE, 0, 0, 10, 20, 640, 480)),
            0);
  EXPECT_TRUE(m.eventsPending());
  auto events = drain(m);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(m.eventsPending());

  auto* k = dynamic_cast<arGUIKeyInfo*>(events[0].get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->getState(), AR_KEY_DOWN);
  EXPECT_EQ(k->getWindowID(), 4);
  EXPECT_EQ(k->getKey(), 27u);
  EXPECT_EQ(k->getCtrl(), 1);
  EXPECT_EQ(k->getAlt(), 1);

  auto* mo = dynamic_cast<arGUIMouseInfo*>(events[1].get());
  ASSERT_NE(mo, nullptr);
  EXPECT_EQ(mo->getButton(), 256u);
  // Current and previous positions use four different values, 3, 4, 1 and 2, so a swapped pair of
  // fields would show.
  EXPECT_EQ(mo->getPosX(), 3);
  EXPECT_EQ(mo->getPosY(), 4);
  EXPECT_EQ(mo->getPrevPosX(), 1);
  EXPECT_EQ(mo->getPrevPosY(), 2);

  auto* w = dynamic_cast<arGUIWindowInfo*>(events[2].get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getState(), AR_WINDOW_RESIZE);
  EXPECT_EQ(w->getWindowID(), 0);
  EXPECT_EQ(w->getPosX(), 10);
  EXPECT_EQ(w->getPosY(), 20);
  EXPECT_EQ(w->getSizeX(), 640);
  EXPECT_EQ(w->getSizeY(), 480);

  // The queue is empty by now: the window state is a separate record of the last window event and
  // survives the draining.
  const arGUIWindowInfo state = m.getWindowState();
  EXPECT_EQ(state.getState(), AR_WINDOW_RESIZE);
  EXPECT_EQ(state.getSizeX(), 640);
  EXPECT_EQ(state.getPosY(), 20);
}

TEST(arGUIEventManager, ModifierKeysAreRecordedNotQueued) {
  arGUIEventManager m(nullptr);
  // These three codes are accepted with 0 and update the key state, yet nothing is queued. A
  // caller cannot tell from the return value whether an event will come out of getNextEvent.
  for (unsigned key : {16u, 17u, 18u}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(m.addEvent(arGUIKeyInfo(AR_KEY_EVENT, AR_KEY_DOWN, 0, 0, key, 0, 0)), 0);
    EXPECT_EQ(m.getKeyState(key).getState(), AR_KEY_DOWN);
    EXPECT_EQ(m.addEvent(arGUIKeyInfo(AR_KEY_EVENT, AR_KEY_UP, 0, 0, key, 0, 0)), 0);
    EXPECT_EQ(m.getKeyState(key).getState(), AR_KEY_UP);
    EXPECT_FALSE(m.eventsPending());
  }
  // An ordinary key takes both paths: it is queued and its state is recorded.
  ASSERT_EQ(m.addEvent(arGUIKeyInfo(AR_KEY_EVENT, AR_KEY_DOWN, 0, 0, 65, 0, 0)), 0);
  EXPECT_TRUE(m.eventsPending());
  EXPECT_EQ(m.getKeyState(65).getKey(), 65u);
}

TEST(arGUIEventManager, UnknownKeyGetsAGenericEntry) {
  arGUIEventManager m(nullptr);
  // Asking for a key that has had no event gives a placeholder with key 0 and window -1, not the
  // code asked for. After one event for 200 the same query returns 200.
  const arGUIKeyInfo k = m.getKeyState(200);
  EXPECT_EQ(k.getEventType(), AR_KEY_EVENT);
  EXPECT_EQ(k.getState(), AR_GENERIC_STATE);
  EXPECT_EQ(k.getKey(), 0u);
  EXPECT_EQ(k.getWindowID(), -1);
  m.addEvent(arGUIKeyInfo(AR_KEY_EVENT, AR_KEY_DOWN, 0, 0, 200, 0, 0));
  EXPECT_EQ(m.getKeyState(200).getKey(), 200u);
}

TEST(arGUIEventManager, RefusedRecords) {
  arGUIEventManager m(nullptr);
  // The four fields of this record are filled, so the -1 comes from its kind and not from a field
  // that cannot be read.
  arStructuredData generic(m.getDictionary(), "GUIInfo");
  const ARint values[4] = {AR_GENERIC_EVENT, 0, 0, 0};
  const char* fields[4] = {"eventType", "state", "windowID", "flag"};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(generic.dataIn(fields[i], &values[i], AR_INT, 1));
  EXPECT_EQ(m.addEvent(generic), -1);

  // A key record whose key cannot be read.
  arStructuredData noKey(m.getDictionary(), "keyInfo");
  // Only eventType is set. The record passes as a key event by its kind and then fails when its
  // key is read, which is reported on stderr and leaves the queue empty.
  const ARint one = AR_KEY_EVENT;
  ASSERT_TRUE(noKey.dataIn("eventType", &one, AR_INT, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.addEvent(noKey), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("addEvent: getDataInt error\n"), std::string::npos) << err;
  EXPECT_FALSE(m.eventsPending());

  m.setActive(false);
  EXPECT_EQ(m.addEvent(arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_MOVE, 0, 0, 1, 1, 1, 1)), -1);
  // A valid window is passed here, so this -1 can only be due to the inactive manager.
  arGUIWindow w(0, arGUIWindowConfig(), nullptr, nullptr);
  EXPECT_EQ(m.consumeEvents(&w, false), -1);
  EXPECT_FALSE(m.eventsPending());
  // Active again, so that the last refusal is due to the null window alone.
  m.setActive(true);
  EXPECT_EQ(m.consumeEvents(nullptr, false), -1);
}

// Key messages: the state from the message kind and the repeat flag.
TEST(arGUIEventManager, TranslatesKeyMessages) {
  // The window has ID 2 to show that translated events carry the ID of the window passed in, and
  // not a default of 0 or -1.
  arGUIWindow w(2, arGUIWindowConfig(), nullptr, nullptr);
  arGUIEventManager& m = *w.getGUIEventManager();
  const arWindowMessage messages[] = {keyMsg(arWindowMessage::keyDown, 16),
                                      keyMsg(arWindowMessage::keyDown, 65),
                                      keyMsg(arWindowMessage::keyDown, 65, true),
                                      keyMsg(arWindowMessage::keyUp, 65),
                                      keyMsg(arWindowMessage::keyUp, 16),
                                      keyMsg(arWindowMessage::keyDown, 97, false, true)};
  // Code 16 also returns 0 though it is not queued, so six accepted messages leave four events.
  for (const arWindowMessage& msg : messages) EXPECT_EQ(m.windowProcCB(msg, &w), 0);
  auto events = drain(m);
  struct Expect {
    arGUIState state;
    unsigned key;
    int ctrl;
  };
  const Expect expected[] = {
      {AR_KEY_DOWN, 65, 0}, {AR_KEY_REPEAT, 65, 0}, {AR_KEY_UP, 65, 0}, {AR_KEY_DOWN, 97, 1}};
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    auto* k = dynamic_cast<arGUIKeyInfo*>(events[i].get());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->getState(), expected[i].state) << i;
    EXPECT_EQ(k->getKey(), expected[i].key) << i;
    EXPECT_EQ(k->getCtrl(), expected[i].ctrl) << i;
    EXPECT_EQ(k->getWindowID(), 2);
  }
  // The modifier is missing from the queue but its last message, the keyUp, is still found in the
  // key state.
  EXPECT_EQ(m.getKeyState(16).getState(), AR_KEY_UP);
}

// Left down, move, right down, left up, move: the held mask travels in drags and ends at
// the right button; a move to the position held is dropped.
TEST(arGUIEventManager, TranslatesMouseMessages) {
  arGUIWindow w(1, arGUIWindowConfig(), nullptr, nullptr);
  arGUIEventManager& m = *w.getGUIEventManager();
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::motion, 10, 10), &w), 0);
  // The position is compared with the last one recorded, so the second motion to 10,10 returns -1
  // and adds no event: seven messages give six events.
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::motion, 10, 10), &w), -1);
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::buttonDown, 10, 10, 1), &w), 0);
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::motion, 12, 11), &w), 0);
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::buttonDown, 12, 11, 256), &w), 0);
  // The up event names only the button released, 1. The held mask goes from 1 + 256 = 257 to 256,
  // which is what the next drag carries.
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::buttonUp, 12, 11, 1), &w), 0);
  EXPECT_EQ(m.windowProcCB(msg(arWindowMessage::motion, 15, 14), &w), 0);
  auto events = drain(m);
  struct Expect {
    arGUIState state;
    unsigned button;
    int x, y, px, py;
  };
  // The first move has -1,-1 as its previous position because nothing was recorded before it.
  // Button events repeat the current position as the previous one, since the pointer has not moved
  // since the last message.
  const Expect expected[] = {
      {AR_MOUSE_MOVE, 0, 10, 10, -1, -1}, {AR_MOUSE_DOWN, 1, 10, 10, 10, 10},
      {AR_MOUSE_DRAG, 1, 12, 11, 10, 10}, {AR_MOUSE_DOWN, 256, 12, 11, 12, 11},
      {AR_MOUSE_UP, 1, 12, 11, 12, 11},   {AR_MOUSE_DRAG, 256, 15, 14, 12, 11}};
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    auto* e = dynamic_cast<arGUIMouseInfo*>(events[i].get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getState(), expected[i].state);
    EXPECT_EQ(e->getButton(), expected[i].button);
    EXPECT_EQ(e->getPosX(), expected[i].x);
    EXPECT_EQ(e->getPosY(), expected[i].y);
    EXPECT_EQ(e->getPrevPosX(), expected[i].px);
    EXPECT_EQ(e->getPrevPosY(), expected[i].py);
  }
  const arGUIMouseInfo state = m.getMouseState();
  EXPECT_EQ(state.getButton(), 256u);
  EXPECT_EQ(state.getPosX(), 15);
}

// One thread adds, another takes out: nothing lost, nothing reordered.
TEST(arGUIEventManager, TwoThreadsPassEventsInOrder) {
  arGUIEventManager m(nullptr);
  // Each event carries its index as x, so the consumer can check the order by comparing x with its
  // own count.
  const int n = 100000;
  std::thread producer([&] {
    for (int i = 0; i < n; ++i)
      m.addEvent(arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_MOVE, 0, 0, i, i, 1, 1));
  });
  int next = 0;
  bool inOrder = true;
  // The loop ends only after n events have been taken, so a lost event keeps it waiting instead of
  // failing an expectation.
  while (next < n) {
    arGUIInfo* e = m.getNextEvent();
    if (!e) {
      std::this_thread::yield();
      continue;
    }
    auto* w = dynamic_cast<arGUIWindowInfo*>(e);
    // A mismatch is noted and not asserted: leaving the test early would destroy a thread that has
    // not been joined, which ends the program.
    if (!w || w->getPosX() != next) inOrder = false;
    ++next;
    delete e;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_FALSE(m.eventsPending());
  EXPECT_EQ(m.getWindowState().getPosX(), n - 1);
}
