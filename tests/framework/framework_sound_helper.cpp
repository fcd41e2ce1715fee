// A standalone framework application for the sound output tests: every frame it loops a sound
// file at an offset from the head, for the given seconds of frames, then stops and prints
// "done". Usage: framework_sound_helper FILE X Y Z SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "arMasterSlaveFramework.h"
#include "arSoundAPI.h"

namespace {

class SoundApp : public arMasterSlaveFramework {
 public:
  std::string file;
  arVector3 offset;
  int loop = -1;

  void onPreExchange() override {
    const arMatrix4 head = getMidEyeMatrix();
    const arVector3 at = arVector3(head.v[12], head.v[13], head.v[14]) + offset;
    if (loop < 0)
      loop = dsLoop("tone", "root", file, 1, 1.0f, at);
    else
      dsLoop(loop, file, 1, 1.0f, at);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: framework_sound_helper FILE X Y Z SECONDS\n");
    return 2;
  }
  SoundApp app;
  app.file = argv[1];
  app.offset =
      arVector3(float(std::atof(argv[2])), float(std::atof(argv[3])), float(std::atof(argv[4])));
  const double seconds = std::atof(argv[5]);
  int ac = 1;
  char* av[] = {argv[0], nullptr};
  if (!app.init(ac, av) || !app.start(false, false)) return 2;
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds) {
    app.loopQuantum();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.stop(false);
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
