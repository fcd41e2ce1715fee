// The mixer against a plain loop: 40 looping 44.1 kHz mono channels placed in 3-D, 10 s of
// audio on the manual clock (nothing written), beside 40 x 441,000 samples added into a stereo
// float buffer with fixed gains. The counter "realtime" is seconds of audio per second.
// The tap: the same mix with the sound client's DSP unit on, relaying every block to a waveform
// client that never takes one (the relay's queue stays full), against the mix without it.
// Speech: a 3 s phrase through a speech node into the mix until it has all been heard, against
// the synthesiser speaking the same text straight into memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "arAudioLibrary.h"
#include "arAudioMixer.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSpeech.h"
#include "arSpeechNode.h"

namespace {

const int channels = 40;
const int frames = 441000;  // 10 s
const int blocks = (frames + AR_AUDIO_MIXER_BLOCK - 1) / AR_AUDIO_MIXER_BLOCK;

FMOD_RESULT fill(FMOD_SOUND*, void* data, unsigned int length) {
  int16_t* out = static_cast<int16_t*>(data);
  for (unsigned int i = 0; i < length / 2; ++i)
    out[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
  return FMOD_OK;
}

// 40 looping 3-D channels on a manual-clock system; with `tap`, the sound client's DSP unit.
FMOD_SYSTEM* fortyLoops(bool tap) {
  ar_audioSetBackEnd(ar_audioMixerBackEnd());
  FMOD_SYSTEM* system = nullptr;
  FMOD_System_Create(&system);
  ar_audioMixerSetManualClock(system, true);
  FMOD_System_Init(system, channels, FMOD_INIT_3D_RIGHTHANDED, nullptr);
  FMOD_CREATESOUNDEXINFO info{};
  info.cbsize = sizeof info;
  info.length = 2 * 44100;
  info.numchannels = 1;
  info.defaultfrequency = 44100;
  info.format = FMOD_SOUND_FORMAT_PCM16;
  info.pcmreadcallback = fill;
  FMOD_SOUND* sound = nullptr;
  FMOD_System_CreateSound(system, nullptr, FMOD_OPENUSER | FMOD_3D | FMOD_LOOP_NORMAL, &info,
                          &sound);
  for (int i = 0; i < channels; ++i) {
    FMOD_CHANNEL* c = nullptr;
    FMOD_System_PlaySound(system, FMOD_CHANNEL_FREE, sound, false, &c);
    const FMOD_VECTOR p{float(i % 7) - 3.0f, 0.0f, -float(i)}, v{0, 0, 0};
    FMOD_Channel_Set3DAttributes(c, &p, &v);
  }
  if (tap) {
    FMOD_DSP_DESCRIPTION d{};
    d.read = ar_soundClientDSPCallback;
    FMOD_DSP* dsp = nullptr;
    FMOD_System_CreateDSP(system, &d, &dsp);
    FMOD_System_AddDSP(system, dsp);
    FMOD_DSP_SetActive(dsp, true);
  }
  FMOD_System_Update(system);
  return system;
}

void mix10s(benchmark::State& state, FMOD_SYSTEM* system) {
  for (auto _ : state) {
    const bool ok = ar_audioMixerRenderBlocks(system, blocks, nullptr);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["realtime"] =
      benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  FMOD_System_Release(system);
  ar_audioSetBackEnd(nullptr);
}

void BM_Mixer40Loops3D(benchmark::State& state) {
  mix10s(state, fortyLoops(false));
}
BENCHMARK(BM_Mixer40Loops3D)->Unit(benchmark::kMillisecond);

void BM_Mixer40Loops3DTapped(benchmark::State& state) {
  arSoundClient client;                 // the callback's client
  client._dataServerRegistered = true;  // a waveform client that never reads: the queue fills
  mix10s(state, fortyLoops(true));
}
BENCHMARK(BM_Mixer40Loops3DTapped)->Unit(benchmark::kMillisecond);

const char* phrase = "Welcome to the particle viewer. Node two is ready. The sound is on.";

void BM_SpeechNodeIntoTheMix(benchmark::State& state) {
  ar_audioSetBackEnd(ar_audioMixerBackEnd());
  ar_fmodResetForTesting();
  arSoundClient client;
  FMOD_SYSTEM* system = ar_fmod();
  ar_audioMixerSetManualClock(system, true);
  client._initSound();
  dsSetSoundDatabase(&client._soundDatabase);
  const int id = dsSpeak("voice", "root", "");
  auto* node = dynamic_cast<arSpeechNode*>(client._soundDatabase.getNode(id));
  long heard = 0;
  std::vector<float> mix;
  for (auto _ : state) {
    dsSpeak(id, phrase);
    // Mixed, 8 blocks at a time, until the node is done and its channel empty.
    for (bool done = false; !done;) {
      const bool finished = node->busy() == 0;
      mix.clear();
      ar_audioMixerRenderBlocks(system, 8, &mix);
      bool silent = true;
      for (float v : mix) silent = silent && v == 0.0f;
      heard += silent ? 0 : 8;
      done = finished && silent;
      if (silent && !finished) std::this_thread::yield();
    }
  }
  state.counters["blocks"] = double(heard) / double(state.iterations());
  client.terminateSound();
  ar_fmodResetForTesting();
  ar_audioSetBackEnd(nullptr);
}
BENCHMARK(BM_SpeechNodeIntoTheMix)->Unit(benchmark::kMillisecond);

void BM_SpeechStraightIntoMemory(benchmark::State& state) {
  arSpeechSynthesizer* s = ar_speechEspeak();
  std::string error;
  s->start(error);
  std::vector<short> pcm;
  for (auto _ : state) {
    pcm.clear();
    s->speak(phrase, true, [&](const short* v, int n) {
      pcm.insert(pcm.end(), v, v + n);
      return true;
    });
    benchmark::DoNotOptimize(pcm.data());
  }
  state.counters["seconds"] = double(pcm.size()) / s->rate();
}
BENCHMARK(BM_SpeechStraightIntoMemory)->Unit(benchmark::kMillisecond);

void BM_PlainAdd40(benchmark::State& state) {
  std::vector<float> source(44100);
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = float(std::sin(2 * M_PI * 440 * i / 44100.0));
  std::vector<float> out(2 * AR_AUDIO_MIXER_BLOCK);
  for (auto _ : state) {
    size_t at = 0;
    for (int b = 0; b < blocks; ++b) {
      std::fill(out.begin(), out.end(), 0.0f);
      for (int c = 0; c < channels; ++c) {
        const float l = 0.5f + 0.01f * float(c), r = 0.5f - 0.01f * float(c);
        for (int i = 0; i < AR_AUDIO_MIXER_BLOCK; ++i) {
          const float s = source[(at + size_t(i)) % source.size()];
          out[size_t(2 * i)] += s * l;
          out[size_t(2 * i + 1)] += s * r;
        }
      }
      at += AR_AUDIO_MIXER_BLOCK;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainAdd40)->Unit(benchmark::kMillisecond);

}  // namespace
