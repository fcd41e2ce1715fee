// The mixer against a plain loop: 40 looping 44.1 kHz mono channels placed in 3-D, 10 s of
// audio on the manual clock (nothing written), beside 40 x 441,000 samples added into a stereo
// float buffer with fixed gains. The counter "realtime" is seconds of audio per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "arAudioMixer.h"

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

void BM_Mixer40Loops3D(benchmark::State& state) {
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
  FMOD_System_Update(system);
  for (auto _ : state) {
    const bool ok = ar_audioMixerRenderBlocks(system, blocks, nullptr);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["realtime"] =
      benchmark::Counter(10.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  FMOD_System_Release(system);
  ar_audioSetBackEnd(nullptr);
}
BENCHMARK(BM_Mixer40Loops3D)->Unit(benchmark::kMillisecond);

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
