// The mixer back end through the audio calls: states, channels, clamping, decoding limits and
// what reaches the mix.
#include "arAudioMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../viewer_core/scratch_dir.h"
#include "sound_fixtures.h"

namespace {

// A manual-clock mixer system for one test, released at the end.
struct Mixer {
  FMOD_SYSTEM* system = nullptr;
  // The back end is chosen before FMOD_System_Create so that the new system belongs to the mixer,
  // and the manual clock is set before Init. render() depends on that clock, as
  // ar_audioMixerRenderBlocks returns false on an initialised system without it. With init false
  // the test gets a created system that it must initialise itself. The checks are EXPECT because
  // gtest's ASSERT returns from the function, which a constructor does not allow.
  explicit Mixer(int channels = 40, bool init = true) {
    ar_audioSetBackEnd(ar_audioMixerBackEnd());
    EXPECT_EQ(FMOD_System_Create(&system), FMOD_OK);
    EXPECT_TRUE(ar_audioMixerSetManualClock(system, true));
    if (init) {
      EXPECT_EQ(FMOD_System_Init(system, channels, FMOD_INIT_3D_RIGHTHANDED, nullptr), FMOD_OK);
    }
  }
  // A test that releases the system itself must set the member to null, or it would be released
  // again here. The back end is reset after the release, not before it.
  ~Mixer() {
    if (system) FMOD_System_Release(system);
    ar_audioSetBackEnd(nullptr);
  }
  // The result is interleaved stereo: frame i has its left sample at mix[2 * i] and its right one
  // at mix[2 * i + 1].
  std::vector<float> render(int blocks) {
    std::vector<float> mix;
    EXPECT_TRUE(ar_audioMixerRenderBlocks(system, blocks, &mix));
    return mix;
  }
};

// Half of the 16-bit full scale: 16384 / 32768 = 0.5, the level that the expected mix values below
// start from.
int16_t userLevel = 16384;
// The length is in bytes and a sample takes two, hence length / 2 writes. Channels need no
// separate handling because all samples get the same value.
FMOD_RESULT constantFill(FMOD_SOUND*, void* data, unsigned int length) {
  int16_t* out = static_cast<int16_t*>(data);
  for (unsigned int i = 0; i < length / 2; ++i) out[i] = userLevel;
  return FMOD_OK;
}

// The size is in bytes, so the duration is bytes / (2 * channels * rate): 88200 bytes of mono at
// 44100 Hz make one second. Fields not set here stay zero through the empty braces.
FMOD_CREATESOUNDEXINFO userInfo(int channels, int rate, unsigned int bytes) {
  FMOD_CREATESOUNDEXINFO info{};
  info.cbsize = sizeof info;
  info.length = bytes;
  info.numchannels = channels;
  info.defaultfrequency = rate;
  info.format = FMOD_SOUND_FORMAT_PCM16;
  info.pcmreadcallback = constantFill;
  return info;
}

// A constant 0.5 mono sound (2-D unless asked), one second long.
FMOD_SOUND* constantSound(FMOD_SYSTEM* system, FMOD_MODE mode = FMOD_LOOP_NORMAL) {
  FMOD_CREATESOUNDEXINFO info = userInfo(1, 44100, 88200);
  FMOD_SOUND* s = nullptr;
  EXPECT_EQ(FMOD_System_CreateSound(system, nullptr, FMOD_OPENUSER | mode, &info, &s), FMOD_OK);
  return s;
}

}  // namespace

// Walks one system through its three states. Before Init, playing and updating are a bad call;
// after Init, configuring or initialising again is; after the release, the system, its sound and
// its channel are all invalid handles.
TEST(AudioMixerTest, CallsBeforeInitAndAfterReleaseAreRefused) {
  Mixer m(40, false);
  // Creating a sound already works before Init, so the refusal of PlaySound below comes from the
  // state of the system and not from a missing sound.
  FMOD_SOUND* s = constantSound(m.system);
  FMOD_CHANNEL* c = nullptr;
  EXPECT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &c), FMOD_ERR_BADCALL);
  EXPECT_EQ(FMOD_System_Update(m.system), FMOD_ERR_BADCALL);
  // Six output channels are refused as a parameter. The same call with two, made after Init, is
  // refused for its timing instead, which is why the two error codes differ.
  EXPECT_EQ(FMOD_System_SetSoftwareFormat(m.system, 44100, FMOD_SOUND_FORMAT_PCM16, 6, 0, 1),
            FMOD_ERR_INVALID_PARAM);
  // Channel counts of 0 and 4097 are both out of range. A refused Init leaves the system
  // uninitialised, so the one with 4 channels can still succeed.
  EXPECT_EQ(FMOD_System_Init(m.system, 0, 0, nullptr), FMOD_ERR_INVALID_PARAM);
  EXPECT_EQ(FMOD_System_Init(m.system, 4097, 0, nullptr), FMOD_ERR_INVALID_PARAM);
  ASSERT_EQ(FMOD_System_Init(m.system, 4, 0, nullptr), FMOD_OK);
  EXPECT_EQ(FMOD_System_SetSoftwareFormat(m.system, 44100, FMOD_SOUND_FORMAT_PCM16, 2, 0, 1),
            FMOD_ERR_BADCALL);
  EXPECT_EQ(FMOD_System_Init(m.system, 4, 0, nullptr), FMOD_ERR_BADCALL);
  ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &c), FMOD_OK);
  ASSERT_EQ(FMOD_System_Release(m.system), FMOD_OK);
  // The stale pointer is kept for the calls below, while the member is cleared so that the
  // destructor does not release the system again.
  FMOD_SYSTEM* gone = m.system;
  m.system = nullptr;
  unsigned int value = 0;
  float f = 0;
  FMOD_MODE mode = 0;
  // The entries of a braced list are evaluated in order, so the calls run from top to bottom on
  // the dead handles. The index printed on a failure tells which call it was.
  const FMOD_RESULT after[] = {
      FMOD_System_Update(gone),
      FMOD_System_GetVersion(gone, &value),
      FMOD_System_Get3DSettings(gone, &f, &f, &f),
      FMOD_System_Release(gone),
      FMOD_System_PlaySound(gone, FMOD_CHANNEL_FREE, s, false, &c),
      FMOD_Sound_Release(s),
      FMOD_Sound_GetLength(s, &value, FMOD_TIMEUNIT_MS),
      FMOD_Channel_SetVolume(c, 1),
      FMOD_Channel_GetMode(c, &mode),
      FMOD_Channel_Stop(c),
      FMOD_Channel_SetPosition(c, 0, FMOD_TIMEUNIT_MS),
  };
  for (size_t i = 0; i < sizeof after / sizeof after[0]; ++i)
    EXPECT_EQ(after[i], FMOD_ERR_INVALID_HANDLE) << i;
  EXPECT_FALSE(ar_audioMixerRenderBlocks(gone, 1, nullptr));
}

// With 40 channels the 41st play still succeeds, at the cost of the oldest one. A handle that lost
// its channel this way reports CHANNEL_STOLEN, not INVALID_HANDLE, and goes on doing so on later
// calls.
TEST(AudioMixerTest, APlayBeyondTheChannelsStealsAndTheOldHandleSaysSo) {
  Mixer m(40);
  FMOD_SOUND* s = constantSound(m.system);
  std::vector<FMOD_CHANNEL*> channels(41);
  for (FMOD_CHANNEL*& c : channels)
    ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &c), FMOD_OK);
  EXPECT_EQ(FMOD_Channel_SetVolume(channels[0], 1), FMOD_ERR_CHANNEL_STOLEN);
  EXPECT_EQ(FMOD_Channel_Stop(channels[0]), FMOD_ERR_CHANNEL_STOLEN);
  EXPECT_EQ(FMOD_Channel_SetVolume(channels[1], 1), FMOD_OK);
  // A paused channel goes before the oldest playing one.
  ASSERT_EQ(FMOD_Channel_SetPaused(channels[20], true), FMOD_OK);
  // channels[1] is now the oldest one playing and would be next to go. The paused channels[20] is
  // taken in its place, and channels[1] still answers.
  FMOD_CHANNEL* extra = nullptr;
  ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &extra), FMOD_OK);
  EXPECT_EQ(FMOD_Channel_SetPaused(channels[20], false), FMOD_ERR_CHANNEL_STOLEN);
  EXPECT_EQ(FMOD_Channel_SetPaused(channels[1], false), FMOD_OK);
}

// Covers the other way to lose a channel: the sound ends by itself. Its handle then becomes
// invalid rather than stolen, since no other sound took the channel.
TEST(AudioMixerTest, AFinishedOneShotFreesItsChannel) {
  Mixer m(2);
  FMOD_CREATESOUNDEXINFO info = userInfo(1, 44100, 2 * 1000);  // 1000 frames
  FMOD_SOUND* s = nullptr;
  ASSERT_EQ(FMOD_System_CreateSound(m.system, nullptr, FMOD_OPENUSER | FMOD_LOOP_OFF, &info, &s),
            FMOD_OK);
  FMOD_CHANNEL* c = nullptr;
  ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &c), FMOD_OK);
  // Two blocks reach past the end of the sound. Frame 999 is its last and still carries about
  // 0.35, which is 0.5 * cos(45 degrees); frame 1000 must be exactly silent.
  const std::vector<float> mix = m.render(2);
  EXPECT_GT(std::fabs(mix[2 * 999]), 0.1f);
  EXPECT_EQ(mix[2 * 1000], 0.0f);
  EXPECT_EQ(FMOD_Channel_Stop(c), FMOD_ERR_INVALID_HANDLE);
}

TEST(AudioMixerTest, VolumeAndPanAreClampedAndReachTheMixFromTheNextBlock) {
  // Pan 0 gives each side cos(45 degrees) of the level: 0.5 * 0.707 = 0.354. A full pan gives one
  // side the whole 0.5.
  const double side = 0.5 * std::cos(M_PI / 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Volume is held to 0..1 and pan to -1..1, so volume 2 sounds like 1 and pan 5 is fully right.
  // NaN becomes silence as a volume and the centre as a pan: volume 0.5 with a NaN pan leaves
  // 0.354 / 2 = 0.177 on each side.
  const struct {
    float volume, pan;
    double left, right;
  } cases[] = {
      {2.0f, 0.0f, side, side}, {-1.0f, 0.0f, 0, 0},   {nan, 0.0f, 0, 0},
      {1.0f, 5.0f, 0, 0.5},     {1.0f, -1.0f, 0.5, 0}, {0.5f, nan, side / 2, side / 2},
  };
  for (const auto& c : cases) {
    Mixer m;
    FMOD_SOUND* s = constantSound(m.system);
    FMOD_CHANNEL* ch = nullptr;
    ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &ch), FMOD_OK);
    // This block is mixed before the changes and has to show the default volume and pan. The next
    // block must have the new values from its first frame, as samples 0 and 1 are the ones
    // compared.
    const std::vector<float> before = m.render(1);
    ASSERT_EQ(FMOD_Channel_SetVolume(ch, c.volume), FMOD_OK);
    ASSERT_EQ(FMOD_Channel_SetPan(ch, c.pan), FMOD_OK);
    const std::vector<float> mix = m.render(1);
    EXPECT_NEAR(before[0], side, 1e-3);
    EXPECT_NEAR(mix[0], c.left, 1e-3) << c.volume << " " << c.pan;
    EXPECT_NEAR(mix[1], c.right, 1e-3) << c.volume << " " << c.pan;
  }
}

// Each limit has its own error code: FORMAT for channels, rate and undecodable data, MEMORY for
// size, FILE_NOTFOUND for a missing file.
TEST(AudioMixerTest, SoundsOutsideTheLimitsAreRefused) {
  Mixer m;
  ScratchDir dir("ambrel_mixer_limits");
  ASSERT_TRUE(dir.ok());
  const std::string nine = dir.path() + "/nine.wav";
  ASSERT_TRUE(writeWav(nine, 44100, 9, 100, sine(440)));
  const std::string garbage = dir.write("garbage.wav", "RIFF....WAVEjunk");
  // A case with a file name ignores its info, hence the empty braces. The size case is one 16-bit
  // sample over the limit: (64 << 20) + 2 = 67108866 bytes. The 1800 bytes of the first case are
  // 100 whole frames of 9 channels, so the length is not what gets refused.
  const struct {
    const char* what;
    const char* file;
    FMOD_CREATESOUNDEXINFO info;
    FMOD_RESULT result;
  } cases[] = {
      {"9 channels", nullptr, userInfo(9, 44100, 1800), FMOD_ERR_FORMAT},
      {"0 Hz", nullptr, userInfo(1, 0, 1800), FMOD_ERR_FORMAT},
      {"400 kHz", nullptr, userInfo(1, 400000, 1800), FMOD_ERR_FORMAT},
      {"over 64 MiB", nullptr, userInfo(1, 44100, (64u << 20) + 2), FMOD_ERR_MEMORY},
      {"9-channel file", nine.c_str(), {}, FMOD_ERR_FORMAT},
      {"undecodable file", garbage.c_str(), {}, FMOD_ERR_FORMAT},
      {"missing file", "/nonexistent/x.wav", {}, FMOD_ERR_FILE_NOTFOUND},
  };
  for (const auto& c : cases) {
    // Starts as a non-null dummy so that the null check below proves that a failed call clears the
    // output pointer.
    FMOD_SOUND* s = reinterpret_cast<FMOD_SOUND*>(1);
    FMOD_CREATESOUNDEXINFO info = c.info;
    const FMOD_RESULT r =
        c.file ? FMOD_System_CreateSound(m.system, c.file, FMOD_3D, nullptr, &s)
               : FMOD_System_CreateSound(m.system, nullptr, FMOD_OPENUSER, &info, &s);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(s, nullptr) << c.what;
  }
}

// The file has 22050 frames at 22050 Hz, one second. The mix runs at 44100 Hz, so the sound must
// fill about 44100 output frames; played without resampling it would stop after half of them.
TEST(AudioMixerTest, AResampledFileKeepsItsLength) {
  Mixer m;
  ScratchDir dir("ambrel_mixer_rate");
  const std::string file = dir.path() + "/low.wav";
  ASSERT_TRUE(writeWav(file, 22050, 1, 22050, [](long, int) { return 0.5f; }));
  FMOD_SOUND* s = nullptr;
  ASSERT_EQ(FMOD_System_CreateSound(m.system, file.c_str(), FMOD_2D | FMOD_LOOP_OFF, nullptr, &s),
            FMOD_OK);
  unsigned int ms = 0;
  ASSERT_EQ(FMOD_Sound_GetLength(s, &ms, FMOD_TIMEUNIT_MS), FMOD_OK);
  EXPECT_EQ(ms, 1000u);
  FMOD_CHANNEL* c = nullptr;
  ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &c), FMOD_OK);
  // Fifty blocks have to cover the whole second, or the count below would come out short.
  const std::vector<float> mix = m.render(50);
  // Counts the frames whose left sample is above 0.1; the sound itself sits near 0.354. The
  // tolerance of 441 frames is one percent, room for the resampler's edges.
  size_t sounding = 0;
  for (size_t i = 0; i < mix.size() / 2; ++i)
    if (mix[2 * i] > 0.1f) ++sounding;
  EXPECT_NEAR(double(sounding), 44100.0, 441.0);
}

TEST(AudioMixerTest, ThreeDimensionalGainAndPanFollowTheListenerFromTheNextUpdate) {
  Mixer m;
  // Sets doppler 1, distance factor 1 and rolloff 0.5. The Update that follows comes before the
  // first block is rendered, so the gain below already uses this rolloff.
  ASSERT_EQ(FMOD_System_Set3DSettings(m.system, 1.0f, 1.0f, 0.5f), FMOD_OK);
  ASSERT_EQ(FMOD_System_Update(m.system), FMOD_OK);
  FMOD_SOUND* s = constantSound(m.system, FMOD_3D | FMOD_LOOP_NORMAL);
  FMOD_CHANNEL* c = nullptr;
  ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &c), FMOD_OK);
  const FMOD_VECTOR right{3, 0, 0}, zero{0, 0, 0};
  ASSERT_EQ(FMOD_Channel_Set3DAttributes(c, &right, &zero), FMOD_OK);  // not yet heard: at once
  std::vector<float> mix = m.render(1);
  // Beyond the minimum distance of 1 the gain falls with distance: at 3 it is 1 / (1 + 0.5 * 2) =
  // 0.5. The listener faces -z by default, so +x is fully right and that side gets 0.5 * 0.5 =
  // 0.25.
  const double gain = 1.0 / (1.0 + 0.5 * (3.0 - 1.0));
  EXPECT_NEAR(mix[0], 0.0, 1e-4);
  EXPECT_NEAR(mix[1], 0.5 * gain, 1e-4);
  // The listener turns to face +x: the sound is ahead, but only from the next update.
  const FMOD_VECTOR forward{1, 0, 0}, up{0, 1, 0};
  ASSERT_EQ(FMOD_System_Set3DListenerAttributes(m.system, 0, &zero, &zero, &forward, &up), FMOD_OK);
  // Rendered without an Update in between, so the old listener still applies and the right side
  // stays at 0.25.
  mix = m.render(1);
  EXPECT_NEAR(mix[1], 0.5 * gain, 1e-4);
  ASSERT_EQ(FMOD_System_Update(m.system), FMOD_OK);
  mix = m.render(1);
  // Now the sound is straight ahead: both sides are equal, at 0.25 * 0.707 = 0.177. The distance,
  // and so the gain, has not changed.
  EXPECT_NEAR(mix[0], mix[1], 1e-4);
  EXPECT_NEAR(mix[0], 0.5 * gain * std::cos(M_PI / 4), 1e-4);
}

// No manual clock here: the mixer runs in real time while this thread moves, seeks and updates,
// and the release comes with sounds still active. It is done for the null output and for one that
// writes a WAV file.
TEST(AudioMixerTest, ReleaseWhileTheMixerRunsStopsEverything) {
  ScratchDir dir("ambrel_mixer_release");
  const std::string file = dir.path() + "/s.wav";
  ASSERT_TRUE(writeWav(file, 44100, 2, 44100, sine(440)));
  for (const char* output : {"null", "wav:"}) {
    ar_audioSetBackEnd(ar_audioMixerBackEnd());
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
    // The bare "wav:" in the list is a marker, since the scratch path is not known until run time.
    const std::string out =
        std::string(output) == "wav:" ? "wav:" + dir.path() + "/out.wav" : output;
    ASSERT_TRUE(ar_audioMixerSetOutput(system, out));
    ASSERT_EQ(FMOD_System_Init(system, 8, 0, nullptr), FMOD_OK);
    FMOD_SOUND* sample = nullptr;
    FMOD_SOUND* stream = nullptr;
    ASSERT_EQ(
        FMOD_System_CreateSound(system, file.c_str(), FMOD_3D | FMOD_LOOP_NORMAL, nullptr, &sample),
        FMOD_OK);
    ASSERT_EQ(FMOD_System_CreateStream(system, file.c_str(), FMOD_3D, nullptr, &stream), FMOD_OK);
    FMOD_CHANNEL* c = nullptr;
    ASSERT_EQ(FMOD_System_PlaySound(system, FMOD_CHANNEL_FREE, sample, false, &c), FMOD_OK);
    ASSERT_EQ(FMOD_System_PlaySound(system, FMOD_CHANNEL_FREE, stream, false, &c), FMOD_OK);
    // c holds the stream's channel, because the second play overwrote the sample's. The seeks go
    // from 0 to 190 ms, inside the one-second file, and the sleeps give the mixer at least 40 ms
    // to run alongside.
    for (int i = 0; i < 20; ++i) {
      const FMOD_VECTOR p{float(i), 0, 0}, v{0, 0, 0};
      FMOD_Channel_Set3DAttributes(c, &p, &v);
      FMOD_Channel_SetPosition(c, unsigned(i * 10), FMOD_TIMEUNIT_MS);
      FMOD_System_Update(system);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(FMOD_System_Release(system), FMOD_OK);
    EXPECT_EQ(FMOD_Channel_SetVolume(c, 1), FMOD_ERR_INVALID_HANDLE);
  }
  // The file was written in real time and is a readable WAV.
  SF_INFO info{};
  SNDFILE* f = sf_open((dir.path() + "/out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  sf_close(f);
  ar_audioSetBackEnd(nullptr);
}

// Output names are checked when they are set, but a WAV path is not opened until Init. A bad
// directory therefore passes the first call and fails the second with OUTPUT_INIT.
TEST(AudioMixerTest, OutputsAreNamedAndSetBeforeInit) {
  ar_audioSetBackEnd(ar_audioMixerBackEnd());
  FMOD_SYSTEM* system = nullptr;
  ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
  for (const char* bad : {"", "wav:", "speakers", "Device"})
    EXPECT_FALSE(ar_audioMixerSetOutput(system, bad)) << bad;
  EXPECT_TRUE(ar_audioMixerSetOutput(system, "wav:/nonexistent_dir/out.wav"));
  EXPECT_EQ(FMOD_System_Init(system, 8, 0, nullptr), FMOD_ERR_OUTPUT_INIT);
  // The failed Init leaves the system uninitialised, so another output can be set and Init tried
  // again. After the Init that succeeds, the output is fixed.
  EXPECT_TRUE(ar_audioMixerSetOutput(system, "null"));
  ASSERT_EQ(FMOD_System_Init(system, 8, 0, nullptr), FMOD_OK);
  EXPECT_FALSE(ar_audioMixerSetOutput(system, "null"));
  EXPECT_FALSE(ar_audioMixerRenderBlocks(system, 1, nullptr));  // not a manual clock
  EXPECT_EQ(FMOD_System_Release(system), FMOD_OK);
  ar_audioSetBackEnd(nullptr);
}

TEST(AudioMixerTest, SeveralChannelsAreMixedToMonoExceptInStereoTwoD) {
  ScratchDir dir("ambrel_mixer_channels");
  // Chosen so that two and three channels have the same mean: (0.6 + 0.2) / 2 and (0.6 + 0.2 +
  // 0.4) / 3 are both 0.4. Centred, that gives 0.4 * 0.707 = 0.283 on each side.
  const float level[] = {0.6f, 0.2f, 0.4f};
  const double centre = std::cos(M_PI / 4);
  const struct {
    int channels;
    FMOD_MODE mode;
    bool stream;
    double left, right;
  } cases[] = {
      {2, FMOD_2D, false, 0.6, 0.2},  // stereo 2-D keeps its sides
      {2, FMOD_3D, false, 0.4 * centre, 0.4 * centre},
      {3, FMOD_2D, false, 0.4 * centre, 0.4 * centre},
      {3, FMOD_3D, true, 0.4 * centre, 0.4 * centre},
      {2, FMOD_2D, true, 0.6, 0.2},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the previous system is gone before a case with the same channel
    // count writes its file again.
    Mixer m;
    const std::string file = dir.path() + "/c" + std::to_string(c.channels) + ".wav";
    ASSERT_TRUE(writeWav(file, 44100, c.channels, 44100, [&](long, int ch) { return level[ch]; }));
    FMOD_SOUND* s = nullptr;
    ASSERT_EQ(c.stream ? FMOD_System_CreateStream(m.system, file.c_str(), c.mode, nullptr, &s)
                       : FMOD_System_CreateSound(m.system, file.c_str(), c.mode, nullptr, &s),
              FMOD_OK);
    FMOD_CHANNEL* ch = nullptr;
    ASSERT_EQ(FMOD_System_PlaySound(m.system, FMOD_CHANNEL_FREE, s, false, &ch), FMOD_OK);
    // Straight ahead keeps the pan centred, and half a unit is inside the minimum distance of 1,
    // so neither pan nor gain disturbs the expected level.
    const FMOD_VECTOR ahead{0, 0, -0.5f}, zero{0, 0, 0};
    if (c.mode & FMOD_3D) {
      ASSERT_EQ(FMOD_Channel_Set3DAttributes(ch, &ahead, &zero), FMOD_OK);
    }
    const std::vector<float> mix = m.render(3);
    EXPECT_NEAR(mix[2 * 2000], c.left, 2e-3) << c.channels << (c.stream ? " stream" : "");
    EXPECT_NEAR(mix[2 * 2000 + 1], c.right, 2e-3) << c.channels << (c.stream ? " stream" : "");
  }
}
