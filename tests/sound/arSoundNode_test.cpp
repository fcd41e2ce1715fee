// The sound nodes' records: what each node takes, refuses and dumps.
#include "arSoundNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arPlayerNode.h"
#include "arSoundDatabase.h"
#include "arSoundFileNode.h"
#include "arSoundTransformNode.h"
#include "arSpeechNode.h"
#include "arStreamNode.h"
#include "audio_fake.h"

namespace {

// Records here are built from this object's templates and field ids, and dumps from the nodes are
// read back with the same ids. Nodes never see this object, so the tests rely on its ids agreeing
// with the ones the nodes use.
arSoundLanguage lang;

// Setting the inherited flag in the constructor puts it in place before a test calls newNode(), so
// the nodes made there report isServer() as true. A plain arSoundDatabase serves as the client
// side.
class ServerDb : public arSoundDatabase {
 public:
  ServerDb() { _server = true; }
};

// The caller owns the returned record and must delete it. Steps of 5 put ones on the diagonal of a
// 4x4 matrix: 0, 5, 10 and 15 for 16 floats, while 15 floats end before the last one. Element 12
// then takes `first`, a value the tests can recognise after a round trip.
arStructuredData* transformRecord(int floats, float first = 1.0f) {
  auto* r = new arStructuredData(lang.find(lang.AR_TRANSFORM));
  std::vector<float> m(static_cast<size_t>(floats), 0.0f);
  for (int i = 0; i < floats; i += 5) m[static_cast<size_t>(i)] = 1.0f;
  if (floats > 12) m[12] = first;
  r->dataIn(lang.AR_TRANSFORM_MATRIX, m.data(), AR_FLOAT, floats);
  return r;
}

// With a null xyz the position field is never filled, which lets a test send a sample record that
// carries no point.
arStructuredData fileWav(int loop, float amplitude, const arVector3* xyz,
                         const char* file = "a.wav") {
  arStructuredData r(lang.find(lang.AR_FILEWAV));
  r.dataIn(lang.AR_FILEWAV_LOOP, &loop, AR_INT, 1);
  r.dataIn(lang.AR_FILEWAV_AMPL, &amplitude, AR_FLOAT, 1);
  if (xyz) r.dataIn(lang.AR_FILEWAV_XYZ, xyz->v, AR_FLOAT, 3);
  r.dataInString(lang.AR_FILEWAV_FILE, file);
  return r;
}

}  // namespace

TEST(SoundNodeTest, NodesStartEmptyAndKnowTheirDatabaseKind) {
  arSoundFileNode n;
  EXPECT_EQ(n.getAmplitude(), 1.0f);
  EXPECT_EQ(n.getPoint(), arVector3(0, 0, 0));
  EXPECT_FALSE(n.isServer());
  const struct {
    const char* type;
    int code;
  } types[] = {{"transform", 0}, {"fileWav", 1}, {"player", 2}, {"speech", 3}, {"stream", 4}};
  ServerDb server;
  arSoundDatabase client;
  for (const auto& t : types) {
    // The cast gives null both when newNode() fails and when it returns some other kind of node,
    // so the assertions below cover both before the pointers are used.
    auto* s = dynamic_cast<arSoundNode*>(server.newNode(server.getRoot(), t.type, "s"));
    auto* c = dynamic_cast<arSoundNode*>(client.newNode(client.getRoot(), t.type, "c"));
    ASSERT_NE(s, nullptr) << t.type;
    ASSERT_NE(c, nullptr) << t.type;
    EXPECT_EQ(s->getTypeCode(), t.code);
    EXPECT_TRUE(s->isServer()) << t.type;
    EXPECT_FALSE(c->isServer()) << t.type;
  }
}

TEST(SoundNodeTest, EachNodeKeepsItsOwnLanguage) {
  arSoundDatabase db;
  arDatabaseNode* gone = db.newNode(db.getRoot(), "transform", "gone");
  auto* kept = dynamic_cast<arSoundTransformNode*>(db.newNode(db.getRoot(), "transform", "kept"));
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(kept, nullptr);
  // Erasing one of two nodes of the same type comes before the other is used. If the two shared a
  // language owned by the erased node, receiveData() and dumpData() on the survivor would work on
  // freed templates.
  db.eraseNode(gone);
  arStructuredData* r = transformRecord(16, 4.0f);
  EXPECT_TRUE(kept->receiveData(r));
  arStructuredData* dump = kept->dumpData();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getName(), "transform");
  delete dump;
  delete r;
}

TEST(SoundNodeTest, TransformTakesOnlyAWholeMatrix) {
  arSoundTransformNode n;
  // Until a record has been accepted there is nothing to dump, and the result is null rather than
  // an empty record.
  EXPECT_EQ(n.dumpData(), nullptr);
  EXPECT_EQ(n.getMatrix(), arMatrix4());
  arStructuredData* whole = transformRecord(16, 7.0f);
  EXPECT_TRUE(n.receiveData(whole));
  EXPECT_EQ(n.getMatrix()[12], 7.0f);
  // The short record holds 1 at element 12 while the node holds 7. Finding 7 afterwards shows that
  // the refused record was not partly copied.
  arStructuredData* shortOne = transformRecord(15);
  // The capture keeps the expected complaint out of the test output; its text is not checked.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.receiveData(shortOne));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(n.getMatrix()[12], 7.0f);
  arStructuredData* dump = n.dumpData();
  ASSERT_NE(dump, nullptr);
  float m[16];
  ASSERT_TRUE(dump->dataOut(lang.AR_TRANSFORM_MATRIX, m, AR_FLOAT, 16));
  EXPECT_EQ(arMatrix4(m), n.getMatrix());
  delete dump;
  delete whole;
  delete shortOne;
}

TEST(SoundNodeTest, NodesRefuseOtherTemplatesWithTheirMessage) {
  arSoundTransformNode transform;
  arPlayerNode player;
  arSoundFileNode file;
  arSpeechNode speech;
  arStreamNode stream;
  arStructuredData wav = fileWav(1, 1.0f, nullptr);
  arStructuredData* xf = transformRecord(16);
  // Nodes differ in where they complain, so a case names the channel as well as the text. The
  // numbers in the texts are template ids, which ties this table to the order in which the
  // language defines its templates.
  const struct {
    arSoundNode* node;
    arStructuredData* record;
    const char* where;  // "log", "stdout" or "stderr"
    const char* text;
  } cases[] = {
      {&transform, &wav, "log", "arTransformNode expected 6 (AR_TRANSFORM), not 7 (AR_FILEWAV).\n"},
      {&file, xf, "log", "arSoundFileNode expected 7 (AR_FILEWAV), not 6 (AR_TRANSFORM)\n"},
      {&player, xf, "stdout", "arPlayerNode error: expected 8 (AR_PLAYER), not 6 (AR_TRANSFORM)\n"},
      {&speech, &wav, "stdout", "arSpeechNode error: expected 9 (AR_SPEECH), not 7 (AR_FILEWAV)\n"},
      {&stream, &wav, "stderr",
       "arStreamNode error: expected 10 (AR_STREAM), not 7 (AR_FILEWAV)\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.node->receiveData(c.record)) << c.text;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string where = c.where;
    // Just the named channel is searched, so a message sent to another one fails the case. The
    // search is for a substring because the log may put a prefix before the text.
    const std::string got = where == "log" ? log.text() : where == "stdout" ? out : err;
    EXPECT_NE(got.find(c.text), std::string::npos) << got;
  }
  // The refused transform record must not leave an action behind for the next render.
  EXPECT_EQ(file.getAction(), "none");
  delete xf;
}

TEST(SoundNodeTest, PlayerStoresWhatItReadsBeforeAMissingField) {
  arPlayerNode n;
  EXPECT_EQ(n.dumpData(), nullptr);
  // The record gets a matrix and a unit conversion but no mid-eye offset. receiveData() then
  // fails, yet the matrix it had already read stays in the node, and dumpData() changes from null
  // to a record.
  arStructuredData r(lang.find(lang.AR_PLAYER));
  arMatrix4 head;
  head[13] = 1.5f;
  r.dataIn(lang.AR_PLAYER_MATRIX, head.v, AR_FLOAT, 16);
  const float unit = 0.3f;
  r.dataIn(lang.AR_PLAYER_UNIT_CONVERSION, &unit, AR_FLOAT, 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.receiveData(&r));
  testing::internal::GetCapturedStderr();
  arStructuredData* dump = n.dumpData();
  ASSERT_NE(dump, nullptr);
  float m[16];
  ASSERT_TRUE(dump->dataOut(lang.AR_PLAYER_MATRIX, m, AR_FLOAT, 16));
  EXPECT_EQ(arMatrix4(m), head);
  delete dump;

  const float offset[3] = {0, 0.1f, 0};
  // Adding the missing field to the same record is enough for it to be accepted whole.
  r.dataIn(lang.AR_PLAYER_MID_EYE_OFFSET, offset, AR_FLOAT, 3);
  EXPECT_TRUE(n.receiveData(&r));
  dump = n.dumpData();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataFloat(lang.AR_PLAYER_UNIT_CONVERSION), 0.3f);
  delete dump;
}

TEST(SoundNodeTest, LoopChangesBecomePendingActions) {
  // Here "none" means that the second record changes nothing, not that the action is named "none".
  // Going from 0 to 1 plays, from 1 to 0 pauses, and reaching -1 from another value triggers;
  // leaving -1, or going to 5 or 7, adds no action.
  const struct {
    int before, after;
    const char* action;
  } cases[] = {
      {0, 1, "play"},     {1, 0, "pause"},  {0, -1, "trigger"}, {1, -1, "trigger"},
      {5, -1, "trigger"}, {-1, -1, "none"}, {-1, 1, "none"},    {-1, 0, "none"},
      {0, 0, "none"},     {1, 1, "none"},   {0, 5, "none"},     {1, 7, "none"},
  };
  for (const auto& c : cases) {
    arSoundFileNode n;
    arStructuredData first = fileWav(c.before, 1.0f, nullptr);
    n.receiveData(&first);
    arSoundFileNode fresh;  // the action a first record alone leaves
    fresh.receiveData(&first);
    const arVector3 at(1, 2, 3);
    arStructuredData second = fileWav(c.after, 0.5f, &at);
    EXPECT_TRUE(n.receiveData(&second));
    const std::string want = std::string(c.action) == "none" ? fresh.getAction() : c.action;
    EXPECT_EQ(n.getAction(), want) << c.before << " -> " << c.after;
    // If the first record already left a trigger, as a loop of -1 may, the stored trigger values
    // can be that record's. They are compared with the second record's 0.5 and (1, 2, 3) when the
    // second record caused the trigger.
    if (want == "trigger" && fresh.getAction() != "trigger") {
      EXPECT_EQ(n.getTriggerAmplitude(), 0.5f);
      EXPECT_EQ(n.getTriggerPoint(), at);
    }
  }
}

TEST(SoundNodeTest, SampleReadsMissingFieldsAsDefaults) {
  arSoundFileNode n;
  const arVector3 at(1, 2, 3);
  arStructuredData full = fileWav(1, 0.7f, &at, "x.wav");
  n.receiveData(&full);
  // An empty record is accepted. Its missing loop reads as -1 and its missing amplitude as 0, but
  // the point keeps its earlier value. Since the loop goes from 1 to -1, the record also triggers
  // the sample.
  arStructuredData bare(lang.find(lang.AR_FILEWAV));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(n.receiveData(&bare));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(n.getLoop(), -1);
  EXPECT_EQ(n.getAmplitude(), 0.0f);
  EXPECT_EQ(n.getPoint(), at);
  EXPECT_EQ(n.getAction(), "trigger");

  arStructuredData* dump = n.dumpData();
  ASSERT_NE(dump, nullptr);
  // Feeding the dump to a new node shows that it carries the kept point, although the last record
  // received had none.
  arSoundFileNode copy;
  EXPECT_TRUE(copy.receiveData(dump));
  EXPECT_EQ(copy.getPoint(), at);
  EXPECT_EQ(copy.getLoop(), -1);
  delete dump;
}

TEST(SoundNodeTest, AmplitudeExcursionsAreReportedOncePerExcursion) {
  UseBackEnd none(ar_audioNoneBackEnd());  // what a build without audio does
  arSoundFileNode n;
  LogCapture log;
  // The three leading -0.5 values are one excursion and the -0.5 after 0.5 is a second. 200 and
  // 300 are one excessive excursion, 50 ends it, and 101 starts another, so both counts are 2.
  for (float a : {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 200.0f, 300.0f, 50.0f, 101.0f}) {
    arStructuredData r = fileWav(0, a, nullptr);
    n.receiveData(&r);
    EXPECT_TRUE(n.render());
  }
  const std::string text = log.text();
  auto count = [&](const std::string& what) {
    int k = 0;
    // Searching again from p + 1 counts further matches, and the loop ends when find() returns
    // npos.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
    return k;
  };
  EXPECT_EQ(count("has negative amplitude -0.5.\n"), 2) << text;
  EXPECT_EQ(count("has excessive amplitude"), 2) << text;
}

TEST(SoundNodeTest, SpeechDumpsTheLastTextWithOneZero) {
  arSpeechNode n;
  // One node goes through the cases in order, so "ab" after "hello" also shows that no tail of the
  // longer text survives. The zeros are built with a count or a char because a "\0" literal would
  // give an empty std::string.
  const struct {
    const char* text;  // NULL: no record yet
    std::string dumped;
  } cases[] = {
      {nullptr, std::string(1, '\0')},
      {"hello", std::string("hello") + '\0'},
      {"ab", std::string("ab") + '\0'},
      {"", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    if (c.text) {
      arStructuredData r(lang.find(lang.AR_SPEECH));
      r.dataInString(lang.AR_SPEECH_TEXT, c.text);
      EXPECT_TRUE(n.receiveData(&r));
    }
    arStructuredData* dump = n.dumpData();
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->getDataString(lang.AR_SPEECH_TEXT), c.dumped);
    delete dump;
  }
}

TEST(SoundNodeTest, StreamKeepsWhatItReadBeforeAMissingField) {
  arStreamNode n;
  // The time field is left out at first. The node reports failure but keeps the file name, pause
  // state and amplitude it read before reaching the gap, with the backslash in the name turned
  // into a slash.
  arStructuredData r(lang.find(lang.AR_STREAM));
  r.dataInString(lang.AR_STREAM_FILE, "music\\song.mp3");
  const int paused = 0;
  const float amplitude = 0.25f;
  r.dataIn(lang.AR_STREAM_PAUSED, &paused, AR_INT, 1);
  r.dataIn(lang.AR_STREAM_AMPLITUDE, &amplitude, AR_FLOAT, 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(n.receiveData(&r));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(n.getFileName(), "music/song.mp3");
  EXPECT_EQ(n.getPaused(), 0);
  EXPECT_EQ(n.getAmplitude(), 0.25f);
  const int time = 1500;
  r.dataIn(lang.AR_STREAM_TIME, &time, AR_INT, 1);
  EXPECT_TRUE(n.receiveData(&r));
  // The request is kept apart from the position: it reads 1500 here while the dump below says 0,
  // as this test never renders the node.
  EXPECT_EQ(n.getRequestedTime(), 1500);
  arStructuredData* dump = n.dumpData();
  ASSERT_NE(dump, nullptr);
  // Leaving, "time" is the playback position, not the request.
  EXPECT_EQ(dump->getDataInt(lang.AR_STREAM_TIME), 0);
  EXPECT_EQ(dump->getDataString(lang.AR_STREAM_FILE), "music/song.mp3");
  delete dump;
}
