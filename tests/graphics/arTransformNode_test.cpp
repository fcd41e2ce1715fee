// Transform nodes: their record, their draw, and the accumulated transforms of
// the nodes below them (node form and both database forms).
#include "arTransformNode.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "gl_snapshot.h"
#include "scene_records.h"

namespace {

// Compares element by element with a tolerance of 1e-5, because the matrices here come from chains
// of float products and an inverse, whose rounding makes exact equality too strict. A failure
// names the case and the element index.
void expectNear(const arMatrix4& a, const arMatrix4& b, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.v[i], b.v[i], 1e-5) << what << " element " << i;
}

// root - A - name - B - leaf, with A and B transforms, and an unrelated branch.
struct Chain {
  // Members are initialised in declaration order, so db must stay first: the node pointers below
  // are filled by calls on it, and group, b and leaf each need the node declared before them as
  // parent.
  SceneDb db;
  arMatrix4 A = ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('y', 0.5f);
  arMatrix4 B = ar_scaleMatrix(2, 3, 4) * ar_translationMatrix(0, -1, 0);
  arTransformNode* a = db.add<arTransformNode>("transform", "A");
  arDatabaseNode* group = db.newNode(a, "name", "group");
  arTransformNode* b = db.add<arTransformNode>("transform", "B", group);
  arTransformNode* leaf = db.add<arTransformNode>("transform", "leaf", b);
  arTransformNode* other = db.add<arTransformNode>("transform", "other");
  // The leaf's scale by 7 and the other branch's shift by 9 appear in no expected result. They are
  // there so that a node's own matrix, wrongly included, changes the product and fails the
  // comparison.
  Chain() {
    a->setTransform(A);
    b->setTransform(B);
    leaf->setTransform(ar_scaleMatrix(7));
    other->setTransform(ar_translationMatrix(0, 0, 9));
  }
};

}  // namespace

TEST(TransformNodeTest, RecordsRenamesAndShortMatrices) {
  SceneDb db;
  arTransformNode* n = db.add<arTransformNode>("transform");
  const arMatrix4 m = ar_translationMatrix(4, 5, 6);
  n->setTransform(m);
  EXPECT_EQ(n->getTransform(), m);
  {
    // A matrix field with 12 floats instead of 16 leaves the stored matrix as it was, yet alter()
    // still returns the node. The twelve zeros would be plain to see if they were copied in.
    arStructuredData r = sceneRecord(db, "transform", n->getID());
    const float twelve[12] = {0};
    r.dataIn("matrix", twelve, AR_FLOAT, 12);
    QuietStreams quiet;
    EXPECT_NE(db.alter(&r), nullptr);
    EXPECT_EQ(n->getTransform(), m);
  }
  // A name_node record addressed to the transform's ID changes the name; the dump below shows that
  // the matrix survives it.
  arStructuredData rename = sceneRecord(db, "name_node", n->getID());
  rename.dataInString("name", "renamed");
  EXPECT_NE(db.alter(&rename), nullptr);
  EXPECT_EQ(n->getName(), "renamed");
  // dumpData() hands over a record that the caller must delete, as done once the matrix has been
  // read back.
  arStructuredData* dump = n->dumpData();
  ASSERT_NE(dump, nullptr);
  float out[16];
  ASSERT_TRUE(dump->dataOut("matrix", out, AR_FLOAT, 16));
  EXPECT_EQ(arMatrix4(out), m);
  delete dump;

  // A node that belongs to no database stores its matrix directly, so setter and getter work
  // without an owner.
  arTransformNode detached;
  detached.setTransform(m);
  EXPECT_EQ(detached.getTransform(), m);
}

// The parent's matrix stands on the left, so the leaf gets A * B, not B * A. The name node between
// A and B adds nothing, and B itself gets only A.
TEST(TransformNodeTest, AccumulatedTransformsLeaveOutTheNodesOwnMatrix) {
  Chain c;
  LogCapture log;
  expectNear(c.leaf->accumulateTransform(), c.A * c.B, "node form, leaf");
  expectNear(c.db.accumulateTransform(c.leaf->getID()), c.A * c.B, "database form, leaf");
  expectNear(c.b->accumulateTransform(), c.A, "node form, B");
  expectNear(c.db.accumulateTransform(c.group->getID()), c.A, "name node under A");
  expectNear(c.db.accumulateTransform(c.a->getID()), arMatrix4(), "transform under the root");
  expectNear(c.db.accumulateTransform(0), arMatrix4(), "root");
  expectNear(static_cast<arGraphicsNode*>(c.a)->accumulateTransform(), arMatrix4(), "node A");
  expectNear(c.db.accumulateTransform(0, c.leaf->getID()), c.A * c.B, "from the root");
  // The two-ID form gives the inverse of the first node's accumulated transform times that of the
  // second. "other" hangs directly under the root, so its accumulated transform is the identity
  // and the expected value comes to A * B.
  expectNear(c.db.accumulateTransform(c.other->getID(), c.leaf->getID()),
             c.db.accumulateTransform(c.other->getID()).inverse() * c.A * c.B, "two branches");
  // B accumulates A and the leaf A * B, so inverse(A) * A * B leaves just B.
  expectNear(c.db.accumulateTransform(c.b->getID(), c.leaf->getID()), c.B, "from B's level");
  EXPECT_EQ(log.text(), "");
  arTransformNode detached;
  expectNear(detached.accumulateTransform(), arMatrix4(), "no parent");
}

TEST(TransformNodeTest, UnknownIDGivesTheIdentityAndItsLine) {
  Chain c;
  LogCapture log;
  QuietStreams quiet;
  expectNear(c.db.accumulateTransform(4711), arMatrix4(), "unknown ID");
  EXPECT_TRUE(log.has("arGraphicsDatabase: invalid node ID for accumulateTransform.\n"))
      << log.text();
}

TEST(TransformNodeGLTest, DrawMultipliesTheModelviewMatrix) {
  SCENE_REQUIRE_GL();
  SceneDb db;
  arTransformNode* n = db.add<arTransformNode>("transform");
  const arMatrix4 own = ar_rotationMatrix('z', 0.3f) * ar_translationMatrix(1, 0, 0);
  n->setTransform(own);
  // Neither matrix is the identity and the two do not commute, so only previous * own passes.
  // Replacing the current matrix, or multiplying from the left, gives a different result.
  const arMatrix4 previous = ar_translationMatrix(0, 2, 0) * ar_scaleMatrix(3);
  glLoadMatrixf(previous.v);
  n->draw(nullptr);
  expectNear(glModelview(), previous * own, "modelview");
  // The modelview matrix is state of the GL context, so it is put back to the identity for
  // whatever draws next.
  glLoadIdentity();
}
