// Array nodes: merging records whole and element by element, refusing records
// that address elements out of range, dumps, and the typed setters.
#include "arGraphicsArrayNode.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "../language/log_capture.h"
#include "arColor4Node.h"
#include "arIndexNode.h"
#include "arNormal3Node.h"
#include "arPointsNode.h"
#include "arTex2Node.h"
#include "scene_records.h"

namespace {

// Returns a copy, three floats per point, because getPoints() reports points rather than floats. A
// copy can still be compared after a later record has changed the node's array.
std::vector<float> contents(arPointsNode* n) {
  int count = 0;
  const float* p = n->getPoints(count);
  return std::vector<float>(p, p + 3 * count);
}

// Sends one "points" record through db.alter() and returns its result, which is null when the
// record is refused. The lengths of IDs and values are deliberately not compared, so the cases
// below can send lists that don't match.
arDatabaseNode* applyPoints(SceneDb& db, arPointsNode* n, const std::vector<int>& IDs,
                            const std::vector<float>& values) {
  arStructuredData r = sceneRecord(db, "points", n->getID());
  r.dataIn("point IDs", IDs.data(), AR_INT, int(IDs.size()));
  r.dataIn("positions", values.data(), AR_FLOAT, int(values.size()));
  return db.alter(&r);
}

}  // namespace

TEST(GraphicsArrayNodeTest, NewNodesAndTheirTypes) {
  SceneDb db;
  const struct {
    const char* type;
    int code;
    const char* name;
    int elements;
  } cases[] = {
      {"points", 10, "points_node", 0}, {"normal3", 11, "normal3_node", 0},
      {"color4", 12, "color4_node", 0}, {"tex2", 13, "tex2_node", 0},
      {"index", 14, "index_node", 1},
  };
  // These nodes come from make(), so the loop has to release what it is handed: the dump by delete
  // and the node by unref().
  for (const auto& c : cases) {
    arDatabaseNode* made = db.make(c.type);
    arGraphicsArrayNode* n = dynamic_cast<arGraphicsArrayNode*>(made);
    ASSERT_NE(n, nullptr) << c.type;
    made->initialize(&db);
    EXPECT_EQ(n->getTypeCode(), c.code) << c.type;
    EXPECT_EQ(n->getTypeString(), c.type);
    EXPECT_EQ(n->getName(), c.name);
    arStructuredData* dump = n->dumpData();
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->getDataDimension(1), c.elements) << c.type;
    delete dump;
    made->unref();
  }
  // A new index node already holds one element, the index 0, which is why its row above expects 1.
  // Starting count at -1 shows that getIndices() really wrote it.
  int count = -1;
  const int* index = db.add<arIndexNode>("index")->getIndices(count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(index[0], 0);
}

// Each case seeds a fresh node, applies one record and compares the result, the array and the log.
// A refused record must change nothing at all: with IDs {0, -2}, element 0 keeps its old value
// although its own ID is valid.
TEST(GraphicsArrayNodeTest, PointRecordsMergeOrAreRefusedWhole) {
  const std::vector<float> five = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5};
  const struct {
    const char* what;
    std::vector<float> before;
    // A first ID of -1 means the whole array, written from element 0 on, and elements beyond the
    // values stay as they were. Other negative IDs are refused, in first place (-7) as well as
    // later (-2).
    std::vector<int> IDs;
    // Flat floats, three to a point; an incomplete last point is dropped, so seven floats give two
    // points. IDs and points are paired up to the shorter list: ID {3} with three points writes
    // only (1, 1, 1) to element 3.
    std::vector<float> values;
    // Whether alter() returns a node. Records with no IDs or no values count as applied even
    // though they change nothing.
    bool applied;
    std::vector<float> after;  // empty: unchanged
    // Text that must occur in the log; an empty string demands that nothing at all was logged.
    const char* log;
  } cases[] = {
      {"whole array shorter than the node",
       five,
       {-1},
       {9, 9, 9, 8, 8, 8},
       true,
       {9, 9, 9, 8, 8, 8, 3, 3, 3, 4, 4, 4, 5, 5, 5},
       ""},
      {"one ID past the end grows with zeros",
       {1, 1, 1, 2, 2, 2},
       {6},
       {7, 7, 7},
       true,
       {1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7},
       ""},
      {"seven floats are two points",
       {},
       {-1},
       {1, 2, 3, 4, 5, 6, 7},
       true,
       {1, 2, 3, 4, 5, 6},
       ""},
      {"short ID list is cut",
       {},
       {3},
       {1, 1, 1, 2, 2, 2, 3, 3, 3},
       true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
       ""},
      {"more IDs than values", {}, {0, 1, 2}, {4, 4, 4}, true, {4, 4, 4}, ""},
      {"empty values", five, {0, 1}, {}, true, {}, ""},
      {"empty IDs", five, {}, {9, 9, 9}, true, {}, "arGraphicsArrayNode points: no IDs.\n"},
      {"negative ID in second place",
       five,
       {0, -2},
       {9, 9, 9, 8, 8, 8},
       false,
       {},
       "arGraphicsArrayNode points: element ID -2 out of range.\n"},
      {"largest int ID",
       five,
       {0, INT_MAX},
       {9, 9, 9, 8, 8, 8},
       false,
       {},
       "element ID 2147483647 out of range"},
      {"first ID -7", five, {-7}, {9, 9, 9}, false, {}, "element ID -7 out of range"},
      {"ID past the storage cap",
       five,
       {1 << 25},
       {9, 9, 9},
       false,
       {},
       "element ID 33554432 out of range"},
  };
  for (const auto& c : cases) {
    SceneDb db;
    arPointsNode* n = db.add<arPointsNode>("points");
    ASSERT_NE(n, nullptr);
    // The seed is itself a whole-array record. Cases without one start from a node that has no
    // points.
    if (!c.before.empty()) {
      ASSERT_NE(applyPoints(db, n, {-1}, c.before), nullptr);
    }
    const std::vector<float> old = contents(n);
    // Capturing starts after the seeding, so only messages about the record under test are
    // compared.
    LogCapture log;
    arDatabaseNode* result;
    {
      QuietStreams quiet;
      result = applyPoints(db, n, c.IDs, c.values);
    }
    EXPECT_EQ(result != nullptr, c.applied) << c.what;
    EXPECT_EQ(contents(n), c.after.empty() ? old : c.after) << c.what;
    if (*c.log) {
      EXPECT_TRUE(log.has(c.log)) << c.what << ": " << log.text();
    } else {
      EXPECT_EQ(log.text(), "") << c.what;
    }
  }
}

// Records are merged in list order. Element 1 is first set to red and then overwritten with green,
// while element 0, which no ID addresses, comes into being as four zeros, alpha included.
TEST(GraphicsArrayNodeTest, LaterOfTwoEqualIDsWins) {
  SceneDb db;
  arColor4Node* n = db.add<arColor4Node>("color4");
  arStructuredData r = sceneRecord(db, "color4", n->getID());
  const int IDs[] = {1, 1};
  const float colors[] = {1, 0, 0, 1, 0, 1, 0, 1};
  r.dataIn("color IDs", IDs, AR_INT, 2);
  r.dataIn("colors", colors, AR_FLOAT, 8);
  ASSERT_NE(db.alter(&r), nullptr);
  const std::vector<arVector4> c = n->getColor4();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], arVector4(0, 0, 0, 0));
  EXPECT_EQ(c[1], arVector4(0, 1, 0, 1));
}

TEST(GraphicsArrayNodeTest, RecordsOfOtherTemplatesAreRefused) {
  SceneDb db;
  arIndexNode* n = db.add<arIndexNode>("index");
  const struct {
    const char* templ;
    // The second text stops after "not ", so the test doesn't depend on the number of the name
    // template.
    const char* log;
  } cases[] = {
      {"transform", "arGraphicsArrayNode expected 17 (AR_INDEX), not 6 (AR_TRANSFORM).\n"},
      {"name_node", "arGraphicsArrayNode expected 17 (AR_INDEX), not "},
  };
  for (const auto& c : cases) {
    arStructuredData r = sceneRecord(db, c.templ, n->getID());
    // The new name would expose a record that was applied in spite of the null result: the last
    // check of the test looks for it.
    if (std::string(c.templ) == "name_node") r.dataInString("name", "renamed");
    LogCapture log;
    QuietStreams quiet;
    EXPECT_EQ(db.alter(&r), nullptr) << c.templ;
    EXPECT_TRUE(log.has(c.log)) << log.text();
  }
  EXPECT_NE(n->getName(), "renamed");
}

// A dump lists explicit IDs 0 to n-1 beside its values, here 3 IDs and 9 floats, so it can be
// replayed as an ordinary record on a node with no elements yet.
TEST(GraphicsArrayNodeTest, DumpReproducesTheArrayOnAnEmptyNode) {
  SceneDb db;
  arNormal3Node* from = db.add<arNormal3Node>("normal3");
  arNormal3Node* to = db.add<arNormal3Node>("normal3");
  const std::vector<arVector3> normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  from->setNormal3(normals);
  arStructuredData* dump = from->dumpData();
  ASSERT_NE(dump, nullptr);
  const int* IDs = static_cast<const int*>(dump->getConstDataPtr("normal IDs", AR_INT));
  ASSERT_EQ(dump->getDataDimension("normal IDs"), 3);
  EXPECT_EQ(std::vector<int>(IDs, IDs + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(dump->getDataDimension("normals"), 9);
  // The dump still carries the ID of the node it came from; overwriting that field redirects the
  // record to the second node.
  const int toID = to->getID();
  dump->dataIn("ID", &toID, AR_INT, 1);
  ASSERT_NE(db.alter(dump), nullptr);
  delete dump;
  EXPECT_EQ(to->getNormal3(), normals);
}

// The same calls run on a node that belongs to a database and on one that was never given any, and
// both must end with the same array.
TEST(GraphicsArrayNodeTest, SettersAgreeActiveOrNot) {
  const std::vector<arVector2> coords = {{1, 2}, {3, 4}, {5, 6}};
  SceneDb db;
  arTex2Node* active = db.add<arTex2Node>("tex2");
  arTex2Node detached;
  for (arTex2Node* n : {active, &detached}) {
    // Setting three coordinates after four merges instead of replacing, so the fourth, {7, 7},
    // must survive the second call.
    n->setTex2(std::vector<arVector2>{{9, 9}, {9, 9}, {9, 9}, {7, 7}});
    n->setTex2(coords);
    EXPECT_EQ(n->getTex2(), (std::vector<arVector2>{{1, 2}, {3, 4}, {5, 6}, {7, 7}}));
  }
  arPointsNode* points = db.add<arPointsNode>("points");
  // Values go to the IDs at the same position: (1, 1, 1) to element 3, (2, 2, 2) to 2 and (3, 3,
  // 3) to 1. The fourth value has no ID and is dropped, and element 0 is filled with zeros.
  points->setPoints(std::vector<arVector3>{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}},
                    std::vector<int>{3, 2, 1});
  EXPECT_EQ(points->getPoints(),
            (std::vector<arVector3>{{0, 0, 0}, {3, 3, 3}, {2, 2, 2}, {1, 1, 1}}));
  arIndexNode* index = db.add<arIndexNode>("index");
  index->setIndices(std::vector<int>{5, 6, 7});
  // Here -1 and -2 are index values, not element IDs: -1 goes to element 2 and -2 to element 0,
  // and the 6 between them stays.
  index->setIndices(std::vector<int>{-1, -2}, std::vector<int>{2, 0});
  EXPECT_EQ(index->getIndices(), (std::vector<int>{-2, 6, -1}));
}
