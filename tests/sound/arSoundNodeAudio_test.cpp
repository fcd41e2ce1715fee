// The sample and stream nodes' audio calls, exactly, against the recording back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arSoundDatabase.h"
#include "arSoundFileNode.h"
#include "arStreamNode.h"
#include "audio_fake.h"

namespace {

typedef std::vector<std::string> Calls;

// Shared by the record builders and the tests for template IDs and field indices.
arSoundLanguage lang;

// Builds a record without an ID, which is enough because the tests hand it straight to the node's
// receiveData instead of routing it through the database.
arStructuredData fileWav(int loop, float amplitude, arVector3 xyz, const char* file = "a.wav") {
  arStructuredData r(lang.find(lang.AR_FILEWAV));
  r.dataIn(lang.AR_FILEWAV_LOOP, &loop, AR_INT, 1);
  r.dataIn(lang.AR_FILEWAV_AMPL, &amplitude, AR_FLOAT, 1);
  r.dataIn(lang.AR_FILEWAV_XYZ, xyz.v, AR_FLOAT, 3);
  r.dataInString(lang.AR_FILEWAV_FILE, file);
  return r;
}

// Also without an ID. A time of -1 asks for no seek; 0 or more is a position to start from.
arStructuredData stream(const char* file, int paused, int time, float amplitude = 1.0f) {
  arStructuredData r(lang.find(lang.AR_STREAM));
  r.dataInString(lang.AR_STREAM_FILE, file);
  r.dataIn(lang.AR_STREAM_PAUSED, &paused, AR_INT, 1);
  r.dataIn(lang.AR_STREAM_AMPLITUDE, &amplitude, AR_FLOAT, 1);
  r.dataIn(lang.AR_STREAM_TIME, &time, AR_INT, 1);
  return r;
}

class ServerDb : public arSoundDatabase {
 public:
  // Set in the constructor, so the database is a server before any node is made in it.
  ServerDb() { _server = true; }
};

// A client database whose search path holds "a.wav" and "s.wav".
struct Scene {
  // The order of members matters: the fake exists before it is installed, and both are there
  // before the database is built and until after it is destroyed.
  RecordingBackEnd fake;
  UseBackEnd use{&fake};
  ScratchDir dir{"ambrel_sound_nodes"};
  arSoundDatabase db;
  std::string a, s;
  Scene() {
    // write() returns the full path, which the expected calls need.
    a = dir.write("a.wav", "RIFF");
    s = dir.write("s.wav", "RIFF");
    db.setPath(dir.path());
    // Brings the sound system up now, so that its own calls are dropped here and do not appear in
    // a test's first list.
    ar_fmod();
    fake.take();
  }
  template <class T>
  T* make(const char* type) {
    // Null if the factory refuses the type or makes a node of another class.
    return dynamic_cast<T*>(db.newNode(db.getRoot(), type, type));
  }
};

}  // namespace

TEST(SampleNodeAudioTest, LoopModesBecomeTheseCalls) {
  const std::string load = "CreateSound ";
  struct Step {
    int loop;
    Calls calls;  // with "P" for the file's path
  };
  // A trigger stops the channel that was prepared paused and plays a new one. Unpausing comes
  // last, so the sound starts with its volume and place already set.
  const Calls trigger = {"Stop",          "PlaySound -1 1",        "GetMode",
                         "SetVolume 0.5", "Set3D (1,2,3) (0,0,0)", "SetPaused 0"};
  // The first trigger has to load the file and prepare a paused channel before the common sequence
  // can run.
  const Calls firstTrigger = [&] {
    Calls c = {"CreateSound P 0x11", "PlaySound -1 1"};
    c.insert(c.end(), trigger.begin(), trigger.end());
    return c;
  }();
  // Loop 0 pauses, 1 loops and -1 plays once. A one-shot fires when the value changes to -1, so a
  // second -1 does nothing until another value, here 0, has come between. Going from -1 to 1 only
  // updates the sound, without a new PlaySound.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"paused first", {{0, {"CreateSound P 0x11", "PlaySound -1 1"}}, {0, {}}}},
      {"looped first",
       {{1,
         {"CreateSound P 0x12", "PlaySound -1 1", "GetMode", "SetVolume 0.5",
          "Set3D (1,2,3) (0,0,0)", "SetPaused 0"}},
        {1, {"GetMode", "SetVolume 0.5", "Set3D (1,2,3) (0,0,0)"}},
        {0, {"SetPaused 1"}},
        {0, {}}}},
      {"one shot first", {{-1, firstTrigger}}},
      {"two triggers in -1 -1 0 -1", {{-1, firstTrigger}, {-1, {}}, {0, {}}, {-1, trigger}}},
      {"-1 to 1 starts nothing",
       {{-1, firstTrigger}, {1, {"GetMode", "SetVolume 0.5", "Set3D (1,2,3) (0,0,0)"}}}},
  };
  for (const auto& c : cases) {
    Scene scene;
    auto* n = scene.make<arSoundFileNode>("fileWav");
    ASSERT_NE(n, nullptr);
    // A node without a record is no failure: it renders true and calls nothing.
    EXPECT_TRUE(scene.db.render()) << c.name << ": no record yet";
    EXPECT_TRUE(scene.fake.take().empty()) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      arStructuredData r = fileWav(c.steps[i].loop, 0.5f, arVector3(1, 2, 3));
      ASSERT_TRUE(n->receiveData(&r));
      EXPECT_TRUE(scene.db.render()) << c.name << " step " << i;
      Calls want = c.steps[i].calls;
      // "CreateSound P" has 13 characters. They are replaced by the real path, and substr(13)
      // keeps the rest, such as " 0x11".
      for (std::string& w : want)
        if (w.compare(0, load.size() + 1, load + "P") == 0) w = load + scene.a + w.substr(13);
      EXPECT_EQ(scene.fake.take(), want) << c.name << " step " << i;
    }
  }
}

TEST(SampleNodeAudioTest, StopResultsOfAnEndedOrStolenChannelCountAsStopped) {
  // An ended or stolen channel has nothing left to stop, so the trigger goes on and the next
  // render has no work. Another error fails the frame and leaves the trigger pending: the next
  // render plays without a second Stop.
  const struct {
    FMOD_RESULT stop;
    bool rendered;
    Calls after;  // the calls of the next render
  } cases[] = {
      {FMOD_ERR_CHANNEL_STOLEN, true, {}},
      {FMOD_ERR_INVALID_HANDLE, true, {}},
      {FMOD_ERR_BADCALL,
       false,
       {"PlaySound -1 1", "GetMode", "SetVolume 0.5", "Set3D (1,2,3) (0,0,0)", "SetPaused 0"}},
  };
  for (const auto& c : cases) {
    Scene scene;
    auto* n = scene.make<arSoundFileNode>("fileWav");
    arStructuredData r0 = fileWav(0, 0.5f, arVector3(1, 2, 3));
    n->receiveData(&r0);
    // Loop 0 prepares the paused channel that the trigger below will have to stop.
    scene.db.render();
    scene.fake.take();
    scene.fake.script["Stop"] = {c.stop};
    arStructuredData r1 = fileWav(-1, 0.5f, arVector3(1, 2, 3));
    n->receiveData(&r1);
    LogCapture log;
    EXPECT_EQ(scene.db.render(), c.rendered) << c.stop;
    EXPECT_EQ(log.has(" fmod: "), !c.rendered) << log.text();
    scene.fake.take();
    // No new record is sent, so any call made now is left over from the failed frame.
    scene.db.render();
    EXPECT_EQ(scene.fake.take(), c.after) << c.stop;
  }
}

TEST(SampleNodeAudioTest, TwoDimensionalSoundsArePannedAndAttenuatedByTheNode) {
  // The numbers fit a pan of x / 1.5 held to -1..1 and a gain of 1.5 / distance held to at most 1.
  // At x = 3 the pan is 1 and the volume 0.5 x 0.5 = 0.25; at x = -6 it is 0.5 x 0.25 = 0.125.
  const struct {
    arVector3 at;
    const char* gainedVolume;
    const char* pan;
  } cases[] = {
      {arVector3(3, 0, 0), "SetVolume 0.25", "SetPan 1"},
      {arVector3(0.75f, 0, 0), "SetVolume 0.5", "SetPan 0.5"},
      {arVector3(0, 0, 0), "SetVolume 0.5", "SetPan 0"},
      {arVector3(-6, 0, 0), "SetVolume 0.125", "SetPan -1"},
  };
  for (const auto& c : cases) {
    Scene scene;
    // The fake reports this mode for the channel, which makes the node pan the sound itself
    // instead of calling Set3D.
    scene.fake.channelMode = FMOD_2D | FMOD_LOOP_NORMAL;
    auto* n = scene.make<arSoundFileNode>("fileWav");
    arStructuredData r = fileWav(1, 0.5f, c.at);
    n->receiveData(&r);
    EXPECT_TRUE(scene.db.render());
    const Calls calls = scene.fake.take();
    // The plain amplitude is set first and then replaced by the attenuated one, both before the
    // channel is unpaused.
    const Calls want = {"CreateSound " + scene.a + " 0x12",
                        "PlaySound -1 1",
                        "GetMode",
                        "SetVolume 0.5",
                        c.gainedVolume,
                        c.pan,
                        "SetPaused 0"};
    EXPECT_EQ(calls, want);
  }
}

TEST(SampleNodeAudioTest, AServersNodesAndAFileWithoutSoundCallNothing) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  fake.take();
  {
    // The scope ends the server before the record is checked, so calls from its destruction would
    // be caught too.
    ServerDb server;
    auto* n = dynamic_cast<arSoundFileNode*>(server.newNode(server.getRoot(), "fileWav", "n"));
    arStructuredData r = fileWav(-1, 0.5f, arVector3(1, 2, 3));
    n->receiveData(&r);
    EXPECT_TRUE(server.render());
  }
  EXPECT_TRUE(fake.take().empty());
  // A file found nowhere gets the tone, made once per name.
  arSoundDatabase db;
  auto* n = dynamic_cast<arSoundFileNode*>(db.newNode(db.getRoot(), "fileWav", "n"));
  // Loop 0 only prepares the sound, so the list ends with the paused channel.
  arStructuredData r = fileWav(0, 0.5f, arVector3(1, 2, 3), "nowhere.wav");
  n->receiveData(&r);
  LogCapture log;
  EXPECT_TRUE(db.render());
  EXPECT_EQ(fake.take(), (Calls{"CreateSound (user) 0x40a", "PlaySound -1 1"}));
}

TEST(StreamNodeAudioTest, RecordsBecomeTheseCalls) {
  Scene scene;
  auto* n = scene.make<arStreamNode>("stream");
  ASSERT_NE(n, nullptr);
  {
    LogCapture log;
    EXPECT_TRUE(scene.db.render());
    EXPECT_TRUE(scene.db.render());
    // Two renders but one line: a file that failed to open is not reported again each frame.
    // 'NULL' is the name a node has before its first record.
    EXPECT_EQ(log.text(), "kvh ERROR: arStreamNode failed to create stream 'NULL'\n");
    EXPECT_TRUE(scene.fake.take().empty());
  }
  const Calls frame = {"SetVolume 1", "SetPaused 0", "GetPosition"};
  const Calls pausedFrame = {"SetVolume 1", "SetPaused 1", "GetPosition"};
  // The seek comes before unpausing, so nothing is heard from the old position.
  const Calls seekFrame = {"SetVolume 1", "SetPosition 5000 1", "SetPaused 0", "GetPosition"};
  // The steps run on one node, so each depends on those before. A seek sent while paused is kept:
  // the two paused steps with 5000 make no SetPosition, and the first unpaused step makes it once.
  const struct {
    arStructuredData record;
    Calls calls;
  } steps[] = {
      {stream("s.wav", 0, -1),
       {"CreateStream " + scene.s + " 0x50", "GetLength 1", "PlaySound -1 0", "SetVolume 1",
        "SetPaused 0", "GetPosition"}},
      {stream("s.wav", 0, -1), frame},  // the same file opens nothing
      {stream("s.wav", 1, 5000), pausedFrame},
      {stream("s.wav", 1, 5000), pausedFrame},  // the seek waits
      {stream("s.wav", 0, 5000), seekFrame},
      {stream("s.wav", 0, -1), frame},
      {stream("s.wav", 1, 5000), pausedFrame},
      {stream("s.wav", 0, -1), frame},  // -1 cancels the waiting seek
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    arStructuredData r = steps[i].record;
    ASSERT_TRUE(n->receiveData(&r));
    EXPECT_TRUE(scene.db.render()) << i;
    EXPECT_EQ(scene.fake.take(), steps[i].calls) << i;
  }
  // Both values are the fake's answers to GetPosition and GetLength; the time is not worked out
  // from the 5000 sought above.
  EXPECT_EQ(n->getTime(), 1500);
  EXPECT_EQ(n->getDuration(), 60000);
}

TEST(StreamNodeAudioTest, AServersStreamCallsNothingAndDumpsTimeZero) {
  RecordingBackEnd fake;
  UseBackEnd use(&fake);
  ASSERT_NE(ar_fmod(), nullptr);
  fake.take();
  {
    ServerDb server;
    auto* n = dynamic_cast<arStreamNode*>(server.newNode(server.getRoot(), "stream", "n"));
    // An ordinary path and a time of 700, so that the silence comes from the server's role and the
    // dumped 0 cannot be the time received.
    arStructuredData r = stream("/etc/hostname", 0, 700);
    n->receiveData(&r);
    EXPECT_TRUE(server.render());
    arStructuredData* dump = n->dumpData();
    ASSERT_NE(dump, nullptr);
    // Starts at -5 so that the 0 checked below must have come from the record.
    int time = -5;
    ASSERT_TRUE(dump->dataOut(lang.AR_STREAM_TIME, &time, AR_INT, 1));
    EXPECT_EQ(time, 0);
    // The dumped record belongs to the caller.
    delete dump;
  }
  EXPECT_TRUE(fake.take().empty());
}
