// Sound files written for a test with libsndfile, and measures of a mixed stereo signal.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "arAudioMixer.h"

// Writes frames of `sample(frame, channel)` as 16-bit WAV; false when it cannot.
inline bool writeWav(const std::string& path, int rate, int channels, long frames,
                     const std::function<float(long, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> pcm(size_t(frames * channels));
  for (long i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) pcm[size_t(i * channels + c)] = sample(i, c);
  const bool ok = sf_writef_float(f, pcm.data(), frames) == frames;
  sf_close(f);
  return ok;
}

inline std::function<float(long, int)> sine(double hz, float amplitude = 0.5f, int rate = 44100) {
  return [=](long i, int) { return float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)); };
}

// RMS of one side (0 left, 1 right) of interleaved stereo, frames [from, to).
inline double rms(const std::vector<float>& mix, int side, size_t from = 0, size_t to = 0) {
  if (to == 0) to = mix.size() / 2;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(mix[2 * i + size_t(side)]) * mix[2 * i + side];
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

inline double dB(double value) {
  return 20.0 * std::log10(value > 0 ? value : 1e-12);
}

// Frequency from the sign changes of one side over frames [from, to).
inline double frequency(const std::vector<float>& mix, int side, size_t from, size_t to,
                        int rate = 44100) {
  int changes = 0;
  for (size_t i = from + 1; i < to; ++i)
    if ((mix[2 * (i - 1) + size_t(side)] < 0) != (mix[2 * i + size_t(side)] < 0)) ++changes;
  return changes / 2.0 * rate / double(to - from);
}
