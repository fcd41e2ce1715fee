// Draws the overlay reference pictures in a 640x480 window over a mid-grey scene and writes
// each as a PNG: into --out DIR, or with --write into tests/data/overlays (the references).
// Prints "wrote <name> <path> <rectangle pixels>" per picture; exit 77 without a display.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../graphics/gl_readback.h"
#include "arFramerateGraph.h"
#include "arInputSimulator.h"
#include "arX11Window.h"

namespace {

const int kWidth = 640, kHeight = 480;

// The draw functions capture the simulators and graphs of main by reference, so those objects must
// outlive the list. The pixel count is only printed with the result; nothing here compares it with
// the image.
struct Picture {
  const char* name;
  int rectanglePixels;
  std::function<void()> draw;
};

// Runs before each picture, so that matrices, depth values or colours left by the previous overlay
// do not carry over into the next one.
void scene() {
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The leading spaces pad each name to nine characters and are part of the key: getElement is given
// exactly the string that addElement got.
void threeSeries(arFramerateGraph& g) {
  g.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  g.addElement(" cpu usec", 250, 10000, arVector3(1, 1, 0));
  g.addElement("sync usec", 250, 10000, arVector3(0, 1, 1));
  g.getElement("      fps")->pushNewValue(60);
  g.getElement(" cpu usec")->pushNewValue(5000);
  g.getElement("sync usec")->pushNewValue(2500);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  bool write = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--write")) {
      // A trailing --out with no directory after it falls through to the usage message and status
      // 2.
      write = true;
    } else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s (--out DIR | --write)\n", argv[0]);
      return 2;
    }
  }
  // Applied after parsing, so --write wins over --out in either order. The environment variable
  // takes precedence over the compiled-in directory.
  if (write) {
    const char* data = std::getenv("AMBREL_TEST_DATA_DIR");
    out = std::string(data ? data : AMBREL_OVERLAY_DATA_DIR) + "/overlays";
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: %s (--out DIR | --write)\n", argv[0]);
    return 2;
  }
  arX11Window window;
  arX11WindowSetup setup;
  setup.width = kWidth;
  setup.height = kHeight;
  setup.decorate = false;
  setup.title = "overlay references";
  if (window.open(setup) != arX11Window::Failure::none || !ar_glutInitOnce()) {
    std::printf("no display for the overlay pictures\n");
    return 77;
  }

  arInputSimulator defaultSimulator;
  arInputSimulator moved;
  moved.keyboard('0', 1, 0, 0);
  moved.mousePosition(300, 200);
  moved.mousePosition(340, 215);
  moved.keyboard('1', 1, 0, 0);
  moved.mouseButton(0, 1, 340, 215);
  arFramerateGraph three;
  threeSeries(three);
  arFramerateGraph four;
  threeSeries(four);
  four.addElement("  arrival", 250, 100, arVector3(1, 0.5f, 0));
  four.getElement("  arrival")->pushNewValue(80);

  // Each side is cut to whole pixels before multiplying: 0.33 of 640x480 gives 211 * 158 = 33338,
  // and 0.3333 below gives 213 * 159 = 33867.
  const int simulatorPixels = int(0.33f * kWidth) * int(0.33f * kHeight);
  const std::vector<Picture> pictures = {
      {"simulator_default", simulatorPixels, [&] { defaultSimulator.drawWithComposition(); }},
      {"simulator_moved", simulatorPixels, [&] { moved.drawWithComposition(); }},
      {"graph_three", int(0.3333f * kWidth) * int(0.3333f * kHeight),
       [&] { three.drawWithComposition(); }},
      {"graph_placed", (kWidth / 2) * (kHeight / 2),
       [&] { four.drawPlaced(0.5f, 0.5f, 0.5f, 0.5f); }},
  };
  for (const Picture& p : pictures) {
    scene();
    p.draw();
    // Drawing must be complete before the pixels are read, and the swap waits until after that
    // because it leaves the back buffer undefined.
    glFinish();
    const GlImage im = readBack(kWidth, kHeight);
    const std::string path = out + "/" + p.name + ".png";
    std::string why;
    // The first failed write ends the run; pictures already written stay on disk.
    if (!glimage_write_png(im, path, &why)) {
      std::printf("failed to write %s: %s\n", path.c_str(), why.c_str());
      return 1;
    }
    std::printf("wrote %s %s %d\n", p.name, path.c_str(), p.rectanglePixels);
    window.swap();
  }
  std::fflush(stdout);
  return 0;
}
