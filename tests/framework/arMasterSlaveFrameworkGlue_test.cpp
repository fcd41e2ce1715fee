// The application callbacks, their guard and the window glue, driven by synthetic key, mouse and
// window events; the window cases open a real window on the X display.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../graphics/gui_display.h"
#include "../language/log_capture.h"
#include "arGUIWindowConfig.h"
#include "arGUIWindowManager.h"
#include "arGraphicsWindow.h"
#include "arInputSimulator.h"
#include "arViewport.h"
#include "ms_test_framework.h"

namespace {

// What the application saw; the callbacks are plain functions, so they report here.
struct Seen {
  // The order of entries matters: tests compare the whole list, so an extra, missing or swapped
  // callback fails them.
  std::vector<std::string> calls;
  // Filled by the character form of the keyboard callback; guiKeys counts calls of the key-info
  // form, so a test can tell which of the two ran.
  std::vector<int> keys;
  int guiKeys = 0;
  int mice = 0;
};
// One object shared by every test here, because a lambda without captures can only reach static
// storage. Glue::SetUp empties it, so counts start from zero in each test.
Seen seen;

// The global event functions take nothing but the event, so the user data is how they find their
// framework. An event without it goes nowhere.
arGUIKeyInfo keyEvent(MSTestFramework& fw, unsigned key, arGUIState state = AR_KEY_DOWN,
                      int window = 0) {
  arGUIKeyInfo k(AR_KEY_EVENT, state, window, 0, key, 0, 0);
  k.setUserData(&fw);
  return k;
}

// The default position has two different numbers, so swapped coordinates would show up in the
// recorded "3,4".
arGUIMouseInfo mouseEvent(MSTestFramework& fw, arGUIState state, unsigned button, int x = 3,
                          int y = 4) {
  arGUIMouseInfo m(AR_MOUSE_EVENT, state, 0, 0, button, x, y, 0, 0);
  m.setUserData(&fw);
  return m;
}

// Takes a plain pointer where the key and mouse helpers take a reference, so that a test can pass
// null for an event that belongs to no framework.
arGUIWindowInfo windowEvent(void* fw, arGUIState state, int window = 0, int w = 0, int h = 0) {
  arGUIWindowInfo i(AR_WINDOW_EVENT, state, window, 0, 0, 0, w, h);
  i.setUserData(fw);
  return i;
}

// Records what the simulator is told.
class RecordingSimulator : public arInputSimulator {
 public:
  // Writes the key as a character, then the state: a press of w becomes "key w 1". The position is
  // dropped, so no test can check it through this record.
  void keyboard(unsigned char key, int state, int, int) override {
    events.push_back("key " + std::string(1, char(key)) + " " + std::to_string(state));
  }
  // Writes button, state and position: a left press at the default position becomes "button 0 1
  // 3,4".
  void mouseButton(int button, int state, int x, int y) override {
    events.push_back("button " + std::to_string(button) + " " + std::to_string(state) + " " +
                     std::to_string(x) + "," + std::to_string(y));
  }
  void mousePosition(int x, int y) override {
    events.push_back("position " + std::to_string(x) + "," + std::to_string(y));
  }
  std::vector<std::string> events;
};

// gtest builds a new fixture for each test, so fw starts fresh every time. The tests count on it
// starting as a master: they call becomeSlave() or _setMaster(false) where they need the other
// role.
struct Glue : ::testing::Test {
  void SetUp() override { seen = Seen(); }
  MSTestFramework fw;
};

}  // namespace

TEST_F(Glue, EscapeStopsEveryHostAndReachesTheKeyHookOnTheMasterOnly) {
  fw.setKeyboardCallback([](arMasterSlaveFramework&, arGUIKeyInfo*) { ++seen.guiKeys; });
  MSTestFramework slave;
  slave.becomeSlave();
  slave.setKeyboardCallback([](arMasterSlaveFramework&, arGUIKeyInfo*) { ++seen.guiKeys; });
  for (MSTestFramework* f : {&fw, &slave}) {
    // 27 is the ASCII code of Escape.
    arGUIKeyInfo k = keyEvent(*f, 27);
    ar_masterSlaveFrameworkKeyboardFunction(&k);
    EXPECT_TRUE(f->stopping());
  }
  // Both frameworks add to the same counter, so 1 means that only one of the two ran its hook,
  // although both were stopped.
  EXPECT_EQ(seen.guiKeys, 1);
  // Stopped: keys do nothing any more.
  arGUIKeyInfo k = keyEvent(fw, 'a');
  ar_masterSlaveFrameworkKeyboardFunction(&k);
  EXPECT_EQ(seen.guiKeys, 1);
}

TEST_F(Glue, EveryKeyEventReachesTheMastersHookAndPressesReachTheCharacterHook) {
  fw.setKeyboardCallback([](arMasterSlaveFramework&, unsigned char key, int x, int y) {
    seen.keys.push_back(key);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  });
  for (arGUIState s : {AR_KEY_DOWN, AR_KEY_UP, AR_KEY_REPEAT}) {
    // 0x161 is 0x100 + 0x61, and 0x61 is 'a'. The character hook takes an unsigned char, so it
    // must be given the low byte alone.
    arGUIKeyInfo k = keyEvent(fw, 0x161, s);  // the low byte is 'a'
    ar_masterSlaveFrameworkKeyboardFunction(&k);
  }
  // Three events went in and one character came out: the release and the repeat do not reach the
  // character hook.
  EXPECT_EQ(seen.keys, std::vector<int>{'a'});
  // A key-info callback takes the place of the character hook.
  fw.setKeyboardCallback([](arMasterSlaveFramework&, arGUIKeyInfo*) { ++seen.guiKeys; });
  for (arGUIState s : {AR_KEY_DOWN, AR_KEY_UP, AR_KEY_REPEAT}) {
    arGUIKeyInfo k = keyEvent(fw, 'b', s);
    ar_masterSlaveFrameworkKeyboardFunction(&k);
  }
  // The key-info form gets press, release and repeat alike, hence 3. The press of 'b' would have
  // added to seen.keys if the character callback were still installed.
  EXPECT_EQ(seen.guiKeys, 3);
  EXPECT_EQ(seen.keys, std::vector<int>{'a'});
}

TEST_F(Glue, BuiltInKeysToggleTheOverlaysAndLogTheFrameTime) {
  // The starting values are kept so that the test checks the flip itself and does not depend on
  // the defaults.
  const bool performance = fw._showPerformance, simulator = fw._showSimulator;
  for (unsigned key : {'P', 'S'}) {
    arGUIKeyInfo k = keyEvent(fw, key);
    ar_masterSlaveFrameworkKeyboardFunction(&k);
  }
  EXPECT_EQ(fw._showPerformance, !performance);
  EXPECT_EQ(fw._showSimulator, !simulator);
  // A release toggles nothing.
  arGUIKeyInfo up = keyEvent(fw, 'P', AR_KEY_UP);
  // If releases toggled as well, a full key stroke would flip the overlay twice and leave it as it
  // was.
  ar_masterSlaveFrameworkKeyboardFunction(&up);
  EXPECT_EQ(fw._showPerformance, !performance);

  // 16.5 has an exact binary value, so the logged text has no rounding digits to allow for.
  fw._lastFrameTime = 16.5;
  LogCapture log(AR_LOG_CRITICAL);
  arGUIKeyInfo t = keyEvent(fw, 't');
  ar_masterSlaveFrameworkKeyboardFunction(&t);
  EXPECT_TRUE(log.has("arMasterSlaveFramework frame time = 16.5 msec\n")) << log.text();
}

TEST_F(Glue, TheSimulatorGetsKeysAndMouseInStandaloneSimulatorMode) {
  RecordingSimulator sim;
  // The framework is given the address of a local object, so the pointer has to be cleared again
  // before this test body ends.
  fw._activeSimulator = &sim;
  fw.setMouseCallback([](arMasterSlaveFramework&, arGUIMouseInfo*) { ++seen.mice; });
  // Not standalone: the simulator hears nothing, the master's hook everything.
  arGUIMouseInfo m = mouseEvent(fw, AR_MOUSE_DOWN, AR_LBUTTON);
  ar_masterSlaveFrameworkMouseFunction(&m);
  arGUIKeyInfo k = keyEvent(fw, 'w');
  ar_masterSlaveFrameworkKeyboardFunction(&k);
  EXPECT_TRUE(sim.events.empty());
  EXPECT_EQ(seen.mice, 1);

  // These two fields together put the framework into the mode in which input goes to the
  // simulator. The same kinds of event that left sim.events empty above are recorded from here on.
  fw._standalone = true;
  fw._standaloneInputConfig = "simulator";
  // Left, middle and right become buttons 0, 1 and 2, and a button value that is none of these
  // falls back to 0. The state is 1 for a press and 0 for a release. Move and drag turn into a
  // bare position, even when the drag carries a button.
  const struct {
    arGUIState state;
    unsigned button;
    const char* expected;
  } cases[] = {
      {AR_MOUSE_DOWN, AR_LBUTTON, "button 0 1 3,4"}, {AR_MOUSE_UP, AR_LBUTTON, "button 0 0 3,4"},
      {AR_MOUSE_DOWN, AR_MBUTTON, "button 1 1 3,4"}, {AR_MOUSE_DOWN, AR_RBUTTON, "button 2 1 3,4"},
      {AR_MOUSE_DOWN, 0x1000, "button 0 1 3,4"},     {AR_MOUSE_MOVE, 0, "position 3,4"},
      {AR_MOUSE_DRAG, AR_LBUTTON, "position 3,4"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the comparison also proves that one mouse event gives exactly one
    // simulator call.
    sim.events.clear();
    arGUIMouseInfo e = mouseEvent(fw, c.state, c.button);
    ar_masterSlaveFrameworkMouseFunction(&e);
    EXPECT_EQ(sim.events, std::vector<std::string>{c.expected}) << c.expected;
  }
  // One event from before the mode was switched on plus the seven cases: the simulator does not
  // take mouse events away from the master's hook.
  EXPECT_EQ(seen.mice, 1 + 7);
  sim.events.clear();
  for (arGUIState s : {AR_KEY_DOWN, AR_KEY_UP}) {
    arGUIKeyInfo e = keyEvent(fw, 0x177, s);  // low byte 'w'
    ar_masterSlaveFrameworkKeyboardFunction(&e);
  }
  arGUIKeyInfo p = keyEvent(fw, 'P');  // built-in keys reach the simulator too
  ar_masterSlaveFrameworkKeyboardFunction(&p);
  // Three key events give two entries, as the release of w is not passed on. 0x177 is cut to its
  // low byte 0x77, which is 'w'.
  EXPECT_EQ(sim.events, (std::vector<std::string>{"key w 1", "key P 1"}));

  // A slave's mouse goes to the simulator settings only; its hook is the master's.
  fw._setMaster(false);
  arGUIMouseInfo s = mouseEvent(fw, AR_MOUSE_MOVE, 0);
  ar_masterSlaveFrameworkMouseFunction(&s);
  // Still the 8 from above, so the move sent to the slave did not reach the hook.
  EXPECT_EQ(seen.mice, 8);
  fw._setMaster(true);
  // sim is destroyed at the end of this body, while fw lives on until the fixture goes. Without
  // this line fw would be left holding a dangling pointer.
  fw._activeSimulator = nullptr;
}

TEST_F(Glue, WindowCloseStopsUnlessTheApplicationTakesWindowEvents) {
  arGUIWindowInfo close = windowEvent(&fw, AR_WINDOW_CLOSE);
  fw.setWindowEventCallback([](arMasterSlaveFramework&, arGUIWindowInfo* i) {
    seen.calls.push_back(std::to_string(i->getState()));
  });
  // With a callback installed the close event is handed over and nothing more: whether to stop is
  // then the application's decision.
  ar_masterSlaveFrameworkWindowEventFunction(&close);
  EXPECT_FALSE(fw.stopping());
  EXPECT_EQ(seen.calls, std::vector<std::string>{std::to_string(AR_WINDOW_CLOSE)});
  // Null removes the callback and brings back the built-in handling of a close.
  fw.setWindowEventCallback(nullptr);
  arGUIWindowInfo move = windowEvent(&fw, AR_WINDOW_MOVE);
  // The move has to come before the close: once the framework is stopping, nothing could show that
  // a move alone does not stop it.
  ar_masterSlaveFrameworkWindowEventFunction(&move);
  EXPECT_FALSE(fw.stopping());
  ar_masterSlaveFrameworkWindowEventFunction(&close);
  EXPECT_TRUE(fw.stopping());
}

TEST_F(Glue, EventsWithoutAFrameworkOrInfoDoNothing) {
  // Escape and window close are used because each stops a framework that receives it, so the
  // stopping() check at the end would notice.
  arGUIKeyInfo k = keyEvent(fw, 27);
  k.setUserData(nullptr);
  ar_masterSlaveFrameworkKeyboardFunction(&k);
  ar_masterSlaveFrameworkKeyboardFunction(nullptr);
  arGUIWindowInfo close = windowEvent(nullptr, AR_WINDOW_CLOSE);
  ar_masterSlaveFrameworkWindowEventFunction(&close);
  ar_masterSlaveFrameworkWindowEventFunction(nullptr);
  ar_masterSlaveFrameworkWindowInitGLFunction(nullptr);
  ar_masterSlaveFrameworkMouseFunction(nullptr);
  // The hooks are also called directly, since the global functions above may turn a null event
  // away before any hook sees it.
  fw.onWindowEvent(nullptr);
  fw.onKey(nullptr);
  fw.onMouse(nullptr);
  fw.onWindowStartGL(nullptr);
  EXPECT_FALSE(fw.stopping());
}

TEST_F(Glue, DrawAndUserMessageCallbacksReplaceEachOther) {
  arGraphicsWindow window;
  arViewport viewport;
  LogCapture log(AR_LOG_REMARK);
  // No draw callback is set yet. The hook then has to return normally and leave a hint in the log.
  fw.onDraw(window, viewport);
  EXPECT_TRUE(log.has("forgot to setDrawCallback().\n"));
  fw.setDrawCallback([](arMasterSlaveFramework&) { seen.calls.push_back("old draw"); });
  fw.onDraw(window, viewport);
  // Setting one form must drop the other. If the old one stayed installed, the next onDraw could
  // add a second "old draw" to the list checked below.
  fw.setDrawCallback([](arMasterSlaveFramework&, arGraphicsWindow&, arViewport&) {
    seen.calls.push_back("draw");
  });
  fw.onDraw(window, viewport);
  EXPECT_TRUE(log.has("set old-style draw callback.\n"));
  EXPECT_TRUE(log.has("set draw callback.\n"));

  fw.setUserMessageCallback([](arMasterSlaveFramework&, int id, const std::string& body) {
    seen.calls.push_back("user " + std::to_string(id) + " " + body);
  });
  fw.onUserMessage(17, "go");
  fw.setUserMessageCallback([](arMasterSlaveFramework&, const std::string& body) {
    seen.calls.push_back("old user " + body);
  });
  // Checked in both directions: the old form clears the new one here, and the new form clears the
  // old one further down.
  EXPECT_EQ(fw._userMessageCallback, nullptr);
  // The old form has no parameter for the ID, so 18 is lost and only the body is recorded.
  fw.onUserMessage(18, "stop");
  fw.setUserMessageCallback([](arMasterSlaveFramework&, int, const std::string&) {});
  EXPECT_EQ(fw._oldUserMessageCallback, nullptr);
  EXPECT_EQ(seen.calls,
            (std::vector<std::string>{"old draw", "draw", "user 17 go", "old user stop"}));

  // The window callbacks reach the same hooks.
  seen.calls.clear();
  fw.setWindowCallback([](arMasterSlaveFramework&) { seen.calls.push_back("window init"); });
  // These objects pass a window's calls on to the framework they were built with. The draw
  // callback set earlier is still installed, so render() records "draw".
  arMasterSlaveWindowInitCallback init(&fw);
  arMasterSlaveRenderCallback render(&fw);
  init(window);
  render(window, viewport);
  // Built without a framework, these have nothing to forward to and must do nothing. The two-entry
  // list at the end proves that they added no call.
  arMasterSlaveWindowInitCallback noInit;
  arMasterSlaveRenderCallback noRender;
  noInit(window);
  noRender(window, viewport);
  noRender(nullptr, &window);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"window init", "draw"}));
}

TEST_F(Glue, EventQueueCallbackKeepsTheEventsSaved) {
  LogCapture log(AR_LOG_REMARK);
  // This callback takes the base class arKVHAppFramework, unlike the others in these tests, so a
  // lambda taking arMasterSlaveFramework& would not fit.
  fw.setEventQueueCallback([](arKVHAppFramework&, arInputEventQueue&) { return true; });
  EXPECT_TRUE(log.has("set event queue callback.\n"));
  EXPECT_NE(fw._eventQueueCallback, nullptr);
  EXPECT_TRUE(fw._callbackFilter.getSaveEvents());
}

TEST_F(Glue, StartHookReportsAFailedStartCallback) {
  // With no start callback installed the hook reports success, so an application need not supply
  // one.
  EXPECT_TRUE(fw.onStart(fw.getKVHClient()));
  fw.setStartCallback([](arMasterSlaveFramework&, arKVHClient&) { return true; });
  EXPECT_TRUE(fw.onStart(fw.getKVHClient()));
  fw.setStartCallback([](arMasterSlaveFramework&, arKVHClient&) { return false; });
  LogCapture log;
  EXPECT_FALSE(fw.onStart(fw.getKVHClient()));
  EXPECT_TRUE(log.has("user-defined start callback failed.\n"));
}

TEST_F(Glue, ACallbackExceptionStopsInOrderAndNamesTheHook) {
  // Both steps are plain function pointers, so the lambdas in the table must not capture anything.
  // That is why the events and windows they use are static locals.
  struct Case {
    const char* name;
    void (*install)(MSTestFramework&);
    void (*call)(MSTestFramework&);
  };
  static arGraphicsWindow window;
  static arViewport viewport;
  static arGUIWindowInfo info(AR_WINDOW_EVENT, AR_WINDOW_MOVE, 0, 0, 0, 0, 0, 0);
  static arGUIKeyInfo key(AR_KEY_EVENT, AR_KEY_DOWN, 0, 0, 'k', 0, 0);
  static arGUIMouseInfo mouse(AR_MOUSE_EVENT, AR_MOUSE_DOWN, 0, 0, 1, 0, 0, 0, 0);
// Variadic because the parameter lists contain commas. The lambda's return type is deduced as
// void, so this does not fit callbacks that return bool, such as the start callback. The parameter
// list also picks the setter's overload, which is how the old and new forms of one hook each get a
// row.
#define THROWS(...) [](__VA_ARGS__) { throw arCallbackException("boom"); }
  const Case cases[] = {
      {"draw",
       [](MSTestFramework& f) {
         f.setDrawCallback(THROWS(arMasterSlaveFramework&, arGraphicsWindow&, arViewport&));
       },
       [](MSTestFramework& f) { f.onDraw(window, viewport); }},
      {"draw", [](MSTestFramework& f) { f.setDrawCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onDraw(window, viewport); }},
      {"userMessage",
       [](MSTestFramework& f) {
         f.setUserMessageCallback(THROWS(arMasterSlaveFramework&, int, const std::string&));
       },
       [](MSTestFramework& f) { f.onUserMessage(1, "x"); }},
      {"userMessage",
       [](MSTestFramework& f) {
         f.setUserMessageCallback(THROWS(arMasterSlaveFramework&, const std::string&));
       },
       [](MSTestFramework& f) { f.onUserMessage(1, "x"); }},
      {"windowStartGL",
       [](MSTestFramework& f) {
         f.setWindowStartGLCallback(THROWS(arMasterSlaveFramework&, arGUIWindowInfo*));
       },
       [](MSTestFramework& f) { f.onWindowStartGL(&info); }},
      {"preExchange",
       [](MSTestFramework& f) { f.setPreExchangeCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onPreExchange(); }},
      {"postExchange",
       [](MSTestFramework& f) { f.setPostExchangeCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onPostExchange(); }},
      {"windowInit",
       [](MSTestFramework& f) { f.setWindowCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onWindowInit(); }},
      {"disconnectDraw",
       [](MSTestFramework& f) { f.setDisconnectDrawCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onDisconnectDraw(); }},
      {"play", [](MSTestFramework& f) { f.setPlayCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onPlay(); }},
      {"windowEvent",
       [](MSTestFramework& f) {
         f.setWindowEventCallback(THROWS(arMasterSlaveFramework&, arGUIWindowInfo*));
       },
       [](MSTestFramework& f) { f.onWindowEvent(&info); }},
      {"overlay", [](MSTestFramework& f) { f.setOverlayCallback(THROWS(arMasterSlaveFramework&)); },
       [](MSTestFramework& f) { f.onOverlay(); }},
      {"keyboard",
       [](MSTestFramework& f) {
         f.setKeyboardCallback(THROWS(arMasterSlaveFramework&, unsigned char, int, int));
       },
       [](MSTestFramework& f) { f.onKey('k', 0, 0); }},
      {"keyboard",
       [](MSTestFramework& f) {
         f.setKeyboardCallback(THROWS(arMasterSlaveFramework&, arGUIKeyInfo*));
       },
       [](MSTestFramework& f) { f.onKey(&key); }},
      {"mouse",
       [](MSTestFramework& f) {
         f.setMouseCallback(THROWS(arMasterSlaveFramework&, arGUIMouseInfo*));
       },
       [](MSTestFramework& f) { f.onMouse(&mouse); }},
  };
#undef THROWS
  for (const Case& c : cases) {
    // A new framework for each case: the previous one is already stopping, so its stopping() would
    // prove nothing about this hook.
    MSTestFramework f;
    c.install(f);
    LogCapture log;
    c.call(f);  // returns normally
    // The log heads each line of the entry with its label and level.
    const std::string text = log.text();
    const size_t head = text.find(std::string("arMasterSlaveFramework ") + c.name + " callback:\n");
    EXPECT_NE(head, std::string::npos) << c.name << ": " << text;
    // The search starts at the heading, so the message has to follow it. If the heading was not
    // found, head is npos and this check fails as well.
    EXPECT_NE(text.find("ERROR: \tboom\n", head), std::string::npos) << c.name << ": " << text;
    EXPECT_TRUE(f.stopping()) << c.name;
  }

  // The exit callback's exception is swallowed: the process is ending already.
  MSTestFramework f;
  f.setExitCallback([](arMasterSlaveFramework&) { throw arCallbackException("boom"); });
  LogCapture log;
  f.onCleanup();
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(f.stopping());
}

// [SECTION] With a window

namespace {

// Runs a std::function as the window's draw callback, so a test can pass a lambda that captures
// its locals. Only the overload with both window info and graphics window runs it; the test that
// uses this class depends on drawWindow() arriving there.
class FnDraw : public arGUIRenderCallback {
 public:
  explicit FnDraw(std::function<void()> f) : _f(std::move(f)) {}
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo*, arGraphicsWindow*) override { _f(); }

 private:
  std::function<void()> _f;
};

// Lets the window's pending events through, a little at a time.
void settle(arGUIWindowManager& wm) {
  // X events arrive asynchronously, so a single pass could run before they are there. Ten passes
  // with 20 ms pauses allow at least 200 ms.
  for (int i = 0; i < 10; ++i) {
    wm.processWindowEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

struct GlueWindow : Glue {
  void SetUp() override {
    // Overriding SetUp hides the base version, so it must be called here or seen would keep the
    // previous test's records.
    Glue::SetUp();
    REQUIRE_DISPLAY();
  }
  DisplayTurn turn;
};

TEST_F(GlueWindow, BuiltInKeysResizeAndFillTheWindowAndResizeSetsTheViewport) {
  arGUIWindowManager* wm = fw.getWindowManager();
  // Starts at 320 by 240 so that the 600 by 600 expected after 'F' is a real change.
  const int ID = wm->addWindow(arGUIWindowConfig(10, 10, 320, 240));
  ASSERT_GE(ID, 0);
  settle(*wm);
  // The event must carry ID, as it tells the framework which window the key is meant for. 'F' and
  // 'f' are different commands: a fixed size and full screen.
  arGUIKeyInfo big = keyEvent(fw, 'F', AR_KEY_DOWN, ID);
  ar_masterSlaveFrameworkKeyboardFunction(&big);
  settle(*wm);
  EXPECT_EQ(wm->getWindowSize(ID), arVector3(600, 600, 0));
  EXPECT_FALSE(wm->isFullscreen(ID));
  arGUIKeyInfo full = keyEvent(fw, 'f', AR_KEY_DOWN, ID);
  ar_masterSlaveFrameworkKeyboardFunction(&full);
  settle(*wm);
  EXPECT_TRUE(wm->isFullscreen(ID));

  // A resize event through the framework's window function sets the window's viewport.
  GLint viewport[4] = {-1, -1, -1, -1};
  // Neither these values nor the -1s above can come from the drawing, so a callback that never ran
  // fails the checks.
  unsigned char pixel[4] = {9, 9, 9, 9};
  // The GL calls sit in the draw callback because they need the window's context to be current.
  // White is painted first, so a black pixel can only come from onDisconnectDraw(). The lambda
  // holds references to viewport and pixel, so the window must not be drawn after they go out of
  // scope.
  wm->registerDrawCallback(ID, new FnDraw([&] {
                             glGetIntegerv(GL_VIEWPORT, viewport);
                             glClearColor(1, 1, 1, 1);
                             glClear(GL_COLOR_BUFFER_BIT);
                             fw.onDisconnectDraw();
                             glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                           }));
  // The window is really full screen at this point, so 123 by 45 can only have come from this
  // synthetic event.
  arGUIWindowInfo resize = windowEvent(&fw, AR_WINDOW_RESIZE, ID, 123, 45);
  ar_masterSlaveFrameworkWindowEventFunction(&resize);
  wm->drawWindow(ID, true);
  // GL_VIEWPORT returns x, y, width and height, so elements 2 and 3 are the size.
  EXPECT_EQ(viewport[2], 123);
  EXPECT_EQ(viewport[3], 45);
  // Without a disconnect callback the window shows black.
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 0);
  // Ends the windows while the locals captured by the draw callback still exist.
  wm->deleteAllWindows();
}
