// A standalone framework application for the overlay key tests: one 640x480 window titled
// "overlay keys" (from the parameter file named by KVH_PARAM) drawing a mid-grey scene, with
// the built-in input simulator. Prints "ready" once a few frames are drawn, "frame N" every
// 30 frames after that.
#include <GL/gl.h>

#include <cstdio>

#include "arMasterSlaveFramework.h"

namespace {

class OverlayApp : public arMasterSlaveFramework {
 public:
  void onDraw(arGraphicsWindow&, arViewport&) override {
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  void onPostExchange() override {
    ++_frames;
    if (_frames == 5) std::printf("ready\n");
    if (_frames % 30 == 0) std::printf("frame %d\n", _frames);
    std::fflush(stdout);
  }

 private:
  int _frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  static OverlayApp app;
  if (!app.init(argc, argv)) {
    std::printf("init failed\n");
    return 1;
  }
  if (!app.start(true, true)) {
    std::printf("start failed\n");
    return 1;
  }
  return 0;
}
