// A tiny standalone framework application for the system tests. Its first window draws four
// quadrants (lower-left red, lower-right green, upper-left blue, upper-right white), any other
// window plain yellow. It prints what the tests wait for, one line at a time:
//   "frame N" for the first frames, "fps V" after the first, "nav X Y Z" when the navigation
//   moves, "overlay" counts, "paused"/"resumed", and "cleanup windows=N" from onCleanup.
// Options (after the framework's own -kvh words):
//   --frames N     start(true, false) and drive loopQuantum N times, then end
//   --fill R,G,B   fill every window with that colour instead of drawing
//   --shots        request a screenshot at frames 3 and 6
//   --throw K      the draw callback throws at frame K
//   --nav          navigate from the input every frame
//   --pause        from another thread: pause at frame 5, check the loop halts, then resume
#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "arGUIWindow.h"
#include "arGUIWindowManager.h"
#include "arMasterSlaveFramework.h"
#include "arNavigationUtilities.h"

namespace {

void quad(float x0, float y0, float x1, float y1, float r, float g, float b) {
  glColor3f(r, g, b);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

void say(const std::string& line) {
  std::cout << line << std::endl;
}

class TestApp : public arMasterSlaveFramework {
 public:
  int throwAt = -1;
  bool nav = false;
  bool shots = false;
  std::atomic<int> frames{0};
  int overlays = 0;

  void onPreExchange() override {
    const int n = ++frames;
    if (n <= 3 || n % 100 == 0) say("frame " + std::to_string(n));
    if (n == 2) {  // the first frame's sample, pushed at the end of that frame
      if (arPerformanceElement* fps = getFramerateGraph()->getElement("      fps"))
        say("fps " + std::to_string(fps->getValue(fps->getNumberEntries() - 1)));
    }
    if (shots && (n == 3 || n == 6)) {
      requestScreenshot();
      say("shot requested " + std::to_string(n));
    }
    if (nav) {
      navUpdate();
      const arMatrix4 m = ar_getNavMatrix();
      if (m.v[12] != last[0] || m.v[13] != last[1] || m.v[14] != last[2]) {
        last[0] = m.v[12], last[1] = m.v[13], last[2] = m.v[14];
        char text[128];
        std::snprintf(text, sizeof text, "nav %.3f %.3f %.3f", last[0], last[1], last[2]);
        say(text);
      }
    }
  }

  void onDraw(arGraphicsWindow& window, arViewport& viewport) override {
    // The framework's own hook runs the registered callback, which throws, under its guard.
    if (throwAt >= 0 && frames == throwAt) return arMasterSlaveFramework::onDraw(window, viewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    arGUIWindowManager* wm = getWindowManager();
    arGUIWindow* first = wm->getWindow(wm->getFirstWindowID());
    if (!first || first->peekGraphicsWindow() != &window) {
      quad(-1, -1, 1, 1, 1, 1, 0);
      return;
    }
    quad(-1, -1, 0, 0, 1, 0, 0);
    quad(0, -1, 1, 0, 0, 1, 0);
    quad(-1, 0, 0, 1, 0, 0, 1);
    quad(0, 0, 1, 1, 1, 1, 1);
  }

  void onOverlay() override { ++overlays; }

  void onCleanup() override {
    say("overlays " + std::to_string(overlays) + " frames " + std::to_string(frames));
    say("cleanup windows=" + std::to_string(getWindowManager()->getNumWindows()));
  }

  // The "pause" control message's steps, from another thread.
  void pauseFromAnotherThread() {
    while (frames < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    _pauseLock.lock("framework_app_helper pause on");
    _pauseFlag = true;
    _pauseLock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int at = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    say("paused " + std::to_string(at) + " " + std::to_string(frames.load()));
    _pauseLock.lock("framework_app_helper pause off");
    _pauseFlag = false;
    _pauseVar.signal();
    _pauseLock.unlock();
    while (frames <= at + 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    say("resumed " + std::to_string(frames.load()));
  }

 private:
  float last[3] = {0, 0, 0};
};

void throwingDraw(arMasterSlaveFramework&, arGraphicsWindow&, arViewport&) {
  throw arCallbackException("draw gave up");
}

}  // namespace

int main(int argc, char** argv) {
  static TestApp app;  // as an application's one framework object
  if (!app.init(argc, argv)) {
    say("init failed");
    return 1;
  }
  int frames = -1;
  bool pause = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (a == "--fill" && i + 1 < argc) {
      float c[3] = {0, 0, 0};
      if (std::sscanf(argv[++i], "%f,%f,%f", &c[0], &c[1], &c[2]) == 3)
        app.setNoDrawFillColor(arVector3(c[0], c[1], c[2]));
    } else if (a == "--shots") {
      app.shots = true;
    } else if (a == "--throw" && i + 1 < argc) {
      app.throwAt = std::atoi(argv[++i]);
      app.setDrawCallback(throwingDraw);
    } else if (a == "--nav") {
      app.nav = true;
    } else if (a == "--pause") {
      pause = true;
    }
  }
  say("label " + app.getLabel());
  std::thread pauser;
  if (pause) pauser = std::thread([] { app.pauseFromAnotherThread(); });
  if (frames < 0) {
    if (pause) pauser.detach();
    app.start();  // returns only on failure
    say("start failed");
    return 1;
  }
  if (!app.start(true, false)) {
    say("start failed");
    return 1;
  }
  for (int i = 0; i < frames && !app.stopping(); ++i) app.loopQuantum();
  if (pauser.joinable()) pauser.join();
  say("frames done " + std::to_string(app.frames.load()));
  app.stop(false);
  app.exitFunction();
  return 0;
}
