// Child process for the sound-building tests: every call before any database
// has been set, one result per line on standard output.
#include <cstdio>

#include "arSoundAPI.h"

// Nothing here calls dsSetSoundDatabase, which is what makes each call run without a database. It
// needs a process of its own, since a database set by another test would still be in place.
// Overloads taking an id, a name, a float array or a vector get separate labels, so a differing
// result points to one of them.
int main() {
  const arMatrix4 identity;
  const arVector3 origin(0, 0, 0);
  const float xyz[3] = {0, 0, 0};
  std::printf("dsMakeNode %d\n", dsMakeNode("n", "root", "transform") != nullptr);
  std::printf("dsTransform %d\n", dsTransform(1, identity));
  std::printf("dsTransform name %d\n", dsTransform("n", "root", identity));
  std::printf("dsLoop %d\n", dsLoop(1, "a.wav", 1, 1.0f, xyz));
  std::printf("dsLoop vector %d\n", dsLoop(1, "a.wav", 1, 1.0f, origin));
  std::printf("dsLoop name %d\n", dsLoop("n", "root", "a.wav", 1, 1.0f, xyz));
  std::printf("dsLoop name vector %d\n", dsLoop("n", "root", "a.wav", 1, 1.0f, origin));
  std::printf("dsStream %d\n", dsStream(1, "a.mp3", 0, 1.0f, 0));
  std::printf("dsStream name %d\n", dsStream("n", "root", "a.mp3", 0, 1.0f, 0));
  std::printf("dsSpeak %d\n", dsSpeak(1, "hi"));
  std::printf("dsSpeak name %d\n", dsSpeak("n", "root", "hi"));
  std::printf("dsPlayer %d\n", dsPlayer(identity, origin, 1.0f));
  std::printf("dsErase %d\n", dsErase("n"));
  // Negative ids share one line, in the order transform, loop, stream, speak. C++ leaves the order
  // in which these arguments are evaluated open, so no call may depend on another.
  std::printf("negative %d %d %d %d\n", dsTransform(-1, identity), dsLoop(-2, "a", 1, 1, xyz),
              dsStream(-1, "a", 0, 1, 0), dsSpeak(-1, "hi"));
  std::fflush(stdout);
  return 0;
}
