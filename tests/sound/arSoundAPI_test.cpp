// The sound-building calls against a real sound database.
#include "arSoundAPI.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "arPlayerNode.h"
#include "arSoundDatabase.h"
#include "arSoundFileNode.h"
#include "arSoundTransformNode.h"
#include "arSpeechNode.h"
#include "arStreamNode.h"

namespace {

// Runs a shell command and returns its standard output, or an empty string if it could not be
// started. The output is read to its end before pclose, so a child with much to say is not stuck
// on a full pipe. The exit status is not looked at.
std::string run(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

// The search resumes one character after each match, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// Each test gets a database of its own, and SetUp makes it the one that the ds calls work on.
class SoundAPITest : public testing::Test {
 protected:
  void SetUp() override { dsSetSoundDatabase(&db); }
  arSoundDatabase db;
};

}  // namespace

// Needs a separate process: the current database is shared by the whole process, and once set it
// cannot be unset, since a null pointer is refused. Calls that return a new node's ID fail with
// -1, the others with 0.
TEST(SoundAPIUnsetTest, EveryCallFailsUntilADatabaseIsSet) {
  const std::string helper = std::string(AMBREL_TEST_BIN_DIR) + "/sound_api_unset_helper";
  const std::string out = run(helper + " 2>/dev/null");
  EXPECT_EQ(out,
            "dsMakeNode 0\ndsTransform 0\ndsTransform name -1\ndsLoop 0\ndsLoop vector 0\n"
            "dsLoop name -1\ndsLoop name vector -1\ndsStream 0\ndsStream name -1\ndsSpeak 0\n"
            "dsSpeak name -1\ndsPlayer 0\ndsErase 0\nnegative 0 0 0 0\n");
  // The order of the redirections matters: stderr is first sent to the pipe and then stdout is
  // dropped. The other way round would drop both.
  const std::string err = run(helper + " 2>&1 >/dev/null");
  // One line per call; the negative IDs say nothing.
  EXPECT_EQ(count(err, "ambrel error: dsSetSoundDatabase not yet called.\n"), 13) << err;
  // As many line ends as messages, so nothing else was written.
  EXPECT_EQ(count(err, "\n"), 13) << err;
}

TEST_F(SoundAPITest, NullDatabaseKeepsTheCurrentOne) {
  testing::internal::CaptureStderr();
  dsSetSoundDatabase(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ambrel error: dsSetSoundDatabase(NULL).\n");
  // Succeeds only because the database from SetUp is still the current one; the new node is then
  // looked up there.
  EXPECT_GE(dsTransform("nav", "root", arMatrix4()), 1);
  EXPECT_NE(db.getNode("nav", false), nullptr);
}

// The name forms find the parent by its name and return the ID of the new node, which is used here
// to fetch the node and compare its contents.
TEST_F(SoundAPITest, NameFormsMakeFilledNodes) {
  arMatrix4 m;
  // Element 12 is the x part of the translation, so the matrix differs from the default one.
  m[12] = 3;
  const int nav = dsTransform("KVH_NAV_MATRIX", "root", m);
  ASSERT_GE(nav, 1);
  auto* t = dynamic_cast<arSoundTransformNode*>(db.getNode(nav));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getMatrix(), m);

  const int loop = dsLoop("knock", "KVH_NAV_MATRIX", "knock.wav", 1, 0.5f, arVector3(1, 2, 3));
  auto* f = dynamic_cast<arSoundFileNode*>(db.getNode(loop));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getParent(), t);
  EXPECT_EQ(f->getFileName(), "knock.wav");
  EXPECT_EQ(f->getPoint(), arVector3(1, 2, 3));
  EXPECT_EQ(f->getAmplitude(), 0.5f);

  const int stream = dsStream("music", "root", "song.mp3", 1, 0.25f, 500);
  auto* s = dynamic_cast<arStreamNode*>(db.getNode(stream));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getRequestedTime(), 500);

  const int speech = dsSpeak("framework_messages", "root", "hello");
  auto* sp = dynamic_cast<arSpeechNode*>(db.getNode(speech));
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->getText(), "hello");
  // The ID form changes the existing node instead of making another. An empty text is stored as a
  // field of dimension 0, not as a missing one.
  EXPECT_TRUE(dsSpeak(speech, ""));
  EXPECT_EQ(sp->getText(), "");
  EXPECT_EQ(db._speechData->getDataDimension("text"), 0);
}

TEST_F(SoundAPITest, VectorAndPointerFormsSendTheSameRecord) {
  const float xyz[3] = {4, 5, 6};
  const int a = dsLoop("a", "root", "x.wav", 0, 0.7f, xyz);
  const int b = dsLoop("b", "root", "x.wav", 0, 0.7f, arVector3(4, 5, 6));
  ASSERT_GE(a, 1);
  ASSERT_GE(b, 1);
  arStructuredData* da = db.getNode(a)->dumpData();
  arStructuredData* dbb = db.getNode(b)->dumpData();
  ASSERT_TRUE(da && dbb);
  // The two nodes have different IDs, so both records get ID 0 before the comparison; any byte
  // that still differs comes from the two call forms.
  const int ID = 0;
  da->dataIn(0, &ID, AR_INT, 1);
  dbb->dataIn(0, &ID, AR_INT, 1);
  // pack() writes into memory that the caller provides, so each string is first sized to its
  // record.
  std::string pa(static_cast<size_t>(da->size()), '\0'), pb(static_cast<size_t>(dbb->size()), '\0');
  da->pack(&pa[0]);
  dbb->pack(&pb[0]);
  EXPECT_EQ(pa, pb);
  // The dumped records belong to the caller.
  delete da;
  delete dbb;
}

// The first dsPlayer makes the node "kvh_player" under the root. The second finds it and changes
// its values, so the root still has one child.
TEST_F(SoundAPITest, PlayerNodeIsMadeOnceAndMoved) {
  arMatrix4 head;
  head[13] = 1.7f;
  EXPECT_TRUE(dsPlayer(head, arVector3(0, 0, 0), 1.0f));
  arDatabaseNode* player = db.getNode("kvh_player", false);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->getParent(), db.getRoot());
  head[13] = 1.8f;
  EXPECT_TRUE(dsPlayer(head, arVector3(0, 0.1f, 0), 2.0f));
  EXPECT_EQ(db.getRoot()->getChildren().size(), 1u);
  arStructuredData* dump = player->dumpData();
  ASSERT_NE(dump, nullptr);
  float m[16];
  ASSERT_TRUE(dump->dataOut("matrix", m, AR_FLOAT, 16));
  EXPECT_EQ(m[13], 1.8f);
  EXPECT_EQ(dump->getDataFloat("unit conversion"), 2.0f);
  delete dump;
}

// Covers unknown parents, an unknown ID and a negative one. The name forms return -1 and the
// others false, no "ambrel" error is printed on stderr, and no half-made node is left under the
// root.
TEST_F(SoundAPITest, MissingNodesFailWithOnlyTheDatabaseWarning) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(dsTransform("t", "nobody", arMatrix4()), -1);
  EXPECT_EQ(dsSpeak("s", "nobody", "hi"), -1);
  EXPECT_FALSE(dsErase("nobody"));
  EXPECT_FALSE(dsTransform(999, arMatrix4()));
  EXPECT_FALSE(dsSpeak(-1, "hi"));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ambrel"), std::string::npos) << err;
  EXPECT_TRUE(db.getRoot()->empty());
}

TEST_F(SoundAPITest, EraseTakesTheSubtree) {
  // "voice" hangs below "group", so its disappearance shows that the erase went down the tree.
  const int t = dsTransform("group", "root", arMatrix4());
  ASSERT_GE(dsSpeak("voice", "group", "x"), 1);
  ASSERT_GE(t, 1);
  EXPECT_TRUE(dsErase("group"));
  EXPECT_EQ(db.getNode("voice", false), nullptr);
  EXPECT_TRUE(db.getRoot()->empty());
}
