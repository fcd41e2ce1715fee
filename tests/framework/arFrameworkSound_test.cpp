// A standalone framework application heard through OpenAL Soft's wave writer and through its
// own KVH_SOUND settings (output, path, rolloff): a 440 Hz loop placed beside or ahead of the
// head, measured with sox; and without a sound card, the application says "silent." and runs
// on. Each run is a process of its own with its own environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../viewer_core/scratch_dir.h"

namespace {

// A mono 16-bit WAV file of a sine.
void writeSine(const std::string& path, double hz, double seconds, double amplitude) {
  const int rate = 44100;
  const uint32_t frames = uint32_t(rate * seconds);
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + frames * 2);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i)
    u16(uint16_t(int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * hz * i / rate)))));
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// The parameter file, with extra assignment lines.
std::string params(const std::string& assign = "") {
  return "<kvh_config>\n"
         "<param><name>nowin</name><value><kvh_display><kvh_window><size width=\"64\" "
         "height=\"48\"/></kvh_window></kvh_display></value></param>\n"
         "<assign>\nNULL KVH_DISPLAY0 name nowin\n" +
         assign + "</assign>\n</kvh_config>\n";
}

// Runs the application in dir with the extra environment; its standard output and log.
std::string runApp(const ScratchDir& dir, const std::string& env, const std::string& where,
                   const std::string& file = "") {
  const char* tsan = getenv("TSAN_OPTIONS");
  const std::string tsanOptions = std::string("TSAN_OPTIONS='") + (tsan ? tsan : "") +
                                  " suppressions=" + AMBREL_SOURCE_DIR +
                                  "/tests/sound/audio_drivers_tsan.supp' ";
  return run("cd '" + dir.path() + "' && env " + env + " KVH_PARAM=params.xml " + tsanOptions +
             "'" + AMBREL_TEST_BIN_DIR + "/framework_sound_helper' '" +
             (file.empty() ? dir.path() + "/tone.wav" : file) + "' " + where + " 2 2>&1");
}

// sox's "RMS lev dB" of each side, from the second half second on.
bool sidesDb(const std::string& file, double& left, double& right) {
  const std::string s = run("sox '" + file + "' -n trim 0.5 stats 2>&1");
  const size_t at = s.find("RMS lev dB");
  if (at == std::string::npos) return false;
  std::istringstream line(s.substr(at + 10, s.find('\n', at) - at - 10));
  std::string overall, l, r;
  line >> overall >> l >> r;
  left = l == "-inf" ? -1000 : std::atof(l.c_str());
  right = r == "-inf" ? -1000 : std::atof(r.c_str());
  return !r.empty();
}

double rightFrequency(const std::string& file) {
  const std::string s = run("sox '" + file + "' -n trim 0.5 remix 2 stat 2>&1");
  const size_t at = s.find("Rough   frequency:");
  return at == std::string::npos ? 0 : std::atof(s.c_str() + at + 18);
}

struct Heard {
  ScratchDir dir{"ambrel_framework_sound"};
  std::string out;
  explicit Heard(const std::string& where) {
    writeSine(dir.path() + "/tone.wav", 440, 1.0, 0.5);
    dir.write("params.xml", params());
    dir.write("alsoft.conf",
              "[general]\ndrivers = wave\nsample-type = int16\n[wave]\nfile = out.wav\n");
    // The other framework tests of this executable choose the null driver for the whole
    // process; this one needs the wave driver of its own configuration.
    out = runApp(dir, "-u ALSOFT_DRIVERS ALSOFT_CONF=alsoft.conf", where);
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  }
  std::string file() const { return dir.path() + "/out.wav"; }
};

}  // namespace

TEST(FrameworkSound, ALoopFiveUnitsRightIsHeardOnTheRightAt440Hz) {
  Heard h("5 0 0");
  ASSERT_NE(h.out.find("done\n"), std::string::npos) << h.out;
  double left = 0, right = 0;
  ASSERT_TRUE(sidesDb(h.file(), left, right)) << h.out;
  EXPECT_LT(left, -60);
  EXPECT_GT(right, -20);
  EXPECT_NEAR(rightFrequency(h.file()), 440, 3);
}

TEST(FrameworkSound, ALoopFiveUnitsAheadIsHeardAlikeOnBothSides) {
  Heard h("0 0 -5");
  ASSERT_NE(h.out.find("done\n"), std::string::npos) << h.out;
  double left = 0, right = 0;
  ASSERT_TRUE(sidesDb(h.file(), left, right)) << h.out;
  EXPECT_GT(left, -20);
  EXPECT_NEAR(left, right, 0.5);
}

TEST(FrameworkSound, WithoutASoundCardTheApplicationIsSilentAndRunsOn) {
  struct stat st;
  if (stat("/dev/snd", &st) == 0) GTEST_SKIP() << "this machine has a sound card";
  ScratchDir dir("ambrel_framework_sound");
  writeSine(dir.path() + "/tone.wav", 440, 1.0, 0.5);
  dir.write("params.xml", params());
  const std::string out = runApp(dir, "-u ALSOFT_CONF -u ALSOFT_DRIVERS", "5 0 0");
  EXPECT_NE(out.find("silent.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}

// The application's own mixer writing the file named by KVH_SOUND/output, with no OpenAL
// configuration at all: set in the environment or in the parameter file, which also gives the
// sound path (the loop then names its file bare) and the rolloff.
struct Setting {
  const char* name;
  const char* env;
  const char* assign;
  bool bareFile;
};

struct OwnOutput {
  ScratchDir dir{"ambrel_framework_sound"};
  std::string out;
  OwnOutput(const Setting& s, const std::string& where) {
    writeSine(dir.path() + "/tone.wav", 440, 1.0, 0.5);
    std::string assign = s.assign;
    const std::string at = "@DIR@";
    for (size_t i; (i = assign.find(at)) != std::string::npos;)
      assign.replace(i, at.size(), dir.path());
    dir.write("params.xml", params(assign));
    out = runApp(dir, std::string("-u ALSOFT_CONF -u ALSOFT_DRIVERS ") + s.env, where,
                 s.bareFile ? "tone.wav" : "");
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("silent."), std::string::npos) << out;
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
  }
  std::string file() const { return dir.path() + "/out.wav"; }
};

const Setting kSettings[] = {
    {"environment", "KVH_SOUND_output=wav:out.wav", "", false},
    {"parameters", "", "NULL KVH_SOUND output wav:out.wav\nNULL KVH_SOUND path @DIR@/\n", true},
};

TEST(FrameworkSound, KvhSoundOutputWritesTheToneWhereTheHeadHearsIt) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    {
      OwnOutput right(s, "5 0 0");
      double left = 0, rightDb = 0;
      ASSERT_TRUE(sidesDb(right.file(), left, rightDb)) << right.out;
      EXPECT_LT(left, -60);
      EXPECT_GT(rightDb, -20);
      EXPECT_NEAR(rightFrequency(right.file()), 440, 3);
    }
    OwnOutput ahead(s, "0 0 -5");
    double left = 0, rightDb = 0;
    ASSERT_TRUE(sidesDb(ahead.file(), left, rightDb)) << ahead.out;
    EXPECT_GT(left, -20);
    EXPECT_NEAR(left, rightDb, 0.5);
  }
}

// gain = 1 / (1 + rolloff (d - 1)), d = 5 units / 3.28: the setting reaches the audio system,
// so it was read before the system started.
TEST(FrameworkSound, KvhSoundRolloffSetsTheDistanceGain) {
  const Setting plain = kSettings[0];
  const Setting steep = {"rolloff 10", "KVH_SOUND_output=wav:out.wav KVH_SOUND_fmod_rolloff=10", "",
                         false};
  OwnOutput a(plain, "5 0 0"), b(steep, "5 0 0");
  double l = 0, defaultDb = 0, steepDb = 0;
  ASSERT_TRUE(sidesDb(a.file(), l, defaultDb)) << a.out;
  ASSERT_TRUE(sidesDb(b.file(), l, steepDb)) << b.out;
  const double d = 5 / 3.28;
  const double expected = 20 * std::log10((1 + 10 * (d - 1)) / (1 + 0.08 * (d - 1)));
  EXPECT_NEAR(defaultDb - steepDb, expected, 0.5);
}
