// The X screen saver while windows are open, on a server of the test's own (it sets a saver
// time-out of one second there): without a window the saver comes on; while any window is
// open and swapping it stays off, also when one of two windows has closed; once the last one
// has closed it comes on again. Prints one line per check and exits 0 when all hold, 1 when one
// fails, 77 without a display or the XScreenSaver extension.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "arX11Window.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  std::fflush(stdout);
  if (!ok) ++failures;
}

int saverState(Display* d) {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  int state = -1;
  if (info && XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) state = info->state;
  if (info) XFree(info);
  return state;
}

// Frames of the open windows for that long: a swap each and the window messages taken.
void frames(std::vector<std::unique_ptr<arX11Window>>& windows, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (auto& w : windows) {
      w->makeCurrent(false);
      w->swap();
    }
    arX11Window::pump(false, [](const arWindowMessage&, void*) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

std::unique_ptr<arX11Window> open(int x) {
  auto w = std::make_unique<arX11Window>();
  arX11WindowSetup setup;
  setup.x = x;
  setup.y = 0;
  setup.width = 64;
  setup.height = 64;
  setup.title = "screen saver";
  setup.className = "screen_saver_helper";
  return w->open(setup) == arX11Window::Failure::none ? std::move(w) : nullptr;
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::printf("no display\n");
    return 77;
  }
  int event = 0, error = 0;
  if (!XScreenSaverQueryExtension(d, &event, &error)) {
    std::printf("no XScreenSaver extension\n");
    return 77;
  }
  const double kWait = 2.5;  // the time-out is 1 s
  XSetScreenSaver(d, 1, 1, DontPreferBlanking, AllowExposures);
  XSync(d, False);

  std::this_thread::sleep_for(std::chrono::duration<double>(kWait));
  check(saverState(d) == ScreenSaverOn, "without a window the saver comes on");

  std::vector<std::unique_ptr<arX11Window>> windows;
  windows.push_back(open(0));
  windows.push_back(open(100));
  if (!windows[0] || !windows[1]) {
    std::printf("FAILED: no window\n");
    return 1;
  }
  frames(windows, kWait);
  check(saverState(d) == ScreenSaverOff, "two open windows hold the saver off");

  windows[0]->close();
  windows.erase(windows.begin());
  frames(windows, kWait);
  check(saverState(d) == ScreenSaverOff, "the window still open holds it off");

  windows[0]->close();
  windows.clear();
  std::this_thread::sleep_for(std::chrono::duration<double>(kWait));
  check(saverState(d) == ScreenSaverOn, "after the last window has closed the saver comes on");

  // Again, with a window opened after the hold was released.
  windows.push_back(open(0));
  if (!windows[0]) {
    std::printf("FAILED: no window\n");
    return 1;
  }
  frames(windows, kWait);
  check(saverState(d) == ScreenSaverOff, "a window opened later holds it off again");
  windows.clear();

  XSetScreenSaver(d, 0, 0, DefaultBlanking, DefaultExposures);
  XCloseDisplay(d);
  return failures ? 1 : 0;
}
