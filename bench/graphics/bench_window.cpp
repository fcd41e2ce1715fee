// Frame rate of one 640x480 window's clear+swap loop, beside glxgears on the same display
// (it draws more per frame, so our loop should reach at least its rate). Needs $DISPLAY.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arGUIWindow.h"
#include "arTexFont.h"

namespace {

void BM_ClearSwap640x480(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  arGUIWindow window(0, arGUIWindowConfig(), nullptr, nullptr);
  if (window._performWindowCreation() < 0) {
    state.SkipWithError("window creation failed");
    return;
  }
  for (auto _ : state) {
    window.makeCurrent(false);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    window.swap();
  }
  glFinish();
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  window._killWindow();
}
BENCHMARK(BM_ClearSwap640x480)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

// glxgears reports its rate every five seconds; the first report is taken.
void BM_GlxGearsBaseline(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  double fps = 0;
  for (auto _ : state) {
    FILE* p = popen("timeout 7 glxgears -geometry 640x480 2>/dev/null", "r");
    if (!p) {
      state.SkipWithError("cannot run glxgears");
      return;
    }
    char line[256];
    while (fgets(line, sizeof line, p)) {
      const char* eq = std::strstr(line, "= ");
      if (std::strstr(line, "FPS") && eq && fps == 0) fps = std::atof(eq + 2);
    }
    pclose(p);
  }
  if (fps == 0) state.SkipWithError("glxgears gave no rate (is mesa-utils installed?)");
  state.counters["fps"] = fps;
}
BENCHMARK(BM_GlxGearsBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

// For reference: 1000 glyphs of the generated sheet drawn in one window (immediate mode).
void BM_TexFont1000Glyphs(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  arGUIWindow window(0, arGUIWindowConfig(), nullptr, nullptr);
  arTexFont font;
  if (window._performWindowCreation() < 0 ||
      !font.load(std::string(AMBREL_SOURCE_DIR) + "/data/fonts/courier-bold.ppm", 0)) {
    state.SkipWithError("no window or no glyph sheet");
    return;
  }
  arTextBox box;
  box.width = 2;
  box.columns = 50;
  box.upperLeft = arVector3(-1, 1, 0);
  const std::string text(1000, 'x');
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    font.renderString(text, box);
    glFinish();
  }
  window._killWindow();
}
BENCHMARK(BM_TexFont1000Glyphs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
