// Window requests and the window manager: a blocking viewport request's round trip to a
// window's event thread beside a condition-variable ping-pong between two threads
// (BM_StdConditionVariablePingPong, linked in from the language benchmarks), two windows
// whose draws sleep 10 ms drawn together, and two 640x480 windows drawn and swapped per
// frame threaded and single-threaded (compare BM_GlxGearsBaseline). Needs $DISPLAY.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "arGUIRenderCallback.h"
#include "arGUIWindow.h"
#include "arGUIWindowManager.h"
#include "arWMEvent.h"

namespace {

class FnDraw : public arGUIRenderCallback {
 public:
  explicit FnDraw(std::function<void()> f) : _f(std::move(f)) {}
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo*, arGraphicsWindow*) override { _f(); }

 private:
  std::function<void()> _f;
};

void BM_ViewportRequestRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  arGUIWindow window(0, arGUIWindowConfig(0, 0, 64, 64), nullptr, nullptr);
  if (window.beginEventThread() < 0) {
    state.SkipWithError("window creation failed");
    return;
  }
  std::vector<double> us;
  us.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    arGUIWindowInfo r(AR_WINDOW_EVENT, AR_WINDOW_VIEWPORT, -1, 0, 0, 0, 64, 64);
    if (arWMEvent* e = window.addWMEvent(r)) e->wait(true);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["pool"] = double(window.getWMEventPoolSize());
  arGUIWindowInfo close(AR_WINDOW_EVENT, AR_WINDOW_CLOSE, -1, 0, -1, -1, -1, -1);
  if (arWMEvent* e = window.addWMEvent(close)) e->wait(true);
  window.joinEventThread();
}
BENCHMARK(BM_ViewportRequestRoundTrip)->UseRealTime();

// Two windows, threaded (1) or not (0); each draw callback runs `work` and the frame swaps
// when asked.
void twoWindows(benchmark::State& state, int size, const std::function<void()>& work, bool swap) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, state.range(0) != 0);
  for (int i = 0; i < 2; ++i) {
    const int ID = wm.addWindow(arGUIWindowConfig(i * (size + 20), 0, size, size * 3 / 4));
    if (ID < 0) {
      state.SkipWithError("window creation failed");
      return;
    }
    wm.registerDrawCallback(ID, new FnDraw(work));
  }
  // Warm-up frame, then the pool size must not change in steady state.
  wm.drawAllWindows(true);
  if (swap) wm.swapAllWindowBuffers(true);
  size_t pool = 0;
  for (int ID : wm.getWindowIDs()) pool += wm.getWindow(ID)->getWMEventPoolSize();
  for (auto _ : state) {
    wm.drawAllWindows(true);
    if (swap) wm.swapAllWindowBuffers(true);
    wm.processWindowEvents();
  }
  size_t after = 0;
  for (int ID : wm.getWindowIDs()) after += wm.getWindow(ID)->getWMEventPoolSize();
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pool_growth"] = double(after) - double(pool);
}

void BM_TwoWindowsSleep10ms(benchmark::State& state) {
  twoWindows(
      state, 160, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, false);
}
BENCHMARK(BM_TwoWindowsSleep10ms)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoWindows640x480Frame(benchmark::State& state) {
  twoWindows(
      state, 640,
      [] {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
      },
      true);
}
BENCHMARK(BM_TwoWindows640x480Frame)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace
