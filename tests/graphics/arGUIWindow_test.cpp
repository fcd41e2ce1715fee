// Native windows under X: creation and drawing, keyboard and mouse input injected with
// XTest, window messages, full screen, cursors, callbacks and the shared context group.
#include "arGUIWindow.h"

// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
// clang-format off
#include <gtest/gtest.h>
#include "gui_display.h"
// clang-format on

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "../language/log_capture.h"
#include "arGUIEventManager.h"
#include "arGraphicsWindow.h"
#include "arTexture.h"
#include "arX11Window.h"
#include "gl_readback.h"
#include "offscreen_pause.h"
#include "tovka_glctx.h"

namespace {

// Owns every event popped from a window. The raw pointers that only() returns point into this
// vector's events, so they go stale once it is cleared.
typedef std::vector<std::unique_ptr<arGUIInfo>> Events;

// Pumps the calling thread's windows and collects `window`'s events until `done` says so or
// two seconds have passed.
void pumpUntil(arGUIWindow& window, Events& events, const std::function<bool(const Events&)>& done,
               int ms = 2000) {
  // A steady clock keeps the deadline right if the wall clock is set during the wait. Running out
  // of time isn't reported, so a caller has to check the collected events itself.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    arX11Window::sync();
    // Consuming moves the pending messages into the windows' queues, and the inner loop then
    // empties this window's queue until it gives null. `done` is tested before the deadline, so
    // even a short wait gets one full pass. A `done` that always returns false turns the function
    // into a timed drain.
    window.getGUIEventManager()->consumeEvents(&window, false);
    while (arGUIInfo* e = window.getNextGUIEvent()) events.emplace_back(e);
    if (done(events) || std::chrono::steady_clock::now() > end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The cast is unchecked: T has to be the class that belongs to `type`, such as arGUIKeyInfo with
// AR_KEY_EVENT. The pointers are borrowed, in the order the events arrived.
template <class T>
std::vector<T*> only(const Events& events, arGUIEventType type) {
  std::vector<T*> out;
  for (auto& e : events)
    if (e->getEventType() == type) out.push_back(static_cast<T*>(e.get()));
  return out;
}

// Looks at the state alone, whatever the event's type; each comparison adds 0 or 1.
size_t countState(const Events& events, arGUIState state) {
  size_t n = 0;
  for (auto& e : events) n += e->getState() == state;
  return n;
}

// Clears the window to red and records what the draw passed in. Only the overload with a graphics
// window does anything. The window it is registered with owns it, so a test may read its fields
// only while that window exists.
class DrawRed : public arGUIRenderCallback {
 public:
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo* info, arGraphicsWindow* gw) override {
    ++calls;
    state = info->getState();
    graphicsWindow = gw;
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Read back before the test calls swap(), because the contents of the back buffer are
    // undefined after a swap. The size is fixed at 640 by 480, so the image only means something
    // while the window has that size.
    image = readBack(640, 480);
  }
  int calls = 0;
  int state = -1;
  // A non-null marker that no real window can have: finding nullptr here later proves that the
  // draw passed null, not that the field was never written.
  arGraphicsWindow* graphicsWindow = reinterpret_cast<arGraphicsWindow*>(1);
  GlImage image;
};

// The initGL hook is a plain function pointer and can't carry an object, so the record is static
// and outlasts a test. A test has to set `calls` back to 0 first. The info is copied so that it
// can be examined after the window has been created.
struct InitGLRecord {
  static int calls;
  static arGUIWindowInfo last;
  static void callback(arGUIWindowInfo* info) {
    ++calls;
    last = *info;
  }
};
int InitGLRecord::calls = 0;
// The starting values match none of those the test expects, such as size 640 or position 50, so a
// callback that never ran can't pass.
arGUIWindowInfo InitGLRecord::last(AR_GENERIC_EVENT, AR_GENERIC_STATE, -1, 0, -1, -1, -1, -1);

class WindowTest : public testing::Test {
 protected:
  // The turn on the display comes first, because focus, pointer and keys belong to the whole
  // server. `td` is a connection separate from the windows' own, so input and messages sent
  // through it reach them by way of the server, as from another client.
  void SetUp() override {
    REQUIRE_DISPLAY();
    _turn.reset(new DisplayTurn());
    _pause.reset(new OffscreenContextPause());
    td = XOpenDisplay(nullptr);
    // A server that resets whenever its last client leaves refuses connections meanwhile:
    // the tests' Xvfb runs with -noreset.
    ASSERT_NE(td, nullptr) << "can't open " << std::getenv("DISPLAY");
  }
  // Also runs when SetUp stopped early, hence the test of `td`. Windows that a test has already
  // killed are killed again here. The pause and the turn are members, so they are released only
  // after this, the pause first.
  void TearDown() override {
    for (auto& w : windows) w->_killWindow();
    windows.clear();
    if (td) XCloseDisplay(td);
  }
  // Opens a window on this thread.
  arGUIWindow& open(int id = 0, const arGUIWindowConfig& config = arGUIWindowConfig(),
                    void (*initGL)(arGUIWindowInfo*) = nullptr) {
    // Each window is on the heap, so the returned reference stays good when a later open() grows
    // the vector; it ends with windows.clear(). The address of userData lets tests check that
    // callbacks and events carry it.
    windows.emplace_back(new arGUIWindow(id, config, initGL, &userData));
    arGUIWindow& w = *windows.back();
    // A failed creation is recorded but doesn't stop the test, so a test that can't go on without
    // a window asserts running() itself.
    EXPECT_EQ(w._performWindowCreation(), 0);
    return w;
  }
  // Window ids are valid across the whole server, so one made on the window's connection can be
  // used on `td`.
  Window xid(arGUIWindow& w) { return Window(w.getWindowHandle().native->nativeWindow()); }
  void focus(arGUIWindow& w) {
    XRaiseWindow(td, xid(w));
    // The server sends key events to the focus window, so tests that inject keys have to call this
    // first. The sync makes the server handle the request before the next input is injected.
    XSetInputFocus(td, xid(w), RevertToParent, CurrentTime);
    XSync(td, False);
  }
  void key(KeySym sym, bool down) {
    // This presses a physical key, not a character: XK_a gives 'A' while Shift is held. Each press
    // needs its release, or the server keeps the key down for whatever runs next.
    XTestFakeKeyEvent(td, XKeysymToKeycode(td, sym), down, 0);
    XSync(td, False);
  }
  // Builds the message a window manager sends when the user clicks the close button. Format 32
  // means the data is read as longs, and with an empty event mask the server delivers it to the
  // client that created the window.
  void sendDelete(arGUIWindow& w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid(w);
    e.xclient.message_type = XInternAtom(td, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(td, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(td, xid(w), False, NoEventMask, &e);
    XSync(td, False);
  }

  int userData = 0;
  Display* td = nullptr;
  std::vector<std::unique_ptr<arGUIWindow>> windows;

 private:
  std::unique_ptr<DisplayTurn> _turn;
  // Before the windows are made, after they are gone: earlier offscreen tests in this process.
  std::unique_ptr<OffscreenContextPause> _pause;
};

}  // namespace

TEST_F(WindowTest, DefaultWindowDrawsAndSwaps) {
  InitGLRecord::calls = 0;
  arGUIWindow& w = open(0, arGUIWindowConfig(), &InitGLRecord::callback);
  ASSERT_TRUE(w.running());
  EXPECT_TRUE(w.isCreated());
  EXPECT_EQ(w.getWidth(), 640);
  EXPECT_EQ(w.getHeight(), 480);
  EXPECT_EQ(w.getPosX(), 50);
  EXPECT_EQ(w.getPosY(), 50);
  // Asked without a makeCurrent() first, so it relies on creation having left the window's context
  // current on this thread.
  GLint doubleBuffered = 0;
  glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
  EXPECT_EQ(doubleBuffered, 1);

  EXPECT_EQ(InitGLRecord::calls, 1);
  EXPECT_EQ(InitGLRecord::last.getState(), AR_WINDOW_INITGL);
  EXPECT_EQ(InitGLRecord::last.getSizeX(), 640);
  EXPECT_EQ(InitGLRecord::last.getPosX(), 50);
  EXPECT_EQ(InitGLRecord::last.getUserData(), &userData);

  w._drawHandler();  // no callback yet: nothing happens
  auto* draw = new DrawRed;
  w.registerDrawCallback(draw);
  w._drawHandler();
  EXPECT_EQ(draw->calls, 1);
  EXPECT_EQ(draw->state, AR_WINDOW_DRAW);
  EXPECT_EQ(draw->graphicsWindow, nullptr);
  EXPECT_EQ(glimage_count(draw->image, 255, 0, 0, 0), 640L * 480);
  EXPECT_EQ(w.swap(), 0);

  auto* gw = new arGraphicsWindow;
  w.setGraphicsWindow(gw);
  w._drawHandler();
  EXPECT_EQ(draw->graphicsWindow, gw);
  int x, y, width, height;
  gw->getPixelDimensions(x, y, width, height);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  // Each draw takes the window's geometry as it is then.
  EXPECT_EQ(w.resize(320, 200), 0);
  EXPECT_EQ(w.move(70, 90), 0);
  // X handles size and position requests asynchronously, so the sync comes before the draw that
  // has to see the new geometry.
  arX11Window::sync();
  w._drawHandler();
  gw->getPixelDimensions(x, y, width, height);
  EXPECT_EQ(x, 70);
  EXPECT_EQ(y, 90);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
  // The graphics window outlives its window object.
  windows.clear();
  delete gw;
}

TEST_F(WindowTest, ClassNameAndResizeToZeroHeight) {
  arGUIWindow& w = open(3);
  EXPECT_EQ(w.getClassName(), "AmbrelWindow3");
  XClassHint hint;
  ASSERT_TRUE(XGetClassHint(td, xid(w), &hint));
  EXPECT_STREQ(hint.res_class, "AmbrelWindow3");
  // XGetClassHint allocates both strings, and the caller has to free each one.
  XFree(hint.res_name);
  XFree(hint.res_class);

  // X answers a window size of zero with an error. The unchanged count shows that the zero was
  // raised to 1 before the request went out: 800 by 0 becomes 800 by 1.
  const long errors = arX11Window::errorCount();
  EXPECT_EQ(w.resize(800, 0), 0);
  arX11Window::sync();
  EXPECT_EQ(w.getWidth(), 800);
  EXPECT_EQ(w.getHeight(), 1);
  EXPECT_EQ(w.resize(0, 0), 0);
  arX11Window::sync();
  EXPECT_EQ(w.getWidth(), 1);
  EXPECT_EQ(arX11Window::errorCount(), errors);

  // The size change arrives as two resize events carrying the new size.
  Events events;
  EXPECT_EQ(w.resize(300, 200), 0);
  pumpUntil(w, events, [](const Events& e) {
    for (auto& i : e)
      if (static_cast<arGUIWindowInfo*>(i.get())->getSizeX() == 300) return true;
    return false;
  });
  auto resizes = only<arGUIWindowInfo>(events, AR_WINDOW_EVENT);
  ASSERT_GE(resizes.size(), 2u);
  EXPECT_EQ(resizes.back()->getState(), AR_WINDOW_RESIZE);
  EXPECT_EQ(resizes.back()->getSizeY(), 200);
}

TEST_F(WindowTest, KeysFromXTest) {
  arGUIWindow& w = open();
  focus(w);
  Events events;
  // Nothing satisfies this condition, so it drains for 50 ms and the events of opening and
  // focusing don't mix with the keys.
  pumpUntil(
      w, events, [](const Events&) { return false; }, 50);
  events.clear();

  key(XK_Shift_L, true);
  key(XK_a, true);
  key(XK_a, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, true);
  key(XK_a, true);
  key(XK_a, false);
  key(XK_Control_L, false);
  key(XK_F1, true);
  key(XK_F1, false);
  key(XK_Escape, true);
  key(XK_Escape, false);
  // Twelve key changes are injected. Four belong to Shift and Control, which leaves eight to wait
  // for.
  pumpUntil(w, events,
            [](const Events& e) { return only<arGUIKeyInfo>(e, AR_KEY_EVENT).size() >= 8; });
  auto keys = only<arGUIKeyInfo>(events, AR_KEY_EVENT);
  struct Expect {
    arGUIState state;
    unsigned key;
    int ctrl;
  };
  // With Shift the key is 65, 'A'. With Control it stays 97, 'a', and not the control character 1.
  // F1 is 112, which is also the code of 'p', so the number alone doesn't tell the two apart.
  const Expect expected[] = {{AR_KEY_DOWN, 65, 0}, {AR_KEY_UP, 65, 0},    {AR_KEY_DOWN, 97, 1},
                             {AR_KEY_UP, 97, 1},   {AR_KEY_DOWN, 112, 0}, {AR_KEY_UP, 112, 0},
                             {AR_KEY_DOWN, 27, 0}, {AR_KEY_UP, 27, 0}};
  ASSERT_EQ(keys.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i]->getState(), expected[i].state);
    EXPECT_EQ(keys[i]->getKey(), expected[i].key);
    EXPECT_EQ(keys[i]->getCtrl(), expected[i].ctrl);
    EXPECT_EQ(keys[i]->getWindowID(), 0);
    EXPECT_EQ(keys[i]->getUserData(), &userData);
  }
  // Shift and Control were recorded, not queued.
  EXPECT_EQ(w.getGUIEventManager()->getKeyState(16).getState(), AR_KEY_UP);
  EXPECT_EQ(w.getGUIEventManager()->getKeyState(17).getState(), AR_KEY_UP);
}

// Keys without a printable character get the key codes the framework's keys use.
TEST_F(WindowTest, KeyCodesFromXTest) {
  arGUIWindow& w = open();
  focus(w);
  struct Case {
    KeySym sym;
    unsigned key;
  };
  const Case cases[] = {{XK_BackSpace, 8}, {XK_Tab, 9},    {XK_Return, 13}, {XK_Prior, 33},
                        {XK_Next, 34},     {XK_End, 35},   {XK_Home, 36},   {XK_Left, 37},
                        {XK_Up, 38},       {XK_Right, 39}, {XK_Down, 40},   {XK_Insert, 45},
                        {XK_Delete, 46},   {XK_F12, 123},  {XK_space, 32},  {XK_1, 49}};
  for (const Case& c : cases) {
    key(c.sym, true);
    key(c.sym, false);
  }
  key(XK_Alt_L, true);
  key(XK_b, true);
  key(XK_b, false);
  key(XK_Alt_L, false);
  const size_t n = sizeof cases / sizeof cases[0];
  Events events;
  // The 16 table keys and 'b' make 17 releases. Alt adds none, as it is recorded in the key state
  // without being queued.
  pumpUntil(w, events, [n](const Events& e) { return countState(e, AR_KEY_UP) >= n + 1; });
  std::vector<arGUIKeyInfo*> downs;
  for (auto* k : only<arGUIKeyInfo>(events, AR_KEY_EVENT))
    if (k->getState() == AR_KEY_DOWN) downs.push_back(k);
  ASSERT_EQ(downs.size(), n + 1);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(downs[i]->getKey(), cases[i].key) << i;
  EXPECT_EQ(downs[n]->getKey(), unsigned('b'));
  EXPECT_EQ(downs[n]->getAlt(), 1);
  EXPECT_EQ(downs[n]->getCtrl(), 0);
  EXPECT_EQ(w.getGUIEventManager()->getKeyState(18).getState(), AR_KEY_UP);
}

// X normally reports a held key as repeated release and press pairs. These have to come out as
// repeats, with one down at the start and one up at the end.
TEST_F(WindowTest, HeldKeyRepeats) {
  arGUIWindow& w = open();
  focus(w);
  Events events;
  key(XK_x, true);
  pumpUntil(w, events, [](const Events& e) { return countState(e, AR_KEY_REPEAT) >= 2; });
  key(XK_x, false);
  pumpUntil(w, events, [](const Events& e) { return countState(e, AR_KEY_UP) >= 1; });
  auto keys = only<arGUIKeyInfo>(events, AR_KEY_EVENT);
  // At least a down, one repeat and an up. How many repeats arrive depends on the server's repeat
  // rate and the timing, so there is no upper limit.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys.front()->getState(), AR_KEY_DOWN);
  EXPECT_EQ(keys.back()->getState(), AR_KEY_UP);
  EXPECT_EQ(countState(events, AR_KEY_DOWN), 1u);
  EXPECT_GE(countState(events, AR_KEY_REPEAT), 1u);
  for (auto* k : keys) EXPECT_EQ(k->getKey(), unsigned('x'));
}

TEST_F(WindowTest, ButtonsAndDragsFromXTest) {
  arGUIWindow& w = open();
  focus(w);
  // XTest moves the pointer in root coordinates while events report window coordinates. With the
  // window at its default 50, 50, a motion to 170, 160 is reported as 120, 110.
  const int ox = 50, oy = 50;
  const int screen = DefaultScreen(td);
  Events events;
  XTestFakeMotionEvent(td, screen, ox + 100, oy + 100, 0);
  XSync(td, False);
  // The first motion gives the later drag a known previous position, 100, 100. It is waited for
  // and dropped so that the expected list starts with the button press.
  pumpUntil(w, events, [](const Events& e) { return countState(e, AR_MOUSE_MOVE) >= 1; });
  events.clear();

  XTestFakeButtonEvent(td, 1, True, 0);
  XTestFakeMotionEvent(td, screen, ox + 120, oy + 110, 0);
  XTestFakeButtonEvent(td, 3, True, 0);
  XTestFakeButtonEvent(td, 1, False, 0);
  XTestFakeMotionEvent(td, screen, ox + 130, oy + 115, 0);
  XTestFakeButtonEvent(td, 4, True, 0);  // the wheel gives nothing
  XTestFakeButtonEvent(td, 4, False, 0);
  XSync(td, False);
  pumpUntil(w, events,
            [](const Events& e) { return only<arGUIMouseInfo>(e, AR_MOUSE_EVENT).size() >= 5; });
  // Released only after the pump, so the manager still has the button as held when its state is
  // checked below. The release is still needed, or the server would keep the button down.
  XTestFakeButtonEvent(td, 3, False, 0);
  XSync(td, False);

  auto mouse = only<arGUIMouseInfo>(events, AR_MOUSE_EVENT);
  struct Expect {
    arGUIState state;
    unsigned button;
    int x, y;
  };
  // X button 3 is reported as 256. Its press carries 256 alone although button 1 is still down,
  // and once button 1 is up the second drag carries 256 as well.
  const Expect expected[] = {{AR_MOUSE_DOWN, 1, 100, 100},
                             {AR_MOUSE_DRAG, 1, 120, 110},
                             {AR_MOUSE_DOWN, 256, 120, 110},
                             {AR_MOUSE_UP, 1, 120, 110},
                             {AR_MOUSE_DRAG, 256, 130, 115}};
  ASSERT_EQ(mouse.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mouse[i]->getState(), expected[i].state);
    EXPECT_EQ(mouse[i]->getButton(), expected[i].button);
    EXPECT_EQ(mouse[i]->getPosX(), expected[i].x);
    EXPECT_EQ(mouse[i]->getPosY(), expected[i].y);
  }
  EXPECT_EQ(mouse[1]->getPrevPosX(), 100);
  EXPECT_EQ(w.getGUIEventManager()->getMouseState().getButton(), 256u);
}

TEST_F(WindowTest, CloseRequestLeavesTheWindowOpen) {
  arGUIWindow& a = open(0);
  arGUIWindow& b = open(1);
  sendDelete(a);
  sendDelete(b);
  Events ea;
  // One pump on this thread serves both windows.
  pumpUntil(a, ea, [](const Events& e) { return countState(e, AR_WINDOW_CLOSE) >= 1; });
  EXPECT_EQ(countState(ea, AR_WINDOW_CLOSE), 1u);
  EXPECT_TRUE(b.eventsPending());
  Events eb;
  while (arGUIInfo* e = b.getNextGUIEvent()) eb.emplace_back(e);
  EXPECT_EQ(countState(eb, AR_WINDOW_CLOSE), 1u);
  for (auto& e : eb) {
    if (e->getState() == AR_WINDOW_CLOSE) {
      EXPECT_EQ(e->getWindowID(), 1);
    }
  }
  // A close request is only an event: the window keeps running until something kills it.
  EXPECT_TRUE(a.running());
  EXPECT_EQ(a.getWidth(), 640);

  // Queued just before the kill to show that a killed window drops its waiting events. After that
  // the position reads -1, there is no next event, and move and swap return -1.
  a.getGUIEventManager()->addEvent(
      arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_MOVE, 0, 0, 1, 1, 1, 1));
  EXPECT_EQ(a._killWindow(), 0);
  EXPECT_EQ(a.getPosX(), -1);
  EXPECT_FALSE(a.eventsPending());
  EXPECT_EQ(a.getNextGUIEvent(), nullptr);
  EXPECT_EQ(a.move(1, 1), -1);
  EXPECT_EQ(a.swap(), -1);
}

TEST_F(WindowTest, FullscreenAndBack) {
  arGUIWindow& w = open();
  Events events;
  pumpUntil(
      w, events, [](const Events&) { return false; }, 50);
  events.clear();
  EXPECT_EQ(w.fullscreen(), 0);
  // Queued at once, before any pump.
  while (arGUIInfo* e = w.getNextGUIEvent()) events.emplace_back(e);
  ASSERT_EQ(events.size(), 1u);
  auto* r = static_cast<arGUIWindowInfo*>(events[0].get());
  EXPECT_EQ(r->getState(), AR_WINDOW_RESIZE);
  const int sw = DisplayWidth(td, DefaultScreen(td)), sh = DisplayHeight(td, DefaultScreen(td));
  EXPECT_EQ(r->getSizeX(), sw);
  EXPECT_EQ(r->getSizeY(), sh);
  arX11Window::sync();
  EXPECT_EQ(w.getPosX(), 0);
  EXPECT_EQ(w.getPosY(), 0);
  EXPECT_EQ(w.getWidth(), sw);
  EXPECT_EQ(w.getHeight(), sh);
  EXPECT_TRUE(w.isFullscreen());
  // While full screen, a second fullscreen() and any move() are refused. resize() is the way out,
  // and it also brings back the old position of 50, 50.
  EXPECT_EQ(w.fullscreen(), -1);
  EXPECT_EQ(w.move(10, 10), -1);

  // Drains what the server sends about the full screen change, so that the single event counted
  // after resize() is the one it queued itself.
  pumpUntil(
      w, events, [](const Events&) { return false; }, 100);
  events.clear();
  EXPECT_EQ(w.resize(640, 480), 0);
  EXPECT_FALSE(w.isFullscreen());
  while (arGUIInfo* e = w.getNextGUIEvent()) events.emplace_back(e);
  EXPECT_EQ(events.size(), 1u);
  arX11Window::sync();
  EXPECT_EQ(w.getPosX(), 50);
  EXPECT_EQ(w.getPosY(), 50);
  EXPECT_EQ(w.getWidth(), 640);
  EXPECT_EQ(w.move(60, 70), 0);
  arX11Window::sync();
  EXPECT_EQ(w.getPosX(), 60);
}

namespace {

// Opaque pixels of the cursor the server shows now.
int cursorPixels(Display* d) {
  // XFixes expects a client to negotiate a version before its other requests; the call overwrites
  // both numbers with what the server supports.
  int major = 5, minor = 0;
  XFixesQueryVersion(d, &major, &minor);
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (!c) return -1;
  // Serial 0: the server has no image for the new cursor yet.
  if (c->cursor_serial == 0) {
    XFree(c);
    return -1;
  }
  int n = 0;
  // The top byte of each pixel is its alpha, so 0xff000000 counts and 0x00ffffff doesn't. Partly
  // transparent pixels count too.
  for (int i = 0; i < c->width * c->height; ++i) n += (c->pixels[i] >> 24) != 0;
  XFree(c);
  return n;
}

// The server shows a newly defined cursor after a moment: waits up to a second for the
// image to be one that `hidden` expects.
bool cursorIs(Display* d, bool hidden) {
  for (int i = 0; i < 100; ++i) {
    const int n = cursorPixels(d);
    // The -1 for "no image yet" satisfies neither case, so it leads to another try: at most 100,
    // 10 ms apart.
    if (hidden ? n == 0 : n > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST_F(WindowTest, Cursors) {
  arGUIWindow& w = open();
  EXPECT_EQ(w.getCursor(), 0u);
  {
    LogCapture log(AR_LOG_REMARK);
    EXPECT_EQ(w.setCursor(4), 0u);
    EXPECT_TRUE(log.has("arGUIWindow ignoring invalid cursor type.\n")) << log.text();
  }
  XRaiseWindow(td, xid(w));
  // The server shows a window's cursor only while the pointer is over it, so the window is raised
  // and the pointer moved inside.
  XWarpPointer(td, None, xid(w), 0, 0, 0, 0, 20, 20);
  XSync(td, False);
  EXPECT_TRUE(cursorIs(td, false));
  EXPECT_EQ(w.setCursor(3), 3u);
  arX11Window::sync();
  EXPECT_TRUE(cursorIs(td, true));
  EXPECT_EQ(w.setCursor(2), 2u);
  arX11Window::sync();
  EXPECT_TRUE(cursorIs(td, false));

  w._killWindow();
  LogCapture log(AR_LOG_REMARK);
  // setCursor returns the cursor in force, not the one asked for: 2 is still the last one
  // accepted.
  EXPECT_EQ(w.setCursor(0), 2u);
  EXPECT_TRUE(log.has("arGUIWindow ignoring setCursor while not running.\n"));
}

namespace {

int g_callbacksDeleted = 0;
int g_graphicsWindowsDeleted = 0;

class CountedCallback : public arGUIRenderCallback {
 public:
  ~CountedCallback() override { ++g_callbacksDeleted; }
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo*, arGraphicsWindow*) override {}
};

class CountedGraphicsWindow : public arGraphicsWindow {
 public:
  ~CountedGraphicsWindow() override { ++g_graphicsWindowsDeleted; }
};

}  // namespace

// No display needed: ownership of draw callbacks and graphics windows.
TEST(arGUIWindow, OwnsItsCallbackNotItsGraphicsWindow) {
  // The counts are global, so they start again here. The second callback deletes the first, and
  // the window's end deletes the second: 2. The second graphics window deletes the first, but the
  // window's end leaves `kept` alone: 1.
  g_callbacksDeleted = g_graphicsWindowsDeleted = 0;
  auto* kept = new CountedGraphicsWindow;
  {
    arGUIWindow w(0, arGUIWindowConfig(), nullptr, nullptr);
    w.registerDrawCallback(new CountedCallback);
    w.registerDrawCallback(new CountedCallback);
    EXPECT_EQ(g_callbacksDeleted, 1);
    w.setGraphicsWindow(new CountedGraphicsWindow);
    w.setGraphicsWindow(kept);
    EXPECT_EQ(g_graphicsWindowsDeleted, 1);
    arGraphicsWindow* gw = w.getGraphicsWindow();
    EXPECT_EQ(gw, kept);
    w.returnGraphicsWindow();
    EXPECT_EQ(w.getNextGUIEvent(), nullptr);
    EXPECT_EQ(w.getPosX(), -1);
  }
  EXPECT_EQ(g_callbacksDeleted, 2);
  EXPECT_EQ(g_graphicsWindowsDeleted, 1);
  delete kept;
}

TEST_F(WindowTest, StereoOpensMonoWithAWarning) {
  // Capturing starts before open(), because the warning is logged while the window is being
  // created.
  LogCapture log(AR_LOG_WARNING);
  arGUIWindowConfig config;
  config.setStereo(true);
  arGUIWindow& w = open(0, config);
  ASSERT_TRUE(w.running());
  EXPECT_TRUE(log.has("no stereo visual")) << log.text();
  // Starts as true so that the false below has to come from GL.
  GLboolean stereo = GL_TRUE;
  glGetBooleanv(GL_STEREO, &stereo);
  EXPECT_EQ(stereo, GL_FALSE);
  EXPECT_EQ(w.swap(), 0);
}

TEST_F(WindowTest, TextureMadeInOneWindowDrawsInAnother) {
  arGUIWindowConfig second;
  // Placed to the right of the first window, which ends at x = 690. Pixels of a covered window are
  // undefined when read back, so the two must not overlap.
  second.setPos(700, 50);
  arGUIWindow& a = open(0);
  arGUIWindow& b = open(1, second);
  ASSERT_EQ(a.makeCurrent(false), 0);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const unsigned char green[4 * 4] = {0, 255, 0, 255, 0, 255, 0, 255,
                                      0, 255, 0, 255, 0, 255, 0, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
  // The default filter uses mipmaps. With only level 0 loaded the texture would be incomplete and
  // the quad would be drawn without it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Completes the upload in this context before another context uses the texture.
  glFinish();

  ASSERT_EQ(b.makeCurrent(false), 0);
  EXPECT_TRUE(glIsTexture(texture));
  glViewport(0, 0, 640, 480);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // With both matrices at identity, the corners at -1 and 1 cover the whole viewport, so every one
  // of the 640 by 480 pixels has to be green.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  const GlImage im = readBack(640, 480);
  EXPECT_EQ(glimage_count(im, 0, 255, 0, 0), 640L * 480);
  glDeleteTextures(1, &texture);
}

TEST_F(WindowTest, MakeCurrentOnTheCurrentContextMakesNoCall) {
  arGUIWindow& w = open();
  // Makes sure the context is current before counting. The ten plain calls then add nothing, while
  // the one with true adds two.
  ASSERT_EQ(w.makeCurrent(false), 0);
  const long before = arX11Window::makeCurrentCount();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(w.makeCurrent(false), 0);
  EXPECT_EQ(arX11Window::makeCurrentCount(), before);
  EXPECT_EQ(w.makeCurrent(true), 0);
  EXPECT_EQ(arX11Window::makeCurrentCount(), before + 2);
}

// The X server is shared with the other window tests: a size it does not offer leaves its mode
// (the root window's size) as it was.
TEST_F(WindowTest, DisplayModeOnlyToOfferedSizes) {
  auto rootSize = [this] {
    Window root;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    // Asks the server each time. DisplayWidth would return the size stored when `td` was opened
    // and could miss a change.
    XGetGeometry(td, DefaultRootWindow(td), &root, &x, &y, &width, &height, &border, &depth);
    return std::make_pair(width, height);
  };
  const auto before = rootSize();
  arGUIWindowConfig odd;
  odd.setSize(123, 45);
  arGUIWindow& w = open(0, odd);
  LogCapture log(AR_LOG_ERROR);
  EXPECT_EQ(w._changeScreenResolution(), -1);
  EXPECT_TRUE(log.has("_changeScreenResolution: ChangeDisplaySettinges failed.\n"));
  EXPECT_EQ(rootSize(), before);
}

// A window made on another thread: this thread's pump keeps its messages for that thread,
// whose own pump hands them out. One texture activated on both threads gets a texture object
// in each.
TEST_F(WindowTest, WindowsOfAnotherThreadGetTheirMessagesThere) {
  arGUIWindow& mine = open(0);
  arGUIWindowConfig config;
  config.setPos(700, 50);
  // Not made with open(): the owner thread has to create, pump and kill this window itself. The
  // object lives on this stack, and the join at the end keeps it alive for as long as the thread
  // uses it.
  arGUIWindow theirs(1, config, nullptr, &userData);
  arTexture texture;
  ASSERT_TRUE(texture.fillColor(4, 4, 1, 2, 3));
  // The promises fix the order: the owner creates its window and reports its texture name, this
  // thread sends the close message and pumps, and only then does the owner pump and report what it
  // saw.
  std::promise<GLint> created, closeSeen;
  std::promise<void> sent, pumped;
  std::thread owner([&] {
    if (theirs._performWindowCreation() < 0) {
      created.set_value(-1);
      return;
    }
    texture.activate(false);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    created.set_value(name);
    sent.get_future().wait();
    pumped.get_future().wait();
    Events events;
    pumpUntil(theirs, events, [](const Events& e) { return countState(e, AR_WINDOW_CLOSE) > 0; });
    closeSeen.set_value(GLint(countState(events, AR_WINDOW_CLOSE)));
    theirs._killWindow();
  });
  const GLint theirName = created.get_future().get();
  ASSERT_GT(theirName, 0);
  ASSERT_EQ(mine.makeCurrent(false), 0);
  texture.activate(false);
  GLint myName = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &myName);
  EXPECT_GT(myName, 0);
  // Contexts that share objects also share one set of names, so two different names mean two
  // texture objects.
  EXPECT_NE(myName, theirName);
  texture.deactivate();

  sendDelete(theirs);
  sent.set_value();
  // This thread reads the message off the connection but must not hand it out.
  Events mineEvents;
  pumpUntil(
      mine, mineEvents, [](const Events&) { return false; }, 200);
  EXPECT_EQ(countState(mineEvents, AR_WINDOW_CLOSE), 0u);
  // Can be asked from this thread because the owner is still blocked on `pumped` and isn't
  // touching its queue.
  EXPECT_FALSE(theirs.eventsPending());
  pumped.set_value();
  EXPECT_EQ(closeSeen.get_future().get(), 1);
  owner.join();
}

// glut calls end the process unless glutInit ran, and glutInit ends it without a display:
// the back end runs it once, and only when a display opens. In a child process, because
// freeglut's own connection is never freed.
TEST(arX11Window, GlutInitOnce) {
  const std::string helper = std::string(AMBREL_TEST_BIN_DIR) + "/glut_init_helper";
  struct Case {
    bool withDisplay;
    const char* prefix;
  };
  for (const Case& c : {Case{false, "0 0 0"}, Case{true, "1 1 "}}) {
    if (c.withDisplay && !haveDisplay()) continue;
    // The shell applies these settings to the helper alone, so this process keeps its own DISPLAY.
    // Error output is merged in so that a failure message shows it.
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 ") +
                                (c.withDisplay ? "" : "DISPLAY= ") + helper + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      EXPECT_EQ(pclose(p), 0) << out;
    }
    // Also catches a popen that failed, since `out` is then empty and can't start with the prefix.
    EXPECT_EQ(out.compare(0, strlen(c.prefix), c.prefix), 0) << out;
    if (c.withDisplay) {
      // The third number starts after the four characters of "1 1 ": from "1 1 7", atoi reads 7.
      EXPECT_GT(std::atoi(out.c_str() + 4), 0) << out;
    }
  }
}
