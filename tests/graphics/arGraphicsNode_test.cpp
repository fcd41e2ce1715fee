// The graphics node base and the setter pattern that node classes build on,
// shown with a small node class of the "blend" template.
#include "arGraphicsNode.h"

#include <gtest/gtest.h>

#include <string>

#include "../language/log_capture.h"
#include "arGraphicsDatabase.h"
#include "arGraphicsLanguage.h"
#include "arStructuredDataParser.h"

namespace {

class FactorNode : public arGraphicsNode {
 public:
  FactorNode() {
    _name = "blend_node";
    _typeString = "blend";
    _typeCode = 6;
  }

  // When attached, the new value does not go into _factor here. It is put into a pooled record,
  // and _applyRecord() brings that back to receiveData(), which stores it. Setting 0.5 on an
  // attached node thus raises received by 1, while a detached node is written directly and
  // receives nothing.
  void setFactor(float f) {
    if (active()) {
      _nodeLock.lock("FactorNode::setFactor active");
      arStructuredData* r = _dumpData(f, true);
      // The lock is released before the record is applied, because receiveData() takes _nodeLock
      // itself.
      _nodeLock.unlock();
      if (r) _applyRecord(r);
    } else {
      arGuard g(_nodeLock, "FactorNode::setFactor inactive");
      _factor = f;
    }
  }
  float getFactor() {
    arGuard g(_nodeLock, "FactorNode::getFactor");
    return _factor;
  }

  // Asks for a record outside the pool, so the caller owns the result and deletes it.
  arStructuredData* dumpData() override {
    arGuard g(_nodeLock, "FactorNode::dumpData");
    return _dumpData(_factor, false);
  }

  bool receiveData(arStructuredData* r) override {
    // The template is checked before anything is read: field indices mean something only within
    // the right template. A refused record leaves _factor and the counter alone.
    if (!_graphicsLanguage->checkNodeID(_graphicsLanguage->AR_BLEND, r->getID(), "FactorNode"))
      return false;
    arGuard g(_nodeLock, "FactorNode::receiveData");
    r->dataOut(_graphicsLanguage->AR_BLEND_FACTOR, &_factor, AR_FLOAT, 1);
    lastReceived = r;
    ++received;
    return true;
  }

  // Kept only so that a test can compare addresses. The record goes back to the pool after
  // delivery, so its contents must not be relied on later.
  arStructuredData* lastReceived = nullptr;
  int received = 0;

 private:
  // Takes no lock itself; both callers hold _nodeLock. The value is a parameter, so that a setter
  // can describe a factor the node does not have yet.
  arStructuredData* _dumpData(float f, bool fromPool) {
    // Without a language there are no templates to build from. The null result is what setFactor()
    // tests for before it applies the record.
    if (!_graphicsLanguage) return nullptr;
    arStructuredData* r = _getRecord(fromPool, _graphicsLanguage->AR_BLEND);
    if (!r) return nullptr;
    _dumpGenericNode(r, _graphicsLanguage->AR_BLEND_ID);
    r->dataIn(_graphicsLanguage->AR_BLEND_FACTOR, &f, AR_FLOAT, 1);
    return r;
  }

  float _factor = 1.0f;
};

class FactorDatabase : public arGraphicsDatabase {
 protected:
  arDatabaseNode* _makeNode(const std::string& type) override {
    if (type == "blend") return new FactorNode();
    return arGraphicsDatabase::_makeNode(type);
  }
};

// A node made outside a database for the base's own operations.
class PlainNode : public arGraphicsNode {
 public:
  int floats() const { return _floatBuffer.size(); }
  arStructuredData* record(bool fromPool, int ID) { return _getRecord(fromPool, ID); }
};

}  // namespace

TEST(GraphicsNodeTest, NewNodeIsPlainAndTakesNoRecords) {
  PlainNode n;
  EXPECT_EQ(n.getTypeCode(), -1);
  EXPECT_EQ(n.getOwner(), nullptr);
  EXPECT_EQ(n.getOwningDatabase(), nullptr);
  EXPECT_EQ(n.getGraphicsLanguage(), nullptr);
  EXPECT_EQ(n.floats(), 1);
  EXPECT_EQ(n.dumpData(), nullptr);
  arGraphicsLanguage l;
  for (int ID : {l.AR_NAME, l.AR_TRANSFORM, l.AR_GRAPHICS_ADMIN}) {
    // The language is a separate object here and the node knows nothing of it, so records with
    // valid templates are still refused.
    arStructuredData r(l.find(ID));
    EXPECT_FALSE(n.receiveData(&r)) << ID;
  }
}

// A node outside a database has no language to look the type up in, so even the valid ID 6 gives
// null, with a message that names it.
TEST(GraphicsNodeTest, RecordFetchingWithoutATemplateSaysSo) {
  LogCapture log;
  PlainNode n;
  EXPECT_EQ(n.record(false, 6), nullptr);
  EXPECT_TRUE(log.has("arGraphicsNode got no record of type 6.\n")) << log.text();
}

TEST(GraphicsNodeTest, AttachedNodeLinksToItsDatabaseAndLanguage) {
  FactorDatabase db;
  auto* n = dynamic_cast<FactorNode*>(db.newNode(db.getRoot(), "blend", "b"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->getOwningDatabase(), &db);
  ASSERT_NE(n->getGraphicsLanguage(), nullptr);
  EXPECT_EQ(n->getGraphicsLanguage()->AR_BLEND, 13);
}

TEST(GraphicsNodeTest, DetachedSetterChangesTheNodeAndSendsNothing) {
  FactorNode n;
  n.setFactor(0.25f);
  EXPECT_EQ(n.getFactor(), 0.25f);
  EXPECT_EQ(n.received, 0);
}

TEST(GraphicsNodeTest, AttachedSetterChangesTheNodeThroughItsRecord) {
  FactorDatabase db;
  auto* n = dynamic_cast<FactorNode*>(db.newNode(db.getRoot(), "blend", "b"));
  ASSERT_NE(n, nullptr);
  n->setFactor(0.5f);
  EXPECT_EQ(n->received, 1);
  EXPECT_EQ(n->getFactor(), 0.5f);
  // The record that arrived came from the pool and is back there.
  arStructuredData* spare = db.getDataParser()->getStorage(n->getGraphicsLanguage()->AR_BLEND);
  // Getting the very same address back shows that the delivered record was returned to the pool
  // and not deleted or leaked.
  EXPECT_EQ(spare, n->lastReceived);
  // getStorage() took the record out of the pool, so the test must return it.
  db.getDataParser()->recycle(spare);

  // The node's own record describes it and reaches an equal node the same way.
  arStructuredData* dump = n->dumpData();
  ASSERT_NE(dump, nullptr);
  auto* m = dynamic_cast<FactorNode*>(db.newNode(db.getRoot(), "blend", "c"));
  ASSERT_NE(m, nullptr);
  const int mID = m->getID();
  // Field 0 holds the ID of the node that was dumped. Overwriting it addresses the record to the
  // second node, whose factor starts at 1, so 0.5 there can only have come from the record.
  dump->dataIn(0, &mID, AR_INT, 1);
  EXPECT_EQ(db.alter(dump), m);
  EXPECT_EQ(m->getFactor(), 0.5f);
  delete dump;
}

// The record carries the node's own ID, so it reaches the right node with the wrong template: 11
// where 13 is expected. alter() then returns null, and received stays 0 because the check comes
// before the counter.
TEST(GraphicsNodeTest, NodeRefusesAnotherTemplatesRecord) {
  FactorDatabase db;
  auto* n = dynamic_cast<FactorNode*>(db.newNode(db.getRoot(), "blend", "b"));
  ASSERT_NE(n, nullptr);
  arStructuredData r(db.getLanguage()->getDictionary(), "visibility");
  const int ID = n->getID(), on = 0;
  r.dataIn(0, &ID, AR_INT, 1);
  r.dataIn(1, &on, AR_INT, 1);
  LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(db.alter(&r), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.has("FactorNode expected 13 (AR_BLEND), not 11 (AR_VISIBILITY).\n"))
      << log.text();
  EXPECT_EQ(n->received, 0);
}
