// Window requests: completion objects and their pool, the request executor, the event thread
// and its start-up handshake (including a creation that fails or outlasts the start-up wait).
#include "arWMEvent.h"

// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
// clang-format off
#include <gtest/gtest.h>
#include "gui_display.h"
// clang-format on

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "arGUIEventManager.h"
#include "arGUIWindow.h"
#include "arX11Window.h"
#include "offscreen_pause.h"

namespace {

arGUIWindowInfo request(arGUIState state) {
  return arGUIWindowInfo(AR_WINDOW_EVENT, state, -1, 0, -1, -1, -1, -1);
}

class FnDraw : public arGUIRenderCallback {
 public:
  explicit FnDraw(std::function<void()> f, std::atomic<bool>* destroyed = nullptr)
      : _f(std::move(f)), _destroyed(destroyed) {}
  ~FnDraw() override {
    if (_destroyed) *_destroyed = true;
  }
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo*, arGraphicsWindow*) override { _f(); }

 private:
  std::function<void()> _f;
  std::atomic<bool>* _destroyed;
};

bool eventually(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(arWMEvent, UseCountReachesTwoOnlyAfterSignalAndWait) {
  arWMEvent e(request(AR_WINDOW_DRAW));
  EXPECT_EQ(e.getUsageCount(), 0);
  e.wait(false);
  EXPECT_EQ(e.getUsageCount(), 1);
  e.signal();
  EXPECT_EQ(e.getUsageCount(), 2);
  e.reset(request(AR_WINDOW_SWAP));
  EXPECT_EQ(e.getUsageCount(), 0);
  EXPECT_EQ(e.getEvent().getState(), AR_WINDOW_SWAP);
  // A blocking wait on an object signalled from another thread returns once it is done.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.signal();
  });
  e.wait(true);
  t.join();
  EXPECT_EQ(e.getUsageCount(), 2);
}

TEST(arGUIWindowRequests, NoCompletionObjectForAWindowNeverCreated) {
  arGUIWindow window(0, arGUIWindowConfig(), nullptr, nullptr);
  arGUIWindowInfo r = request(AR_WINDOW_DRAW);
  EXPECT_EQ(window.addWMEvent(r), nullptr);
  EXPECT_EQ(window.getWMEventPoolSize(), 0u);
}

// A window created on the test thread: requests are queued with addWMEvent and carried out
// by calling _processWMEvents here, so a batch holds exactly what the test queued.
class QueuedRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    window.reset(new arGUIWindow(0, arGUIWindowConfig(), nullptr, &userData));
    ASSERT_EQ(window->_performWindowCreation(), 0);
  }
  void TearDown() override {
    if (window && window->running()) window->_killWindow();
  }
  arWMEvent* post(arGUIState state) {
    arGUIWindowInfo r = request(state);
    return window->addWMEvent(r);
  }

  DisplayTurn turn;
  OffscreenContextPause pause;
  int userData = 7;
  std::unique_ptr<arGUIWindow> window;
};

TEST_F(QueuedRequests, RequestWithoutUserDataCarriesTheWindows) {
  int own = 1;
  arGUIWindowInfo withNone = request(AR_WINDOW_MOVE);
  arGUIWindowInfo withOwn = request(AR_WINDOW_MOVE);
  withOwn.setUserData(&own);
  arWMEvent* a = window->addWMEvent(withNone);
  arWMEvent* b = window->addWMEvent(withOwn);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(withNone.getUserData(), &userData);
  EXPECT_EQ(a->getEvent().getUserData(), &userData);
  EXPECT_EQ(b->getEvent().getUserData(), &own);
  window->_processWMEvents();
  a->wait(false);
  b->wait(false);
}

TEST_F(QueuedRequests, PoolGrowsToTheOutstandingRequestsAndReusesInCreationOrder) {
  std::vector<arWMEvent*> moves;
  for (int i = 0; i < 10; ++i) {
    moves.push_back(post(AR_WINDOW_MOVE));
    ASSERT_NE(moves.back(), nullptr);
    moves.back()->wait(false);
  }
  EXPECT_EQ(window->getWMEventPoolSize(), 10u);
  window->_processWMEvents();
  for (arWMEvent* e : moves) EXPECT_EQ(e->getUsageCount(), 2);
  arWMEvent* next = post(AR_WINDOW_MOVE);
  EXPECT_EQ(next, moves[0]);
  EXPECT_EQ(window->getWMEventPoolSize(), 10u);
  window->_processWMEvents();
  next->wait(false);
}

TEST_F(QueuedRequests, ObjectNeverWaitedOnIsNeverReused) {
  arWMEvent* unwaited = post(AR_WINDOW_MOVE);
  window->_processWMEvents();
  EXPECT_EQ(unwaited->getUsageCount(), 1);
  for (int i = 0; i < 3; ++i) {
    arWMEvent* e = post(AR_WINDOW_MOVE);
    EXPECT_NE(e, unwaited);
    window->_processWMEvents();
    e->wait(true);
  }
  EXPECT_EQ(window->getWMEventPoolSize(), 2u);
  EXPECT_EQ(unwaited->getUsageCount(), 1);
  unwaited->wait(false);
}

TEST_F(QueuedRequests, RequestsBehindACloseFailAndAreStillSignalled) {
  LogCapture log(AR_LOG_ERROR);
  arWMEvent* close = post(AR_WINDOW_CLOSE);
  arWMEvent* swap = post(AR_WINDOW_SWAP);
  arWMEvent* viewport = post(AR_WINDOW_VIEWPORT);
  ASSERT_TRUE(close && swap && viewport);
  window->_processWMEvents();
  EXPECT_FALSE(window->running());
  EXPECT_EQ(close->getUsageCount(), 1);
  EXPECT_EQ(swap->getUsageCount(), 1);
  EXPECT_EQ(viewport->getUsageCount(), 1);
  EXPECT_NE(log.text().find("_processWMEvents: swap failed.\n"), std::string::npos);
  EXPECT_NE(log.text().find("_processWMEvents: setViewport failed.\n"), std::string::npos);
  // Once closed, nothing more is queued.
  EXPECT_EQ(post(AR_WINDOW_DRAW), nullptr);
  close->wait(true);
  swap->wait(true);
  viewport->wait(true);
}

class EventThread : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DISPLAY(); }
  // Closes a running threaded window and waits for its thread, as its owner must.
  static void closeAndJoin(arGUIWindow& window) {
    arGUIWindowInfo r = request(AR_WINDOW_CLOSE);
    if (arWMEvent* e = window.addWMEvent(r)) e->wait(true);
    EXPECT_TRUE(window.joinEventThread());
  }
  DisplayTurn turn;
};

TEST_F(EventThread, BlockingDrawReturnsAfterTheCallbackRanOnTheEventThread) {
  std::unique_ptr<arGUIWindow> window(new arGUIWindow(0, arGUIWindowConfig(), nullptr, nullptr));
  ASSERT_EQ(window->beginEventThread(), 0);
  EXPECT_TRUE(window->isThreaded());
  std::atomic<bool> returned{false};
  std::atomic<bool> contextCurrent{false};
  std::thread::id drawThread;
  window->registerDrawCallback(new FnDraw([&] {
    drawThread = std::this_thread::get_id();
    contextCurrent = glXGetCurrentDrawable() == window->getWindowHandle().native->nativeWindow();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    returned = true;
  }));
  for (int frame = 0; frame < 3; ++frame) {
    returned = false;
    arGUIWindowInfo r = request(AR_WINDOW_DRAW);
    arWMEvent* e = window->addWMEvent(r);
    ASSERT_NE(e, nullptr);
    e->wait(true);
    EXPECT_TRUE(returned);
  }
  EXPECT_NE(drawThread, std::this_thread::get_id());
  EXPECT_TRUE(contextCurrent);
  // Steady state: one object serves every blocking request, however quickly they follow.
  for (int i = 0; i < 300; ++i) {
    arGUIWindowInfo r = request(AR_WINDOW_VIEWPORT);
    r.setSize(64, 64);
    arWMEvent* e = window->addWMEvent(r);
    ASSERT_NE(e, nullptr);
    e->wait(true);
  }
  EXPECT_EQ(window->getWMEventPoolSize(), 1u);
  closeAndJoin(*window);
  EXPECT_FALSE(window->running());
}

TEST_F(EventThread, IdleThreadStillTurnsXEventsIntoGUIEvents) {
  std::unique_ptr<arGUIWindow> window(new arGUIWindow(0, arGUIWindowConfig(), nullptr, nullptr));
  ASSERT_EQ(window->beginEventThread(), 0);
  arX11Window::sync();
  // Drop whatever creation produced, then change the window from another connection while
  // no request is posted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  while (arGUIInfo* e = window->getNextGUIEvent()) delete e;
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XResizeWindow(other, window->getWindowHandle().native->nativeWindow(), 300, 200);
  XSync(other, False);
  bool resized = false;
  EXPECT_TRUE(eventually(
      [&] {
        while (arGUIInfo* e = window->getNextGUIEvent()) {
          resized |= e->getState() == AR_WINDOW_RESIZE;
          delete e;
        }
        return resized;
      },
      3000));
  XCloseDisplay(other);
  closeAndJoin(*window);
}

std::atomic<int> slowInitMs{0};
void slowInitGL(arGUIWindowInfo*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(slowInitMs.load()));
}

TEST_F(EventThread, CreationFailureEndsTheStartUpWithTheLockFree) {
  LogCapture log(AR_LOG_ERROR);
  arGUIWindowConfig config;
  config.setBpp(128);  // no visual offers that many bits
  auto* window = new arGUIWindow(0, config, nullptr, nullptr);
  EXPECT_EQ(window->beginEventThread(), -1);
  EXPECT_FALSE(window->handedToThread());
  EXPECT_FALSE(window->isCreated());  // takes the window lock
  EXPECT_NE(log.text().find("_windowCreation: ChoosePixelFormat failed."), std::string::npos);
  arGUIWindowInfo r = request(AR_WINDOW_DRAW);
  EXPECT_EQ(window->addWMEvent(r), nullptr);
  delete window;
}

// A display name no server answers on; any fixed number may be some server's.
std::string unservedDisplay() {
  for (int n = 9876; n < 10876; ++n) {
    const std::string name = ":" + std::to_string(n);
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return name;
    XCloseDisplay(d);
  }
  return "";
}

// In a process of its own: the X connection, once open, stays for the life of the process.
TEST(WindowCreation, NoXServerNamesTheDisplayItTried) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string display = unservedDisplay();
  ASSERT_FALSE(display.empty());
  EXPECT_EXIT(
      {
        setenv("DISPLAY", display.c_str(), 1);
        ar_log().setStream(std::cerr);
        ar_log().setLogLevel(AR_LOG_ERROR);
        auto* window = new arGUIWindow(0, arGUIWindowConfig(), nullptr, nullptr);
        const int started = window->beginEventThread();
        std::cerr.flush();
        std::_Exit(started == -1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0),
      "_windowCreation: cannot open the X display '" + display + "'\\.");
}

TEST_F(EventThread, WindowStillBeingCreatedAfterTheStartUpWaitIsFreedByItsThread) {
  slowInitMs = 6500;
  std::atomic<bool> freed{false};
  auto* window = new arGUIWindow(0, arGUIWindowConfig(), slowInitGL, nullptr);
  window->registerDrawCallback(new FnDraw([] {}, &freed));
  EXPECT_EQ(window->beginEventThread(), -1);
  ASSERT_TRUE(window->handedToThread());
  // The owner lets go here; the thread finishes the creation, closes the window and frees
  // the object with its draw callback.
  EXPECT_TRUE(eventually([&] { return freed.load(); }));
  slowInitMs = 0;
}

}  // namespace
