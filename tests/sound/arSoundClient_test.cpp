// The sound client's settings from the cluster parameters, its label, and the frame steps a
// record stream drives: a bad buffer and a lost connection.
#include "arSoundClient.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arKVHClient.h"
#include "arQueuedData.h"
#include "audio_fake.h"
#include "sound_tree_text.h"

namespace {

// Reads two members that the database does not offer publicly. A derived class may name protected
// members through itself, and the resulting member pointers also work on a plain arSoundDatabase.
struct BundleOf : arSoundDatabase {
  static std::string of(arSoundDatabase& db) {
    return db.*(&BundleOf::_bundlePathName) + "/" + db.*(&BundleOf::_bundleName);
  }
};

TEST(SoundClientTest, ConfigureReadsPathRenderModeRolloffAndOutput) {
  // The environment is used where the cluster holds no value, so a variable left over from the
  // caller's shell would spoil the cases with unset parameters.
  for (const char* v :
       {"KVH_SOUND_path", "KVH_SOUND_render", "KVH_SOUND_fmod_rolloff", "KVH_SOUND_output"})
    unsetenv(v);
  struct Case {
    const char* render;  // nullptr: unset
    const char* rolloff;
    const char* output;
    const char* path;
    int mode;
    float wantRolloff;
    const char* wantOutput;
    const char* wantPath;
    const char* logged;
  };
  // A render mode that is unknown or incomplete falls back to 0. A rolloff of "abc" or "" gives
  // the default 0.08. Each path entry gets a closing "/" and ";", and an entry "NULL" is dropped,
  // so "a;NULL;b" becomes "a/;b/;".
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 0, 0.08f, "device", "",
       "DEBUG: mode KVH_SOUND/render 'fmod'.\n"},
      {"fmod_plugins", "0.5", "null", "a;b", 0, 0.5f, "null", "a/;b/;",
       "WARNING: ignoring incompletely implemented mode KVH_SOUND/render fmod_plugins.\n"},
      {"qdm", "abc", "wav:out.wav", "a;NULL;b", 2, 0.08f, "wav:out.wav", "a/;b/;",
       "mode KVH_SOUND/render 'qdm'.\n"},
      {"mmio", "", nullptr, "/x", 3, 0.08f, "device", "/x/;", "mode KVH_SOUND/render 'mmio'.\n"},
      {"loud", "2", nullptr, nullptr, 0, 2.0f, "device", "",
       "expected KVH_SOUND/render to be one of |fmod|fmod_plugins|qdm|mmio|, not 'loud'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.render ? c.render : "unset");
    arKVHClient kvh;
    if (c.render) kvh.setAttribute("NULL", "KVH_SOUND", "render", c.render);
    if (c.rolloff) kvh.setAttribute("NULL", "KVH_SOUND", "fmod_rolloff", c.rolloff);
    if (c.output) kvh.setAttribute("NULL", "KVH_SOUND", "output", c.output);
    if (c.path) kvh.setAttribute("NULL", "KVH_SOUND", "path", c.path);
    arSoundClient client;
    // Made after the client, so it sees what configure logs. The debug level is needed for the
    // first case, whose line is a DEBUG one.
    LogCapture log(AR_LOG_DEBUG);
    // Bad values are logged and replaced, but they do not make configure fail.
    EXPECT_TRUE(client.configure(&kvh));
    EXPECT_EQ(client._soundDatabase._renderMode, c.mode);
    EXPECT_FLOAT_EQ(client._rolloff, c.wantRolloff);
    EXPECT_EQ(client.getOutput(), c.wantOutput);
    EXPECT_EQ(client._soundDatabase.getPath(), c.wantPath);
    EXPECT_TRUE(log.has(c.logged)) << log.text();
    EXPECT_EQ(log.has("empty KVH_SOUND/path."), c.path == nullptr) << log.text();
  }
  // The environment stands in for a parameter the cluster does not hold.
  setenv("KVH_SOUND_output", "null", 1);
  arKVHClient kvh;
  arSoundClient client;
  LogCapture quiet;
  client.configure(&kvh);
  EXPECT_EQ(client.getOutput(), "null");
  // Removed again so that later tests in this process do not pick it up.
  unsetenv("KVH_SOUND_output");
}

TEST(SoundClientTest, TheLabelIsTheClientsOwnUntilTheSyncClientHasOne) {
  arSoundClient client;
  EXPECT_EQ(client.getLabel(), "arSoundClient");
  EXPECT_TRUE(ar_soundClientConnectionCallback(&client, nullptr));
}

// A batch of "make node" records for transform nodes A, B, C under the root.
std::vector<char> threeNodes(arSoundDatabase& db) {
  // The records use the language of the database that will read them. They are queued in the order
  // A, B, C, which the test of the damaged batch relies on.
  arQueuedData queue;
  arStructuredData make(db.getLanguage()->getDictionary(), "make node");
  const int parent = 0, ID = -1;
  for (const char* name : {"A", "B", "C"}) {
    make.dataIn("parent_ID", &parent, AR_INT, 1);
    make.dataIn("ID", &ID, AR_INT, 1);
    make.dataInString("name", name);
    make.dataInString("type", "transform");
    queue.forceQueueData(&make);
  }
  queue.swapBuffers();
  // The front buffer belongs to the local queue, so its bytes are copied out before the queue goes
  // away.
  const char* raw = queue.getFrontBufferRaw();
  return std::vector<char>(raw, raw + queue.getFrontBufferSize());
}

TEST(SoundClientTest, ABufferWhoseRecordsOverrunItFailsAndKeepsTheRecordsBefore) {
  UseBackEnd none(ar_audioNoneBackEnd());
  arSoundClient client;
  std::vector<char> batch = threeNodes(client._soundDatabase);
  // The second record claims more bytes than the batch holds.
  const int first = ar_rawDataGetSize(batch.data() + 8);
  // The size of the whole batch is too much for a record that starts further in, so B must run
  // past the end.
  const int huge = int(batch.size());
  std::memcpy(batch.data() + 8 + first, &huge, 4);
  LogCapture log;
  EXPECT_FALSE(ar_soundClientConsumptionCallback(&client, batch.data()));
  EXPECT_TRUE(log.has("failed to consume buffer.\n"));
  // The records are applied one by one, so A is already in the tree when B is rejected. The
  // failure does not undo it.
  EXPECT_NE(client._soundDatabase.getNode("A", false), nullptr);
  EXPECT_EQ(client._soundDatabase.getNode("B", false), nullptr);
}

// The disconnect clears what came from the other side, the nodes and the bundle, which goes back
// to "NULL/NULL". The sound path is a setting of this client and survives.
TEST(SoundClientTest, ALostConnectionEmptiesTheTreeAndTheBundle) {
  UseBackEnd none(ar_audioNoneBackEnd());
  arSoundClient client;
  std::vector<char> batch = threeNodes(client._soundDatabase);
  ASSERT_TRUE(ar_soundClientConsumptionCallback(&client, batch.data()));
  client._soundDatabase.setDataBundlePath("KVH_DATA", "sounds");
  client._soundDatabase.setPath("a");
  LogCapture log(AR_LOG_REMARK);
  EXPECT_TRUE(ar_soundClientDisconnectCallback(&client));
  EXPECT_TRUE(log.has("disconnected.\n"));
  EXPECT_EQ(soundTreeText(client._soundDatabase), "");
  EXPECT_EQ(BundleOf::of(client._soundDatabase), "NULL/NULL");
  EXPECT_EQ(client._soundDatabase.getPath(), "a/;");
  // The frame step without data must still succeed on the emptied tree.
  EXPECT_TRUE(ar_soundClientNullCallback(&client));
}

}  // namespace
