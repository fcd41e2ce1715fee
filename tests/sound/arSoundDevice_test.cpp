// The live output through OpenAL Soft, each case in a process of its own with its own
// environment: the null driver plays, a wave driver writes the tone to its file, and a machine
// without a sound card says so in one line and runs on silent.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../viewer_core/scratch_dir.h"

namespace {

struct HelperRun {
  std::string out, err;
  int status;
};

HelperRun runHelper(const std::string& env, const std::string& dir) {
  const std::string errFile = dir + "/stderr.txt";
  // Under ThreadSanitizer the drivers' own threads are not ours to judge.
  const char* tsan = getenv("TSAN_OPTIONS");
  const std::string tsanOptions = std::string("TSAN_OPTIONS='") + (tsan ? tsan : "") +
                                  " suppressions=" + AMBREL_SOURCE_DIR +
                                  "/tests/sound/audio_drivers_tsan.supp' ";
  // env's options ("-u NAME") come before its assignments.
  const std::string cmd = "cd '" + dir + "' && env " + env + " " + tsanOptions + "'" +
                          AMBREL_TEST_BIN_DIR + "/sound_device_helper' 2>'" + errFile + "'";
  HelperRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {"", "", -1};
  char buf[512];
  while (fgets(buf, sizeof buf, p)) r.out += buf;
  r.status = pclose(p);
  FILE* e = fopen(errFile.c_str(), "r");
  if (e) {
    while (fgets(buf, sizeof buf, e)) r.err += buf;
    fclose(e);
  }
  return r;
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(SoundDeviceTest, TheNullDriverPlays) {
  ScratchDir dir("ambrel_sound_device");
  const HelperRun r = runHelper("ALSOFT_DRIVERS=null", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(endsWith(r.out, "sounding\n")) << r.out << r.err;
}

TEST(SoundDeviceTest, AWaveDriverWritesTheTone) {
  ScratchDir dir("ambrel_sound_device");
  dir.write("alsoft.conf",
            "[general]\ndrivers = wave\nsample-type = int16\n[wave]\nfile = out.wav\n");
  const HelperRun r = runHelper("ALSOFT_CONF=alsoft.conf", dir.path());
  ASSERT_TRUE(endsWith(r.out, "sounding\n")) << r.out << r.err;
  SF_INFO info{};
  SNDFILE* f = sf_open((dir.path() + "/out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> pcm(size_t(info.frames * info.channels));
  sf_readf_float(f, pcm.data(), info.frames);
  sf_close(f);
  float peak = 0;
  for (float v : pcm) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.03f);  // the tone's 3000 of 32768, at the listener
}

TEST(SoundDeviceTest, NoSoundCardGivesOneLineAndSilence) {
  struct stat st;
  if (stat("/dev/snd", &st) == 0) GTEST_SKIP() << "this machine has a sound card";
  ScratchDir dir("ambrel_sound_device");
  const HelperRun r = runHelper("-u ALSOFT_DRIVERS -u ALSOFT_CONF", dir.path());
  EXPECT_EQ(r.status, 0);
  // One line from the log, then the owner's "silent."; nothing from the drivers.
  const size_t firstEnd = r.out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(r.out.substr(0, firstEnd + 1), " fmod: no audio output device\n")) << r.out;
  EXPECT_EQ(r.out.substr(0, 11), "kvh ERROR: ") << r.out;
  EXPECT_EQ(r.out.substr(firstEnd + 1), "silent.\n");
  EXPECT_EQ(r.err, "");
}
