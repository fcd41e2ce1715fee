// Visibility and blend nodes: their values, fields that cannot be read, and
// renaming records, which only the transform node of the value nodes takes.
#include "arVisibilityNode.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "arBlendNode.h"
#include "scene_records.h"

// The two defaults are opposite: a new node is hidden, while a record without a readable value
// makes it visible. The node is set to false just before the record, so the final true can come
// only from alter().
TEST(VisibilityNodeTest, NewNodeHidesAndUnreadableValueShows) {
  SceneDb db;
  arVisibilityNode* n = db.add<arVisibilityNode>("visibility");
  EXPECT_FALSE(n->getVisibility());
  n->setVisibility(true);
  EXPECT_TRUE(n->getVisibility());
  n->setVisibility(false);
  EXPECT_FALSE(n->getVisibility());
  arStructuredData r = sceneRecord(db, "visibility", n->getID());
  QuietStreams quiet;
  ASSERT_NE(db.alter(&r), nullptr);
  EXPECT_TRUE(n->getVisibility());
}

// A new node has factor 1, but a record without a readable factor sets it to 0. The value 0.5 in
// between differs from both, which keeps the two cases apart.
TEST(BlendNodeTest, SetterAndUnreadableFactor) {
  SceneDb db;
  arBlendNode* n = db.add<arBlendNode>("blend");
  EXPECT_EQ(n->getBlend(), 1.0f);
  n->setBlend(0.5f);
  EXPECT_EQ(n->getBlend(), 0.5f);
  arStructuredData* dump = n->dumpData();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataFloat("factor"), 0.5f);
  delete dump;
  arStructuredData r = sceneRecord(db, "blend", n->getID());
  QuietStreams quiet;
  ASSERT_NE(db.alter(&r), nullptr);
  EXPECT_EQ(n->getBlend(), 0.0f);
  // The setter also works on a node outside any database.
  arBlendNode detached;
  detached.setBlend(0.25f);
  EXPECT_EQ(detached.getBlend(), 0.25f);
}

TEST(VisibilityNodeTest, OnlyTheTransformNodeTakesARenamingRecord) {
  SceneDb db;
  // Each row holds the node type, whether the name changes, and the start of the expected log
  // line; an empty text means that nothing may be logged.
  const struct {
    const char* type;
    bool renamed;
    const char* log;
  } cases[] = {
      {"transform", true, ""},
      {"visibility", false, "arVisibilityNode expected "},
      {"blend", false, "arBlendNode expected "},
      {"viewer", false, "arViewerNode expected "},
      {"bounding sphere", false, "arBoundingSphereNode expected "},
  };
  for (const auto& c : cases) {
    arDatabaseNode* n = db.newNode(db.getRoot(), c.type, "before");
    ASSERT_NE(n, nullptr);
    arStructuredData r = sceneRecord(db, "name_node", n->getID());
    r.dataInString("name", "after");
    LogCapture log;
    QuietStreams quiet;
    // A refused record shows in three ways at once: alter() returns null, the old name stays, and
    // the node's class logs what it expected. The transform node shows none of them.
    EXPECT_EQ(db.alter(&r) != nullptr, c.renamed) << c.type;
    EXPECT_EQ(n->getName(), c.renamed ? "after" : "before") << c.type;
    if (*c.log) {
      EXPECT_TRUE(log.has(c.log)) << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}
