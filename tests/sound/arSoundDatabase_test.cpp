// The sound database: factory, admin record, search path and file cache, and
// the render traversal with its matrix stack.
#include "arSoundDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arSoundFile.h"
#include "arSoundNode.h"
#include "arSoundTransformNode.h"
#include "audio_fake.h"

namespace {

// Records the matrix on top of the stack when it renders.
class ProbeNode : public arSoundNode {
 public:
  // Code 5 lies just past the codes 0 to 4 of the real sound nodes, so a probe cannot be taken for
  // one of them. The flag is what render() returns, which lets a test place a failing node in the
  // tree.
  explicit ProbeNode(bool ok) : _ok(ok) {
    _typeString = "probe";
    _typeCode = 5;
  }
  arStructuredData* dumpData() override { return nullptr; }
  bool receiveData(arStructuredData*) override { return false; }
  bool render() override {
    ++renders;
    // Copied, because the traversal pops the stack again after this node.
    seen = ar_transformStack.top();
    return _ok;
  }
  int renders = 0;
  arMatrix4 seen;

 private:
  bool _ok;
};

// Opens the database's protected state to the tests and adds the probe types to its factory. Nodes
// are still made through newNode, so probes sit in the tree and are rendered like real ones.
class Db : public arSoundDatabase {
 public:
  std::vector<std::string> path() { return std::vector<std::string>(_path.begin(), _path.end()); }
  size_t cached() const { return _soundFiles.size(); }
  std::string bundlePathName() const { return _bundlePathName; }
  std::string bundleName() const { return _bundleName; }
  void setServer(bool on) { _server = on; }
  arDatabaseNode* make(const std::string& type) { return _makeNode(type); }

 protected:
  arDatabaseNode* _makeNode(const std::string& type) override {
    if (type == "probe") return new ProbeNode(true);
    if (type == "failing probe") return new ProbeNode(false);
    // Every other type goes to the real factory, so its refusals and messages stay under test.
    return arSoundDatabase::_makeNode(type);
  }
};

// Elements 12 to 14 hold the offset, as in OpenGL's column-major layout; the rest stay as the
// default constructor sets them.
arMatrix4 translation(float x, float y, float z) {
  arMatrix4 m;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// Makes the node, then sends its matrix as a record through alter(), the way a peer's change would
// arrive. Returns null if either step fails, so a single check in the test covers both.
arSoundTransformNode* transformNode(Db& db, arDatabaseNode* parent, const std::string& name,
                                    const arMatrix4& m) {
  auto* n = dynamic_cast<arSoundTransformNode*>(db.newNode(parent, "transform", name));
  if (!n) return nullptr;
  arStructuredData r(db.getLanguage()->getDictionary(), "transform");
  // The record names its target by this ID, so the node has to exist before the record can be
  // filled.
  const int ID = n->getID();
  r.dataIn("ID", &ID, AR_INT, 1);
  r.dataIn("matrix", m.v, AR_FLOAT, 16);
  return db.alter(&r) ? n : nullptr;
}

void admin(Db& db, const std::string& action, const std::string& name) {
  arStructuredData r(db.getLanguage()->getDictionary(), "sound_admin");
  r.dataInString("action", action);
  r.dataInString("name", name);
  // An admin record belongs to no node, and alter() answers with the root. That holds for an
  // unknown action or a garbled name too, so the result does not tell whether the bundle was set.
  EXPECT_EQ(db.alter(&r), db.getRoot()) << action << " " << name;
}

}  // namespace

TEST(SoundDatabaseTest, NewDatabaseIsComplete) {
  LogCapture log;
  Db db;
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(db.getTypeCode(), 2);
  EXPECT_EQ(db.getTypeString(), "sound");
  EXPECT_EQ(db._renderMode, 0);
  for (arStructuredData* r :
       {db._transformData, db._fileWavData, db._playerData, db._speechData, db._streamData}) {
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(*r);
  }
  // A new path is not empty: its one entry is the empty prefix, which looks a file up by its bare
  // name.
  EXPECT_EQ(db.path(), std::vector<std::string>{""});
}

TEST(SoundDatabaseTest, FactoryMakesTheFiveSoundTypesOnly) {
  Db db;
  const struct {
    const char* type;
    int code;  // -1: refused
  } cases[] = {
      {"transform", 0}, {"fileWav", 1}, {"player", 2},     {"speech", 3},
      {"stream", 4},    {"name", -1},   {"Transform", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The call goes through the base class, but _makeNode is virtual, so Db's factory runs first
    // and passes these types on.
    arDatabaseNode* n = static_cast<arSoundDatabase&>(db).newNode(db.getRoot(), c.type, "n");
    // Type names must match exactly: "Transform" is refused although "transform" is known.
    if (c.code < 0) {
      EXPECT_EQ(n, nullptr) << c.type;
      EXPECT_TRUE(
          log.has(std::string("arSoundDatabase: makeNode got unknown type '") + c.type + "'.\n"))
          << log.text();
    } else {
      ASSERT_NE(n, nullptr) << c.type;
      EXPECT_EQ(n->getTypeCode(), c.code);
      EXPECT_EQ(n->getTypeString(), c.type);
    }
  }
}

TEST(SoundDatabaseTest, AdminRecordSetsATwoItemBundle) {
  // The name must split at its slashes into exactly two parts: "KVH_DATA/b" gives "KVH_DATA" and
  // "b", while one part, three parts or an empty name leave both members at "NULL". An unknown
  // action changes nothing and logs nothing.
  const struct {
    const char* action;
    const char* name;
    const char* bundle;
    const char* subdirectory;
    const char* message;  // NULL: nothing logged
  } cases[] = {
      {"bundle_path", "KVH_DATA/sounds", "KVH_DATA", "sounds",
       "REMARK: arSoundDatabase using sound bundle 'KVH_DATA/sounds'\n"},
      {"remote_path", "KVH_DATA/b", "KVH_DATA", "b",
       "arSoundDatabase using sound bundle 'KVH_DATA/b'"},
      {"remote_path", "a/b/c", "NULL", "NULL",
       "ERROR: arSoundDatabase ignoring garbled sound bundle id for 'a/b/c'.\n"},
      {"remote_path", "a", "NULL", "NULL", "ignoring garbled sound bundle id for 'a'"},
      {"bundle_path", "", "NULL", "NULL", "ignoring garbled sound bundle id for ''"},
      {"something", "a/b", "NULL", "NULL", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh database for each row, so a refused name is checked against the initial "NULL" and
    // not against the bundle of the row before.
    Db db;
    LogCapture log(AR_LOG_REMARK);
    admin(db, c.action, c.name);
    EXPECT_EQ(db.bundlePathName(), c.bundle) << c.action << " " << c.name;
    EXPECT_EQ(db.bundleName(), c.subdirectory) << c.action << " " << c.name;
    if (c.message)
      EXPECT_TRUE(log.has(c.message)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

TEST(SoundDatabaseTest, SearchPathKeepsTheBareNameFirst) {
  // An entry "NULL" is dropped, and a missing final slash is added but not doubled. An empty entry
  // between semicolons becomes "/", while a trailing semicolon adds nothing. The leading empty
  // prefix is left out of the joined string.
  const struct {
    const char* path;
    std::vector<std::string> entries;
    const char* joined;
    bool warns;
  } cases[] = {
      {"a;NULL;b", {"", "a/", "b/"}, "a/;b/;", false},
      {"NULL", {""}, "", true},
      {"", {""}, "", true},
      {"a;;b;", {"", "a/", "/", "b/"}, "a/;/;b/;", false},
      {"snd/", {"", "snd/"}, "snd/;", false},
  };
  for (const auto& c : cases) {
    Db db;
    LogCapture log;
    db.setPath(c.path);
    EXPECT_EQ(db.path(), c.entries) << c.path;
    EXPECT_EQ(db.getPath(), c.joined) << c.path;
    EXPECT_EQ(log.has("WARNING: empty KVH_SOUND/path.\n"), c.warns) << c.path << log.text();
  }
}

TEST(SoundDatabaseTest, ServerCachesNoFiles) {
  Db db;
  db.setServer(true);
  // A server gets null and not a placeholder file, so code that runs on both sides must allow for
  // null.
  EXPECT_EQ(db.addFile("a.wav", true), nullptr);
  EXPECT_EQ(db.cached(), 0u);
}

TEST(SoundDatabaseTest, FileIsFoundAlongThePathAndCachedByName) {
  ScratchDir dir("ambrel_sound_files");
  ASSERT_TRUE(dir.ok());
  // Four bytes are no playable sound; the lookup only has to find the file.
  dir.write("beep.wav", "RIFF");
  Db db;
  // The first directory does not exist, so the search has to go on to the second.
  db.setPath("/nonexistent_sound_dir;" + dir.path());
  arSoundFile* f = db.addFile("beep.wav", false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getName(), dir.path() + "/beep.wav");
  // The flag differs from the first call, yet the same object comes back: the cache goes by the
  // requested name alone, not by the full path or the flag.
  EXPECT_EQ(db.addFile("beep.wav", true), f);
  EXPECT_EQ(db.cached(), 1u);
}

TEST(SoundDatabaseTest, MissingFileTriesBundleThenPathAndComplainsOncePerProcess) {
  // With this back end even the replacement sound cannot be made, which gives the first of the two
  // messages below.
  UseBackEnd none(ar_audioNoneBackEnd());  // what a build without audio does
  Db db;
  admin(db, "bundle_path", "KVH_DATA/wood");
  db.addDataBundlePathMap("KVH_DATA", "/nonexistent_b1;/nonexistent_b2/");
  db.setPath("/nonexistent_s");
  LogCapture log;
  arSoundFile* f = db.addFile("sub\\knock.wav", false);
  ASSERT_NE(f, nullptr);
  // A miss is cached as well, so the second call returns the same object without a new search.
  EXPECT_EQ(db.addFile("sub\\knock.wav", false), f);
  EXPECT_TRUE(log.has("arSoundDatabase failed to create dummy sound.\n")) << log.text();
  // The order is each bundle directory with the bundle's name, then the bare name, then the search
  // path. Backslashes become slashes in the tried paths, but the message quotes the name as it was
  // given.
  EXPECT_TRUE(
      log.has("arSoundDatabase: no soundfile 'sub\\knock.wav'. Tried "
              "/nonexistent_b1/wood/sub/knock.wav /nonexistent_b2/wood/sub/knock.wav "
              "sub/knock.wav /nonexistent_s/sub/knock.wav .\n"))
      << log.text();
  // A new database and a new name still bring no second complaint, since the limit holds for the
  // process. For the same reason this test must be the first in its process to miss a file; the
  // reset test, which also misses one, comes after it.
  Db other;
  LogCapture second;
  other.addFile("other.wav", false);
  EXPECT_FALSE(second.has("no soundfile")) << second.text();
}

TEST(SoundDatabaseTest, RenderGivesEachNodeTheProductOfItsTransforms) {
  Db db;
  // The stack is global, so its depth is compared with the value found here and not with a fixed
  // number.
  const size_t depth = ar_transformStack.size();
  EXPECT_TRUE(db.render());
  const arMatrix4 m1 = translation(1, 0, 0), m2 = translation(0, 2, 0);
  arSoundTransformNode* t1 = transformNode(db, db.getRoot(), "T1", m1);
  ASSERT_NE(t1, nullptr);
  arSoundTransformNode* t2 = transformNode(db, t1, "T2", m2);
  ASSERT_NE(t2, nullptr);
  auto* below = dynamic_cast<ProbeNode*>(db.newNode(t2, "probe", "below"));
  auto* beside = dynamic_cast<ProbeNode*>(db.newNode(t1, "probe", "beside"));
  auto* top = dynamic_cast<ProbeNode*>(db.newNode(db.getRoot(), "probe", "top"));
  ASSERT_TRUE(below && beside && top);
  EXPECT_TRUE(db.render());
  // The offsets add up along the branch: (1,0,0) and (0,2,0) give (1,2,0).
  EXPECT_EQ(below->seen, m1 * m2);
  // This probe hangs beside T2 under T1, so it sees m1 alone only if T2's matrix was popped after
  // T2's subtree.
  EXPECT_EQ(beside->seen, m1);
  EXPECT_EQ(top->seen, arMatrix4());
  EXPECT_EQ(ar_transformStack.size(), depth);

  // One failing node fails the frame; every other node still renders.
  ASSERT_NE(db.newNode(t2, "failing probe", "bad"), nullptr);
  EXPECT_FALSE(db.render());
  // One render from the good frame and one from the failing one. The failure is carried up as the
  // result without cutting the traversal short, and the stack is still unwound.
  EXPECT_EQ(below->renders, 2);
  EXPECT_EQ(beside->renders, 2);
  EXPECT_EQ(top->renders, 2);
  EXPECT_EQ(ar_transformStack.size(), depth);
}

TEST(SoundDatabaseTest, ResetKeepsPathAndBundle) {
  Db db;
  db.setPath("snd");
  admin(db, "bundle_path", "KVH_DATA/b");
  db.newNode(db.getRoot(), "player", "kvh_player");
  LogCapture log;
  db.addFile("missing.wav", false);
  // The missing file leaves a cache entry too, so the reset has both a node and a file to clear.
  ASSERT_EQ(db.cached(), 1u);
  EXPECT_TRUE(db.reset());
  EXPECT_TRUE(db.empty());
  EXPECT_EQ(db.cached(), 0u);
  EXPECT_EQ(db.getPath(), "snd/;");
  EXPECT_EQ(db.bundlePathName(), "KVH_DATA");
  EXPECT_EQ(db.bundleName(), "b");
}
