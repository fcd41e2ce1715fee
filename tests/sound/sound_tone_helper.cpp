// Prints the first six samples that a sample node with a missing file sounds, taken from the
// mix of a standalone sound client (left side, at the listener: pan 0, full gain).
#include <cmath>
#include <cstdio>
#include <vector>

#include "arAudioLibrary.h"
#include "arAudioMixer.h"
#include "arLogStream.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSpeakerObject.h"

int main() {
  ar_log().setLogLevel(AR_LOG_CRITICAL);
  arSpeakerObject speaker;
  arSoundClient client;
  client._speakerObject = &speaker;
  FMOD_SYSTEM* system = ar_fmod();
  if (!system || !ar_audioMixerSetManualClock(system, true) || !client._initSound()) return 1;
  dsSetSoundDatabase(&client._soundDatabase);
  if (dsLoop("tone", "root", "nowhere.wav", 1, 1.0f, arVector3(0, 0, 0)) < 0) return 2;
  ar_soundClientActionCallback(&client);
  ar_soundClientPostSyncCallback(&client);
  std::vector<float> mix;
  if (!ar_audioMixerRenderBlocks(system, 1, &mix)) return 3;
  for (int i = 0; i < 6; ++i)
    printf("%ld%s", std::lround(mix[size_t(2 * i)] * 32768.0 / std::cos(M_PI / 4)),
           i < 5 ? " " : "\n");
  client.terminateSound();
  return 0;
}
