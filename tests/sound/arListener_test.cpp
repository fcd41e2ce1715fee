// The audio system's creation and version test, the result check, and the listener, against
// the recording back end.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "../language/log_capture.h"
#include "arAudioLibrary.h"
#include "arSoundAPI.h"
#include "arSoundDatabase.h"
#include "arSpeakerObject.h"
#include "audio_fake.h"

namespace {

// What std::cerr receives for the life of the object.
class CerrCapture {
 public:
  // The new buffer is installed and the old one remembered in a single step, as rdbuf() returns
  // the buffer that it replaces.
  CerrCapture() : _old(std::cerr.rdbuf(_text.rdbuf())) {}
  // Runs before the members are destroyed, so std::cerr never points at a buffer that is gone.
  ~CerrCapture() { std::cerr.rdbuf(_old); }
  std::string text() const { return _text.str(); }

 private:
  // Must stay declared before _old: members are initialised in this order, and the initialiser of
  // _old already uses this stream's buffer.
  std::ostringstream _text;
  std::streambuf* _old;
};

// The head is turned first and then moved, so x, y and z are its position whatever the angle. At
// 90 degrees the forward direction -z becomes -x, the (-1,0,0) expected in the tests below.
arMatrix4 headAt(float x, float y, float z, float degreesAboutY) {
  return ar_translationMatrix(x, y, z) * ar_rotationMatrix('y', degreesAboutY * float(M_PI) / 180);
}

}  // namespace

// A version that is too old is not remembered as a final failure: each call creates a system,
// finds it too old and releases it. Once the version is good the system is kept, so the further
// ar_fmod() calls leave the count of creations at 3.
TEST(AudioLibraryTest, OldVersionIsRefusedReleasedAndTriedAgain) {
  RecordingBackEnd fake;
  // One below the lowest version accepted: 262917 in the message is 0x40305.
  fake.version = 0x40304;
  // Declared after the fake, here and in the other tests, so that it is destroyed first and the
  // fake outlives its use as back end.
  UseBackEnd use(&fake);
  LogCapture log;
  EXPECT_EQ(ar_fmod(), nullptr);
  EXPECT_TRUE(log.has("fmod dll has version 40304, expected at least 262917.\n")) << log.text();
  EXPECT_EQ(ar_fmod(), nullptr);
  EXPECT_EQ(fake.created, 2);
  EXPECT_EQ(fake.released, 2);
  fake.version = 0x40400;
  EXPECT_NE(ar_fmod(), nullptr);
  EXPECT_EQ(ar_fmod(), ar_fmod());
  EXPECT_EQ(fake.created, 3);
  EXPECT_EQ(fake.released, 2);
}

TEST(AudioLibraryTest, FailedVersionQueryReleasesAndRetries) {
  RecordingBackEnd fake;
  // Scripts one failure. The first version query uses it up and the next call gets an ordinary
  // answer, which is how the retry succeeds.
  fake.script["GetVersion"] = {FMOD_ERR_BADCALL};
  UseBackEnd use(&fake);
  LogCapture log;
  CerrCapture err;
  EXPECT_EQ(ar_fmod(), nullptr);
  EXPECT_EQ(err.text(), "arSoundClient failed to verify fmod version.\n");
  EXPECT_EQ(fake.released, 1);
  EXPECT_NE(ar_fmod(), nullptr);
}

// Unlike an old version, a failed creation is final: the second call returns null without trying
// again, so the message appears once.
TEST(AudioLibraryTest, WithoutABackEndCreationFailsOnceForGood) {
  UseBackEnd use(ar_audioNoneBackEnd());
  CerrCapture err;
  EXPECT_EQ(ar_fmod(), nullptr);
  EXPECT_EQ(ar_fmod(), nullptr);
  EXPECT_EQ(err.text(), "arSoundClient failed to create fmod: no audio back end in this build.\n");
}

TEST(AudioLibraryTest, CheckNamesTheShortenedSourceAndTheText) {
  UseBackEnd use(ar_audioNoneBackEnd());
  LogCapture log;
  // The source name loses its leading part up to "src/" when that part is made of ./ or ../ steps
  // or is the source directory. "lib/src/y" starts with a real directory and stays whole. The 311
  // is just a line number handed in to be printed. For FMOD_ERR_FORMAT the text is compared up to
  // "fmod: ".
  const struct {
    const char* file;
    FMOD_RESULT result;
    bool ok;
    const char* line;
  } cases[] = {
      {"../../../src/sound/arSoundClient", FMOD_ERR_INVALID_HANDLE, false,
       "sound/arSoundClient:311 fmod: invalid handle\n"},
      {"./src/x.cpp", FMOD_ERR_CHANNEL_STOLEN, false,
       "x.cpp:311 fmod: channel was taken for another sound\n"},
      {"lib/src/y", FMOD_ERR_FORMAT, false, "lib/src/y:311 fmod: "},
      {AMBREL_SOURCE_DIR "/src/sound/arSoundFileNode.cpp", FMOD_ERR_FORMAT, false,
       "sound/arSoundFileNode.cpp:311 fmod: "},
      {"anything", FMOD_OK, true, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ar_fmodcheck3(c.result, c.file, 311), c.ok) << c.file;
    if (c.line) {
      EXPECT_TRUE(log.has(std::string("kvh ERROR: ") + c.line)) << log.text();
    }
  }
}

// One speaker goes through all the cases, so their order matters: each head is compared with the
// one before it.
TEST(ListenerTest, PlacesTheListenerOnlyWhenTheHeadMoves) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  arMatrix4 zero;
  // A default arMatrix4 is the identity, so the all-zero head has to be made by hand. It is
  // accepted but places no listener.
  memset(zero.v, 0, sizeof zero.v);
  // The head at (1,2,3) without rotation fails in mode 2 but is still remembered. That is why the
  // next case, with the same head in mode 3, returns true and reports nothing.
  const struct {
    arMatrix4 head;
    int mode;
    bool result;
    std::vector<std::string> calls;
    const char* logged;
  } cases[] = {
      {zero, 0, true, {}, nullptr},
      {arMatrix4(), 0, true, {"Listener 0 (0,0,0) (0,0,0) (0,0,-1) (0,1,0)", "Update"}, nullptr},
      {arMatrix4(), 0, true, {}, nullptr},
      {headAt(1, 2, 3, 90),
       0,
       true,
       {"Listener 0 (1,2,3) (0,0,0) (-1,0,0) (0,1,0)", "Update"},
       nullptr},
      {headAt(1, 2, 3, 0), 2, false, {}, "mode KVH_SOUND/render qdm NYI.\n"},
      {headAt(1, 2, 3, 0), 3, true, {}, nullptr},  // unmoved: not even the error
      {headAt(4, 2, 3, 0), 3, false, {}, "mode KVH_SOUND/render mmio NYI.\n"},
      {headAt(5, 2, 3, 0), 7, false, {}, "internal error with KVH_SOUND/render.\n"},
  };
  arSpeakerObject speaker;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    LogCapture log;
    EXPECT_EQ(speaker.loadMatrices(c.head, c.mode), c.result) << i;
    // take() also empties the record, so each case sees just its own calls.
    EXPECT_EQ(fake.take(), c.calls) << i;
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << i << log.text();
    }
  }
}

// In mode 1 the back end's listener stays at the origin and the head goes into
// __globalSoundListener, inverted: a head at x = 1 is kept as -1. The second head changes the
// global but makes no calls.
TEST(ListenerTest, PluginModeSetsTheIdentityListenerOnceAndKeepsTheInverseHead) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  arSpeakerObject speaker;
  const arMatrix4 first = headAt(1, 0, 0, 0);
  EXPECT_TRUE(speaker.loadMatrices(first, 1));
  EXPECT_EQ(fake.take(),
            (std::vector<std::string>{"Listener 0 (0,0,0) (0,0,0) (0,0,-1) (0,1,0)", "Update"}));
  EXPECT_FLOAT_EQ(ar_extractTranslation(__globalSoundListener)[0], -1.0f);
  EXPECT_TRUE(speaker.loadMatrices(headAt(0, 0, 2, 0), 1));
  EXPECT_TRUE(fake.take().empty());
  EXPECT_FLOAT_EQ(ar_extractTranslation(__globalSoundListener)[2], -2.0f);
  // The global outlives this test, so it is put back to the identity for the ones that follow.
  __globalSoundListener = arMatrix4();
}

// The distance factor is 3.28 times the unit conversion: 2 gives 6.56. Doppler and rolloff are
// read first and passed back unchanged, which is why a failed read must also skip the write.
TEST(ListenerTest, UnitConversionScalesOnlyTheDistanceFactor) {
  RecordingBackEnd fake;
  fake.rolloff = 0.5f;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  arSpeakerObject speaker;
  speaker.setUnitConversion(2.0f);
  EXPECT_EQ(fake.take(), (std::vector<std::string>{"Get3DSettings", "Set3DSettings 1 6.56 0.5"}));
  fake.script["Get3DSettings"] = {FMOD_ERR_BADCALL};
  LogCapture log;
  speaker.setUnitConversion(3.0f);
  EXPECT_EQ(fake.take(), std::vector<std::string>{"Get3DSettings"});
  EXPECT_EQ(log.text(), "");
}

TEST(ListenerTest, WithoutASystemTheListenerCallsAndLogsNothing) {
  UseBackEnd use(ar_audioNoneBackEnd());
  CerrCapture err;
  // Uses up the one message about the failed creation, which goes to err, before the log is
  // watched.
  ASSERT_EQ(ar_fmod(), nullptr);
  LogCapture log;
  arSpeakerObject speaker;
  // The head and the unit conversion differ on each pass, so the silence is not due to an unmoved
  // head.
  for (int i = 0; i < 3; ++i) {
    speaker.setUnitConversion(1.0f + float(i));
    EXPECT_TRUE(speaker.loadMatrices(headAt(float(i), 0, 0, 0), 0));
  }
  EXPECT_EQ(log.text(), "");
}

// setPlayTransform sets the unit conversion first and then places the listener, which gives the
// order of the recorded calls.
TEST(ListenerTest, PlayTransformFollowsTheTreesListenerNode) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  arSoundDatabase db;
  arSpeakerObject speaker;
  db.setPlayTransform(&speaker);  // no "kvh_player": the identity, unit conversion 1
  EXPECT_EQ(fake.take(),
            (std::vector<std::string>{"Get3DSettings", "Set3DSettings 1 3.28 0.08",
                                      "Listener 0 (0,0,0) (0,0,0) (0,0,-1) (0,1,0)", "Update"}));
  dsSetSoundDatabase(&db);
  ASSERT_TRUE(dsPlayer(headAt(0, 1, 0, 90), arVector3(0, 0, 0), 2.0f));
  db.setPlayTransform(&speaker);
  EXPECT_EQ(fake.take(),
            (std::vector<std::string>{"Get3DSettings", "Set3DSettings 1 6.56 0.08",
                                      "Listener 0 (0,1,0) (0,0,0) (-1,0,0) (0,1,0)", "Update"}));
  // A listener node that has no values yet cannot be read.
  arSoundDatabase other;
  // Made directly instead of through dsPlayer, so the node exists under the expected name but was
  // never given a head or a unit conversion. The database then leaves the listener alone and logs
  // the error.
  ASSERT_NE(other.newNode(other.getRoot(), "player", "kvh_player"), nullptr);
  LogCapture log;
  other.setPlayTransform(&speaker);
  EXPECT_TRUE(fake.take().empty());
  EXPECT_TRUE(log.has("arSoundDatabase: bogus head or unitConversion.\n"));
}
