// One standalone frame (loopQuantum with an empty draw) against a bare GLX clear+swap loop of a
// window of the same size on the same display, the one-pixel read and glFinish that every frame
// ends with measured on their own; and a 640x480 screenshot read and encoded against cjpeg
// encoding the same pixels from a PPM file. Needs $DISPLAY (and cjpeg for its baseline).
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arGUIRenderCallback.h"
#include "arGUIWindow.h"
#include "arGUIWindowConfig.h"
#include "arGUIWindowManager.h"
#include "arMasterSlaveFramework.h"
#include "arScreenshot.h"

namespace {

class EmptyApp : public arMasterSlaveFramework {
 public:
  void onDraw(arGraphicsWindow&, arViewport&) override {}
  // The simulator's picture is an overlay of its own, not the frame's cost.
  void hideSimulator() { _showSimulator = false; }
};

// The one framework of the process, started once, without the event loop.
EmptyApp* startedApp() {
  static EmptyApp* app = [] {
    auto* a = new EmptyApp;
    static char name[] = "bench_framework";
    char* argv[] = {name, nullptr};
    int argc = 1;
    if (!a->init(argc, argv) || !a->start(true, false)) return static_cast<EmptyApp*>(nullptr);
    a->hideSimulator();
    return a;
  }();
  return app;
}

bool haveDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no X display");
  return false;
}

void BM_LoopQuantumEmptyDraw(benchmark::State& state) {
  if (!haveDisplay(state)) return;
  EmptyApp* app = startedApp();
  if (!app) {
    state.SkipWithError("the framework did not start");
    return;
  }
  for (auto _ : state) app->loopQuantum();
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopQuantumEmptyDraw)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

// A bare window of the framework's default size: clear and swap, and with the frame's one-pixel
// read and glFinish before the swap.
void bareLoop(benchmark::State& state, bool readPixel) {
  if (!haveDisplay(state)) return;
  arGUIWindowConfig config;
  config.setSize(640, 480);
  arGUIWindow window(100, config, nullptr, nullptr);
  if (window._performWindowCreation() < 0) {
    state.SkipWithError("window creation failed");
    return;
  }
  unsigned char pixel[4];
  for (auto _ : state) {
    window.makeCurrent(false);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (readPixel) {
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
      glFinish();
    }
    window.swap();
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  window._killWindow();
}

void BM_BareGlxClearSwap(benchmark::State& state) {
  bareLoop(state, false);
}
BENCHMARK(BM_BareGlxClearSwap)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

void BM_BareGlxClearReadFinishSwap(benchmark::State& state) {
  bareLoop(state, true);
}
BENCHMARK(BM_BareGlxClearReadFinishSwap)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0)
    ->UseRealTime();

// The window layer's share of a frame: a single-threaded window manager drawing one window
// whose callback clears it and ends with the frame's one-pixel read and glFinish, then the swap
// and the event processing, as loopQuantum asks of it.
class ClearReadCallback : public arGUIRenderCallback {
 public:
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*, arGraphicsWindow*) override { (*this)(nullptr); }
  void operator()(arGUIWindowInfo*) override {
    unsigned char pixel[4];
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    glFinish();
  }
};

void BM_WindowManagerFrame(benchmark::State& state) {
  if (!haveDisplay(state)) return;
  arGUIWindowManager manager(nullptr, nullptr, nullptr, nullptr, false);
  arGUIWindowConfig config;
  config.setSize(640, 480);
  const int id = manager.addWindow(config);
  if (id < 0) {
    state.SkipWithError("window creation failed");
    return;
  }
  manager.registerDrawCallback(id, new ClearReadCallback);
  for (auto _ : state) {
    manager.drawAllWindows(true);
    manager.swapAllWindowBuffers(true);
    manager.processWindowEvents();
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WindowManagerFrame)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

std::string scratchDir() {
  static std::string dir = [] {
    char name[] = "/tmp/bench_framework_XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return dir;
}

// Quadrants of colour in the back buffer of a bare window: what both screenshot paths encode.
bool drawnWindow(arGUIWindow& window) {
  if (window._performWindowCreation() < 0) return false;
  window.makeCurrent(false);
  glEnable(GL_SCISSOR_TEST);
  const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (int i = 0; i < 4; ++i) {
    glScissor((i % 2) * 320, (i / 2) * 240, 320, 240);
    glClearColor(colours[i][0], colours[i][1], colours[i][2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glFinish();
  return true;
}

void BM_Screenshot640x480(benchmark::State& state) {
  if (!haveDisplay(state)) return;
  arGUIWindowConfig config;
  config.setSize(640, 480);
  arGUIWindow window(101, config, nullptr, nullptr);
  if (!drawnWindow(window)) {
    state.SkipWithError("window creation failed");
    return;
  }
  const std::string dir = scratchDir();
  for (auto _ : state) {
    if (!ar_writeScreenshot("shot.jpg", dir, 0, 0, 640, 480, false)) {
      state.SkipWithError("screenshot failed");
      break;
    }
  }
  window._killWindow();
}
BENCHMARK(BM_Screenshot640x480)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// cjpeg of the same pixels, from a PPM written once, process start included.
void BM_CjpegBaseline640x480(benchmark::State& state) {
  if (!haveDisplay(state)) return;
  arGUIWindowConfig config;
  config.setSize(640, 480);
  arGUIWindow window(102, config, nullptr, nullptr);
  if (!drawnWindow(window)) {
    state.SkipWithError("window creation failed");
    return;
  }
  std::vector<unsigned char> pixels(size_t(640) * 480 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  window._killWindow();
  const std::string ppm = scratchDir() + "/shot.ppm";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) {
    state.SkipWithError("cannot write the PPM file");
    return;
  }
  std::fprintf(f, "P6\n640 480\n255\n");
  for (int row = 479; row >= 0; --row) std::fwrite(&pixels[size_t(row) * 640 * 3], 1, 640 * 3, f);
  std::fclose(f);
  const std::string command = "cjpeg -quality 100 " + ppm + " > " + scratchDir() + "/cjpeg.jpg";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cjpeg failed (is libjpeg-turbo-progs installed?)");
      break;
    }
  }
}
BENCHMARK(BM_CjpegBaseline640x480)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
