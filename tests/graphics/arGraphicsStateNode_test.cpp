// The graphics state node: names and values, the float/int split of the
// setters, owned and unowned paths, and its record.
#include "arGraphicsStateNode.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "scene_records.h"

namespace {

// Sets state nodes through their setters and through records, then compares what the getters and
// the dumped record say. This helper covers the place where the two differ: getStateValueFloat()
// answers 0 for an int state, while the record still carries the stored float. It deletes the
// record it gets, and a missing one fails the check and gives 0. The tests mostly run the same
// steps on a node in a database and on one outside it.
float dumpedFloat(arGraphicsStateNode& n) {
  arStructuredData* r = n.dumpData();
  EXPECT_NE(r, nullptr);
  if (!r) return 0;
  const float f = r->getDataFloat("float");
  delete r;
  return f;
}

// An unowned node has no language to dump with: its float is read directly.
class UnownedState : public arGraphicsStateNode {
 public:
  // Bypasses getStateValueFloat(), which would answer 0 once the node holds an int state.
  float storedFloat() { return _stateValueFloat; }
};

}  // namespace

TEST(GraphicsStateNodeTest, SettersOnOwnedAndUnownedNodes) {
  // Names are matched by exact case. "Lighting" is kept as the name but its ID is
  // AR_G_GARBAGE_STATE, and its values are stored all the same. "Flat" is no known value and
  // becomes AR_G_FALSE.
  const struct {
    const char* name;
    const char* first;
    const char* second;
    arGraphicsStateID ID;
    arGraphicsStateValue v0, v1;
    const char* string1;
  } cases[] = {
      {"lighting", "false", "false", AR_G_LIGHTING, AR_G_FALSE, AR_G_FALSE, "false"},
      {"blend_func", "src_alpha", "one", AR_G_BLEND_FUNC, AR_G_SRC_ALPHA, AR_G_ONE, "one"},
      {"Lighting", "true", "flat", AR_G_GARBAGE_STATE, AR_G_TRUE, AR_G_FLAT, "flat"},
      {"shade_model", "Flat", "smooth", AR_G_SHADE_MODEL, AR_G_FALSE, AR_G_SMOOTH, "smooth"},
  };
  SceneDb db;
  for (const auto& c : cases) {
    arGraphicsStateNode unowned;
    arGraphicsStateNode* owned = db.add<arGraphicsStateNode>("state");
    for (arGraphicsStateNode* n : {&unowned, owned}) {
      ASSERT_TRUE(n->setGraphicsStateString(c.name, c.first, c.second)) << c.name;
      EXPECT_EQ(n->getStateName(), c.name);
      EXPECT_EQ(n->getStateID(), c.ID) << c.name;
      EXPECT_EQ(n->getStateValueInt(0), c.v0) << c.name;
      EXPECT_EQ(n->getStateValueInt(1), c.v1) << c.name;
      EXPECT_EQ(n->getStateValueString(1), c.string1);
      // A state has two values, 0 and 1; an index past them reads "false".
      EXPECT_EQ(n->getStateValueString(2), "false");
      // A value that no setter wrote, to show that the refused call leaves its argument alone.
      float f = 42;
      EXPECT_FALSE(n->getStateValueFloat(f));
      EXPECT_EQ(f, 42);
    }
  }
}

TEST(GraphicsStateNodeTest, FloatStatesAndTheFloatThatIntStatesKeep) {
  SceneDb db;
  UnownedState unowned;
  arGraphicsStateNode* owned = db.add<arGraphicsStateNode>("graphics state");
  // The cast gives both list elements the same pointer type; without it the type of the braced
  // list cannot be deduced.
  for (arGraphicsStateNode* n : {static_cast<arGraphicsStateNode*>(&unowned), owned}) {
    ASSERT_TRUE(n->setGraphicsStateFloat("point_size", 3.0f));
    EXPECT_EQ(n->getStateValueFloat(), 3.0f);
    EXPECT_TRUE(n->isFloatState());
    // Preset to something other than the stored values, so that a write by the refused getter
    // would show.
    arGraphicsStateValue a = AR_G_ONE, b = AR_G_ONE;
    EXPECT_FALSE(n->getStateValuesInt(a, b));
    EXPECT_EQ(a, AR_G_ONE);
    ASSERT_TRUE(n->setGraphicsStateInt("depth_test", AR_G_TRUE, AR_G_FALSE));
    // The getter's answer for an int state, whatever float is stored underneath.
    EXPECT_EQ(n->getStateValueFloat(), 0.0f);
  }
  // Only the record shows the float of an int state: -1 unowned, the previous one owned.
  EXPECT_EQ(unowned.storedFloat(), -1.0f);
  EXPECT_EQ(dumpedFloat(*owned), 3.0f);
}

// An unknown name counts as an int state, so the float setter refuses "nonsense" with the same
// line as "lighting".
TEST(GraphicsStateNodeTest, SettersRefuseTheOtherKindWithTheirLine) {
  const struct {
    bool floatSetter;
    const char* name;
    const char* log;
  } cases[] = {
      {true, "lighting", "arGraphicsStateNode ignoring setGraphicsStateFloat() for int type.\n"},
      {true, "nonsense", "arGraphicsStateNode ignoring setGraphicsStateFloat() for int type.\n"},
      {false, "line_width", "arGraphicsStateNode ignoring setGraphicsStateInt() for float type.\n"},
  };
  SceneDb db;
  arGraphicsStateNode* n = db.add<arGraphicsStateNode>("state");
  for (const auto& c : cases) {
    LogCapture log;
    const bool ok = c.floatSetter ? n->setGraphicsStateFloat(c.name, 2)
                                  : n->setGraphicsStateString(c.name, "true", "true");
    EXPECT_FALSE(ok) << c.name;
    // Compares the whole text, so a second line would fail too.
    EXPECT_EQ(log.text(), std::string("kvh ERROR: ") + c.log) << c.name;
    // The cases share one node, so this also shows that no earlier refusal left its name behind.
    EXPECT_EQ(n->getStateName(), "garbage_state");
  }
}

TEST(GraphicsStateNodeTest, ConversionsOutsideTheTables) {
  // IDs without a table entry and the garbage ID itself give the same string, so the string does
  // not tell them apart.
  EXPECT_EQ(arGraphicsStateNode::_convertStateIDToString(arGraphicsStateID(9)), "garbage_state");
  EXPECT_EQ(arGraphicsStateNode::_convertStateIDToString(AR_G_GARBAGE_STATE), "garbage_state");
  EXPECT_EQ(arGraphicsStateNode::_convertStateIDToString(AR_G_BLEND_FUNC), "blend_func");
  EXPECT_EQ(arGraphicsStateNode::_convertStateValueToString(arGraphicsStateValue(15)), "false");
  EXPECT_EQ(arGraphicsStateNode::_convertStateValueToString(arGraphicsStateValue(-1)), "false");
  EXPECT_EQ(arGraphicsStateNode::_convertStateValueToString(AR_G_SRC_ALPHA_SATURATE),
            "src_alpha_saturate");
  EXPECT_EQ(arGraphicsStateNode::_convertStringToStateValue("one_minus_dst_alpha"),
            AR_G_ONE_MINUS_DST_ALPHA);
}

// The blocks work on one node in turn: the float 2.5 from the first record is what the second
// block expects to find again.
TEST(GraphicsStateNodeTest, RecordsFromPeers) {
  SceneDb db;
  arGraphicsStateNode* n = db.add<arGraphicsStateNode>("state");
  {
    // A float state sent int values: taken as they come, answered as a float state.
    arStructuredData r = sceneRecord(db, "graphics state", n->getID());
    const int ints[] = {7, 1000};
    const float f = 2.5f;
    r.dataInString("string", "line_width");
    r.dataIn("int", ints, AR_INT, 2);
    r.dataIn("float", &f, AR_FLOAT, 1);
    ASSERT_NE(db.alter(&r), nullptr);
    EXPECT_EQ(n->getStateID(), AR_G_LINE_WIDTH);
    // The getter gives the float although the record also carried ints, since the name decides the
    // kind of state.
    EXPECT_EQ(n->getStateValueFloat(), 2.5f);
  }
  {
    // Unreadable fields keep their values; a value outside the table reads "false".
    arStructuredData r = sceneRecord(db, "graphics state", n->getID());
    // The 3 reads back as AR_G_FLAT below, while 1000 has no entry in the value table. This record
    // has no "float" field.
    const int ints[] = {3, 1000};
    r.dataInString("string", "shade_model");
    r.dataIn("int", ints, AR_INT, 2);
    QuietStreams quiet;
    // alter() still succeeds with a field missing, and the node keeps its float.
    ASSERT_NE(db.alter(&r), nullptr);
    EXPECT_EQ(n->getStateValueInt(0), AR_G_FLAT);
    EXPECT_EQ(n->getStateValueString(1), "false");
    EXPECT_EQ(dumpedFloat(*n), 2.5f);
  }
  {
    // A renaming record is the generic node's.
    arStructuredData r = sceneRecord(db, "name_node", n->getID());
    r.dataInString("name", "renamed");
    ASSERT_NE(db.alter(&r), nullptr);
    EXPECT_EQ(n->getName(), "renamed");
  }
}
