// The remote sound renderer program against a master in this process (central server on
// loopback): what it writes to its WAV output, what its waveform service sends, the master's
// end, and its command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../korval/korval_cluster.h"
#include "../language/log_capture.h"
#include "arAudioLibrary.h"
#include "arSoundAPI.h"
#include "arSoundServer.h"
#include "arWaveformClient.h"
#include "audio_fake.h"
#include "sound_fixtures.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<float> readWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> v(size_t(info.frames * info.channels));
  const sf_count_t got = sf_readf_float(f, v.data(), info.frames);
  sf_close(f);
  v.resize(size_t(got * info.channels));
  return info.channels == 2 ? v : std::vector<float>{};
}

// Under ThreadSanitizer the renderer processes also get the audio drivers' suppressions (their
// own threads and locks are not instrumented), beside the project's: one file holding both.
class DriverSuppressions {
 public:
  DriverSuppressions() {
    const char* t = getenv("TSAN_OPTIONS");
    if (!t) return;
    _old = t;
    _had = true;
    std::string text;
    for (const std::string& f :
         {std::string(AMBREL_SOURCE_DIR) + "/tests/tsan.supp",
          std::string(AMBREL_SOURCE_DIR) + "/tests/sound/audio_drivers_tsan.supp"})
      text += readFile(f) + "\n";
    const std::string path = _dir.write("tsan.supp", text);
    setenv("TSAN_OPTIONS", (_old + " suppressions=" + path).c_str(), 1);
  }
  ~DriverSuppressions() {
    if (_had) setenv("TSAN_OPTIONS", _old.c_str(), 1);
  }

 private:
  ScratchDir _dir{"ambrel_renderer_tsan"};
  std::string _old;
  bool _had = false;
};

// A cluster program's start-up from the login file the test wrote.
std::unique_ptr<arKVHClient> startUp(const std::string& name) {
  auto c = std::make_unique<arKVHClient>();
  std::string exe = name;
  char* argv[] = {&exe[0], nullptr};
  int argc = 1;
  if (!c->init(argc, argv) || !c->connected()) return nullptr;
  return c;
}

TEST(SoundRendererTest, ARendererPlaysTheMastersSceneServesItsWaveformAndFallsSilentWithIt) {
  DriverSuppressions drivers;
  UseBackEnd none(ar_audioNoneBackEnd());  // the master itself plays nothing
  LocalCluster cluster;
  ASSERT_GT(cluster.port, 0);
  {
    auto first = cluster.client("login");
    ASSERT_TRUE(first->writeLogin("tester"));
  }
  auto master = startUp("master");
  ASSERT_TRUE(master);
  ScratchDir dir("ambrel_renderer");
  ASSERT_TRUE(writeWav(dir.path() + "/a440.wav", 44100, 1, 44100, sine(440.0)));
  ASSERT_TRUE(master->setAttribute("node1", "KVH_SOUND", "path", dir.path()));

  auto server = std::make_unique<arSoundServer>();
  ASSERT_TRUE(server->init(*master));
  ASSERT_TRUE(server->start());
  dsSetSoundDatabase(server.get());
  ASSERT_GT(dsLoop("tone", "root", "a440.wav", 1, 1.0f, arVector3(5, 0, 0)), 0);
  ASSERT_TRUE(dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f));
  const int voice = dsSpeak("voice", "root", "node two is ready");
  ASSERT_GT(voice, 0);

  const std::string wav = dir.path() + "/r.wav";
  Child renderer({binary("ambrel-sound"), "--output", "wav:" + wav});

  // Its waveform service, found through the registry.
  auto viewer = startUp("viewer");
  ASSERT_TRUE(viewer);
  arWaveformClient w;
  ASSERT_TRUE(waitFor([&] { return w.connect(*viewer, "internet"); }, 20000));
  std::vector<std::vector<float>> records;
  std::vector<float> block;
  for (int i = 0; i < 130 && w.read(block); ++i) records.push_back(block);
  EXPECT_EQ(records.size(), 130u);

  // The master moves on: its listener each frame for a while, then it ends.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The master goes: its connections close.
  server->stop();
  arSoundDatabase nothing;
  dsSetSoundDatabase(&nothing);
  server.reset();
  master.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(renderer.running());
  kill(renderer.pid(), SIGTERM);
  EXPECT_EQ(renderer.wait(), 0);

  const std::vector<float> mix = readWav(wav);
  const size_t frames = mix.size() / 2;
  ASSERT_GT(frames, size_t(3 * 44100));
  // The tone on the right at 440 Hz; the speech, at the centre, is what the left side holds.
  size_t loud = 0;
  while (loud < frames && std::abs(mix[2 * loud + 1]) < 0.05f) ++loud;
  ASSERT_LT(loud + 2 * 44100, frames);
  const size_t from = loud, to = loud + 2 * 44100;
  EXPECT_GT(rms(mix, 1, from, to), 0.1);
  EXPECT_GT(rms(mix, 0, from, to), 0.01) << "no speech";
  EXPECT_GT(dB(rms(mix, 1, from, to)), dB(rms(mix, 0, from, to)) + 6);
  // The last second: the master gone, the renderer silent.
  EXPECT_LT(rms(mix, 0, frames - 44100, frames) + rms(mix, 1, frames - 44100, frames), 1e-4);

  // Each waveform record is (L + R) x 14000 of one block of the output.
  ASSERT_FALSE(records.empty());
  size_t start = frames;
  for (size_t b = 0; b + 1024 <= frames && start == frames; b += 1024) {
    bool same = true;
    for (size_t i = 0; i < 1024 && same; i += 7)
      same = std::abs((mix[2 * (b + i)] + mix[2 * (b + i) + 1]) * 14000.0f - records[60][i]) < 2.0f;
    if (same) start = b;
  }
  ASSERT_LT(start, frames) << "no block of the output matches a record";
  for (size_t k = 0; k < 20; ++k) {
    const size_t b = start + k * 1024;
    ASSERT_LE(b + 1024, frames);
    for (size_t i = 0; i < 1024; i += 31)
      ASSERT_NEAR((mix[2 * (b + i)] + mix[2 * (b + i) + 1]) * 14000.0f, records[60 + k][i], 2.0)
          << k << "/" << i;
  }
}

// RMS of the right side in windows of 0.1 s.
std::vector<double> windows(const std::vector<float>& mix, int side) {
  std::vector<double> w;
  const size_t n = 4410;
  for (size_t at = 0; at + n <= mix.size() / 2; at += n) w.push_back(rms(mix, side, at, at + n));
  return w;
}

// A master on the cluster: the 440 Hz loop on the right, the listener, the voice.
struct Master {
  std::unique_ptr<arKVHClient> kvh = startUp("master");
  arSoundServer server;
  bool ok = false;
  explicit Master(const std::string& text) {
    ok = kvh && server.init(*kvh) && server.start();
    dsSetSoundDatabase(&server);
    ok = ok && dsLoop("tone", "root", "a440.wav", 1, 1.0f, arVector3(5, 0, 0)) > 0 &&
         dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f) && dsSpeak("voice", "root", text) > 0;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Frames until n renderers take this master's stream (a renderer starting on a busy machine
  // may take seconds to find it).
  bool framesUntilJoined(int n) {
    for (int i = 0; i < 3000; ++i) {
      if (server.getSyncServer()->dataServer()->getNumberConnectedActive() >= n) return true;
      frames(1);
    }
    return false;
  }
  ~Master() {
    server.stop();
    static arSoundDatabase nothing;
    dsSetSoundDatabase(&nothing);
  }
};

TEST(SoundRendererTest, ALateRendererSpeaksTheLastTextAndSoundReturnsWithANewMaster) {
  DriverSuppressions drivers;
  UseBackEnd none(ar_audioNoneBackEnd());
  LocalCluster cluster;
  ASSERT_GT(cluster.port, 0);
  {
    auto first = cluster.client("login");
    ASSERT_TRUE(first->writeLogin("tester"));
  }
  ScratchDir dir("ambrel_renderer_late");
  ASSERT_TRUE(writeWav(dir.path() + "/a440.wav", 44100, 1, 44100, sine(440.0)));
  {
    auto setter = startUp("setter");
    ASSERT_TRUE(setter);
    ASSERT_TRUE(setter->setAttribute("node1", "KVH_SOUND", "path", dir.path()));
  }
  auto master = std::make_unique<Master>("node two is ready");
  ASSERT_TRUE(master->ok);
  const std::string early = dir.path() + "/early.wav", late = dir.path() + "/late.wav";
  Child first({binary("ambrel-sound"), "--output", "wav:" + early});
  ASSERT_TRUE(master->framesUntilJoined(1));
  master->frames(100);
  Child second({binary("ambrel-sound"), "--output", "wav:" + late});
  ASSERT_TRUE(master->framesUntilJoined(2));
  master->frames(150);
  master.reset();  // the master goes
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  master = std::make_unique<Master>("back again");
  ASSERT_TRUE(master->ok);
  ASSERT_TRUE(master->framesUntilJoined(2));
  master->frames(150);
  kill(first.pid(), SIGTERM);
  kill(second.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);

  // The late renderer: the tone on the right and, on joining, the voice's last text (left).
  const std::vector<float> b = readWav(late);
  const std::vector<double> right = windows(b, 1), left = windows(b, 0);
  size_t on = 0;
  while (on < right.size() && right[on] < 0.05) ++on;
  ASSERT_LT(on + 10, right.size());
  double speech = 0;
  for (size_t i = on; i < on + 10; ++i) speech = std::max(speech, left[i]);
  EXPECT_GT(speech, 0.01) << "the last text was not spoken on joining";
  EXPECT_GT(dB(rms(b, 1, on * 4410, (on + 10) * 4410)), dB(speech) + 6);

  // The early renderer: sound, a silence while no master runs, sound again.
  const std::vector<double> r = windows(readWav(early), 1);
  size_t i = 0;
  while (i < r.size() && r[i] < 0.05) ++i;
  while (i < r.size() && r[i] >= 0.05) ++i;
  // The window in which the sound stopped still holds its last milliseconds.
  if (i < r.size() && r[i] >= 1e-4) ++i;
  size_t silent = 0;
  while (i < r.size() && r[i] < 1e-4) ++i, ++silent;
  EXPECT_GE(silent, 5u) << "no silence without a master";
  size_t loud = 0;
  for (; i < r.size(); ++i) loud += r[i] >= 0.05 ? 1 : 0;
  EXPECT_GE(loud, 10u) << "the sound did not return with the new master";
}

TEST(SoundRendererTest, TheCommandLineAndAMissingServer) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"--help"}, 0, "Usage: ambrel-sound [OPTION]... [-kvh WORD]..."},
      {{"--version"}, 0, "ambrel-sound "},
      {{"--output", "speakers"}, 2, ""},
      {{"--output"}, 2, ""},
      {{"--bogus"}, 2, ""},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{binary("ambrel-sound")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child p(args, true);
    const std::string line = p.readLine();
    EXPECT_EQ(line.compare(0, c.firstLine.size(), c.firstLine), 0) << line;
    EXPECT_EQ(p.wait(), c.status) << c.args[0];
  }
  KorvalEnv env;  // no login, no server
  Child standalone({binary("ambrel-sound"), "--output", "null"}, true);
  EXPECT_EQ(standalone.wait(), 1);
}

// An end it did not ask for is a failure: the server goes, the renderer ends with status 1.
TEST(SoundRendererTest, ALostServerEndsTheRendererWithStatusOne) {
  DriverSuppressions drivers;
  LocalCluster cluster;
  ASSERT_GT(cluster.port, 0);
  {
    auto first = cluster.client("login");
    ASSERT_TRUE(first->writeLogin("tester"));
  }
  auto watcher = cluster.client("watcher");
  Child renderer({binary("ambrel-sound"), "--output", "null"});
  ASSERT_TRUE(waitFor([&] { return watcher->getProcessID("node1", "ambrel-sound") != -1; }, 20000));
  watcher->closeConnection();
  cluster.server.stop();
  EXPECT_EQ(renderer.wait(), 1);
}

}  // namespace
