// Light nodes and the database's light slots: registration by each record,
// withdrawal when the node leaves the tree, and switching the lights on.
#include "arLightNode.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "arTransformNode.h"
#include "gl_snapshot.h"
#include "scene_records.h"

namespace {

// Sends a record through the database, the route a scene update takes, with only the light ID
// filled in by this helper. alter returns non-null even for an ID the light slots refuse, so
// callers must check the slot itself.
void sendLightID(SceneDb& db, arLightNode* n, int lightID) {
  arStructuredData r = sceneRecord(db, "light", n->getID());
  r.dataIn("light ID", &lightID, AR_INT, 1);
  QuietStreams quiet;
  EXPECT_NE(db.alter(&r), nullptr);
}

// Returns the slot holding the node, or -1 for none. The scan goes on after a match so that a node
// left behind in its old slot is caught as a duplicate.
int slotOf(SceneDb& db, arGraphicsNode* n) {
  int found = -1;
  for (int i = 0; i < 8; ++i) {
    if (db.lightSlot(i) == n) {
      EXPECT_EQ(found, -1) << "in two slots";
      found = i;
    }
  }
  return found;
}

}  // namespace

// The rows share one database and run in order, each starting from the slots the last one left.
// Node n moves from 2 to 5, which frees 2. IDs 8 and -1 are refused and n stays in 5. Then m takes
// 5, which pushes n out to -1, and n comes back in slot 0 without disturbing m.
TEST(LightNodeTest, EachRecordMovesTheNodeToItsSlot) {
  SceneDb db;
  arLightNode* n = db.add<arLightNode>("light");
  arLightNode* m = db.add<arLightNode>("light");
  EXPECT_EQ(slotOf(db, n), -1);
  const struct {
    arLightNode* node;
    int lightID;
    int slotN, slotM;
    const char* log;
  } cases[] = {
      {n, 2, 2, -1, ""},
      {n, 5, 5, -1, ""},
      {n, 8, 5, -1, "arGraphicsDatabase: light has invalid ID.\n"},
      {n, -1, 5, -1, "arGraphicsDatabase: light has invalid ID.\n"},
      {m, 5, -1, 5, ""},
      {n, 0, 0, 5, ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    sendLightID(db, c.node, c.lightID);
    // The node keeps the ID it was sent even when it is refused: after 8, its light says 8 while
    // the database still holds it in slot 5.
    EXPECT_EQ(c.node->getLight().lightID, c.lightID);
    EXPECT_EQ(slotOf(db, n), c.slotN) << c.lightID;
    EXPECT_EQ(slotOf(db, m), c.slotM) << c.lightID;
    EXPECT_EQ(log.text(), *c.log ? std::string("kvh ERROR: ") + c.log : "");
  }
}

// A node counts as owned only if it belongs to this very database. Null, a node never added to a
// database and a node of another database all get the same refusal. The null light is paired with
// an owned node so that only the pointer can be at fault.
TEST(LightNodeTest, RegistriesRefuseWhatTheyCannotHold) {
  SceneDb db;
  arLightNode* n = db.add<arLightNode>("light");
  arLightNode detached;
  SceneDb other;
  arLightNode* foreign = other.add<arLightNode>("light");
  arLight l;
  const struct {
    arGraphicsNode* node;
    arLight* light;
    const char* log;
  } cases[] = {
      {n, nullptr, "arGraphicsDatabase: no light pointer.\n"},
      {nullptr, &l, "arGraphicsDatabase: unowned node.\n"},
      {&detached, &l, "arGraphicsDatabase: unowned node.\n"},
      {foreign, &l, "arGraphicsDatabase: unowned node.\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_FALSE(db.registerLight(c.node, c.light));
    EXPECT_EQ(log.text(), std::string("kvh ERROR: ") + c.log);
  }
  LogCapture log;
  // removeLight makes the same ownership check and logs once for each call.
  EXPECT_FALSE(db.removeLight(foreign));
  EXPECT_FALSE(db.removeLight(nullptr));
  EXPECT_EQ(log.text(),
            "kvh ERROR: arGraphicsDatabase: unowned node.\n"
            "kvh ERROR: arGraphicsDatabase: unowned node.\n");
}

// A slot holds a pointer to its node, so erasing must empty it or the database would keep a
// dangling pointer. The deep light sits two levels below the erased group, so the withdrawal has
// to reach all descendants.
TEST(LightNodeTest, ErasingTheNodeOrASubtreeAboveItEmptiesTheSlot) {
  SceneDb db;
  arDatabaseNode* group = db.newNode(db.getRoot(), "name", "group");
  arTransformNode* t = db.add<arTransformNode>("transform", "t", group);
  arLightNode* deep = db.add<arLightNode>("light", "deep", t);
  arLightNode* alone = db.add<arLightNode>("light", "alone");
  sendLightID(db, deep, 1);
  sendLightID(db, alone, 3);
  db.eraseNode(alone->getID());
  EXPECT_EQ(db.lightSlot(3), nullptr);
  // Erasing one light must leave the other registered.
  EXPECT_NE(db.lightSlot(1), nullptr);
  db.eraseNode(group->getID());
  EXPECT_EQ(db.lightSlot(1), nullptr);
}

// The three floats are constant, linear and quadratic, in that order both ways. Their different
// values expose a swap, and being powers of two they compare exactly.
TEST(LightNodeTest, AttenuationRoundTripsInOrder) {
  SceneDb db;
  arLightNode* n = db.add<arLightNode>("light");
  arStructuredData r = sceneRecord(db, "light", n->getID());
  const float attenuate[] = {1, 0.5f, 0.25f};
  r.dataIn("attenuate", attenuate, AR_FLOAT, 3);
  {
    QuietStreams quiet;
    ASSERT_NE(db.alter(&r), nullptr);
  }
  const arLight l = n->getLight();
  EXPECT_EQ(l.constantAttenuation, 1);
  EXPECT_EQ(l.linearAttenuation, 0.5f);
  EXPECT_EQ(l.quadraticAttenuation, 0.25f);
  // A field the record didn't set keeps its default.
  EXPECT_EQ(l.spotCutoff, 180);
  arStructuredData* dump = n->dumpData();
  ASSERT_NE(dump, nullptr);
  float out[3];
  ASSERT_TRUE(dump->dataOut("attenuate", out, AR_FLOAT, 3));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.25f);
  // The caller owns the record that dumpData returns.
  delete dump;
}

TEST(LightNodeGLTest, ActivateLightsPlacesRegisteredLightsAndDisablesEmptySlots) {
  SCENE_REQUIRE_GL();
  SceneDb db;
  arTransformNode* t = db.add<arTransformNode>("transform");
  t->setTransform(ar_translationMatrix(0, 5, 0));
  arLightNode* n = db.add<arLightNode>("light", "lamp", t);
  arLight l;
  l.lightID = 2;
  l.position = arVector4(1, 0, 0, 1);
  n->setLight(l);
  // Slot 4 has no node. Its light is switched on first, so finding it off shows that
  // activateLights disables empty slots.
  glEnable(GL_LIGHT4);
  db.activateLights();
  EXPECT_TRUE(glIsEnabled(GL_LIGHT2));
  EXPECT_FALSE(glIsEnabled(GL_LIGHT4));
  // The parent's translation moves the light from (1, 0, 0) to (1, 5, 0).
  EXPECT_EQ(glLight4(GL_LIGHT2, GL_POSITION), (GlVec4{1, 5, 0, 1}));
  db.eraseNode(n->getID());
  // OpenGL's state is brought into line with the emptied slot by activating the lights again.
  db.activateLights();
  EXPECT_FALSE(glIsEnabled(GL_LIGHT2));
}
