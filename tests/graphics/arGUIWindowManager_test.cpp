// The window manager: threaded mode from a display construct, keeping and re-creating
// windows when a construct is applied again, each construct's objects reaching its own
// window, event dispatch with the default callbacks, drawing a stereo layout on every
// window's own thread, frame lock at manager level, and create/draw/close cycles.
#include "arGUIWindowManager.h"

// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
// clang-format off
#include <gtest/gtest.h>
#include "gui_display.h"
// clang-format on

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "arFramelock.h"
#include "arGUIEventManager.h"
#include "arGUIWindow.h"
#include "arGUIWindowConfig.h"
#include "arGUIXMLParser.h"
#include "arGraphicsWindow.h"
#include "arViewport.h"
#include "arX11Window.h"
#include "gl_readback.h"
#include "offscreen_pause.h"

namespace {

// A display construct built in code. The windows take over the graphics windows and draw
// callbacks; the constructs only point at them, so they are cleared before the constructs go.
class Layout {
 public:
  // The construct is given the address of the list and sees windows added later. A copy of a
  // Layout would still point at the list of the first one.
  explicit Layout(int threaded = -1, int framelock = -1) : construct(threaded, framelock, &list) {}
  ~Layout() {
    for (arGUIXMLWindowConstruct* c : list) {
      // Once handed over, the graphics windows belong to the manager's windows and deleting them
      // here would free them twice. Until then nobody else frees them, for example when a test
      // stops before a manager took them.
      if (!handed) delete c->getGraphicsWindow();
      c->setGraphicsWindow(nullptr);
      delete c;
    }
  }
  // The configuration is copied, so one default object can serve several windows. The returned
  // construct stays owned by the layout.
  arGUIXMLWindowConstruct* add(const arGUIWindowConfig& config = arGUIWindowConfig(),
                               arGUIRenderCallback* draw = nullptr) {
    list.push_back(
        new arGUIXMLWindowConstruct(new arGUIWindowConfig(config), new arGraphicsWindow(), draw));
    return list.back();
  }
  // This is the live configuration of the construct, so a change made through it is what the next
  // createWindows compares with the window.
  arGUIWindowConfig& config(size_t i) { return *list[i]->getWindowConfig(); }

  std::vector<arGUIXMLWindowConstruct*> list;
  arGUIWindowingConstruct construct;
  // Set once a manager has taken the objects over.
  bool handed = false;
};

// Only the overload with the graphics window does anything; the other two are empty. Without a
// function the object still serves as a distinct callback whose address can be compared.
class FnDraw : public arGUIRenderCallback {
 public:
  explicit FnDraw(std::function<void(arGUIWindowInfo*, arGraphicsWindow*)> f = nullptr)
      : _f(std::move(f)) {}
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo* info, arGraphicsWindow* gw) override {
    if (_f) _f(info, gw);
  }

 private:
  std::function<void(arGUIWindowInfo*, arGraphicsWindow*)> _f;
};

struct ModeCase {
  int windows;
  int threaded;
  bool expectThreaded;
};

TEST(arGUIWindowManager, ThreadedModeFollowsTheConstructOnlyWhileEmpty) {
  // With -1 the number of windows decides: one window gives a single thread, two give threads. An
  // explicit 0 or 1 wins over that number, as in two windows with 0 and one window with 1.
  const ModeCase cases[] = {
      {1, -1, false}, {2, -1, true}, {2, 0, false}, {1, 1, true}, {0, -1, false}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.windows << " windows, threaded " << c.threaded);
    // Both starting modes must give the same result, since a manager without windows takes its
    // mode from the construct and not from its constructor.
    for (bool start : {false, true}) {
      arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, start);
      Layout layout(c.threaded);
      for (int i = 0; i < c.windows; ++i) layout.add();
      ASSERT_EQ(wm.createWindows(&layout.construct, false), 0);
      // Set only after the call has succeeded. The layout is declared after the manager and so
      // destroyed before it, while the windows still use these objects.
      layout.handed = true;
      EXPECT_EQ(wm.isThreaded(), c.expectThreaded);
      EXPECT_EQ(wm.getNumWindows(), c.windows);
      if (c.windows == 0) continue;
      // The mode of an existing window set never changes.
      Layout other(c.expectThreaded ? 0 : 1);
      other.add();
      other.add();
      ASSERT_EQ(wm.createWindows(&other.construct, false), 0);
      other.handed = true;
      EXPECT_EQ(wm.isThreaded(), c.expectThreaded);
    }
  }
  EXPECT_EQ(arGUIWindowManager().createWindows(nullptr, false), -1);
}

TEST(arGUIWindowManager, SurplusWindowsGoAndMissingOnesComeWithNewIDs) {
  arGUIWindowManager wm;
  EXPECT_EQ(wm.getFirstWindowID(), -1);
  Layout three;
  for (int i = 0; i < 3; ++i) three.add();
  ASSERT_EQ(wm.createWindows(&three.construct, false), 0);
  three.handed = true;
  // IDs come from a counter that is not set back on deletion. After 0, 1 and 2 the set shrinks to
  // 0, and the next window gets 3 although 1 and 2 are free.
  EXPECT_EQ(wm.getWindowIDs(), (std::vector<int>{0, 1, 2}));
  Layout one;
  one.add();
  ASSERT_EQ(wm.createWindows(&one.construct, false), 0);
  one.handed = true;
  EXPECT_EQ(wm.getWindowIDs(), (std::vector<int>{0}));
  Layout two;
  two.add();
  two.add();
  ASSERT_EQ(wm.createWindows(&two.construct, false), 0);
  two.handed = true;
  EXPECT_EQ(wm.getWindowIDs(), (std::vector<int>{0, 3}));
  // The lowest-ID query follows deletions.
  EXPECT_EQ(wm.getFirstWindowID(), 0);
  EXPECT_EQ(wm.deleteWindow(0), 0);
  EXPECT_FALSE(wm.windowExists(0));
  EXPECT_TRUE(wm.windowExists(3));
  EXPECT_EQ(wm.getFirstWindowID(), 3);
  // Window 0 is already gone, so deleting it again returns -1 and leaves window 3 alone.
  EXPECT_EQ(wm.deleteWindow(0), -1);
  EXPECT_EQ(wm.deleteWindow(3), 0);
  EXPECT_EQ(wm.getFirstWindowID(), -1);
  // Even with no windows left the counter goes on from 3 to 4, so an old ID cannot come to mean a
  // new window.
  EXPECT_EQ(wm.addWindow(arGUIWindowConfig(), false), 4);
}

struct ChangeCase {
  const char* what;
  std::function<void(arGUIWindowConfig&)> change;
  // True where the change cannot be applied to a window that exists: the window is then replaced
  // and gets a new ID.
  bool recreated;
};

TEST(arGUIWindowManager, ReappliedConstructKeepsOrRecreatesAndObjectsReachTheirWindows) {
  const ChangeCase cases[] = {
      {"size", [](arGUIWindowConfig& c) { c.setSize(300, 200); }, false},
      {"position", [](arGUIWindowConfig& c) { c.setPos(10, 20); }, false},
      {"title", [](arGUIWindowConfig& c) { c.setTitle("other"); }, false},
      {"cursor", [](arGUIWindowConfig& c) { c.setCursor(2); }, false},
      {"z-order", [](arGUIWindowConfig& c) { c.setZOrder(2); }, false},
      {"stereo", [](arGUIWindowConfig& c) { c.setStereo(true); }, true},
      {"bpp", [](arGUIWindowConfig& c) { c.setBpp(32); }, true},
      {"display", [](arGUIWindowConfig& c) { c.setXDisplay(":9.0"); }, true},
      {"decoration", [](arGUIWindowConfig& c) { c.setDecorate(false); }, true},
      {"full screen", [](arGUIWindowConfig& c) { c.setFullscreen(true); }, true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Layout layout;
    for (int i = 0; i < 3; ++i) layout.add(arGUIWindowConfig(), new FnDraw());
    {
      // The manager has its own scope so that it is destroyed before the layout, after the last
      // comparison with the layout's pointers.
      arGUIWindowManager wm;
      ASSERT_EQ(wm.createWindows(&layout.construct, false), 0);
      layout.handed = true;
      // Only the middle construct changes; each construct hands out new objects.
      c.change(layout.config(1));
      std::vector<arGraphicsWindow*> graphicsWindows;
      for (arGUIXMLWindowConstruct* w : layout.list) {
        // The objects of the first call now belong to the windows. New ones let the addresses
        // below show that a kept window also takes over what the second call brings.
        w->setGraphicsWindow(new arGraphicsWindow());
        w->setGUIDrawCallback(new FnDraw());
        graphicsWindows.push_back(w->getGraphicsWindow());
      }
      ASSERT_EQ(wm.createWindows(&layout.construct, false), 0);
      // When the middle window is replaced, ID 1 goes and 3 comes, so the sorted IDs are 0, 2, 3.
      // The middle construct then belongs to window 3 and the last one still to window 2, which
      // idOf records.
      const std::vector<int> expected =
          c.recreated ? std::vector<int>{0, 2, 3} : std::vector<int>{0, 1, 2};
      ASSERT_EQ(wm.getWindowIDs(), expected);
      const int idOf[3] = {0, c.recreated ? 3 : 1, 2};
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wm.getGraphicsWindow(idOf[i]), graphicsWindows[i]) << "construct " << i;
        // Each getGraphicsWindow in this loop is followed by its return before the next window is
        // asked for. The peek calls have no such counterpart.
        wm.returnGraphicsWindow(idOf[i]);
        EXPECT_EQ(wm.getWindow(idOf[i])->peekDrawCallback(), layout.list[i]->getGUIDrawCallback());
      }
      // The same objects handed out once more (windows paired again in ID order, so after a
      // re-creation the later ones are re-created too): each reaches exactly one window.
      ASSERT_EQ(wm.createWindows(&layout.construct, false), 0);
      // After a re-creation the IDs 0, 2, 3 are paired with constructs 0, 1, 2. Window 2 now meets
      // the changed construct and window 3 an unchanged one, so both differ and are replaced. The
      // IDs are therefore not checked here, only the number of windows.
      ASSERT_EQ(wm.getNumWindows(), 3);
      for (int i = 0; i < 3; ++i) {
        // The windows are searched because their IDs may have changed. No holder would mean a lost
        // object, and two holders would mean two owners of one object.
        int holders = 0;
        for (int ID : wm.getWindowIDs())
          holders += wm.getWindow(ID)->peekGraphicsWindow() == graphicsWindows[i];
        EXPECT_EQ(holders, 1) << "construct " << i;
      }
    }
  }
}

TEST(arGUIWindowManager, UnknownIDsGiveTheDocumentedValues) {
  arGUIWindowManager wm;
  // The manager has no windows at all, so each query has to take its fallback. The fallbacks
  // differ by method: 1 for the z-order, 3 for the cursor, 0 for the depth, empty strings, null
  // pointers or -1.
  const int bad = 42;
  EXPECT_EQ(wm.getZOrder(bad), 1u);
  EXPECT_EQ(wm.getWindowCursor(bad), 3u);
  EXPECT_EQ(wm.getBpp(bad), 0);
  EXPECT_FALSE(wm.isStereo(bad));
  EXPECT_FALSE(wm.isDecorated(bad));
  EXPECT_FALSE(wm.isFullscreen(bad));
  EXPECT_EQ(wm.getTitle(bad), "");
  EXPECT_EQ(wm.getXDisplay(bad), "");
  EXPECT_EQ(wm.getUserData(bad), nullptr);
  EXPECT_EQ(wm.getGraphicsWindow(bad), nullptr);
  EXPECT_EQ(wm.getNextWindowEvent(bad), nullptr);
  EXPECT_EQ(
      wm.addWMEvent(bad, arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_DRAW, -1, 0, -1, -1, -1, -1)),
      nullptr);
  EXPECT_EQ(wm.registerDrawCallback(bad, nullptr), -1);
  for (const arVector3& v : {wm.getWindowPos(bad), wm.getWindowSize(bad), wm.getMousePos(bad)})
    EXPECT_EQ(v, arVector3(-1, -1, -1));
  // Drawing an unknown window counts as nothing to do and returns 0, whereas consuming its events
  // returns -1.
  EXPECT_EQ(wm.drawWindow(bad, true), 0);
  EXPECT_EQ(wm.consumeWindowEvents(bad), -1);
  // The key query takes no window ID. Without a window it answers with the same placeholder that
  // an event manager gives for a key it has not seen.
  const arGUIKeyInfo key = wm.getKeyState('a');
  EXPECT_EQ(key.getEventType(), AR_KEY_EVENT);
  EXPECT_EQ(key.getState(), AR_GENERIC_STATE);
  EXPECT_EQ(key.getWindowID(), -1);
  EXPECT_EQ(key.getKey(), 0u);
}

size_t lines(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Atomic, so the counts hold whichever thread makes the call; one case runs the manager in
// threaded mode.
std::atomic<int> enableCalls{0};
std::atomic<int> disableCalls{0};
int countEnable() {
  return ++enableCalls, 1;
}
int countDisable() {
  return ++disableCalls, 1;
}

struct FramelockCase {
  const char* what;
  bool threaded;
  int windows;
  // Null means that nothing at all may be logged.
  const char* message;
  int calls;
};

TEST(arGUIWindowManager, FramelockIsRefusedForThreadsAndSeveralWindows) {
  const FramelockCase cases[] = {
      {"threaded", true, 1, "arGUIWindowManager ignoring framelock for rendering threads.\n", 0},
      {"two windows", false, 2, "arGUIWindowManager ignoring framelock for multiple windows.\n", 0},
      {"one window", false, 1, nullptr, 1},
  };
  for (const FramelockCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame lock state belongs to the process, not to the manager, so the flag and functions
    // of the previous case have to be dropped first.
    ar_resetWildcatFramelock();
    ar_useWildcatFramelock(true);
    // Setting the functions directly skips the lookup, so no context or driver is needed.
    ar_setWildcatFramelockFunctions(countEnable, countDisable);
    enableCalls = disableCalls = 0;
    arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, c.threaded);
    for (int i = 0; i < c.windows; ++i) wm.addWindow(arGUIWindowConfig(), false);
    LogCapture log(AR_LOG_ERROR);
    // With one window the second activation must stop in the manager. Passed on, it would be
    // logged as a duplicate by the frame lock code, and the empty log expected below would not
    // hold.
    wm.activateFramelock();
    wm.activateFramelock();  // silently ignored by the manager
    wm.deactivateFramelock();
    EXPECT_EQ(enableCalls, c.calls);
    EXPECT_EQ(disableCalls, c.calls);
    if (c.message) {
      // Three calls give two messages: one for the first activation, none for the second and one
      // for the deactivation.
      EXPECT_EQ(lines(log.text(), c.message), 2u) << "activation and deactivation" << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
  ar_resetWildcatFramelock();
}

// ---- With native windows -------------------------------------------------------------

class Windows : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DISPLAY(); }
  // As members of the fixture these two are held from before SetUp until after the test body, so
  // the managers local to a test are gone before they are released.
  DisplayTurn turn;
  OffscreenContextPause pause;
};

TEST_F(Windows, FailedAddKeepsTheIDForTheNextWindow) {
  arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, false);
  arGUIWindowConfig impossible;
  // A depth that no visual offers makes the creation of the native window fail, without any fault
  // in the other settings.
  impossible.setBpp(128);
  LogCapture log(AR_LOG_ERROR);
  EXPECT_EQ(wm.addWindow(impossible), -1);
  EXPECT_EQ(wm.getNumWindows(), 0);
  EXPECT_EQ(wm.addWindow(arGUIWindowConfig()), 0);
  Layout layout;
  layout.add();
  layout.add(impossible);
  // The first construct matches window 0 and the second cannot be created, so the call returns -1
  // and the existing window stays. The failed window uses up no ID, as the next add shows by
  // getting 1.
  EXPECT_EQ(wm.createWindows(&layout.construct), -1);
  EXPECT_EQ(wm.getWindowIDs(), (std::vector<int>{0}));
  EXPECT_EQ(wm.addWindow(arGUIWindowConfig()), 1);
}

// The title is read from the X server over a connection of its own, so it shows what the server
// holds and not what the configuration says.
std::string nativeTitle(arGUIWindowManager& wm, int ID) {
  Display* d = XOpenDisplay(nullptr);
  char* name = nullptr;
  // The program's pending requests must reach the server before the second connection asks, or it
  // could read the old title.
  arX11Window::sync();
  XFetchName(d, wm.getWindow(ID)->getWindowHandle().native->nativeWindow(), &name);
  std::string title = name ? name : "";
  // XFetchName allocates the string, which must be given back with XFree; name stays null when the
  // window has no title.
  if (name) XFree(name);
  XCloseDisplay(d);
  return title;
}

TEST_F(Windows, SetAllTitlesWithoutOverwriteRenamesOnlyDefaultTitles) {
  for (bool overwrite : {false, true}) {
    arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, false);
    arGUIWindowConfig mine;
    mine.setTitle("Mine");
    const int a = wm.addWindow(arGUIWindowConfig());
    const int b = wm.addWindow(mine);
    // Window a still has the default title and is renamed in both rounds. Window b has a title of
    // its own and is renamed only when overwriting is asked for.
    wm.setAllTitles("Renamed", overwrite);
    EXPECT_EQ(nativeTitle(wm, a), "Renamed");
    EXPECT_EQ(nativeTitle(wm, b), overwrite ? "Renamed" : "Mine");
  }
}

// Global because the manager takes a plain function as keyboard callback, which cannot carry
// state. Both lists are cleared at the start of each mode.
std::vector<std::pair<int, unsigned>> keysSeen;
std::vector<void*> keyUserData;
void recordKey(arGUIKeyInfo* key) {
  keysSeen.emplace_back(key->getWindowID(), key->getKey());
  keyUserData.push_back(key->getUserData());
  // Called last, since the default function deletes the window on escape; the key's data has been
  // recorded by then.
  ar_windowManagerDefaultKeyboardFunction(key);
}

TEST_F(Windows, EscapeDeletesItsWindowAndTheWalkGoesOn) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
    keysSeen.clear();
    keyUserData.clear();
    arGUIWindowManager wm(nullptr, recordKey, nullptr, nullptr, threaded);
    int data = 0;
    // Set before the windows are added. The pointer is expected back both from the window and from
    // the key events passed to the callback.
    wm.setUserData(&data);
    const int a = wm.addWindow(arGUIWindowConfig());
    const int b = wm.addWindow(arGUIWindowConfig());
    ASSERT_TRUE(a >= 0 && b >= 0);
    EXPECT_EQ(wm.getUserData(a), &data);
    // Events are put straight into the queue of the window's own event manager, so no keyboard
    // input or focus is needed.
    auto key = [&](int ID, unsigned code) {
      wm.getWindow(ID)->getGUIEventManager()->addEvent(
          arGUIKeyInfo(AR_KEY_EVENT, AR_KEY_DOWN, ID, 0, code, 0, 0));
    };
    key(a, 27);
    key(a, 'x');  // goes with its window
    key(b, 'y');
    wm.processWindowEvents();
    EXPECT_FALSE(wm.windowExists(a));
    ASSERT_TRUE(wm.windowExists(b));
    // Escape removes window a together with its queue, so 'x' is not delivered. The walk over the
    // windows must survive that deletion and still reach 'y' in window b.
    EXPECT_EQ(keysSeen, (std::vector<std::pair<int, unsigned>>{{a, 27u}, {b, unsigned('y')}}));
    EXPECT_EQ(keyUserData, (std::vector<void*>{&data, &data}));
  }
}

TEST_F(Windows, ResizeWithTheDefaultWindowCallbackSetsTheViewport) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
    arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, threaded);
    const int ID = wm.addWindow(arGUIWindowConfig());
    ASSERT_EQ(ID, 0);
    GLint viewport[4] = {-1, -1, -1, -1};
    // The viewport belongs to the window's GL context, so it is read inside a draw callback, where
    // that context is current, also when the window has a thread of its own.
    wm.registerDrawCallback(ID, new FnDraw([&](arGUIWindowInfo*, arGraphicsWindow*) {
                              glGetIntegerv(GL_VIEWPORT, viewport);
                            }));
    // Let the events of the window's creation through first.
    arX11Window::sync();
    // X delivers the events of the new window with some delay. Handled after the resize added
    // below, they could set the viewport back to the real window size.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wm.processWindowEvents();
    // The native window is not resized. 123 by 45 occurs only in this event, so the viewport can
    // have it only from the default window callback.
    wm.getWindow(ID)->getGUIEventManager()->addEvent(
        arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_RESIZE, ID, 0, 0, 0, 123, 45));
    wm.processWindowEvents();
    // The call waits for the draw, so the array is filled before it is checked, in threaded mode
    // too.
    wm.drawWindow(ID, true);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 123);
    EXPECT_EQ(viewport[3], 45);
  }
}

// Paints, for each eye's viewport, either the eye's half of the whole window in white (the
// viewport's colour mask then colours it) or the whole viewport in the eye's colour.
class EyePaint : public arRenderCallback {
 public:
  explicit EyePaint(bool halves) : _halves(halves) {}
  void operator()(arGraphicsWindow& gw, arViewport& vp) override {
    int x, y, width, height;
    gw.getPixelDimensions(x, y, width, height);
    GLint v[4];
    glGetIntegerv(GL_VIEWPORT, v);
    const bool left = vp.getEyeSign() < 0;
    // glClear ignores the viewport but obeys the scissor box and the colour mask, so the scissor
    // limits the area painted.
    glEnable(GL_SCISSOR_TEST);
    if (_halves) {
      // With a width of 160 the left eye paints columns 0 to 79 and the right eye 80 to 159. Both
      // paint white, so any colour in the result comes from the mask of the viewport.
      glScissor(left ? 0 : width / 2, 0, width / 2, height);
      glClearColor(1, 1, 1, 1);
    } else {
      // The box is the viewport that is current for this eye, so a wrongly placed viewport leaves
      // its colour in the wrong place.
      glScissor(v[0], v[1], v[2], v[3]);
      glClearColor(0, left ? 1.f : 0.f, left ? 0.f : 1.f, 1);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear colour and the scissor test are GL state that outlasts this call. Left as they
    // were, they would tint or cut off the next clear of the window.
    glClearColor(0, 0, 0, 1);
    glDisable(GL_SCISSOR_TEST);
  }

 private:
  bool _halves;
};

// What one window's draw callback saw.
struct Drawn {
  std::thread::id thread;
  bool contextCurrent = false;
  GlImage image;
  int draws = 0;
};

const int kW = 160, kH = 120;

// The callback keeps references to the mutex and the map, so both have to outlive the manager that
// owns it. The test declares them before the manager for that reason.
arGUIRenderCallback* recorder(std::mutex& m, std::map<int, Drawn>& seen) {
  return new FnDraw([&m, &seen](arGUIWindowInfo* info, arGraphicsWindow* gw) {
    if (gw) gw->draw();
    // The pixels are read in the callback, right after drawing and before the swap that the test
    // asks for later. The lock is taken only afterwards, so windows do not wait for each other
    // while drawing.
    GlImage image = readBack(kW, kH);
    std::lock_guard<std::mutex> g(m);
    Drawn& d = seen[info->getWindowID()];
    d.thread = std::this_thread::get_id();
    d.contextCurrent = glXGetCurrentContext() != nullptr && glXGetCurrentDrawable() != 0;
    d.image = image;
    ++d.draws;
  });
}

void expectHalves(const GlImage& im, const unsigned char left[3], const unsigned char right[3]) {
  // The samples keep at least two pixels away from the edges and from the middle. For a width of
  // 160 the columns are 2, 40, 77, 82, 120 and 157, and the first three must have the left colour.
  for (int y : {2, kH / 2, kH - 3})
    for (int x : {2, kW / 4, kW / 2 - 3, kW / 2 + 2, 3 * kW / 4, kW - 3}) {
      const unsigned char* want = x < kW / 2 ? left : right;
      const unsigned char* got = im.at(x, y);
      EXPECT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
          << "pixel " << x << "," << y << " is " << int(got[0]) << " " << int(got[1]) << " "
          << int(got[2]);
    }
}

// The same layout as the one built in code in the test: two windows of 160 by 120, the first
// anaglyph, the second walleyed, so both sources share the expected pictures.
const char* kTwoWindows =
    "<kvh_display>"
    "<kvh_window><size width=\"160\" height=\"120\"/><position x=\"0\" y=\"0\"/>"
    "<kvh_viewport_list viewmode=\"anaglyph\"/></kvh_window>"
    "<kvh_window><size width=\"160\" height=\"120\"/><position x=\"200\" y=\"0\"/>"
    "<kvh_viewport_list viewmode=\"walleyed\"/></kvh_window>"
    "</kvh_display>";

TEST_F(Windows, StereoLayoutsDrawOnEachWindowsOwnThread) {
  struct Source {
    const char* what;
    bool fromDescription;
    int threaded;
  };
  const Source sources[] = {{"built in code", false, -1},
                            {"built in code, one thread", false, 0},
                            {"from a description", true, -1}};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    std::mutex m;
    std::map<int, Drawn> seen;
    std::unique_ptr<Layout> layout;
    std::unique_ptr<arGUIXMLParser> parser;
    arGUIWindowingConstruct* construct = nullptr;
    if (s.fromDescription) {
      // The construct belongs to the parser, which is therefore kept alive outside this block
      // until the end of the round.
      parser.reset(new arGUIXMLParser(nullptr, kTwoWindows));
      ASSERT_TRUE(parser->parse());
      construct = parser->getWindowingConstruct();
    } else {
      layout.reset(new Layout(s.threaded));
      for (int i = 0; i < 2; ++i) {
        arGUIWindowConfig c(i * 200, 0, kW, kH);
        layout->add(c);
        layout->list[i]->getGraphicsWindow()->setViewMode(i == 0 ? "anaglyph" : "walleyed");
      }
      construct = &layout->construct;
    }
    std::vector<arGUIXMLWindowConstruct*>& list = *construct->getWindowConstructs();
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // In anaglyph mode both eyes cover the whole window, so each paints its own half to be told
      // apart. In walleyed mode each eye has its own viewport and can fill it.
      list[i]->getGraphicsWindow()->setDrawCallback(new EyePaint(i == 0));
      list[i]->setGUIDrawCallback(recorder(m, seen));
    }
    {
      // The manager starts unthreaded. Two windows with -1 switch it to threads, while an explicit
      // 0 keeps it on this thread.
      arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, false);
      ASSERT_EQ(wm.createWindows(construct), 0);
      if (layout) layout->handed = true;
      EXPECT_EQ(wm.isThreaded(), s.threaded != 0);
      ASSERT_EQ(wm.getWindowIDs(), (std::vector<int>{0, 1}));
      for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(wm.drawAllWindows(true), 0);
        EXPECT_EQ(wm.swapAllWindowBuffers(true), 0);
        wm.processWindowEvents();
      }
      // The window threads are still running here, so the map is read under the lock.
      std::lock_guard<std::mutex> g(m);
      ASSERT_EQ(seen.size(), 2u);
      const unsigned char red[3] = {255, 0, 0}, cyan[3] = {0, 255, 255};
      const unsigned char green[3] = {0, 255, 0}, blue[3] = {0, 0, 255};
      // The left half lets only red through the mask and the right half only green and blue, so
      // white becomes red and cyan.
      expectHalves(seen[0].image, red, cyan);
      expectHalves(seen[1].image, green, blue);
      for (auto& d : seen) {
        EXPECT_EQ(d.second.draws, 2);
        EXPECT_TRUE(d.second.contextCurrent);
        if (wm.isThreaded()) {
          // A window must not draw on the test's thread in threaded mode, but must do so in the
          // other mode. The check after this loop adds that the two windows do not share one
          // thread.
          EXPECT_NE(d.second.thread, std::this_thread::get_id());
        } else {
          EXPECT_EQ(d.second.thread, std::this_thread::get_id());
        }
      }
      if (wm.isThreaded()) {
        // Two frames ask each window for at least two draws and two swaps. Without reuse that
        // would be four completion objects, more than the three allowed here.
        EXPECT_NE(seen[0].thread, seen[1].thread);
        // Per-frame requests reuse their completion objects.
        for (int ID : {0, 1}) EXPECT_LE(wm.getWindow(ID)->getWMEventPoolSize(), 3u);
      }
    }
    if (s.fromDescription) {
      // The windows took the parsed graphics windows over; the constructs are left to free.
      for (arGUIXMLWindowConstruct* c : list) {
        c->setGraphicsWindow(nullptr);
        delete c;
      }
      // The list still belongs to the parser's construct, so the deleted pointers are taken out
      // before the parser goes.
      list.clear();
    }
  }
}

TEST_F(Windows, RealFramelockLookupFindsNothingOnThisDriver) {
  ar_resetWildcatFramelock();
  arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, false);
  // One window with threading left open keeps the manager unthreaded, as frame lock requires. The
  // 1 asks for frame lock, and the test does not set the use flag itself.
  Layout layout(-1, 1);
  layout.add();
  ASSERT_EQ(wm.createWindows(&layout.construct), 0);
  layout.handed = true;
  LogCapture log(AR_LOG_ERROR);
  wm.findFramelock();  // the single window's context is current on this thread
  wm.activateFramelock();
  wm.deactivateFramelock();
  // A missing function is reported when it is needed, so the activation and the deactivation each
  // log one line, and the line count shows that the lookup itself adds none.
  EXPECT_EQ(lines(log.text(), "No wglEnableFrameLockI3D.\n"), 1) << log.text();
  EXPECT_EQ(lines(log.text(), "No wglDisableFrameLockI3D.\n"), 1);
  EXPECT_EQ(lines(log.text(), "\n"), 2);
  ar_resetWildcatFramelock();
}

TEST_F(Windows, CreateDrawCloseCyclesFreeEverything) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "single-threaded");
    for (int cycle = 0; cycle < 3; ++cycle) {
      // Declared before the manager because the draw callbacks refer to it and the windows must be
      // closed before it goes.
      std::atomic<int> draws{0};
      arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, threaded);
      for (int i = 0; i < 2; ++i) {
        const int ID = wm.addWindow(arGUIWindowConfig(i * 100, 0, 120, 90));
        ASSERT_GE(ID, 0);
        wm.setGraphicsWindow(ID, new arGraphicsWindow());
        wm.registerDrawCallback(ID, new FnDraw([&](arGUIWindowInfo*, arGraphicsWindow* gw) {
                                  gw->draw();
                                  ++draws;
                                }));
      }
      wm.drawAllWindows(true);
      // This swap does not wait, so the move, the events and the deletions below may meet windows
      // that still have work to do.
      wm.swapAllWindowBuffers(false);
      wm.moveWindow(0, 5, 5);
      wm.processWindowEvents();
      // Each cycle closes its windows in a different way: one window and then the rest, all at
      // once, or by the destructor alone.
      if (cycle == 0) wm.deleteWindow(1);
      if (cycle == 1) wm.deleteAllWindows();
      // cycle 2: the destructor closes the windows
      wm.drawAllWindows(true);
      // The first draw adds 2 in each cycle. The second adds one for each window left: 1, 0 or 2,
      // which gives 3, 2 and 4. Drawing with no windows must simply do nothing.
      EXPECT_EQ(draws.load(), cycle == 0 ? 3 : cycle == 1 ? 2 : 4);
    }
  }
}

}  // namespace
