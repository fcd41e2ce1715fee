// Bounding-sphere nodes: their record, and the wire frame a visible one draws.
#include "arBoundingSphereNode.h"

#include <gtest/gtest.h>

#include "gl_feedback.h"
#include "gl_snapshot.h"
#include "scene_records.h"

// Runs one node through three updates in order, each resting on the one before. The second hides
// the sphere, so the third can show that a missing flag turns it on and does not keep the old
// value.
TEST(BoundingSphereNodeTest, RecordsAndUnreadableFields) {
  SceneDb db;
  arBoundingSphereNode* n = db.add<arBoundingSphereNode>("bounding sphere");
  arBoundingSphere s(arVector3(1, 2, 3), 4);
  s.visibility = true;
  n->setBoundingSphere(s);
  arBoundingSphere got = n->getBoundingSphere();
  EXPECT_TRUE(got.visibility);
  EXPECT_EQ(got.radius, 4);
  EXPECT_EQ(got.position, arVector3(1, 2, 3));
  {
    // Hidden, with no radius and no position: only the flag changes.
    arStructuredData r = sceneRecord(db, "bounding sphere", n->getID());
    const int hidden = 0;
    r.dataIn("visibility", &hidden, AR_INT, 1);
    QuietStreams quiet;
    ASSERT_NE(db.alter(&r), nullptr);
  }
  got = n->getBoundingSphere();
  EXPECT_FALSE(got.visibility);
  EXPECT_EQ(got.radius, 4);
  EXPECT_EQ(got.position, arVector3(1, 2, 3));
  {
    // No readable flag shows the sphere.
    arStructuredData r = sceneRecord(db, "bounding sphere", n->getID());
    QuietStreams quiet;
    ASSERT_NE(db.alter(&r), nullptr);
  }
  EXPECT_TRUE(n->getBoundingSphere().visibility);
}

TEST(BoundingSphereNodeGLTest, VisibleSphereDrawsOnlyLinesOnItsSurface) {
  SCENE_REQUIRE_GL();
  SceneDb db;
  arBoundingSphereNode* n = db.add<arBoundingSphereNode>("bounding sphere");
  arBoundingSphere s(arVector3(1, 0, 0), 2);
  n->setBoundingSphere(s);
  // The sphere's flag has not been set, so this first draw also shows that a new sphere starts
  // hidden.
  EXPECT_TRUE(captureFeedback([n] { n->draw(nullptr); }).empty());

  s.visibility = true;
  n->setBoundingSphere(s);
  // Lighting is switched on so that the check after the draw proves the node turned it off.
  glEnable(GL_LIGHTING);
  const std::vector<FeedbackPrimitive> got = captureFeedback([n] { n->draw(nullptr); });
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_EQ(glCurrentColor(), (GlVec4{1, 1, 1, 1}));
  // The centre is off the origin, so a translation left behind by the draw would show here.
  EXPECT_EQ(glModelview(), arMatrix4());
  // An empty result would let the loop below pass without checking a single vertex.
  ASSERT_GT(got.size(), 100u);
  // Both start outside the sphere's z range of -2 to 2, so the first vertex replaces them.
  float lowest = 10, highest = -10;
  for (const FeedbackPrimitive& p : got) {
    ASSERT_EQ(p.token, GLenum(GL_LINE_TOKEN));
    for (const arVector3& v : p.vertices) {
      EXPECT_NEAR((v - arVector3(1, 0, 0)).magnitude(), 2, 1e-3);
      lowest = std::min(lowest, v.v[2]);
      highest = std::max(highest, v.v[2]);
    }
  }
  // Pole to pole along z.
  EXPECT_NEAR(lowest, -2, 1e-3);
  EXPECT_NEAR(highest, 2, 1e-3);
}
