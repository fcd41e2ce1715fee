// Speech nodes: with the synthesiser replaced by a recorder (what is spoken, in which order, the
// bounds and the messages), in the mixer (queued texts, a cut within one block) and with
// espeak-ng itself (heard at the centre; markup that fetches and runs nothing).
#include "arSpeech.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arAudioLibrary.h"
#include "arAudioMixer.h"
#include "arSoundAPI.h"
#include "arSoundClient.h"
#include "arSpeechNode.h"
#include "audio_fake.h"
#include "sound_fixtures.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  // With 5000 ms this makes 1000 checks 5 ms apart, and one more after the last sleep. The limit
  // counts the sleeps, so a slow check makes the wait longer.
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Records every text; each is "spoken" as `seconds` of a 300 Hz tone. While `hold` is set a
// text is not finished.
class Recorder : public arSpeechSynthesizer {
 public:
  bool fail = false;
  // At 0 a text is recorded but gives no samples, which suits the tests that look at texts alone.
  double seconds = 0.0;
  std::atomic<bool> hold{false};
  std::atomic<bool> speaking{false};

  // On failure the reason is handed back in error; the node puts it in its log line, as the test
  // of a failing engine expects.
  bool start(std::string& error) override {
    if (fail) error = "no voice data";
    return !fail;
  }
  int rate() const override { return 22050; }
  void speak(const std::string& text, bool markup,
             const std::function<bool(const short*, int)>& sink) override {
    {
      // Texts are spoken away from the thread that calls dsSpeak, so the lists are locked here and
      // in the accessors, which return copies.
      std::lock_guard<std::mutex> g(_m);
      _texts.push_back(text);
      _markup.push_back(markup);
    }
    speaking = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Samples go out in full chunks of 512, so the length is rounded up: 0.5 s is 11025 samples,
    // sent as 22 chunks or 11264 samples.
    std::vector<short> chunk(512);
    long at = 0;
    for (const long total = long(seconds * 22050); at < total;) {
      // The sample counter runs on across chunks, so the tone has no jump in phase where they
      // meet.
      for (short& s : chunk) s = short(8000 * std::sin(2 * M_PI * 300.0 * double(at++) / 22050.0));
      // A false from the sink means that the rest is not wanted, and the text ends early.
      if (!sink(chunk.data(), int(chunk.size()))) break;
    }
    speaking = false;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> g(_m);
    return _texts;
  }
  std::vector<bool> markup() {
    std::lock_guard<std::mutex> g(_m);
    return _markup;
  }

 private:
  std::mutex _m;
  std::vector<std::string> _texts;
  std::vector<bool> _markup;
};

struct ServerDb : arSoundDatabase {
  // Setting the flag makes the database act as a server's, with no arSoundServer or network behind
  // it.
  ServerDb() { _server = true; }
};

// The recorder as synthesiser, and a client tree on the call-recording back end.
struct WithRecorder : ::testing::Test {
  Recorder recorder;
  RecordingBackEnd fake;
  // Declared after fake and before db, so on the way out the database goes first, then the back
  // end's use, then the recorder it points to.
  UseBackEnd use{&fake};
  arSoundDatabase db;
  WithRecorder() {
    // Installed before a test makes its first node, so no node meets the real engine.
    ar_speechSetSynthesizer(&recorder);
    dsSetSoundDatabase(&db);
  }
  ~WithRecorder() override {
    // The nodes go while their synthesiser is still installed; the members themselves are
    // destroyed after this body.
    db.reset();
    ar_speechSetSynthesizer(nullptr);
  }
  // Gives null for a node of another kind, so the tests can check the type and the node in one
  // step.
  arSpeechNode* node(int id) { return dynamic_cast<arSpeechNode*>(db.getNode(id)); }
};

TEST_F(WithRecorder, AClientNodeSpeaksEachTextAndAServerNodeOnlyKeepsIt) {
  {
    ServerDb server;
    dsSetSoundDatabase(&server);
    const int id = dsSpeak("s", "root", "quiet");
    auto* n = dynamic_cast<arSpeechNode*>(server.getNode(id));
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->hasVoice());
    EXPECT_EQ(n->getText(), "quiet");
    // Switched back before the inner database is destroyed, so no later ds call reaches a dead
    // one.
    dsSetSoundDatabase(&db);
  }
  // The "saying" line is logged at remark level, so the capture is set to take that level too.
  LogCapture log(AR_LOG_REMARK);
  const int id = dsSpeak("s", "root", "hello");
  ASSERT_NE(node(id), nullptr);
  EXPECT_TRUE(node(id)->hasVoice());
  EXPECT_TRUE(log.has("arSpeechNode saying 'hello'.\n"));
  ASSERT_TRUE(dsSpeak(id, "ab"));
  std::unique_ptr<arStructuredData> dump(node(id)->dumpData());
  ASSERT_TRUE(dump);
  // Two letters and the closing zero: the dump carries the terminator as part of the text.
  EXPECT_EQ(dump->getDataDimension("text"), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(dump->getDataPtr("text", AR_CHAR)), 3),
            std::string("ab\0", 3));
  ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 2; }));
  EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"hello", "ab"}));
  EXPECT_EQ(recorder.markup(), (std::vector<bool>{true, true}));

  // An empty text says nothing; a dumped text is spoken up to its zero character.
  const std::string before = log.text();
  ASSERT_TRUE(dsSpeak(id, ""));
  EXPECT_EQ(log.text(), before);
  // The explicit length keeps the embedded zero and the "ef" after it in the string; without it
  // the constructor would stop at "cd" and test nothing.
  ASSERT_TRUE(dsSpeak(id, std::string("cd\0ef", 5)));
  ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 3; }));
  EXPECT_EQ(recorder.texts().back(), "cd");
  EXPECT_EQ(node(id)->getText(), "cd");  // the stored text ends at its zero, as every dump does
}

TEST_F(WithRecorder, AVoiceQueuesAtMost256TextsAndSpeaksAtMost64KiB) {
  const int id = dsSpeak("s", "root", "first");
  ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 1 && !recorder.speaking; }));
  // With the engine stuck on "held", every text of the loop below has to wait in the queue, which
  // makes the overflow exact.
  recorder.hold = true;
  ASSERT_TRUE(dsSpeak(id, "held"));
  ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 2 && recorder.speaking; }));

  LogCapture log;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(dsSpeak(id, "t" + std::to_string(i)));
  const std::string warning = "arSpeechNode dropping the oldest unspoken text";
  const std::string text = log.text();
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  // The first and the last find agree just when the warning occurs once, although 44 texts are
  // dropped.
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned more than once";

  recorder.hold = false;
  ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 2 + 256; }));
  const std::vector<std::string> spoken = recorder.texts();
  // 300 queued texts less the 256 kept leaves 44 dropped from the front, t0 to t43, so the first
  // one spoken after "held" is t44.
  EXPECT_EQ(spoken[2], "t44");
  EXPECT_EQ(spoken.back(), "t299");

  ASSERT_TRUE(dsSpeak(id, std::string(100 * 1024, 'a')));
  EXPECT_TRUE(log.has("arSpeechNode cutting a text of 102400 bytes to 65536.\n")) << log.text();
  ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 2 + 256 + 1; }));
  // The cut applies to what is spoken: 100 * 1024 = 102400 bytes go in and 65536 reach the
  // synthesiser.
  EXPECT_EQ(recorder.texts().back().size(), 65536u);
  EXPECT_EQ(node(id)->getText().size(), 100u * 1024u);  // stored whole
}

TEST_F(WithRecorder, WhenTheEngineCannotStartEachNodeSaysSoAndKeepsItsText) {
  ar_speechSetSynthesizer(nullptr);
  // Set while the recorder is not installed, so installing it again meets a start that fails.
  recorder.fail = true;
  ar_speechSetSynthesizer(&recorder);
  LogCapture log;
  const int a = dsSpeak("a", "root", "one");
  const int b = dsSpeak("b", "root", "two");
  const std::string line = "arSpeechNode failed to start speech: no voice data.\n";
  const std::string text = log.text();
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Two different positions show that the line occurs at least twice, for the two nodes made.
  EXPECT_NE(text.find(line), text.rfind(line)) << "one line per node";
  EXPECT_FALSE(node(a)->hasVoice());
  EXPECT_EQ(node(b)->getText(), "two");
  EXPECT_TRUE(recorder.texts().empty());
}

// A client on a manual-clock mixer.
struct Mixed {
  // Declared before client, so the mixer is in use before the client is built and until after it
  // is destroyed.
  UseBackEnd use{ar_audioMixerBackEnd()};
  // Renders until the node has nothing left to say and the mix has been silent for a while.
  std::vector<float> drain(arSpeechNode* n) {
    std::vector<float> mix;
    int quiet = 0;
    // Ends after six silent groups of 4 blocks in a row, 24 blocks, and gives up after 3000 groups
    // if the node never falls quiet.
    for (int i = 0; i < 3000 && quiet < 6; ++i) {
      const std::vector<float> b = blocks(4);
      mix.insert(mix.end(), b.begin(), b.end());
      // Silence alone is not enough, since the engine may still be working on the next text; a
      // busy node or any sound starts the count again.
      quiet = n->busy() == 0 && rms(b, 0) == 0.0 && rms(b, 1) == 0.0 ? quiet + 1 : 0;
      // The manual clock renders as fast as it is called, so the pause gives the speaking thread
      // real time to deliver samples.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return mix;
  }
  arSoundClient client;
  bool ok = false;
  Mixed() {
    FMOD_SYSTEM* system = ar_fmod();
    ok = system && ar_audioMixerSetManualClock(system, true) && client._initSound();
    dsSetSoundDatabase(&client._soundDatabase);
  }
  ~Mixed() { client.terminateSound(); }
  std::vector<float> blocks(int n) {
    std::vector<float> mix;
    // The samples are interleaved stereo; rms(mix, 0) and rms(mix, 1) measure the two channels.
    ar_audioMixerRenderBlocks(ar_fmod(), n, &mix);
    return mix;
  }
};

TEST(SpeechMixTest, TextsQueueInOrderAndAnEmptyTextCutsTheVoiceWithinOneBlock) {
  Recorder recorder;
  recorder.seconds = 0.5;
  ar_speechSetSynthesizer(&recorder);
  {
    Mixed m;
    ASSERT_TRUE(m.ok);
    const int id = dsSpeak("s", "root", "one");
    ASSERT_TRUE(dsSpeak(id, "two"));
    // Rendering starts when both texts have been synthesised, so the blocks below don't depend on
    // the speed of the other thread.
    ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 2 && !recorder.speaking; }));
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"one", "two"}));
    std::vector<float> mix = m.blocks(10);
    EXPECT_GT(rms(mix, 0), 0.1);
    EXPECT_NEAR(dB(rms(mix, 0)), dB(rms(mix, 1)), 0.01);  // 2-D, at the centre

    ASSERT_TRUE(dsSpeak(id, ""));
    // Much of the second of tone is still unplayed after 10 blocks, so exact silence in the very
    // next block shows that the rest was thrown away.
    mix = m.blocks(1);
    EXPECT_EQ(rms(mix, 0) + rms(mix, 1), 0.0);

    // A voice that goes with its node takes its sound along.
    ASSERT_TRUE(dsSpeak(id, "three"));
    ASSERT_TRUE(waitFor([&] { return recorder.texts().size() == 3 && !recorder.speaking; }));
    EXPECT_GT(rms(m.blocks(2), 0), 0.1);
    // Destroys the node while most of "three" is still waiting to be played.
    m.client._soundDatabase.reset();
    mix = m.blocks(1);
    EXPECT_EQ(rms(mix, 0) + rms(mix, 1), 0.0);
  }
  // Comes after the inner scope, so the client and its voices are gone before the recorder is
  // withdrawn.
  ar_speechSetSynthesizer(nullptr);
}

TEST(SpeechMixTest, EspeakIsHeardAtTheCentre) {
  Mixed m;
  ASSERT_TRUE(m.ok);
  LogCapture log;
  // No synthesiser was set in this test, so the text goes to the real engine.
  const int id = dsSpeak("s", "root", "node two is ready");
  auto* n = dynamic_cast<arSpeechNode*>(m.client._soundDatabase.getNode(id));
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->hasVoice()) << log.text();
  const std::vector<float> mix = m.drain(n);
  // Two floats make one stereo frame, so one second at 44100 Hz is 2 * 44100 values.
  EXPECT_GT(mix.size(), size_t(2 * 44100));  // more than a second of speech
  EXPECT_GT(rms(mix, 0), 0.01);
  EXPECT_GT(rms(mix, 1), 0.01);
  EXPECT_NEAR(dB(rms(mix, 0)), dB(rms(mix, 1)), 0.5);
}

TEST(SpeechMixTest, MarkupFetchesNothingAndRunsNothing) {
  ScratchDir dir("ambrel_speech_markup");
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir.path() + "/P";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for both reading and writing, the pipe needs no partner and open returns at once. The
  // byte written below is the bait: whoever reads the pipe takes it away.
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "X", 1), 1);
  {
    Mixed m;
    ASSERT_TRUE(m.ok);
    // Three shell forms, a semicolon, $( ) and backquotes, would each create a file of their own
    // if a shell ever saw the text. The two audio tags name the pipe, once as a plain path and
    // once as a file URL.
    const std::string text = "start ;touch " + dir.path() + "/f $(touch " + dir.path() +
                             "/g) `touch " + dir.path() + "/h` <audio src=\"" + fifo +
                             "\"/> <audio src=\"file://" + fifo + "\">alt</audio> end";
    const int id = dsSpeak("s", "root", text);
    ASSERT_GE(id, 1);
    // A second text behind the hostile one has to be accepted as well, and drain() waits for both.
    ASSERT_TRUE(dsSpeak(id, "after"));
    auto* n = dynamic_cast<arSpeechNode*>(m.client._soundDatabase.getNode(id));
    ASSERT_TRUE(n && n->hasVoice());
    EXPECT_GT(rms(m.drain(n), 0), 0.01);
  }
  for (const char* name : {"/f", "/g", "/h"})
    EXPECT_NE(access((dir.path() + name).c_str(), F_OK), 0) << name;
  char c = 0;
  // The byte is still there, so nothing fetched the audio source. Had it been taken, the
  // non-blocking read would return -1 instead of hanging the test.
  EXPECT_EQ(read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'X');
  close(fd);
}

}  // namespace
