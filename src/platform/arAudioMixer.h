// Settings and the test clock of the mixer back end (arAudioMixer.cpp). Each takes the system
// handle that System_Create gave and answers false for a handle of another back end.
#ifndef AR_AUDIO_MIXER_H
#define AR_AUDIO_MIXER_H

#include <string>
#include <vector>

#include "arAudio.h"

enum { AR_AUDIO_MIXER_BLOCK = 1024 };

// Where the mix goes, set before System_Init: "device" (the default sound device), "null"
// (mixed in real time, discarded) or "wav:FILE" (16-bit stereo WAV, its header kept current).
// False for any other text, with the old output kept.
bool ar_audioMixerSetOutput(FMOD_SYSTEM* system, const std::string& output);
// A manual clock, set before System_Init: no mixer or decode thread and no pacing; the mix
// advances only by ar_audioMixerRenderBlocks. A "wav:" output is still written.
bool ar_audioMixerSetManualClock(FMOD_SYSTEM* system, bool manual);
// Recording reads this WAV file (mixed to mono, played round) instead of the capture device;
// empty: the device again. Takes effect at the next System_RecordStart.
bool ar_audioMixerSetCaptureSource(FMOD_SYSTEM* system, const std::string& wavFile);
// Mixes n blocks on the caller's thread (manual clock, after System_Init) and appends the
// interleaved stereo floats to mix when it is given.
bool ar_audioMixerRenderBlocks(FMOD_SYSTEM* system, int n, std::vector<float>* mix);

#endif
