// Camera and material nodes: camera slots, their lookup, and the records.
#include "arPerspectiveCameraNode.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "arLightNode.h"
#include "arMaterialNode.h"
#include "scene_records.h"

// Drives camera and material nodes through a SceneDb, by records given to alter() and by direct
// setters, and checks what the database's camera slots then return. The first test takes one node
// from no slot to slot 3, then to slot 6, then erases it, so each step relies on the state the one
// before left. The others cover a record of the wrong kind, a material copied between nodes by its
// dump, and the deletion of a database that still holds a light and a camera.
TEST(PerspectiveCameraNodeTest, RecordsRegisterTheCameraInItsSlot) {
  SceneDb db;
  arPerspectiveCameraNode* n = db.add<arPerspectiveCameraNode>("persp camera");
  EXPECT_EQ(n->getCamera().getID(), -1);
  {
    // No readable camera ID: the registration refuses the default -1.
    arStructuredData r = sceneRecord(db, "persp camera", n->getID());
    LogCapture log;
    QuietStreams quiet;
    ASSERT_NE(db.alter(&r), nullptr);
    EXPECT_TRUE(log.has("arGraphicsDatabase: camera has invalid ID.\n")) << log.text();
  }
  {
    // Indexes 0 to 7 are real slots, so an empty one gives null without a log line; index 8 below
    // is out of range and logs an error.
    LogCapture log;
    for (unsigned int i = 0; i < 8; ++i) EXPECT_EQ(db.getCamera(i), nullptr);
    EXPECT_EQ(log.text(), "");
  }

  const float frustum[6] = {-1, 1, -0.5f, 0.5f, 1, 10};
  const float lookat[9] = {0, 0, 5, 0, 0, 0, 0, 1, 0};
  n->setCamera(arPerspectiveCamera(frustum, lookat, 3));
  arPerspectiveCamera* c = db.getCamera(3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getFrustum()[3], 0.5f);
  EXPECT_EQ(c->getLookat()[2], 5);
  // Taking slot 6 must also vacate slot 3, or a lookup there would still find this node's camera.
  n->setCamera(arPerspectiveCamera(frustum, lookat, 6));
  EXPECT_EQ(db.getCamera(3), nullptr);
  EXPECT_NE(db.getCamera(6), nullptr);
  EXPECT_EQ(n->getCamera().getID(), 6);

  LogCapture log;
  EXPECT_EQ(db.getCamera(8), nullptr);
  EXPECT_EQ(log.text(), "kvh ERROR: arGraphicsDatabase: invalid camera ID.\n");
  db.eraseNode(n->getID());
  EXPECT_EQ(db.getCamera(6), nullptr);
}

TEST(PerspectiveCameraNodeTest, MaterialRecordIsRefusedNamingTheCameraNode) {
  SceneDb db;
  arPerspectiveCameraNode* n = db.add<arPerspectiveCameraNode>("persp camera");
  arStructuredData r = sceneRecord(db, "material", n->getID());
  LogCapture log;
  QuietStreams quiet;
  EXPECT_EQ(db.alter(&r), nullptr);
  EXPECT_TRUE(log.has("arPerspectiveCameraNode expected ")) << log.text();
}

TEST(MaterialNodeTest, RecordRoundTrip) {
  SceneDb db;
  arMaterialNode* from = db.add<arMaterialNode>("material");
  arMaterialNode* to = db.add<arMaterialNode>("material");
  arMaterial m;
  m.diffuse = arVector3(0.1f, 0.2f, 0.3f);
  m.emissive = arVector3(1, 0, 1);
  m.exponent = 12;
  m.alpha = 0.5f;
  from->setMaterial(m);
  arStructuredData* dump = from->dumpData();
  ASSERT_NE(dump, nullptr);
  const int toID = to->getID();
  // The dump carries the ID of the node it came from; overwriting it sends the record to the
  // second node.
  dump->dataIn("ID", &toID, AR_INT, 1);
  ASSERT_NE(db.alter(dump), nullptr);
  delete dump;
  const arMaterial got = to->getMaterial();
  EXPECT_EQ(got.diffuse, m.diffuse);
  // Nothing set ambient on m, so this is arMaterial's default, carried through the record.
  EXPECT_EQ(got.ambient, arVector3(0.2f, 0.2f, 0.2f));
  EXPECT_EQ(got.emissive, m.emissive);
  EXPECT_EQ(got.exponent, 12);
  EXPECT_EQ(got.alpha, 0.5f);
}

TEST(PerspectiveCameraNodeTest, DestroyingADatabaseWithLightsAndCamerasIsClean) {
  auto* db = new SceneDb();
  arDatabaseNode* group = db->newNode(db->getRoot(), "name", "group");
  arLightNode* light = db->add<arLightNode>("light", "", group);
  arPerspectiveCameraNode* camera = db->add<arPerspectiveCameraNode>("persp camera", "", group);
  arLight l;
  l.lightID = 4;
  light->setLight(l);
  const float frustum[6] = {-1, 1, -1, 1, 1, 2};
  const float lookat[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  camera->setCamera(arPerspectiveCamera(frustum, lookat, 1));
  ASSERT_NE(db->getCamera(1), nullptr);
  delete db;
}
