// The graphics plug-in node against real plug-in libraries built for the test:
// loading along the search path, the chains of a failed load, the values that
// reach the object, and drawing through it.
//
// The library cache lives as long as the process: each test names libraries
// that the others do not load first, or checks only what holds either way.
#include "arGraphicsPluginNode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../language/log_capture.h"
#include "arGraphicsContext.h"
#include "arGraphicsWindow.h"
#include "arSharedLib.h"
#include "arStringUtilities.h"
#include "arViewport.h"
#include "draw_scene.h"

namespace {

// Sends "graphics plugin" records to nodes and judges them by receiveData()'s result, the captured
// log, the node's dump, and the text that this library's objects write about themselves. That text
// is fetched through a function exported by the library, so it is empty until the library has been
// loaded. Search path, library cache and the objects' text are shared by the tests of a process.
// Object numbers are therefore read during a test and not assumed to start at 1.
const char* const kGood = "ar_test_graphics_good";

class PluginTest : public testing::Test {
 protected:
  // The search path belongs to the node class and not to a node, so it has to be set before a test
  // sends its first record.
  void SetUp() override {
    db.setServer(true);
    arGraphicsPluginNode::setSharedLibSearchPath(AMBREL_TEST_PLUGIN_DIR);
  }
  // Undoes the path of SetUp() or one that a test body set in its place, so that it does not reach
  // the next test.
  void TearDown() override { arGraphicsPluginNode::setSharedLibSearchPath(""); }

  arGraphicsPluginNode* node() { return db.add<arGraphicsPluginNode>("graphics plugin"); }

  // The values of one record. The constructor takes them in the order of the fields with defaults
  // at the end, so {name} alone describes a record with empty arrays and a "numstrings" of 0.
  struct Values {
    Values(std::string name, std::vector<int> ints = {}, std::vector<int> longs = {},
           std::vector<float> floats = {}, std::vector<double> doubles = {},
           std::vector<std::string> strings = {}, int numStrings = -2)
        : name(name),
          ints(ints),
          longs(longs),
          floats(floats),
          doubles(doubles),
          strings(strings),
          numStrings(numStrings) {}
    std::string name;
    std::vector<int> ints;
    // The buffer is handed to dataIn() as AR_LONG just as it stands, so the element type has to
    // have the size of ARlong.
    std::vector<int> longs;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    int numStrings;  // -2: the number of strings; -3: no field
  };
  // Hands the record straight to the node, so the result is the node's own answer. Empty vectors
  // are still sent, with dimension 0.
  bool send(arGraphicsPluginNode* n, const Values& v) {
    arStructuredData r = sceneRecord(db, "graphics plugin", n->getID());
    r.dataInString("name", v.name);
    r.dataIn("int", v.ints.data(), AR_INT, int(v.ints.size()));
    r.dataIn("long", v.longs.data(), AR_LONG, int(v.longs.size()));
    r.dataIn("float", v.floats.data(), AR_FLOAT, int(v.floats.size()));
    r.dataIn("double", v.doubles.data(), AR_DOUBLE, int(v.doubles.size()));
    // The strings travel in one buffer with a NUL after each: {"x", "y"} becomes the 4 bytes x,
    // NUL, y, NUL. The size has to go along, since a NUL does not mark the end.
    unsigned size = 0;
    char* packed = ar_packStringVector(v.strings, size);
    r.dataIn("string", packed, AR_CHAR, int(size));
    delete[] packed;
    // Lets a test state a count that disagrees with the packed strings, such as 5 for two strings.
    // With -3 the count is computed but the field is left unfilled.
    const int count = v.numStrings == -2 ? int(v.strings.size()) : v.numStrings;
    if (v.numStrings != -3) r.dataIn("numstrings", &count, AR_INT, 1);
    return n->receiveData(&r);
  }
  // What the good plug-in's objects have been told so far.
  static std::string pluginLog() {
    // Without a loaded library the text is empty, which lastObject() turns into 0.
    arSharedLib* lib = arGraphicsPluginNode::getSharedLib(kGood);
    if (!lib) return "";
    // sym() knows nothing of the function's type, so this cast has to match the signature that the
    // plug-in exports.
    auto f = reinterpret_cast<const char* (*)()>(lib->sym("testPluginLog"));
    return f ? f() : "";
  }
  // Takes the number from the last "object N made" line. In "object 12 made\n" the match for "
  // made\n" is at 9 and "object " at 0, so the two characters from position 7 are read as 12.
  // Returns 0 when no object was made.
  static int lastObject() {
    const std::string log = pluginLog();
    const size_t at = log.rfind(" made\n");
    if (at == std::string::npos) return 0;
    const size_t start = log.rfind("object ", at);
    return std::stoi(log.substr(start + 7, at - start - 7));
  }

  SceneDb db;
};

}  // namespace

TEST_F(PluginTest, ObjectsGetTheRecordsValues) {
  LogCapture log(AR_LOG_DEBUG);
  arGraphicsPluginNode* a = node();
  Values v{kGood, {1, 2}, {-5, 2147483647}, {0, 1, 0}, {2.5}, {"a", "bc"}};
  ASSERT_TRUE(send(a, v)) << log.text();
  EXPECT_TRUE(a->hasObject());
  // Other tests in the process may have made objects before, so later checks are relative to this
  // number.
  const int first = lastObject();
  const std::string state =
      " state ints=1,2 longs=-5,2147483647 floats=0,1,0 doubles=2.5 strings=a,bc\n";
  EXPECT_NE(pluginLog().find("object " + std::to_string(first) + state), std::string::npos)
      << pluginLog();

  // A second node: the library comes from the cache, the object is its own.
  arGraphicsPluginNode* b = node();
  ASSERT_TRUE(send(b, v));
  // One higher means that this record made exactly one new object.
  EXPECT_EQ(lastObject(), first + 1);
  EXPECT_TRUE(log.has(std::string("arGraphicsPluginNode found loaded plugin ") + kGood));
  size_t loads = 0;
  // Stepping on by one keeps find() from returning the same match again.
  for (size_t at = 0; (at = log.text().find("arSharedLib loaded", at)) != std::string::npos; ++at)
    ++loads;
  // Not exactly one: if an earlier test already loaded the library, both nodes get it from the
  // cache and the count is 0.
  EXPECT_LE(loads, 1u);

  // Picks out the lines of the first node's object, as the second node's object writes to the same
  // text.
  const std::string tag = "object " + std::to_string(first) + " state";
  // The cases run in order on one node and build on each other. An empty array leaves the stored
  // values alone, which is why the third case still sees longs=-5 from the first record. The dump
  // below relies on the strings x and y of the second case.
  struct Case {
    const char* what;
    Values values;
    bool result;
    const char* strings;
  } cases[] = {
      {"numstrings 0 keeps the strings", {kGood, {3}, {}, {}, {}, {}, 0}, true, "strings=a,bc"},
      {"numstrings 5 reads the two there are",
       {kGood, {4}, {}, {}, {}, {"x", "y"}, 5},
       true,
       "strings=x,y"},
      {"a refused state is stored all the same",
       {kGood, {-1}, {}, {}, {}, {}, 0},
       false,
       "ints=-1 longs=-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(a, c.values), c.result);
    // The last state line of the object and whatever follows it. If there were none, rfind() would
    // give npos and substr() would throw, which fails the test.
    const std::string last = pluginLog().substr(pluginLog().rfind(tag));
    EXPECT_NE(last.find(c.strings), std::string::npos) << last;
  }

  // The dump is the caller's to delete. It shows what the node has gathered from several records:
  // two longs from the first one, the strings from the second case.
  arStructuredData* dump = a->dumpData();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataString("name"), kGood);
  EXPECT_EQ(dump->getDataDimension("long"), 2);
  EXPECT_EQ(static_cast<const ARlong*>(dump->getConstDataPtr("long", AR_LONG))[1], 2147483647);
  EXPECT_EQ(dump->getDataInt("numstrings"), 2);
  // The length is given because the constructor without it would stop at the first NUL and compare
  // with "x" alone.
  EXPECT_EQ(dump->getDataString("string"), std::string("x\0y\0", 4));
  delete dump;

  // No "numstrings": refused, the object stays.
  Values none{kGood};
  // Set after construction because numStrings is the last parameter, behind all the arrays.
  none.numStrings = -3;
  {
    QuietStreams quiet;
    EXPECT_FALSE(send(a, none));
  }
  EXPECT_TRUE(log.has("arGraphicsPluginNode got numStrings==-1 in receiveData().\n"));
  EXPECT_TRUE(a->hasObject());
}

// Each library fails at a later stage than the one before: the file is not found, its type is
// wrong, it has no factory function, or the factory yields no object. The closing "failed to
// create" line is common to the four.
TEST_F(PluginTest, FailedLoadsGiveTheirChains) {
  struct Case {
    const char* library;
    std::vector<std::string> lines;
  } cases[] = {
      {"ar_test_graphics_absent",
       {"arGraphicsPlugin createFactory: arSharedLib failed to load 'ar_test_graphics_absent' on "
        "path '" AMBREL_TEST_PLUGIN_DIR "'.\n",
        "arGraphicsPluginNode failed to load shared library ar_test_graphics_absent\n"}},
      {"ar_test_graphics_wrongtype",
       {"arGraphicsPlugin createFactory: arSharedLib: wrong type 'arInputSource' in "
        "'ar_test_graphics_wrongtype'.\n",
        "arGraphicsPluginNode failed to load shared library ar_test_graphics_wrongtype\n"}},
      {"ar_test_graphics_nofactory",
       {"arGraphicsPlugin createFactory: arSharedLib: no factory function in "
        "'ar_test_graphics_nofactory'.\n"}},
      {"ar_test_graphics_nullfactory",
       {"arGraphicsPluginNode failed to create object from shared library "
        "ar_test_graphics_nullfactory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    LogCapture log;
    // A new node for each library, since a node that has failed once does not load again.
    arGraphicsPluginNode* n = node();
    EXPECT_FALSE(send(n, {c.library}));
    for (const std::string& line : c.lines) EXPECT_TRUE(log.has(line)) << log.text();
    EXPECT_TRUE(
        log.has(std::string("arGraphicsPluginNode failed to create ") + c.library + " object.\n"));
    EXPECT_FALSE(n->hasObject());
    // Not tried again: the record is taken and only the name changes.
    EXPECT_TRUE(send(n, {kGood}));
    EXPECT_FALSE(n->hasObject());
    EXPECT_EQ(n->getFileName(), kGood);
  }

  // A second node on the library that was not found gets the failed library back.
  LogCapture log(AR_LOG_DEBUG);
  // Relies on the loop above having asked for this library before. The failure is now in the
  // cache, so the node gets past the lookup and fails only when it wants an object.
  EXPECT_FALSE(send(node(), {"ar_test_graphics_absent"}));
  const size_t found =
      log.text().find("arGraphicsPluginNode found loaded plugin ar_test_graphics_absent");
  const size_t unmapped = log.text().find("arSharedLib: unmapped factory.\n");
  const size_t object = log.text().find(
      "arGraphicsPluginNode failed to create object from shared library ar_test_graphics_absent\n");
  const size_t create =
      log.text().find("arGraphicsPluginNode failed to create ar_test_graphics_absent object.\n");
  // A missing line has the position npos, the largest size_t, so it fails the comparison in which
  // it stands on the left. The last line never stands there and needs the check of its own below.
  EXPECT_LT(found, unmapped) << log.text();
  EXPECT_LT(unmapped, object);
  EXPECT_LT(object, create);
  EXPECT_NE(create, std::string::npos);
}

// Names with a separator are refused although the path is valid. Plain names are refused when the
// path is empty or "NULL", and both paths are reported as ''. These two cases use different
// library names because a failed library stays in the cache.
TEST_F(PluginTest, RecordsNameOnlyLibrariesOnThePath) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"../x", AMBREL_TEST_PLUGIN_DIR},  {"a/b", AMBREL_TEST_PLUGIN_DIR},
      {"a\\b", AMBREL_TEST_PLUGIN_DIR},  {"ar_test_graphics_unset", ""},
      {"ar_test_graphics_null", "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arGraphicsPluginNode::setSharedLibSearchPath(c.path);
    LogCapture log(AR_LOG_DEBUG);
    arGraphicsPluginNode* n = node();
    EXPECT_FALSE(send(n, {c.name}));
    EXPECT_FALSE(n->hasObject());
    // The refusal has to come before an attempt to open a file, so the return value alone would
    // not be enough.
    EXPECT_FALSE(log.has("arSharedLib loading")) << log.text();
    if (!*c.path || std::string(c.path) == "NULL") {
      EXPECT_TRUE(
          log.has(std::string("arGraphicsPlugin createFactory: arSharedLib failed to load '") +
                  c.name + "' on path ''.\n"))
          << log.text();
    }
  }
}

TEST_F(PluginTest, NodesWithoutObjects) {
  LogCapture log;
  arGraphicsPluginNode* n = node();
  EXPECT_FALSE(send(n, {""}));
  EXPECT_TRUE(log.has("arGraphicsPluginNode ignoring empty file name.\n"));

  // State only: the values are kept and nothing is loaded.
  arGraphicsPluginNode keeper(true);
  // The node is made by hand and not added to the tree, so it has to be given the database before
  // it can build a record in dumpData().
  keeper.initialize(&db);
  LogCapture quiet(AR_LOG_DEBUG);
  EXPECT_TRUE(send(&keeper, {"ar_test_graphics_stateonly", {7}}));
  EXPECT_FALSE(keeper.hasObject());
  EXPECT_FALSE(quiet.has("loading")) << quiet.text();
  arStructuredData* dump = keeper.dumpData();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataString("name"), "ar_test_graphics_stateonly");
  EXPECT_EQ(dump->getDataInt("int"), 7);
  delete dump;

  // A well-formed record of another node type, addressed to this node's ID, is refused as well.
  arStructuredData wrong = sceneRecord(db, "blend", n->getID());
  EXPECT_FALSE(n->receiveData(&wrong));
}

TEST_F(PluginTest, ObjectsDrawInTheWindowAndViewport) {
  DRAW_REQUIRE_GL(16);
  arGraphicsPluginNode* n = node();
  ASSERT_TRUE(send(n, {kGood, {}, {}, {0, 1, 0}}));
  arGraphicsWindow window;
  arViewport viewport;
  glClearColor(0, 0, 0, 1);
  // Black, so that the green read below can only come from the drawing.
  glClear(GL_COLOR_BUFFER_BIT);
  db.draw(window, viewport);
  glFinish();
  const GlImage im = glctx_read();
  EXPECT_EQ(im.at(8, 8)[0], 0);
  EXPECT_EQ(im.at(8, 8)[1], 255);

  LogCapture log;
  // Without a window each draw has to log its line. Two draws make the first and the last match
  // differ.
  db.draw(nullptr);
  db.draw(nullptr);
  const std::string line = "arGraphicsPluginNode draw(): invalid arGraphicsWindow.\n";
  const std::string text = log.text();
  EXPECT_NE(text.find(line), text.rfind(line)) << "one line at every draw: " << text;
  // A valid window gets the node past its first check, so the missing viewport is what it reports.
  arGraphicsContext noViewport(&window, nullptr);
  n->draw(&noViewport);
  EXPECT_TRUE(log.has("arGraphicsPluginNode draw(): invalid arViewport.\n"));

  // Another name replaces the object.
  const int object = lastObject();
  LogCapture remark(AR_LOG_REMARK);
  EXPECT_FALSE(send(n, {"ar_test_graphics_nullfactory"}));
  EXPECT_TRUE(remark.has(std::string("arGraphicsPluginNode converting ") + kGood +
                         " to ar_test_graphics_nullfactory\n"));
  EXPECT_NE(pluginLog().find("object " + std::to_string(object) + " deleted"), std::string::npos);
}
