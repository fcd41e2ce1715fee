// Fuzz target: arbitrary bytes as a sound file, loaded whole and as a stream by the mixer back
// end, played 3-D and 2-D and mixed for a few blocks on the manual clock.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arAudioMixer.h"

namespace {

FMOD_SYSTEM* mixer() {
  static FMOD_SYSTEM* system = [] {
    FMOD_SYSTEM* s = nullptr;
    ar_audioSetBackEnd(ar_audioMixerBackEnd());
    if (FMOD_System_Create(&s) != FMOD_OK || !ar_audioMixerSetManualClock(s, true) ||
        FMOD_System_Init(s, 4, FMOD_INIT_3D_RIGHTHANDED, nullptr) != FMOD_OK)
      return static_cast<FMOD_SYSTEM*>(nullptr);
    return s;
  }();
  return system;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FMOD_SYSTEM* system = mixer();
  if (!system) return 0;
  const int fd = memfd_create("fuzz_sound_file", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FMOD_SOUND* sounds[2] = {nullptr, nullptr};
  FMOD_System_CreateSound(system, path.c_str(), FMOD_3D | FMOD_LOOP_NORMAL, nullptr, &sounds[0]);
  FMOD_System_CreateStream(system, path.c_str(), FMOD_SOFTWARE | FMOD_2D, nullptr, &sounds[1]);
  for (FMOD_SOUND* s : sounds) {
    if (!s) continue;
    FMOD_CHANNEL* c = nullptr;
    if (FMOD_System_PlaySound(system, FMOD_CHANNEL_FREE, s, false, &c) != FMOD_OK) continue;
    unsigned int length = 0;
    FMOD_Sound_GetLength(s, &length, FMOD_TIMEUNIT_MS);
    FMOD_Channel_SetPosition(c, length / 2, FMOD_TIMEUNIT_MS);
  }
  std::vector<float> mix;
  ar_audioMixerRenderBlocks(system, 3, &mix);
  for (FMOD_SOUND* s : sounds)
    if (s) FMOD_Sound_Release(s);
  close(fd);
  return 0;
}
