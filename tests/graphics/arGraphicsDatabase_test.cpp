// The graphics database: its prebuilt records, the node factory, the
// "graphics admin" record, the texture and font directories, and how records
// from files and peers that it cannot carry out are refused.
#include "arGraphicsDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../language/log_capture.h"
#include "arGraphicsAPI.h"
#include "arGraphicsNode.h"
#include "arGraphicsPluginNode.h"
#include "arQueuedData.h"

namespace {

// Exposes what the database keeps for its nodes.
class Db : public arGraphicsDatabase {
 public:
  std::vector<std::string> directories() {
    return std::vector<std::string>(_textureDirectories.begin(), _textureDirectories.end());
  }
  std::string fontDirectory() const { return _fontDirectory; }
  int viewerNodeID() const { return _viewerNodeID; }
  std::string bundlePathName() const { return _bundlePathName; }
  std::string bundleName() const { return _bundleName; }
  // The call goes through the virtual _makeNode(), so an override in a derived class is reached
  // too. The node is not put into the tree, and the tests that use this drop it again with
  // unref().
  arDatabaseNode* make(const std::string& type) { return _makeNode(type); }
  arGraphicsLanguage& language() { return _graphicsLanguage; }
};

class ViewerStandIn : public arGraphicsNode {
 public:
  // Only the type string is set; the type code keeps the base's default. The camera_node test
  // therefore needs the string alone to be enough for a node to be taken as a viewer.
  ViewerStandIn() { _typeString = "viewer"; }
};

// A database whose factory also knows "viewer", to be chosen by "camera_node".
class ViewerDb : public Db {
 protected:
  arDatabaseNode* _makeNode(const std::string& type) override {
    if (type != "viewer") return Db::_makeNode(type);
    return new ViewerStandIn();
  }
};

// Sends one "graphics admin" record through alter(), the entry that other records take as well.
// The root is expected back whether or not the action is known or its arguments are usable, so
// callers must look at the database or the log to learn what happened.
void admin(arGraphicsDatabase& db, const std::string& action, const std::string& name,
           const int* nodeID) {
  arStructuredData r(db.getLanguage()->getDictionary(), "graphics admin");
  r.dataInString("action", action);
  r.dataInString("name", name);
  // A null nodeID leaves the field unfilled, which is a case of its own: the camera_node test
  // expects it to be reported as ID=-1.
  if (nodeID) r.dataIn("node_ID", nodeID, AR_INT, 1);
  EXPECT_EQ(db.alter(&r), db.getRoot()) << action << " " << name;
}

}  // namespace

TEST(GraphicsDatabaseTest, NewDatabaseHasEveryPrebuiltRecord) {
  // The capture has to exist before the database, because the messages looked for here are those
  // logged while the database is constructed.
  LogCapture log;
  Db db;
  EXPECT_FALSE(log.has("incomplete dictionary")) << log.text();
  EXPECT_EQ(db.getTypeCode(), 1);
  EXPECT_EQ(db.getTypeString(), "graphics");
  const struct {
    arStructuredData* record;
    const char* name;
  } records[] = {
      {db.transformRecord, "transform"},
      {db.pointsRecord, "points"},
      {db.textureRecord, "texture"},
      {db.boundingSphereRecord, "bounding sphere"},
      {db.billboardRecord, "billboard"},
      {db.visibilityRecord, "visibility"},
      {db.viewerRecord, "viewer"},
      {db.blendRecord, "blend"},
      {db.normal3Record, "normal3"},
      {db.color4Record, "color4"},
      {db.tex2Record, "tex2"},
      {db.indexRecord, "index"},
      {db.drawableRecord, "drawable"},
      {db.lightRecord, "light"},
      {db.materialRecord, "material"},
      {db.perspCameraRecord, "persp camera"},
      {db.bumpMapRecord, "bump map"},
      {db.graphicsStateRecord, "graphics state"},
      {db.graphicsPluginRecord, "graphics plugin"},
  };
  for (const auto& r : records) {
    // An ASSERT rather than an EXPECT, since the next two checks dereference the pointer.
    ASSERT_NE(r.record, nullptr) << r.name;
    EXPECT_TRUE(*r.record) << r.name;
    EXPECT_EQ(r.record->getName(), r.name);
  }
}

TEST(GraphicsDatabaseTest, FactoryMakesNameNodesAndRefusesTheRest) {
  Db db;
  LogCapture log;
  arDatabaseNode* name = db.make("name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->getTypeCode(), 100);
  // The node was never attached to a parent, so the test holds the reference and must give it up
  // itself.
  name->unref();
  EXPECT_EQ(log.text(), "");
  // Near misses of real names: another case, a plural and a trailing blank. Type names must match
  // exactly, with no trimming or folding.
  for (const char* type : {"Transform", "", "transforms", "name "}) {
    // A capture for each type keeps the message of an earlier one from satisfying the check for a
    // later one.
    LogCapture one;
    EXPECT_EQ(db.make(type), nullptr) << type;
    EXPECT_TRUE(one.has(std::string("arGraphicsDatabase: makeNode factory got unknown type '") +
                        type + "'.\n"))
        << one.text();
  }
}

// Pins the numeric code, type string and default name of each node class. "state" is a second
// spelling for "graphics state": both give code 17, and the node reports the long form as its type
// string.
TEST(GraphicsDatabaseTest, FactoryMakesTheValueNodes) {
  Db db;
  const struct {
    const char* type;
    int code;
    const char* typeString;
    const char* name;
  } cases[] = {
      {"transform", 0, "transform", "transform_node"},
      {"bounding sphere", 2, "bounding sphere", "bounding_sphere_node"},
      {"billboard", 3, "billboard", "billboard_node"},
      {"visibility", 4, "visibility", "visibility_node"},
      {"viewer", 5, "viewer", "viewer_node"},
      {"blend", 6, "blend", "blend_node"},
      {"light", 7, "light", "light_node"},
      {"material", 8, "material", "material_node"},
      {"persp camera", 9, "persp camera", "persp_camera_node"},
      {"points", 10, "points", "points_node"},
      {"normal3", 11, "normal3", "normal3_node"},
      {"color4", 12, "color4", "color4_node"},
      {"tex2", 13, "tex2", "tex2_node"},
      {"index", 14, "index", "index_node"},
      {"graphics state", 17, "graphics state", "graphics_state"},
      {"state", 17, "graphics state", "graphics_state"},
      {"graphics plugin", 18, "graphics plugin", "graphics_plugin"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    arDatabaseNode* n = db.make(c.type);
    ASSERT_NE(n, nullptr) << c.type;
    EXPECT_NE(dynamic_cast<arGraphicsNode*>(n), nullptr) << c.type;
    EXPECT_EQ(n->getTypeCode(), c.code) << c.type;
    EXPECT_EQ(n->getTypeString(), c.typeString);
    EXPECT_EQ(n->getName(), c.name);
    n->unref();
  }
  // Checked once after the loop, so a message from any of the makes above fails the test.
  EXPECT_EQ(log.text(), "");
}

TEST(GraphicsDatabaseTest, MakesNameNodesFromRecords) {
  Db db;
  arDatabaseNode* n = db.newNode(db.getRoot(), "name", "group");
  ASSERT_NE(n, nullptr);
  arDatabaseNode* child = db.newNode(n, "name", "leaf");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(db.getNode("leaf", false), child);
  EXPECT_EQ(child->getParent(), n);
}

// The name is split at slashes and must give exactly two items: "textures/wood" gives path
// "textures" and bundle "wood". "textures" gives one item and "a/b/" gives three, the last one
// empty, so both are garbled. An empty item is allowed as long as there are two, as in "/wood".
TEST(GraphicsDatabaseTest, RemotePathSelectsABundleOfTwoItems) {
  const struct {
    const char* name;
    bool garbled;
    const char* bundle;
    const char* subdirectory;
  } cases[] = {
      {"textures/wood", false, "textures", "wood"},
      {"/wood", false, "", "wood"},
      {"textures/", false, "textures", ""},
      {"textures", true, "NULL", "NULL"},
      {"a/b/c", true, "NULL", "NULL"},
      {"a/b/", true, "NULL", "NULL"},
      {"", true, "NULL", "NULL"},
  };
  for (const auto& c : cases) {
    // A new database for each case means that "NULL" in the garbled rows is the untouched initial
    // value and not something left by the row before.
    Db db;
    LogCapture log(AR_LOG_REMARK);
    admin(db, "remote_path", c.name, nullptr);
    EXPECT_TRUE(log.has(std::string("arGraphicsDatabase using texture bundle ") + c.name + "\n"))
        << log.text();
    // Comparing with the flag checks both directions: the complaint appears for garbled names and
    // stays away for good ones.
    EXPECT_EQ(log.has("arGraphicsDatabase ignoring garbled texture bundle ID.\n"), c.garbled)
        << c.name;
    EXPECT_EQ(db.bundlePathName(), c.bundle) << c.name;
    EXPECT_EQ(db.bundleName(), c.subdirectory) << c.name;
  }
}

// The rows share one database and their order matters. The first three are refused and leave -1,
// the fourth picks the viewer, and the fifth shows that a refused choice afterwards keeps the
// earlier one instead of clearing it.
TEST(GraphicsDatabaseTest, CameraNodeChoosesOnlyAViewerNode) {
  ViewerDb db;
  arDatabaseNode* group = db.newNode(db.getRoot(), "name", "group");
  arDatabaseNode* viewer = db.newNode(group, "viewer", "head");
  ASSERT_NE(group, nullptr);
  ASSERT_NE(viewer, nullptr);
  // The tree holds only a few nodes, so 999 serves as an ID that no node has.
  const int groupID = group->getID(), viewerID = viewer->getID(), missing = 999;
  const struct {
    const int* nodeID;
    int wantViewer;
    const char* remark;
  } cases[] = {
      {nullptr, -1, "arGraphicsDatabase: no viewer node with ID=-1.\n"},
      {&groupID, -1, "no viewer node with ID="},
      {&missing, -1, "arGraphicsDatabase: no viewer node with ID=999.\n"},
      {&viewerID, viewerID, nullptr},
      {&groupID, viewerID, "no viewer node with ID="},
  };
  for (const auto& c : cases) {
    LogCapture log(AR_LOG_REMARK);
    admin(db, "camera_node", "", c.nodeID);
    EXPECT_EQ(db.viewerNodeID(), c.wantViewer);
    if (c.remark)
      EXPECT_TRUE(log.has(c.remark)) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
  // The direct setter applies the same rule as the admin record: a node of another type does not
  // replace the chosen viewer.
  db.setVRCameraID(groupID);
  EXPECT_EQ(db.viewerNodeID(), viewerID);
  // After the reset the ID no longer names a node in the tree, yet the stored choice is still
  // expected to hold it.
  db.reset();
  db.setVRCameraID(viewerID);
  EXPECT_EQ(db.viewerNodeID(), viewerID);
}

// Action names are compared exactly, including case. "a/b" would be a good bundle name, so a path
// that is still "NULL" shows that the action was passed over and not that its argument was
// refused.
TEST(GraphicsDatabaseTest, OtherAdminActionsChangeNothing) {
  Db db;
  LogCapture log(AR_LOG_REMARK);
  admin(db, "REMOTE_PATH", "a/b", nullptr);
  admin(db, "", "a/b", nullptr);
  EXPECT_EQ(db.bundlePathName(), "NULL");
  EXPECT_EQ(log.text(), "");
}

// Entries are separated by semicolons, and each gets a closing slash unless it has one: "tex/"
// stays as it is and "a" becomes "a/". An entry "NULL" is dropped. In "a;;b;" the empty middle
// entry turns into "/", while the end of the string after the last semicolon adds nothing.
TEST(GraphicsDatabaseTest, TexturePathKeepsTheCurrentDirectoryFirst) {
  const struct {
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {"a;NULL;b", {"", "a/", "b/"}},   {"", {""}}, {"NULL", {""}}, {"tex/", {"", "tex/"}},
      {"a;;b;", {"", "a/", "/", "b/"}},
  };
  for (const auto& c : cases) {
    Db db;
    // A path is already in place when the tested one is set, so the comparison also proves that a
    // new path replaces the old one instead of adding to it.
    db.setTexturePath("old;older");
    db.setTexturePath(c.path);
    EXPECT_EQ(db.directories(), c.want) << c.path;
  }
}

// The second directory does not exist, and still nothing is logged even at debug level: the call
// does not try to open the font. Loading waits until getTexFont() is called.
TEST(GraphicsDatabaseTest, LoadAlphabetOnlyStoresTheLastDirectory) {
  Db db;
  LogCapture log(AR_LOG_DEBUG);
  db.loadAlphabet("NULL");
  db.loadAlphabet("/nonexistent/fonts");
  EXPECT_EQ(db.fontDirectory(), "/nonexistent/fonts");
  EXPECT_EQ(log.text(), "");
}

// Windows drawing on their own threads ask for the font together in their first frame: every
// one of them gets the font loaded, and it is read once.
TEST(GraphicsDatabaseTest, TheFontIsLoadedOnceForWindowsAskingTogether) {
  const int kThreads = 6;
  // Whether threads collide depends on timing, so the race is tried several times. Each round
  // needs its own database, because a font that is already loaded would leave nothing to race for.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Db db;
    db.loadAlphabet(std::string(AMBREL_SOURCE_DIR) + "/data/fonts");
    // Each thread counts itself in here and then spins on the flag below. The main thread sets the
    // flag only when the count has reached kThreads, so thread start-up time does not spread out
    // the calls.
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::vector<int> widths(kThreads, -1);
    std::vector<const arTexFont*> fonts(kThreads, nullptr);
    std::vector<std::thread> windows;
    // Remark level is needed here because the reads are counted from the messages about opened
    // files.
    LogCapture log(AR_LOG_REMARK);
    for (int i = 0; i < kThreads; ++i)
      windows.emplace_back([&, i] {
        ++waiting;
        while (!go) std::this_thread::yield();
        // Each thread writes only its own element of the two vectors, which were sized beforehand,
        // so these writes need no lock.
        fonts[i] = db.getTexFont();
        // The width is read at once, while other threads may still be inside getTexFont(). Reading
        // it after the join would hide a font that was handed out before its texture was filled.
        widths[i] = fonts[i]->getFontTexture().getWidth();
      });
    while (waiting < kThreads) std::this_thread::yield();
    go = true;
    // Joining comes before the vectors are read: it ends the threads' writes and makes them
    // visible here.
    for (std::thread& t : windows) t.join();
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(fonts[i], fonts[0]);
      EXPECT_EQ(widths[i], 512) << "window " << i << " got the font before it was loaded";
    }
    // Counts the occurrences of the message by searching again from one past the last hit. Six
    // threads that each loaded the font would give 6 here instead of 1.
    const std::string text = log.text();
    size_t reads = 0;
    for (size_t at = text.find("ar_fileOpen opened"); at != std::string::npos;
         at = text.find("ar_fileOpen opened", at + 1))
      ++reads;
    EXPECT_EQ(reads, 1u) << text;
  }
}

// Sets one of each kind of setting, a viewer, a texture path and a font directory, and also nests
// a node, so that the reset has to remove more than the root's direct children.
TEST(GraphicsDatabaseTest, ResetEmptiesTheTreeAndKeepsTheSettings) {
  ViewerDb db;
  arDatabaseNode* viewer = db.newNode(db.getRoot(), "viewer", "head");
  ASSERT_NE(viewer, nullptr);
  const int viewerID = viewer->getID();
  db.setVRCameraID(viewerID);
  db.newNode(viewer, "name", "below");
  db.setTexturePath("tex");
  db.loadAlphabet("fonts");
  db.reset();
  EXPECT_TRUE(db.empty());
  EXPECT_EQ(db.getNode("below", false), nullptr);
  EXPECT_EQ(db.directories(), (std::vector<std::string>{"", "tex/"}));
  EXPECT_EQ(db.fontDirectory(), "fonts");
  EXPECT_EQ(db.viewerNodeID(), viewerID);
}

TEST(GraphicsDatabaseTest, PeerBatchMakingUnknownNodesIsRefusedCleanly) {
  Db db;
  arDatabaseNode* group = db.newNode(db.getRoot(), "name", "group");
  ASSERT_NE(group, nullptr);
  arGraphicsLanguage& l = db.language();
  arQueuedData queue;
  arStructuredData make(l.getDictionary(), "make node");
  // The group's ID is used twice: as the parent of both new nodes and as the target of the
  // transform record. The IDs of the new nodes are not known here, so they are looked up by name
  // afterwards.
  const int parent = group->getID(), anyID = -1;
  make.dataIn(l.AR_MAKE_NODE_PARENT_ID, &parent, AR_INT, 1);
  make.dataIn(l.AR_MAKE_NODE_ID, &anyID, AR_INT, 1);
  make.dataInString(l.AR_MAKE_NODE_NAME, "xf");
  make.dataInString(l.AR_MAKE_NODE_TYPE, "Transform");
  // The same record is refilled and queued again below, so the test relies on the entry queued
  // here staying as it is now.
  queue.forceQueueData(&make);
  // Addressed to a name node, which takes no graphics record.
  arStructuredData xf(l.getDictionary(), "transform");
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  xf.dataIn(l.AR_TRANSFORM_ID, &parent, AR_INT, 1);
  xf.dataIn(l.AR_TRANSFORM_MATRIX, m, AR_FLOAT, 16);
  queue.forceQueueData(&xf);
  make.dataInString(l.AR_MAKE_NODE_NAME, "ok");
  make.dataInString(l.AR_MAKE_NODE_TYPE, "name");
  queue.forceQueueData(&make);
  // The records are read from the front buffer, so the swap must come after the last one is queued
  // and before getFrontBufferRaw().
  queue.swapBuffers();

  LogCapture log;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The batch as a whole counts as handled although records in it are refused. Processing must go
  // on past them, or the last record would never make "ok".
  EXPECT_TRUE(db.handleDataQueue(queue.getFrontBufferRaw(), queue.getFrontBufferSize()));
  // Each capture must be ended before a later test may start one, since googletest allows one
  // capture per stream at a time.
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.has("makeNode factory got unknown type 'Transform'")) << log.text();
  EXPECT_EQ(db.getNode("xf", false), nullptr);
  // The good record came last, so finding its node under the group proves that the refusals before
  // it neither stopped the batch nor disturbed the tree.
  arDatabaseNode* ok = db.getNode("ok", false);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->getParent(), group);
}

TEST(GraphicsDatabaseTest, ScenePlugInAndDrawSettingsNeedNoTree) {
  Db db;
  dgSetGraphicsDatabase(&db);
  arGraphicsPluginNode::setSharedLibSearchPath("/opt/plugins;/usr/lib");
  EXPECT_EQ(arGraphicsPluginNode::getSharedLibSearchPath(), "/opt/plugins;/usr/lib");
  db.newNode(db.getRoot(), "name", "only");
  const arMatrix4 projection;
  // Drawn once without and once with a projection. No expectation follows: the test passes if both
  // calls return.
  db.draw(nullptr);
  db.draw(&projection);
  // The database is a local of this test, so the shared pointer to it is cleared before it goes
  // out of scope. The search path is shared between nodes too and is put back for later tests.
  dgSetGraphicsDatabase(nullptr);
  arGraphicsPluginNode::setSharedLibSearchPath("");
}

TEST(GraphicsDatabaseTest, MayBeDestroyedOnAnotherThread) {
  auto* db = new Db();
  ASSERT_NE(db->newNode(db->getRoot(), "name", "n"), nullptr);
  // The database is on the heap so that its destructor runs inside the thread, on a tree built by
  // this one. The join keeps the test from ending before the deletion has finished.
  std::thread([db] { delete db; }).join();
}

namespace {

// Notes what the factory really produced. The type string is taken from the finished node, so a
// request for "state" counts as "graphics state", and a refused type leaves no entry.
class CountingDb : public Db {
 public:
  std::set<std::string> made;

 protected:
  arDatabaseNode* _makeNode(const std::string& type) override {
    arDatabaseNode* n = Db::_makeNode(type);
    if (n) made.insert(n->getTypeString());
    return n;
  }
};

}  // namespace

TEST(GraphicsDatabaseTest, FuzzSeedBatchesMakeEveryValueNodeType) {
  // The replay of the graphics record fuzz target covers the node classes only
  // while its seeds make them.
  const std::string dir = std::string(AMBREL_SOURCE_DIR) + "/fuzz/corpus/fuzz_graphics_records/";
  std::set<std::string> made;
  for (const char* seed :
       {"arrays.bin", "state.bin", "values.bin", "lights.bin", "scene.bin", "signs.bin"}) {
    FILE* f = fopen((dir + seed).c_str(), "rb");
    ASSERT_NE(f, nullptr) << seed;
    // Words of 64 bits give the records an aligned start, which a char buffer would not promise. 1
    // << 14 words of 8 bytes make room for 131072 bytes.
    std::vector<uint64_t> buffer(1 << 14);
    const size_t n = fread(buffer.data(), 1, buffer.size() * 8, f);
    fclose(f);
    // Each seed starts from an empty tree, so it must make the nodes it addresses itself. The
    // types are gathered over all seeds, as no single one has to contain them all.
    CountingDb db;
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(db.handleDataQueue(reinterpret_cast<char*>(buffer.data()), int(n))) << seed;
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(log.has("makeNode factory got unknown type")) << seed;
    made.insert(db.made.begin(), db.made.end());
  }
  for (const char* type :
       {"points", "normal3", "color4", "tex2", "index", "graphics state", "transform", "visibility",
        "blend", "bounding sphere", "viewer", "light", "material", "persp camera", "texture",
        "drawable", "bump map", "billboard", "graphics plugin"}) {
    EXPECT_EQ(made.count(type), 1u) << type;
  }
}
