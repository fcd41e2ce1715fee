// The sound tree heard through the mixer: a sound client with the listener, sample and stream
// nodes built with the sound-building calls, frames run as the record stream runs them, and
// the mix taken from the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arAudioMixer.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSoundFile.h"
#include "arSpeakerObject.h"
#include "arStreamNode.h"
#include "audio_fake.h"
#include "sound_fixtures.h"

namespace {

// ar_rotationMatrix() is given radians, so 90 degrees becomes about 1.571.
arMatrix4 turnedAboutY(float degrees) {
  return ar_rotationMatrix('y', degrees * float(M_PI) / 180);
}

// A standalone process's sound: the client with its listener on a manual-clock mixer.
struct Standalone {
  // Members are built in this order and destroyed in reverse. The back end, directory and speaker
  // therefore exist before the client and outlast it, which matters because the client keeps the
  // speaker's address.
  UseBackEnd use{ar_audioMixerBackEnd()};
  ScratchDir dir{"ambrel_sound_output"};
  arSpeakerObject speaker;
  arSoundClient client;
  // A constructor cannot use the ASSERT macros, so the outcome is kept here and a test must check
  // it before relying on the mixer.
  bool ok = false;
  Standalone() {
    client._speakerObject = &speaker;
    client._soundDatabase.setPath(dir.path());
    FMOD_SYSTEM* system = ar_fmod();
    // The manual clock has to be set before _initSound() starts the output, so that audio advances
    // when a test asks for blocks. A failure stops the chain, and the later calls are skipped.
    ok = system && ar_audioMixerSetManualClock(system, true) && client._initSound();
    // The ds calls take no database argument; this makes them build their nodes in this client.
    dsSetSoundDatabase(&client._soundDatabase);
  }
  // The destructor body runs before the members are destroyed, so sound ends while the speaker,
  // the files and the back end still exist.
  ~Standalone() { client.terminateSound(); }
  // One frame: listener and render, then the update; and the blocks heard after it.
  std::vector<float> frame(int blocks = 4, bool* rendered = nullptr) {
    // Records sent before this call are rendered first, then the update runs, and the mixer
    // produces audio last, so the returned blocks already reflect them. A block is 1024 stereo
    // frames, about 23 ms; with 0 blocks the callbacks run and the clock stands still.
    const bool r = ar_soundClientActionCallback(&client);
    if (rendered) *rendered = r;
    ar_soundClientPostSyncCallback(&client);
    std::vector<float> mix;
    ar_audioMixerRenderBlocks(ar_fmod(), blocks, &mix);
    return mix;
  }
  // The result is the bare name, not the path, because the database's path already points at the
  // directory. Half a second gives 22050 mono samples.
  std::string file(const std::string& name, double hz, double seconds = 1.0) {
    const std::string path = dir.path() + "/" + name;
    writeWav(path, 44100, 1, long(44100 * seconds), sine(hz));
    return name;
  }
};

// Closer than 3.28 the gain is 1. At 8, d is 2.439 and the gain is 1 / (1 + 0.08 x 1.439), about
// 0.897.
double expectedGain(double metres) {
  const double d = metres / 3.28;  // unit conversion 1
  return d <= 1 ? 1.0 : 1.0 / (1.0 + 0.08 * (d - 1.0));
}

}  // namespace

TEST(SoundOutputTest, ALoopingSampleIsHeardWhereTheRecordsPutIt) {
  Standalone s;
  ASSERT_TRUE(s.ok);
  const std::string tone = s.file("tone.wav", 440);
  dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f);
  const int id = dsLoop("tone", "root", tone, 1, 1.0f, arVector3(5, 0, 0));
  ASSERT_GE(id, 0);
  // A source on +x must leave the left side practically silent. Twenty blocks, about 0.46 s, hold
  // some 200 periods of the tone, enough for a steady level and frequency.
  std::vector<float> mix = s.frame(20);
  EXPECT_LT(dB(rms(mix, 0)), -60.0);
  EXPECT_GT(dB(rms(mix, 1)), -20.0);
  EXPECT_NEAR(frequency(mix, 1, 0, mix.size() / 2), 440.0, 3.0);
  // Ahead, then at 2, 4 and 8 m ahead: both sides alike, the gain as the distance says.
  const double source = 0.5 / std::sqrt(2.0) / std::sqrt(2.0);  // sine RMS, one side at pan 0
  for (float metres : {5.0f, 2.0f, 4.0f, 8.0f}) {
    ASSERT_TRUE(dsLoop(id, tone, 1, 1.0f, arVector3(0, 0, -metres)));
    s.frame(1);  // the block in which the channel moves
    mix = s.frame(20);
    EXPECT_NEAR(dB(rms(mix, 0)), dB(rms(mix, 1)), 0.5) << metres;
    EXPECT_NEAR(dB(rms(mix, 0)), dB(source * expectedGain(metres)), 0.2) << metres;
  }
  // A head turned 90 degrees about +y faces -x: (0, 0, -5) is then on its right.
  ASSERT_TRUE(dsLoop(id, tone, 1, 1.0f, arVector3(0, 0, -5)));
  dsPlayer(turnedAboutY(90), arVector3(0, 0, 0), 1.0f);
  s.frame(1);
  mix = s.frame(20);
  EXPECT_LT(dB(rms(mix, 0)), -60.0);
  EXPECT_GT(dB(rms(mix, 1)), -20.0);
}

TEST(SoundOutputTest, LoopModesAreHeard) {
  Standalone s;
  ASSERT_TRUE(s.ok);
  const std::string tone = s.file("tone.wav", 440);
  const std::string shortTone = s.file("short.wav", 440, 0.5);
  // The source is one unit ahead, inside the full-gain distance, so a sounding loop measures about
  // 0.25 on a side, well above the 0.1 asked for below.
  const int id = dsLoop("n", "root", tone, 0, 1.0f, arVector3(0, 0, -1));
  EXPECT_EQ(rms(s.frame(), 0), 0.0) << "loop 0: paused";
  ASSERT_TRUE(dsLoop(id, tone, 1, 1.0f, arVector3(0, 0, -1)));
  EXPECT_GT(rms(s.frame(), 0), 0.1) << "loop 1: sounding";
  ASSERT_TRUE(dsLoop(id, tone, 0, 1.0f, arVector3(0, 0, -1)));
  EXPECT_EQ(rms(s.frame(), 0), 0.0) << "loop 0 again: paused";
  // A one-shot of half a second plays once.
  const int once = dsLoop("once", "root", shortTone, 0, 1.0f, arVector3(0, 0, -1));
  // A frame with loop 0 comes first, so that the following record is a change from 0 to -1, which
  // is what triggers the one-shot.
  s.frame(1);
  ASSERT_TRUE(dsLoop(once, shortTone, -1, 1.0f, arVector3(0, 0, -1)));
  // The 43 blocks are 44032 frames, about twice the sample's 22050. A sample that repeated would
  // fill the rest too and roughly double the count.
  const std::vector<float> mix = s.frame(43);  // 1 s
  size_t sounding = 0;
  for (size_t i = 0; i < mix.size() / 2; ++i)
    if (mix[2 * i] != 0.0f) ++sounding;
  // The margin leaves room for samples of the tone that are themselves zero and so are not
  // counted.
  EXPECT_NEAR(double(sounding), 22050.0, 100.0);
}

TEST(SoundOutputTest, TheFirstOfFortyOneLoopsIsStolenAndSaysSoOnce) {
  Standalone s;
  ASSERT_TRUE(s.ok);
  // The loops share one file and position and start in the same frame, so their channels are in
  // phase and their levels add up directly. The amplitude of 0.02 keeps the sum of forty far below
  // full scale.
  const std::string tone = s.file("tone.wav", 440);
  for (int i = 0; i < 41; ++i)
    ASSERT_GE(dsLoop("loop" + std::to_string(i), "root", tone, 1, 0.02f, arVector3(0, 0, -1)), 0);
  bool rendered = false;
  // The frame that starts the loops still succeeds. The loss of the first channel shows when the
  // next frame touches it, and from then on rendering returns false.
  s.frame(1, &rendered);
  EXPECT_TRUE(rendered);
  LogCapture log;
  std::vector<float> mix = s.frame(4, &rendered);
  EXPECT_FALSE(rendered);
  s.frame(4, &rendered);
  EXPECT_FALSE(rendered);
  const std::string text = log.text();
  // Equal first and last positions mean at most one such line, since both are npos when there is
  // none; the next check demands that there is one.
  EXPECT_EQ(text.find(" fmod: "), text.rfind(" fmod: ")) << text;
  EXPECT_NE(text.find("fmod: channel was taken for another sound"), std::string::npos) << text;
  // Forty of them sound: forty equal channels, in phase.
  const double one = 0.02 * 0.5 / std::sqrt(2.0) / std::sqrt(2.0) * expectedGain(1.0);
  // One channel contributes 0.02 x 0.25 = 0.005, so forty give 0.2.
  EXPECT_NEAR(rms(mix, 0), 40 * one, 0.01);
}

TEST(SoundOutputTest, AStreamSeeksPausesAndReportsWhereItIs) {
  Standalone s;
  ASSERT_TRUE(s.ok);
  // The file has one second at 440 Hz and one at 880 Hz, so the pitch tells which half is playing.
  // Both tones are at a whole number of periods at sample 44100, so the join makes no click.
  writeWav(s.dir.path() + "/two.wav", 44100, 1, 88200, [](long i, int) {
    return float(0.5 * std::sin(2 * M_PI * (i < 44100 ? 440 : 880) * i / 44100.0));
  });
  const int id = dsStream("st", "root", "two.wav", 0, 1.0f, 0);
  ASSERT_GE(id, 0);
  std::vector<float> mix = s.frame(10);
  EXPECT_NEAR(frequency(mix, 0, 0, mix.size() / 2), 440.0, 10.0);
  // 1000 ms is sample 44100, exactly where the 880 Hz half begins.
  ASSERT_TRUE(dsStream(id, "two.wav", 0, 1.0f, 1000));
  mix = s.frame(2);
  // The first 1024 frames hold just 20 periods of 880 Hz, hence a wider tolerance than for the ten
  // blocks above.
  EXPECT_NEAR(frequency(mix, 0, 0, 1024), 880.0, 30.0) << "within the first block after the seek";
  ASSERT_TRUE(dsStream(id, "two.wav", 1, 1.0f, -1));
  mix = s.frame(2);
  // Silence is required from the second block after the pause; the first is not checked.
  EXPECT_EQ(rms(mix, 0, 1024, 2048), 0.0) << "paused";
  // From the start again: after 1.5 s the stream is 1500 ms into its 2000.
  ASSERT_TRUE(dsStream(id, "two.wav", 0, 1.0f, 0));
  s.frame(65);  // 1.509 s
  // This frame runs the callbacks once more without producing audio, so the node can take note of
  // where the stream stands after the 65 blocks.
  s.frame(0);
  const std::string id_s = std::to_string(id);
  int now = 0, length = 0;
  // The reply is position/length in milliseconds. A count of 2 makes sure that both numbers were
  // read before they are compared.
  ASSERT_EQ(sscanf(s.client.processMessage("kvh_sound_stream_info", id_s).c_str(), "%d/%d", &now,
                   &length),
            2);
  // The 65 blocks end at 1509 ms; the tolerance of 24 ms is about one block.
  EXPECT_NEAR(now, 1500, 24);
  EXPECT_EQ(length, 2000);
  // At its end it stays there, silent, and nothing is logged per frame.
  s.frame(30);
  LogCapture log;
  bool rendered = false;
  for (int i = 0; i < 3; ++i) {
    mix = s.frame(2, &rendered);
    EXPECT_TRUE(rendered);
  }
  EXPECT_EQ(rms(mix, 0), 0.0);
  EXPECT_EQ(s.client.processMessage("kvh_sound_stream_info", id_s), "2000/2000");
  EXPECT_EQ(log.text(), "");
}

TEST(SoundOutputTest, StreamInformationAnswersOnlyForStreams) {
  UseBackEnd use(ar_audioNoneBackEnd());
  arSoundClient client;
  dsSetSoundDatabase(&client._soundDatabase);
  // The transform gives an id that exists but belongs to no stream. It must get the same answer as
  // 4711, which no node has, while "12x" is already refused as a number.
  const int t = dsTransform("t", "root", arMatrix4());
  LogCapture log;
  const struct {
    std::string type, body, reply;
    const char* logged;
  } cases[] = {
      {"kvh_sound_stream_info", "12x", "KVH_ERROR", "stream_info message had invalid ID.\n"},
      {"kvh_sound_stream_info", std::to_string(t), "KVH_ERROR",
       "stream_info message found no node.\n"},
      {"kvh_sound_stream_info", "4711", "KVH_ERROR", "stream_info message found no node.\n"},
      {"other", "1", "KVH_UNHANDLED", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.processMessage(c.type, c.body), c.reply) << c.body;
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.text();
    }
  }
}

TEST(SoundOutputTest, StreamInformationWhileAFrameErasesTheNode) {
  UseBackEnd use(ar_audioNoneBackEnd());
  arSoundClient client;
  dsSetSoundDatabase(&client._soundDatabase);
  LogCapture log;
  std::atomic<int> id{-1};
  std::atomic<bool> done{false};
  // This thread asks about an id that the main thread is creating and erasing meanwhile. The node
  // may vanish between the choice of the id and the lookup, so an error and an unstarted stream's
  // 0/0 are both valid replies. The id and the flag are atomic because both threads use them.
  std::thread asker([&] {
    while (!done) {
      const std::string reply =
          client.processMessage("kvh_sound_stream_info", std::to_string(id.load()));
      EXPECT_TRUE(reply == "KVH_ERROR" || reply == "0/0") << reply;
    }
  });
  for (int i = 0; i < 300; ++i) {
    id = dsStream("s", "root", "nothing.wav", 0, 1.0f, 0);
    dsErase("s");
  }
  // The flag must be set before join(), or the asking loop would never end.
  done = true;
  asker.join();
}

TEST(SoundOutputTest, WithoutAnAudioSystemTheClientIsSilentAndCallsNothing) {
  UseBackEnd use(ar_audioNoneBackEnd());
  arSoundClient client;
  arSpeakerObject speaker;
  client._speakerObject = &speaker;
  EXPECT_FALSE(client._initSound());
  // With no audio system _initSound() fails, and the test marks the client silent by hand before
  // running frames.
  client._fSilent = true;
  dsSetSoundDatabase(&client._soundDatabase);
  dsTransform("KVH_NAV_MATRIX", "root", arMatrix4());
  dsLoop("n", "root", "nowhere.wav", 1, 1.0f, arVector3(1, 0, 0));
  LogCapture log;
  // The listener moves in each frame, so there is always a change to apply. Both callbacks must
  // still succeed, and a hundred frames must log nothing.
  for (int i = 0; i < 100; ++i) {
    dsPlayer(ar_translationMatrix(float(i), 0, 0), arVector3(0, 0, 0), 1.0f);
    EXPECT_TRUE(ar_soundClientActionCallback(&client));
    EXPECT_TRUE(ar_soundClientPostSyncCallback(&client));
  }
  EXPECT_EQ(log.text(), "");
  // Ending sound must also work after a set-up that failed.
  client.terminateSound();
}

TEST(SoundOutputTest, AnOldLibraryVersionLeavesNothingBehind) {
  RecordingBackEnd fake;
  // This is a version that ar_fmod() refuses. The counts below show that a refusal is not
  // remembered: the thousand calls create a system each time, and each one is released again.
  fake.version = 0x40304;
  UseBackEnd use(&fake);
  LogCapture log;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(ar_fmod(), nullptr);
  EXPECT_EQ(fake.created, 1000);
  EXPECT_EQ(fake.released, 1000);
}

TEST(SoundFileTest, ReadFindsLoadsOrFallsBackToTheTone) {
  ScratchDir dir("ambrel_sound_file");
  const std::string good = dir.path() + "/good.wav";
  ASSERT_TRUE(writeWav(good, 44100, 1, 4410, sine(440)));
  const std::string bad = dir.write("bad.wav", "not a sound at all");
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  // Creating the system is recorded as well. Emptying the list here leaves the sound calls alone
  // in the comparisons that follow.
  fake.take();
  {
    arSoundFile f;
    LogCapture log;
    // A null name, a missing file and a directory are turned down before the library is called and
    // without a log line, so the object holds nothing to release when its scope ends.
    EXPECT_FALSE(f.read(nullptr, true, 0));
    EXPECT_FALSE(f.read("/nonexistent/x.wav", true, 0));
    EXPECT_FALSE(f.read(dir.path().c_str(), true, 0));  // a directory
    EXPECT_TRUE(fake.take().empty());
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_TRUE(fake.take().empty()) << "nothing to release";
  {
    arSoundFile f;
    // The line about the created sound appears at debug level, so the capture has to ask for that
    // level.
    LogCapture log(AR_LOG_DEBUG);
    EXPECT_TRUE(f.read(good.c_str(), true, 0));
    EXPECT_EQ(f.name(), good);
    EXPECT_TRUE(log.has("Created 3D sound.\n"));
    EXPECT_EQ(fake.take(), std::vector<std::string>{"CreateSound " + good + " 0x12"});
  }
  // The release comes from the destructor at the end of the scope above.
  EXPECT_EQ(fake.take(), std::vector<std::string>{"SoundRelease"});
  // The library refuses the file: its error, two lines of ours, and the tone.
  fake.script["CreateSound"] = {FMOD_ERR_FORMAT};
  arSoundFile f;
  LogCapture log;
  EXPECT_TRUE(f.read(bad.c_str(), false, 0));
  EXPECT_EQ(fake.take(),
            (std::vector<std::string>{"CreateSound " + bad + " 0x11", "CreateSound (user) 0x40a"}));
  EXPECT_TRUE(log.has(" fmod: unsupported or unreadable sound data\n"));
  EXPECT_TRUE(log.has("kvh ERROR: arSoundFile failed to load file '" + bad +
                      "'.\n"
                      "kvh ERROR:   (Check that libsndfile can read the file.)\n"))
      << log.text();
  EXPECT_NE(f.psamp(), nullptr);
}

TEST(SoundFileTest, TheToneCallbackWritesWholeSamplesAndContinuesTheSweep) {
  int16_t buffer[8];
  const int16_t untouched = 12345;
  std::fill(buffer, buffer + 8, untouched);
  // The length is in bytes and a sample takes two. One byte holds no whole sample, so nothing is
  // written; seven bytes hold three, so buffer[2] changes and buffer[3] does not.
  EXPECT_EQ(arSoundFile::pcmreadcallback(nullptr, buffer, 1), FMOD_OK);
  EXPECT_EQ(buffer[0], untouched);
  EXPECT_EQ(arSoundFile::pcmreadcallback(nullptr, buffer, 7), FMOD_OK);
  EXPECT_NE(buffer[2], untouched);
  EXPECT_EQ(buffer[3], untouched);
  // Two tones continue one sweep: no second start at 0.
  std::vector<int16_t> a(4), b(4);
  arSoundFile::pcmreadcallback(nullptr, a.data(), 8);
  arSoundFile::pcmreadcallback(nullptr, b.data(), 8);
  // A sweep starts at 0, so a nonzero first sample shows that the second buffer goes on from the
  // first.
  EXPECT_NE(b[0], 0);
  EXPECT_EQ(arSoundFile::pcmsetposcallback(nullptr, 0, 99, 1), FMOD_OK);
}

TEST(SoundFileTest, AMissingFileSoundsAsTheToneFromTheStartOfTheSweep) {
  // The sweep is process-wide: a process of its own hears its start.
  const std::string helper = std::string(AMBREL_TEST_BIN_DIR) + "/sound_tone_helper";
  FILE* p = popen(helper.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {0};
  const bool got = fgets(line, sizeof line, p) != nullptr;
  // The pipe is closed before `got` is asserted, so the helper is waited for even when it printed
  // nothing.
  EXPECT_EQ(pclose(p), 0);
  ASSERT_TRUE(got);
  EXPECT_STREQ(line, "0 149 299 448 596 742\n");
}

TEST(SoundOutputTest, AWavOutputHoldsWhatWasPlayedInRealTime) {
  UseBackEnd use(ar_audioMixerBackEnd());
  ScratchDir dir("ambrel_sound_wav");
  ASSERT_TRUE(writeWav(dir.path() + "/tone.wav", 44100, 1, 44100, sine(440)));
  const std::string out = dir.path() + "/out.wav";
  {
    arSpeakerObject speaker;
    arSoundClient client;
    client._speakerObject = &speaker;
    client._soundDatabase.setPath(dir.path());
    // The output has to be chosen before _initSound(), which opens it.
    client.setOutput("wav:" + out);
    ASSERT_TRUE(client._initSound());
    dsSetSoundDatabase(&client._soundDatabase);
    dsPlayer(arMatrix4(), arVector3(0, 0, 0), 1.0f);
    dsLoop("tone", "root", "tone.wav", 1, 1.0f, arVector3(5, 0, 0));
    // No manual clock is set here, so the sleeps are what let audio pass: 12 x 40 ms is about 0.48
    // s, or some 21000 frames, against the 8192 needed below.
    for (int i = 0; i < 12; ++i) {
      ar_soundClientActionCallback(&client);
      ar_soundClientPostSyncCallback(&client);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // The output is ended before the file is opened for reading, so that its header and last
    // blocks are written.
    client.terminateSound();
  }
  // libsndfile expects the format field to be zero when a file is opened for reading.
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(info.channels, 2);
  ASSERT_GT(info.frames, 8192);
  std::vector<float> mix(size_t(info.frames * 2));
  sf_readf_float(f, mix.data(), info.frames);
  sf_close(f);
  // The file runs from the set-up on, in real time; the tone from the first frame on, which a
  // busy machine may hold back for a while: measured from its first loud sample.
  const size_t frames = mix.size() / 2;
  // The right side is searched because the source at +x leaves the left one silent. If nothing is
  // loud, onset ends equal to frames and the length check below fails instead of an empty range
  // being measured.
  size_t onset = 0;
  while (onset < frames && std::fabs(mix[2 * onset + 1]) < 0.01f) ++onset;
  ASSERT_GT(frames - std::min(frames, onset), size_t(8192)) << onset << " of " << frames;
  const size_t from = onset + 441;  // 10 ms in
  EXPECT_LT(dB(rms(mix, 0, from)), -60.0);
  EXPECT_GT(dB(rms(mix, 1, from)), -20.0);
  EXPECT_NEAR(frequency(mix, 1, from, frames), 440.0, 3.0) << onset << " of " << frames;
}
