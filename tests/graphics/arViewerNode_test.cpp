// Viewer nodes: the head's record, and the database's lookup of the head.
#include "arViewerNode.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "scene_records.h"

TEST(ViewerNodeTest, HeadRecordAndUnreadableScalars) {
  SceneDb db;
  arViewerNode* n = db.add<arViewerNode>("viewer");
  arHead h;
  h._matrix = ar_translationMatrix(0, 1.7f, 0);
  h._midEyeOffset = arVector3(0, 0.1f, 0);
  h._eyeDirection = arVector3(0, 0, 1);
  h._eyeSpacing = 0.065f;
  h._nearClip = 0.2f;
  h._farClip = 50;
  h._unitConversion = 3.28f;
  h._fixedHeadMode = false;
  n->setHead(h);
  // The pointer refers to the head inside the node, not to a copy. The checks after alter() read
  // the new values through this same pointer.
  const arHead* got = n->getHead();
  EXPECT_EQ(got->_matrix, h._matrix);
  EXPECT_EQ(got->_midEyeOffset, h._midEyeOffset);
  EXPECT_EQ(got->_eyeDirection, h._eyeDirection);
  EXPECT_EQ(got->_eyeSpacing, 0.065f);
  EXPECT_EQ(got->_farClip, 50);
  EXPECT_EQ(got->_unitConversion, 3.28f);
  EXPECT_FALSE(got->_fixedHeadMode);
  // A record with no fields but the ID: the vectors stay, the scalars become 0.0, fixed head on.
  arStructuredData r = sceneRecord(db, "viewer", n->getID());
  {
    QuietStreams quiet;
    ASSERT_NE(db.alter(&r), nullptr);
  }
  EXPECT_EQ(got->_matrix, h._matrix);
  EXPECT_EQ(got->_midEyeOffset, h._midEyeOffset);
  EXPECT_EQ(got->_eyeDirection, h._eyeDirection);
  // The scalars were 0.065, 0.2, 50 and 3.28 before the record, so the zeros can only come from
  // the fields that could not be read. The fixed head flag likewise turns from false to true.
  EXPECT_EQ(got->_eyeSpacing, 0.0f);
  EXPECT_EQ(got->_nearClip, 0.0f);
  EXPECT_EQ(got->_farClip, 0.0f);
  EXPECT_EQ(got->_unitConversion, 0.0f);
  EXPECT_TRUE(got->_fixedHeadMode);

  // Without a database the setter writes the head straight into the node.
  arViewerNode detached;
  detached.setHead(h);
  EXPECT_EQ(detached.getHead()->_nearClip, 0.2f);
}

// The lookup has two steps: the node whose ID was set as the camera, then a viewer named
// "kvh_viewer". Only when both fail does getHead() return null and log its failure line.
TEST(ViewerNodeTest, GetHeadFallsBackToKvhViewer) {
  SceneDb db;
  LogCapture log;
  QuietStreams quiet;
  EXPECT_EQ(db.getHead(), nullptr);
  EXPECT_TRUE(log.has("arGraphicsDatabase: getHead() failed.\n")) << log.text();

  // The name alone makes this node the head; no camera ID has been set when the first lookup finds
  // it.
  arViewerNode* fallback = db.add<arViewerNode>("viewer", "kvh_viewer");
  arViewerNode* chosen = db.add<arViewerNode>("viewer", "chosen");
  EXPECT_EQ(db.getHead(), fallback->getHead());
  db.setVRCameraID(chosen->getID());
  EXPECT_EQ(db.getHead(), chosen->getHead());
  // The ID is copied first because the node must not be touched after eraseNode().
  const int chosenID = chosen->getID();
  db.eraseNode(chosenID);
  // Erasing the camera node does not clear the stored ID. The lookup therefore has to cope with an
  // ID that no longer names a node, and falls back to the named viewer.
  EXPECT_EQ(db.viewerNodeID(), chosenID);
  EXPECT_EQ(db.getHead(), fallback->getHead());

  // A node named "kvh_viewer" that is no viewer does not count.
  db.eraseNode(fallback->getID());
  ASSERT_NE(db.newNode(db.getRoot(), "transform", "kvh_viewer"), nullptr);
  // The first capture already holds the failure line from the start of the test, so a new one is
  // needed to show that this call logs it again.
  LogCapture again;
  EXPECT_EQ(db.getHead(), nullptr);
  EXPECT_TRUE(again.has("arGraphicsDatabase: getHead() failed.\n")) << again.text();
}
