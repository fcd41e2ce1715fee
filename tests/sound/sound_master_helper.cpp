// A master's sound scene for the sound renderer's system test: joins the cluster (KVHCONTEXT
// names the server and the user), writes a 1 s 440 Hz tone into DIR, points the renderer host's
// KVH_SOUND/path at it, serves the scene (the tone looping at (5, 0, 0), the listener at the
// origin, a voice saying TEXT) and moves the listener every 20 ms until SIGTERM.
// Usage: sound_master_helper --dir DIR --renderer COMPUTER --text TEXT
#include <signal.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "arAudio.h"
#include "arKVHClient.h"
#include "arSoundAPI.h"
#include "arSoundServer.h"

namespace {
std::atomic<bool> quit{false};
void onSignal(int) {
  quit = true;
}
}  // namespace

int main(int argc, char** argv) {
  std::string dir, renderer, text;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--renderer") renderer = argv[i + 1];
    if (a == "--text") text = argv[i + 1];
  }
  signal(SIGTERM, onSignal);
  ar_audioSetBackEnd(ar_audioNoneBackEnd());
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open((dir + "/a440.wav").c_str(), SFM_WRITE, &info);
  if (!f) return 2;
  std::vector<float> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * i / 44100.0));
  sf_writef_float(f, tone.data(), sf_count_t(tone.size()));
  sf_close(f);

  arKVHClient kvh;
  int n = 1;
  if (!kvh.init(n, argv) || !kvh.connected()) return 2;
  if (!kvh.setAttribute(renderer, "KVH_SOUND", "path", dir)) return 2;
  arSoundServer server;
  if (!server.init(kvh) || !server.start()) return 2;
  dsSetSoundDatabase(&server);
  if (dsLoop("tone", "root", "a440.wav", 1, 1.0f, arVector3(5, 0, 0)) < 0) return 2;
  dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f);
  if (dsSpeak("voice", "root", text) < 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  while (!quit) {
    dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.stop();
  return 0;
}
