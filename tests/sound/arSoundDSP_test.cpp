// The tap on the final mix: the DSP callback on synthetic blocks, startDSP and the microphone
// level against the call-recording back end, and the microphone, the tap and the unit's removal
// in the mixer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arAudioLibrary.h"
#include "arAudioMixer.h"
#include "arSoundClient.h"
#include "audio_fake.h"
#include "sound_fixtures.h"

namespace {

// The count runs on for the whole process and is not reset between tests, so a test reads it first
// and checks the difference. It is atomic because a tap can be called from a mixer thread.
std::atomic<int> taps{0};
// No lock guards this vector, so it may be read only while no block is being rendered.
std::vector<float> lastTap;
// The tap gets a bare pointer to the client's 1024-float waveform, which the next block
// overwrites, so the values are copied out here.
void countTap(float* w) {
  ++taps;
  lastTap.assign(w, w + 1024);
}

TEST(SoundDSPTest, TheCallbackReadsOnlyWhatTheBlockHolds) {
  struct Case {
    const char* what;
    int mode;
    unsigned int length;
    int in, out;
    bool relays;
  } cases[] = {
      {"stereo, 512 frames", 0, 512, 2, 2, true},
      {"mono", 0, 300, 1, 1, true},
      {"two in, one out", 0, 64, 2, 1, true},
      {"no channels in", 0, 64, 0, 2, true},
      {"longer than the waveform", 0, 2048, 2, 2, true},
      {"four in, two out", 0, 100, 4, 2, true},
  };
  arSoundClient client;
  client.setDSPTap(countTap);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client._soundDatabase._renderMode = c.mode;
    // The marker 7 shows which entries the callback left alone: after 300 mono frames, entries 300
    // to 1023 must still hold it.
    std::fill(client._waveDataPtr, client._waveDataPtr + 1024, 7.0f);
    // Exactly the block's floats on the heap, so a read past them is caught.
    std::vector<float> in(size_t(c.length) * size_t(c.in));
    // The values run from -0.5 to about 0.49 and repeat after 97 samples. Neighbouring samples
    // therefore differ, and a wrong frame or channel index changes the result.
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i % 97) / 97.0f - 0.5f;
    // Filled with 9 so that an output sample the callback skipped cannot pass for the silence
    // expected in channels without an input.
    std::vector<float> out(size_t(c.length) * size_t(c.out), 9.0f);
    const int before = taps;
    // With no input channels the vector is empty and its data() may be null, so one element is
    // added to give a valid pointer. Its value must not reach the waveform or the output.
    EXPECT_EQ(ar_soundClientDSPCallback(nullptr, c.in ? in.data() : &in.emplace_back(0.0f),
                                        out.data(), c.length, c.in, c.out),
              FMOD_OK);
    // The tap fires once per block whatever the length: 2048 frames still give one call, carrying
    // the first 1024 frames.
    EXPECT_EQ(taps - before, c.relays ? 1 : 0);
    const unsigned int n = std::min(c.length, 1024u);
    for (unsigned int i = 0; i < 1024; ++i) {
      float want = 7.0f;
      // Only the first two channels are summed, even with four in: samples of 0.25 and 0.25 give
      // 0.5 x 14000 = 7000. Mono is scaled as it is, without doubling.
      if (i < n && c.in >= 2) want = (in[i * c.in] + in[i * c.in + 1]) * 14000.0f;
      if (i < n && c.in == 1) want = in[i] * 14000.0f;
      ASSERT_FLOAT_EQ(client._waveDataPtr[i], want) << i;
    }
    // Channels are copied by index and not mixed down. Two in and one out keeps the left and drops
    // the right; an output channel beyond the inputs gets 0.
    for (unsigned int i = 0; i < c.length; ++i)
      for (int k = 0; k < c.out; ++k)
        ASSERT_FLOAT_EQ(out[i * c.out + k], k < c.in ? in[i * c.in + k] : 0.0f) << i << "," << k;
  }
}

TEST(SoundDSPTest, PluginModeDelaysTheLeftSideByOneFrameAndRefusesOtherCounts) {
  arSoundClient client;
  client._soundDatabase._renderMode = 1;
  client.setDSPTap(countTap);
  const int before = taps;
  float in[] = {1, 10, 2, 20, 3, 30};
  float out[6];
  ar_soundClientDSPCallback(nullptr, in, out, 3, 2, 2);
  // Both outputs carry the left input of the frame before: frame 0 has none and gives 0, frame 1
  // gives 1, frame 2 gives 2. The right inputs 10, 20 and 30 appear nowhere.
  EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(taps, before);  // no relay

  LogCapture log;
  // The refusal must leave the output as it was, so the buffer is prefilled with 5. It is used
  // again for mode 2 below.
  std::vector<float> mono(3, 1.0f), untouched(6, 5.0f);
  ar_soundClientDSPCallback(nullptr, mono.data(), untouched.data(), 3, 1, 2);
  EXPECT_TRUE(log.has("fmodplugin internal error: wrong number of channels.\n"));
  EXPECT_EQ(untouched, std::vector<float>(6, 5.0f));

  // Mode 2 writes nothing even for two in and two out, the count that mode 1 accepts.
  client._soundDatabase._renderMode = 2;
  ar_soundClientDSPCallback(nullptr, in, untouched.data(), 3, 2, 2);
  EXPECT_EQ(untouched, std::vector<float>(6, 5.0f));
}

TEST(SoundDSPTest, WithoutAClientTheBlockIsCopiedAndNothingIsRelayed) {
  arSoundClient client;
  client.setDSPTap(countTap);
  // The callback finds its client through this global pointer. It is put back straight after the
  // call, so the client is destroyed with the pointer as it was.
  arSoundClient* was = __globalSoundClient.exchange(nullptr);
  const int before = taps;
  float in[] = {1, 2, 3, 4};
  float out[4] = {};
  ar_soundClientDSPCallback(nullptr, in, out, 2, 2, 2);
  __globalSoundClient.store(was);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(taps, before);
}

TEST(SoundDSPTest, StartDSPMakesItsCallsOnceAndTheMicrophoneLevelFollows) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  arSoundClient client;
  LogCapture log(AR_LOG_REMARK);
  // Before the start the level is only stored.
  EXPECT_TRUE(client.microphoneVolume(-5));
  // Levels are held to 0..255 when stored, so -5 becomes 0 and 300 becomes 255.
  EXPECT_EQ(client._microphoneVolume, 0);
  EXPECT_TRUE(client.microphoneVolume(300));
  EXPECT_EQ(client._microphoneVolume, 255);
  EXPECT_TRUE(client.microphoneVolume(0));
  // Empties the record, so that the next list holds startDSP's calls alone.
  fake.take();

  ASSERT_TRUE(client.startDSP());
  EXPECT_TRUE(log.has("DSP started.\n"));
  // The stored level 0 shows up here as volume 0 and a paused channel. The unit is switched active
  // only after it has been added.
  EXPECT_EQ(fake.take(),
            (std::vector<std::string>{"CreateSound (user) 0x452 1 441000 1 44100 2",
                                      "RecordStart 1", "PlaySound -1 1", "SetVolume 0",
                                      "SetPaused 1", "CreateDSP read", "AddDSP", "SetActive 1"}));
  EXPECT_EQ(fake.dspRead, &ar_soundClientDSPCallback);
  EXPECT_TRUE(client.startDSP());
  EXPECT_TRUE(fake.take().empty());

  // The volume is the held level divided by 255: 51 gives 0.2, and 300 is cut to 255 and gives 1.
  // Level 0 also pauses the channel, and a level above it resumes the channel.
  struct {
    int level;
    int stored;
    std::vector<std::string> calls;
  } levels[] = {{-5, 0, {"SetVolume 0", "SetPaused 1"}},
                {300, 255, {"SetVolume 1", "SetPaused 0"}},
                {51, 51, {"SetVolume 0.2", "SetPaused 0"}}};
  for (auto& l : levels) {
    EXPECT_TRUE(client.microphoneVolume(l.level));
    EXPECT_EQ(client._microphoneVolume, l.stored);
    EXPECT_EQ(fake.take(), l.calls) << l.level;
  }
  // A failing back-end call must come back as false from the level setter.
  fake.script["SetPaused"] = {FMOD_ERR_INVALID_HANDLE};
  EXPECT_FALSE(client.microphoneVolume(10));
}

TEST(SoundDSPTest, AFailedStartIsNotRetriedAndAFailedRecordingGoesOn) {
  {
    // The inner scope removes this back end and its client before the second pair is installed.
    RecordingBackEnd fake;
    UseBackEnd use(&fake);
    arSoundClient client;
    fake.script["CreateSound"] = {FMOD_ERR_MEMORY};
    EXPECT_FALSE(client.startDSP());
    fake.take();
    // The first attempt is final, even when it failed. The true returned here means that nothing
    // was left to do, not that the DSP runs.
    EXPECT_TRUE(client.startDSP());
    EXPECT_TRUE(fake.take().empty());
  }
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  arSoundClient client;
  LogCapture log;
  fake.script["RecordStart"] = {FMOD_ERR_RECORD};
  EXPECT_TRUE(client.startDSP());
  EXPECT_TRUE(log.has("fmod: no recording device\n")) << log.text();
  EXPECT_TRUE(log.has("failed to start recording.\n"));
  // A microphone that cannot record does not stop the tap: the unit is still added and activated.
  EXPECT_EQ(fake.take().back(), "SetActive 1");
}

// The client on a manual-clock mixer, its DSP started with a capture file.
struct Tapped {
  // Declared first, so the mixer back end is chosen before the client is built and, as members are
  // destroyed in reverse, outlives it.
  UseBackEnd use{ar_audioMixerBackEnd()};
  ScratchDir dir{"ambrel_sound_dsp"};
  arSoundClient client;
  bool ok = false;
  explicit Tapped(const std::string& captureFile) {
    FMOD_SYSTEM* system = ar_fmod();
    // The manual clock and the capture file are set before the client starts its sound. A failed
    // step skips the rest and leaves ok false for the test to assert, since a constructor cannot
    // use ASSERT.
    ok = system && ar_audioMixerSetManualClock(system, true) &&
         ar_audioMixerSetCaptureSource(system, captureFile) && client._initSound();
    client.setDSPTap(countTap);
  }
  ~Tapped() { client.terminateSound(); }
  std::vector<float> blocks(int n) {
    std::vector<float> mix;
    ar_audioMixerRenderBlocks(ar_fmod(), n, &mix);
    return mix;
  }
};

TEST(SoundDSPTest, TheMicrophoneIsHeardAtItsLevelAndTheTapSeesEveryBlock) {
  ScratchDir files("ambrel_sound_capture");
  const std::string capture = files.path() + "/1khz.wav";
  ASSERT_TRUE(writeWav(capture, 44100, 1, 44100, sine(1000.0)));
  Tapped t(capture);
  ASSERT_TRUE(t.ok);
  ASSERT_TRUE(t.client.startDSP());
  const int before = taps;
  std::vector<float> mix = t.blocks(20);
  EXPECT_EQ(taps - before, 20);
  EXPECT_LT(rms(mix, 0), 1e-6);  // level 0: paused

  ASSERT_TRUE(t.client.microphoneVolume(255));
  mix = t.blocks(20);
  EXPECT_GT(rms(mix, 0), 0.1);
  // The mix holds two floats per frame, so half its size is the number of frames to measure.
  EXPECT_NEAR(frequency(mix, 0, 0, mix.size() / 2), 1000.0, 10.0);
  // The tap's waveform is (L + R) x 14000 of the last block.
  const size_t last = mix.size() / 2 - 1024;
  for (size_t i = 0; i < 1024; i += 100)
    EXPECT_NEAR(lastTap[i], (mix[2 * (last + i)] + mix[2 * (last + i) + 1]) * 14000.0f, 0.01);

  ASSERT_TRUE(t.client.microphoneVolume(0));
  mix = t.blocks(4);
  EXPECT_LT(rms(mix, 0), 1e-6);
}

TEST(SoundDSPTest, WithoutACaptureSourceRecordingFailsAndTheTapStillRuns) {
  // The missing file does not trouble the setup; it shows only when startDSP tries to record.
  Tapped t("/nonexistent/capture.wav");
  ASSERT_TRUE(t.ok);
  LogCapture log;
  EXPECT_TRUE(t.client.startDSP());
  EXPECT_TRUE(log.has("failed to start recording.\n"));
  const int before = taps;
  t.blocks(3);
  EXPECT_EQ(taps - before, 3);
}

std::atomic<int> liveTaps{0};
// Runs on the mixer thread during the test's sleeps, so it touches nothing but the atomic counter.
void countLive(float*) {
  ++liveTaps;
}

TEST(SoundDSPTest, NoCallbackReachesAClientOnceItsDestructorReturns) {
  UseBackEnd use(ar_audioMixerBackEnd());
  FMOD_SYSTEM* system = ar_fmod();
  ASSERT_TRUE(system);
  ASSERT_TRUE(ar_audioMixerSetCaptureSource(system, "/nonexistent/capture.wav"));
  for (int round = 0; round < 3; ++round) {
    auto client = std::make_unique<arSoundClient>();
    // Only the first client sets up the output. The later ones attach to the system that is still
    // running, so each round removes and adds the unit under a live mixer.
    if (round == 0) {
      client->setOutput("null");
      ASSERT_TRUE(client->_initSound());
    }
    client->setDSPTap(countLive);
    ASSERT_TRUE(client->startDSP());
    const int start = liveTaps;
    // Waits at most 200 x 5 ms, one second, for two taps, which prove that the callback was really
    // running before the client goes.
    for (int i = 0; i < 200 && liveTaps - start < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(liveTaps - start, 2);
    client.reset();  // while the mixer thread runs, without terminateSound
    const int after = liveTaps;
    // Gives the mixer thread time to render further blocks, so a callback still attached would
    // raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(liveTaps, after);
  }
  // Destroying the clients leaves the system alive, so the test releases it, after the last client
  // is gone.
  FMOD_System_Release(system);
}

}  // namespace
