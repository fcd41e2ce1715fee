// The node database driven by records: numbering, the structural records,
// routing, reference counts, and packed records and batches (including lying
// ones).
#include "arDatabase.h"

#include <atomic>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arNameNode.h"

namespace {

// Counted from several threads in the concurrency test.
std::atomic<int> g_alive{0};

// Counts the live name nodes, which lets tests see when a node is really deleted. The root is not
// made through _makeNode and isn't counted.
class CountedNode : public arNameNode {
 public:
  CountedNode() { ++g_alive; }
  ~CountedNode() override { --g_alive; }
};

// Counts its nodes, and keeps every record it applies, packed, so that the
// same stream can be replayed into another database.
class TestDb : public arDatabase {
 public:
  TestDb() {
    _lang = &_ownLang;
    _initDatabaseLanguage();
  }
  // The nodes go while _ownLang and the rest of this class still exist; the base destructor runs
  // only after those members are gone.
  ~TestDb() override { reset(); }
  // Lets the base class apply the record first and packs it afterwards, because applying writes
  // the ID actually used into the record. A replay of the stream thus repeats the same IDs instead
  // of choosing new ones. Records that failed are kept as well, since the result isn't looked at.
  arDatabaseNode* alter(arStructuredData* r, bool refNode = false) override {
    arDatabaseNode* n = arDatabase::alter(r, refNode);
    if (recording && r && r->size() > 0) {
      // An offset, not a pointer, since resize may move the buffer.
      const size_t at = stream.size();
      stream.resize(at + r->size());
      r->pack(stream.data() + at);
      ++records;
    }
    return n;
  }
  // Takes the number after the last underscore of the default name, so "kvh_default_8" gives 8,
  // and leaves the counter as it is.
  int nextID() {
    const std::string d = _getDefaultName();
    return std::stoi(d.substr(d.rfind('_') + 1));
  }
  const std::map<std::string, std::string>& bundles() const { return _bundlePathMap; }
  bool recording = false;
  std::vector<char> stream;
  int records = 0;
  arDatabaseLanguage& lang() { return _ownLang; }

 protected:
  arDatabaseNode* _makeNode(const std::string& type) override {
    return type == "name" ? new CountedNode() : arDatabase::_makeNode(type);
  }

 private:
  arDatabaseLanguage _ownLang;
};

// "id:name(children)" of the subtree below n, children in order.
std::string tree(arDatabaseNode* n) {
  std::string s = std::to_string(n->getID()) + ":" + n->getName();
  if (n->hasInfo()) s += "{" + n->getInfo() + "}";
  std::string kids;
  for (arDatabaseNode* c : n->getChildren()) kids += (kids.empty() ? "" : ",") + tree(c);
  return kids.empty() ? s : s + "(" + kids + ")";
}

std::string kidNames(arDatabaseNode* n) {
  std::string s;
  for (arDatabaseNode* c : n->getChildren()) s += (s.empty() ? "" : ",") + c->getName();
  return s;
}

// Captures both process streams around a call; the log writes to standard output.
template <class F>
std::string quietly(F f) {
  // Both captures must be ended before returning, or the next call would start a capture while one
  // is still open. Standard output comes first in the result.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

// Fills a "make node" record without applying it. An ID of -1 asks the database to choose one. The
// caller must delete the record.
arStructuredData* makeNodeRecord(TestDb& db, int parent, int ID, const std::string& name,
                                 const std::string& type = "name") {
  arDatabaseLanguage& l = db.lang();
  arStructuredData* r = l.makeDataRecord(l.AR_MAKE_NODE);
  r->dataIn(l.AR_MAKE_NODE_PARENT_ID, &parent, AR_INT, 1);
  r->dataIn(l.AR_MAKE_NODE_ID, &ID, AR_INT, 1);
  r->dataInString(l.AR_MAKE_NODE_NAME, name);
  r->dataInString(l.AR_MAKE_NODE_TYPE, type);
  return r;
}

// Sends the record through alter(), as newNode does, but with a free choice of ID and parent,
// including wrong ones. The returned pointer carries no reference for the caller.
arDatabaseNode* makeNode(TestDb& db, int parent, int ID, const std::string& name,
                         const std::string& type = "name") {
  arStructuredData* r = makeNodeRecord(db, parent, ID, name, type);
  arDatabaseNode* n = db.alter(r);
  delete r;
  return n;
}

TEST(arDatabase, FreshDatabaseHoldsOnlyTheRoot) {
  TestDb db;
  EXPECT_TRUE(db.empty());
  EXPECT_EQ(db.getNode(0), db.getRoot());
  EXPECT_EQ(db.getNode("root"), db.getRoot());
  EXPECT_TRUE(db.getRoot()->active());
  arDatabaseNode* n = db.newNode(db.getRoot(), "name");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->getID(), 1);
  // Without a name the node gets the default one, which ends in its own ID. The nextID() helper
  // relies on this form.
  EXPECT_EQ(n->getName(), "kvh_default_1");
  EXPECT_FALSE(db.empty());

  arDatabase bare;  // no language: nothing can be made
  std::string out = quietly([&] { EXPECT_EQ(bare.newNode(bare.getRoot(), "name"), nullptr); });
  EXPECT_NE(out.find("arDatabaseNode::newNode got non-owned parent."), std::string::npos);
}

TEST(arDatabase, MakeNodeNumbering) {
  TestDb db;
  arDatabaseNode* seven = makeNode(db, 0, 7, "seven");
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->getID(), 7);
  // An explicit ID at or above the counter pushes it to one past that ID, so "auto" gets 8.
  EXPECT_EQ(db.nextID(), 8);
  EXPECT_EQ(db.newNode(db.getRoot(), "name", "auto")->getID(), 8);

  // Same ID and type: the existing node, neither renamed nor moved.
  EXPECT_EQ(makeNode(db, 8, 7, "other name"), seven);
  // The record asked for another name and for parent 8; a repeated ID and type changes neither.
  EXPECT_EQ(seven->getName(), "seven");
  EXPECT_EQ(seven->getParent(), db.getRoot());

  std::string out = quietly([&] { EXPECT_EQ(makeNode(db, 0, 7, "x", "light"), nullptr); });
  EXPECT_NE(out.find("arDatabase error: tried to map node type light to node with ID=7 and "
                     "name=seven."),
            std::string::npos);

  // An ID below the next automatic one leaves the numbering alone.
  EXPECT_EQ(makeNode(db, 0, 3, "three")->getID(), 3);
  // 7 and 8 are in use and the counter stands at 9. Node 3 fills a gap below it and doesn't move
  // it.
  EXPECT_EQ(db.nextID(), 9);

  // The written-back ID is the one used.
  arStructuredData* r = makeNodeRecord(db, 0, -1, "written");
  arDatabaseNode* n = db.alter(r);
  // The record went in with -1 and comes back with the new ID. The recording in TestDb depends on
  // this.
  EXPECT_EQ(r->getDataInt(db.lang().AR_MAKE_NODE_ID), n->getID());
  delete r;

  const struct {
    int parent;
    const char* type;
    const char* message;
  } failures[] = {
      {42, "name", "arDatabase warning: no parent (ID=42)."},
      {0, "sprocket", "arDatabase error: failed to create node of type=sprocket."},
  };
  for (const auto& f : failures) {
    out = quietly([&] { EXPECT_EQ(makeNode(db, f.parent, -1, "x", f.type), nullptr); });
    EXPECT_NE(out.find(f.message), std::string::npos) << out;
  }
}

TEST(arDatabase, IDsThatWouldOverflowTheNumberingAreRefused) {
  TestDb db;
  // The counter has to stand one past the highest ID, and INT_MAX + 1 doesn't fit an int. INT_MAX
  // - 1 is the last ID accepted; it leaves the counter at INT_MAX, so the next automatic node is
  // refused.
  std::string out = quietly([&] { EXPECT_EQ(makeNode(db, 0, INT_MAX, "max"), nullptr); });
  EXPECT_NE(out.find("refuses node ID 2147483647"), std::string::npos) << out;
  ASSERT_NE(makeNode(db, 0, INT_MAX - 1, "last"), nullptr);
  out = quietly([&] { EXPECT_EQ(db.newNode(db.getRoot(), "name", "more"), nullptr); });
  EXPECT_NE(out.find("arDatabase error: no node IDs left."), std::string::npos) << out;
  EXPECT_EQ(db.getRoot()->getChildren().size(), 1u);
}

TEST(arDatabase, InsertNode) {
  TestDb db;
  arDatabaseNode* p = db.newNode(db.getRoot(), "name", "P");
  db.newNode(p, "name", "p1");
  arDatabaseNode* p2 = db.newNode(p, "name", "p2");

  // Without a child the new node takes all of the parent's children.
  arDatabaseNode* all = db.insertNode(p, nullptr, "name", "all");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(kidNames(p), "all");
  EXPECT_EQ(kidNames(all), "p1,p2");

  // With a child the new node goes last and holds just that child.
  arDatabaseNode* one = db.insertNodeRef(all, p2, "name", "one");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->getRef(), 4) << "map, children list, its child's link and the caller";
  one->unref();
  EXPECT_EQ(kidNames(all), "p1,one");
  EXPECT_EQ(kidNames(one), "p2");
  EXPECT_EQ(p2->getParent(), one);

  arDatabaseLanguage& l = db.lang();
  // A child of -1 means no child and an ID of -1 means an automatic one. In the third case both
  // nodes exist, but p2 has moved below "one" and is no longer a child of P. The fourth asks for
  // an ID already in use, which is refused even though the type is the same, unlike with "make
  // node".
  const struct {
    int parent, child, ID;
    const char* message;  // nullptr: refused silently
  } failures[] = {
      {99, -1, -1, "arDatabase error: either parent or child does not exist."},
      {p->getID(), 99, -1, "arDatabase error: either parent or child does not exist."},
      {p->getID(), p2->getID(), -1,
       "arDatabase error: insert database node failed. Not parent's child."},
      {p->getID(), -1, p2->getID(), nullptr},
      {p->getID(), -1, INT_MAX, "refuses node ID"},
  };
  for (const auto& f : failures) {
    arStructuredData* r = l.makeDataRecord(l.AR_INSERT);
    r->dataIn(l.AR_INSERT_PARENT_ID, &f.parent, AR_INT, 1);
    r->dataIn(l.AR_INSERT_CHILD_ID, &f.child, AR_INT, 1);
    r->dataIn(l.AR_INSERT_ID, &f.ID, AR_INT, 1);
    r->dataInString(l.AR_INSERT_NAME, "bad");
    r->dataInString(l.AR_INSERT_TYPE, "name");
    std::string out = quietly([&] { EXPECT_EQ(db.alter(r), nullptr); });
    if (f.message) {
      EXPECT_NE(out.find(f.message), std::string::npos) << out;
    }
    delete r;
  }
  // The refused records left no trace: P is 1, p1 and p2 are 2 and 3, and the two inserted nodes
  // are 4 and 5.
  EXPECT_EQ(tree(db.getRoot()), "0:root(1:P(4:all(2:p1,5:one(3:p2))))");

  std::string out = quietly([&] {
    arNameNode stranger;
    EXPECT_EQ(db.insertNode(p, &stranger, "name"), nullptr);
  });
  EXPECT_NE(out.find("arDatabaseNode: can't insert with non-owned nodes."), std::string::npos);
}

TEST(arDatabase, CutMovesChildrenToTheEndOfTheParent) {
  TestDb db;
  arDatabaseNode* P = db.newNode(db.getRoot(), "name", "P");
  db.newNode(P, "name", "a");
  arDatabaseNode* node = db.newNode(P, "name", "node");
  db.newNode(P, "name", "b");
  db.newNode(node, "name", "k1");
  db.newNode(node, "name", "k2");
  // Saved before the cut, which deletes the node because nobody else holds a reference.
  const int id = node->getID();
  EXPECT_TRUE(db.cutNode(node));
  // k1 and k2 go behind b and don't take the place that node had between a and b.
  EXPECT_EQ(kidNames(P), "a,b,k1,k2");
  EXPECT_EQ(db.getNode(id, false), nullptr);
  // P, a, b, k1 and k2 remain.
  EXPECT_EQ(g_alive, 5);

  std::string out = quietly([&] { EXPECT_FALSE(db.cutNode(999)); });
  EXPECT_NE(out.find("arDatabaseNode: no such node to cut."), std::string::npos);
  EXPECT_TRUE(db.cutNode(0)) << "the root is left alone, as a success";
  EXPECT_EQ(kidNames(db.getRoot()), "P");
}

TEST(arDatabase, PermuteReordersOnlyTheParentsChildren) {
  TestDb db;
  arDatabaseNode* P = db.newNode(db.getRoot(), "name", "P");
  std::vector<arDatabaseNode*> k;
  for (const char* n : {"k1", "k2", "k3", "k4"}) k.push_back(db.newNode(P, "name", n));
  std::list<arDatabaseNode*> order{k[2], k[0]};
  db.permuteChildren(P, order);
  EXPECT_EQ(kidNames(P), "k3,k1,k2,k4");

  // By IDs: a missing ID is skipped, a node elsewhere in the tree is ignored.
  int IDs[] = {k[3]->getID(), 999, P->getID()};
  // The order before is k3, k1, k2, k4. Only k4 is a valid child in the list, so it moves to the
  // front and the others keep their order.
  quietly([&] { db.permuteChildren(P, 3, IDs); });
  EXPECT_EQ(kidNames(P), "k4,k3,k1,k2");
  // One reference from the ID map and one from the children list: reordering must neither leak nor
  // drop any.
  for (arDatabaseNode* n : k) EXPECT_EQ(n->getRef(), 2);
}

TEST(arDatabase, EraseRemovesSubtreesAndKeepsTheNumbering) {
  TestDb db;
  arDatabaseNode* a = db.newNode(db.getRoot(), "name", "a");
  db.newNode(a, "name", "a1");
  db.newNode(db.getRoot(), "name", "b");
  EXPECT_TRUE(db.eraseNode(a));
  EXPECT_EQ(tree(db.getRoot()), "0:root(3:b)");
  EXPECT_EQ(g_alive, 1);

  // Erasing an ID that doesn't exist warns but returns true, whereas cutting one returns false.
  std::string out = quietly([&] { EXPECT_TRUE(db.eraseNode(42)); });
  EXPECT_NE(out.find("arDatabaseNode: no such node to erase."), std::string::npos);

  EXPECT_TRUE(db.reset());
  EXPECT_TRUE(db.empty());
  EXPECT_EQ(g_alive, 0);
  // IDs 1 to 3 were given out before the reset. They are not used again, so the next node is 4.
  EXPECT_EQ(db.newNode(db.getRoot(), "name")->getID(), 4);
}

TEST(arDatabase, ReferencesKeepRemovedNodesAliveButInactive) {
  {
    TestDb db;
    arDatabaseNode* n = db.newNode(db.getRoot(), "name", "held");
    db.newNode(n, "name", "child");
    EXPECT_EQ(n->getRef(), 3) << "map, parent's list, child's parent link";
    arDatabaseNode* held = db.getNodeRef(n->getID());
    EXPECT_TRUE(db.cutNode(held));
    // The cut gives up the map entry, the place in the list and the child's parent link, as the
    // child moves up to the root. Of four references only the one from getNodeRef is left, so both
    // nodes are still alive.
    EXPECT_EQ(g_alive, 2);
    EXPECT_FALSE(held->active());
    EXPECT_EQ(held->getOwner(), &db);
    EXPECT_TRUE(held->empty());
    EXPECT_EQ(held->getRef(), 1);
    // An inactive node's setters change only the node.
    quietly([&] { held->setName("gone"); });
    EXPECT_EQ(held->getName(), "gone");
    EXPECT_EQ(db.getNode("gone", false), nullptr);
    held->unref();
    EXPECT_EQ(g_alive, 1);

    arDatabaseNode* e = db.newNode(db.getRoot(), "name", "erased");
    db.newNode(e, "name", "below");
    e->ref();
    db.eraseNode(e);
    // The held node stays, but the node below it is deleted with the subtree. The other live node
    // is "child" from the first part.
    EXPECT_EQ(g_alive, 2);
    EXPECT_FALSE(e->active());
    e->unref();
    EXPECT_EQ(g_alive, 1);

    // The oddities callers rely on: newNodeRef takes no reference; a routed
    // record applied with refNode true returns its node without one.
    arDatabaseNode* r = db.newNodeRef(db.getRoot(), "name", "r");
    EXPECT_EQ(r->getRef(), 2);
    arDatabaseLanguage& l = db.lang();
    arStructuredData* rename = l.makeDataRecord(l.AR_NAME);
    const int id = r->getID();
    rename->dataIn(l.AR_NAME_ID, &id, AR_INT, 1);
    rename->dataInString(l.AR_NAME_NAME, "renamed");
    rename->dataInString(l.AR_NAME_INFO, "i");
    EXPECT_EQ(db.alter(rename, true), r);
    EXPECT_EQ(r->getRef(), 2);
    delete rename;
    arDatabaseNode* viaNode = db.getRoot()->newNodeRef("name", "viaNode");
    // Called on a node, newNodeRef does take a reference for the caller: map, list and caller make
    // 3. Called on the database above, it left the count at 2.
    EXPECT_EQ(viaNode->getRef(), 3);
    viaNode->unref();
    for (arDatabaseNode* c : db.getRoot()->getChildren()) EXPECT_EQ(c->getRef(), 2);
    // The root's own reference plus the parent links of child, r and viaNode.
    EXPECT_EQ(db.getRoot()->getRef(), 1 + 3);
  }
  EXPECT_EQ(g_alive, 0) << "destruction releases every node";
}

TEST(arDatabase, OwnedNodesChangeThroughRecords) {
  TestDb db;
  arDatabaseNode* n = db.newNode(db.getRoot(), "name", "n");
  db.recording = true;
  n->setName("renamed");
  n->setInfo("about");
  // Each setter of an active node builds a record and passes it through alter(), so two calls give
  // two records. A setter that wrote directly would leave replicas behind.
  EXPECT_EQ(db.records, 2);
  EXPECT_EQ(n->getName(), "renamed");
  EXPECT_EQ(n->getInfo(), "about");
  EXPECT_EQ(db.getNode("renamed"), n);

  std::string out = quietly([&] { db.getRoot()->setInfo("x"); });
  EXPECT_NE(out.find("arDatabaseNode warning: can't set info of root."), std::string::npos);
  // The setter refuses the root before any record is made, so the count stays at 2.
  EXPECT_EQ(db.records, 2);

  // The root refuses a new name but takes the info.
  arDatabaseLanguage& l = db.lang();
  arStructuredData* r = l.makeDataRecord(l.AR_NAME);
  const int zero = 0;
  r->dataIn(l.AR_NAME_ID, &zero, AR_INT, 1);
  r->dataInString(l.AR_NAME_NAME, "boss");
  r->dataInString(l.AR_NAME_INFO, "top info");
  // A record that comes in directly bypasses that check in the setter. The rename is refused with
  // a message, the info is taken, and the root is returned as for a success.
  out = quietly([&] { EXPECT_EQ(db.alter(r), db.getRoot()); });
  EXPECT_NE(out.find("arDatabaseNode::receiveData cannot rename root node."), std::string::npos);
  EXPECT_EQ(db.getRoot()->getName(), "root");
  EXPECT_EQ(db.getRoot()->getInfo(), "top info");

  const int missing = 77;
  r->dataIn(l.AR_NAME_ID, &missing, AR_INT, 1);
  out = quietly([&] { EXPECT_EQ(db.alter(r), nullptr); });
  EXPECT_NE(out.find("arDatabaseNode::alter() _getNodeNoLock() failed:"), std::string::npos);
  EXPECT_NE(out.find("arDatabase: no node with ID 77."), std::string::npos);
  delete r;
}

TEST(arDatabase, FindFromNodesNeedsAnOwnedActiveStart) {
  TestDb db;
  arDatabaseNode* a = db.newNode(db.getRoot(), "name", "a");
  arDatabaseNode* x = db.newNode(a, "name", "x");
  EXPECT_EQ(db.findNode(a, "x", false), x);
  EXPECT_EQ(db.getNodeID("x"), x->getID());
  arDatabaseNode* held = a->findNodeRef("x");
  EXPECT_EQ(held, x);
  // Map, children list and the caller's reference. The unref that follows gives the last one back.
  EXPECT_EQ(x->getRef(), 3);
  x->unref();
  arDatabaseNode* byType = db.findNodeByTypeRef(a, "name");
  // The start node counts as a candidate, so the search for a name node ends at a itself.
  EXPECT_EQ(byType, a);
  a->unref();
  arNameNode stranger;
  std::string out = quietly([&] {
    EXPECT_EQ(db.findNode(&stranger, "x", false), nullptr);
    EXPECT_EQ(db.findNodeByType(nullptr, "name", false), nullptr);
    EXPECT_EQ(db.getNodeID("nobody"), -1);
  });
  EXPECT_NE(out.find("arDatabaseNode::findNode from non-owned node."), std::string::npos);
  EXPECT_NE(out.find("arDatabase can't find from null, inactive, or unowned node."),
            std::string::npos);
  EXPECT_NE(out.find("arDatabase warning: no node 'nobody'."), std::string::npos);
}

// Replaying the records of one database must rebuild it in another, IDs and child order included.
// The steps cover making, inserting, cutting, renaming, permuting and erasing, since later records
// refer to IDs chosen by earlier ones.
TEST(arDatabase, OneRecordStreamGivesIdenticalDatabases) {
  TestDb a;
  a.recording = true;
  arDatabaseNode* top = a.newNode(a.getRoot(), "name", "top");
  arDatabaseNode* m = a.newNode(top, "name", "m");
  a.newNode(m, "name", "leaf");
  a.insertNode(top, nullptr, "name", "wrap");
  arDatabaseNode* doomed = a.newNode(a.getRoot(), "name", "doomed");
  a.newNode(doomed, "name", "survivor");
  a.cutNode(doomed);
  m->setInfo("info of m");
  // The cut appended "survivor" to the root's children, so the last one is that node. Permuting
  // then puts it before "top".
  std::list<arDatabaseNode*> order{a.getRoot()->getChildren().back()};
  a.permuteChildren(a.getRoot(), order);
  a.eraseNode(a.getNode("leaf"));
  a.recording = false;

  // Replayed as one batch.
  std::vector<char> batch(8);
  // A batch starts with two ints: the total size in bytes, including these eight, and the number
  // of records. The records follow without gaps.
  const int total = static_cast<int>(8 + a.stream.size());
  memcpy(batch.data(), &total, 4);
  memcpy(batch.data() + 4, &a.records, 4);
  batch.insert(batch.end(), a.stream.begin(), a.stream.end());
  TestDb b;
  EXPECT_TRUE(b.handleDataQueue(batch.data(), static_cast<int>(batch.size())));
  EXPECT_EQ(tree(b.getRoot()), tree(a.getRoot()));
  EXPECT_EQ(tree(a.getRoot()), "0:root(6:survivor,1:top(4:wrap(2:m{info of m})))");
  // The trees alone don't show the IDs used up by removed nodes, such as 5 for "doomed", so the
  // counters are compared too.
  EXPECT_EQ(b.nextID(), a.nextID());
}

// A batch of make-node records under the root with names r1, r2, ...
std::vector<char> batchOf(TestDb& db, int count) {
  // The eight header bytes are reserved first and filled at the end, when the total is known. The
  // database only lends its language here; nothing is applied to it.
  std::vector<char> out(8);
  for (int i = 1; i <= count; ++i) {
    arStructuredData* r = makeNodeRecord(db, 0, -1, "r" + std::to_string(i));
    const size_t at = out.size();
    out.resize(at + r->size());
    r->pack(out.data() + at);
    delete r;
  }
  const int total = static_cast<int>(out.size());
  memcpy(out.data(), &total, 4);
  memcpy(out.data() + 4, &count, 4);
  return out;
}

void setWord(std::vector<char>& b, size_t at, int v) {
  memcpy(b.data() + at, &v, 4);
}

TEST(arDatabase, HandleDataQueueChecksEveryRecordAgainstTheBatch) {
  // The names r1, r2 and r3 are equally long, so the records have the same size s and record k,
  // counted from 0, starts at 8 + k * s. The tampering offsets below rely on that.
  const int recordSize = [] {
    TestDb db;
    std::vector<char> one = batchOf(db, 1);
    return static_cast<int>(one.size()) - 8;
  }();
  // A wrong size or count stops the batch with false, but the records before it stay applied. For
  // example, the third record starts at 8 + 2s and claims s + 8 bytes, which ends 8 past the
  // total, so r1 and r2 remain. A record of the right size that fails to parse is skipped, and the
  // rest goes on.
  const struct {
    const char* what;
    void (*tamper)(std::vector<char>&, int recordSize);
    // Only the case with -8 uses this: the header is intact but announces more bytes than the
    // caller says there are.
    int lengthDelta;  // added to the real length passed in
    bool ok;
    const char* applied;
  } cases[] = {
      {"intact", [](std::vector<char>&, int) {}, 0, true, "r1,r2,r3"},
      {"count 0", [](std::vector<char>& b, int) { setWord(b, 4, 0); }, 0, true, ""},
      {"last record ends past the total",
       [](std::vector<char>& b, int s) { setWord(b, 8 + 2 * s, s + 8); }, 0, false, "r1,r2"},
      {"count above the records", [](std::vector<char>& b, int) { setWord(b, 4, 4); }, 0, false,
       "r1,r2,r3"},
      {"size word below a header", [](std::vector<char>& b, int s) { setWord(b, 8 + s, 4); }, 0,
       false, "r1"},
      {"negative size", [](std::vector<char>& b, int) { setWord(b, 8, -16); }, 0, false, ""},
      {"total beyond the buffer", [](std::vector<char>&, int) {}, -8, false, ""},
      {"negative count", [](std::vector<char>& b, int) { setWord(b, 4, -1); }, 0, false, ""},
      {"record fails to parse, batch goes on",
       [](std::vector<char>& b, int s) { setWord(b, 8 + s + 8, 9); }, 0, true, "r1,r3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestDb db;
    std::vector<char> b = batchOf(db, 3);
    c.tamper(b, recordSize);
    bool ok = false;
    std::string out = quietly(
        [&] { ok = db.handleDataQueue(b.data(), static_cast<int>(b.size()) + c.lengthDelta); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(kidNames(db.getRoot()), c.applied);
    if (!c.ok) {
      EXPECT_NE(out.find("arDatabase::handleDataQueue buffer overflow."), std::string::npos);
    }
  }
  TestDb db;
  std::vector<char> b = batchOf(db, 2);
  setWord(b, 8 + recordSize + 4, 300);  // a template ID no language has
  // Called without a length. The unknown template makes record 2 fail, yet the batch returns true
  // because its sizes are consistent.
  std::string out = quietly([&] { EXPECT_TRUE(db.handleDataQueue(b.data())); });
  EXPECT_NE(out.find("arDatabase::handleDataQueue failure in record 2 of 2."), std::string::npos);
}

TEST(arDatabase, RecordAfterAnOddSizedOneStillApplies) {
  TestDb db;
  std::vector<char> one = batchOf(db, 1);
  const std::vector<char> rec(one.begin() + 8, one.end());
  // A 21-byte record that cannot parse, then a good record at the odd offset 29.
  std::vector<char> b(8 + 21, 0);
  // Only the size and template words are set, the rest stays zero. The next record then starts at
  // 8 + 21 = 29, which is not a multiple of four, so reading must not depend on alignment.
  setWord(b, 8, 21);
  setWord(b, 12, db.lang().AR_MAKE_NODE);
  b.insert(b.end(), rec.begin(), rec.end());
  setWord(b, 0, static_cast<int>(b.size()));
  setWord(b, 4, 2);
  std::string out = quietly([&] { EXPECT_TRUE(db.handleDataQueue(b.data(), int(b.size()))); });
  EXPECT_NE(out.find("failure in record 1 of 2."), std::string::npos);
  EXPECT_EQ(kidNames(db.getRoot()), "r1");
}

TEST(arDatabase, AlterRawRefusesRecordsBeyondTheBuffer) {
  TestDb db;
  std::vector<char> b = batchOf(db, 1);
  // alterRaw takes a single record, so the eight bytes of the batch header are skipped.
  char* rec = b.data() + 8;
  const int size = static_cast<int>(b.size()) - 8;
  quietly([&] {
    // The record claims more bytes than it is said to have. A length of 4 holds no more than the
    // size word, and the null pointer is refused whatever the length.
    EXPECT_EQ(db.alterRaw(rec, size - 8), nullptr);
    EXPECT_EQ(db.alterRaw(rec, 4), nullptr);
    EXPECT_EQ(db.alterRaw(nullptr, size), nullptr);
  });
  EXPECT_TRUE(db.empty());
  // The same bytes with the true length are accepted, so the refusals above came from the length
  // alone.
  arDatabaseNode* n = db.alterRaw(rec, size);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->getName(), "r1");
}

TEST(arDatabase, ConcurrentChangesGetDistinctIDs) {
  TestDb db;
  const int perThread = 200;
  auto build = [&](const std::string& prefix) {
    arDatabaseNode* top = db.newNode(db.getRoot(), "name", prefix);
    for (int i = 0; i < perThread; ++i) {
      arDatabaseNode* n = db.newNode(i % 2 ? top : db.getRoot(), "name", prefix + "x");
      // Each thread cuts only nodes it made itself, so n can't vanish between the two calls. Of
      // 200 nodes, 40 go this way.
      if (i % 5 == 0) db.cutNode(n);
    }
  };
  // Takes and drops references while the others change the tree. If a node is cut in between, the
  // unref here can be the one that deletes it, which is why g_alive is atomic.
  auto watch = [&] {
    for (int i = 0; i < 200; ++i) {
      std::list<arDatabaseNode*> kids = db.getChildrenRef(db.getRoot());
      for (arDatabaseNode* k : kids) k->unref();
    }
  };
  std::thread a(build, "a"), b(build, "b"), w(watch);
  // The checks below walk the tree through plain pointers without references, so the threads must
  // have ended first.
  a.join();
  b.join();
  w.join();
  std::set<int> IDs;
  std::function<void(arDatabaseNode*)> walk = [&](arDatabaseNode* n) {
    for (arDatabaseNode* c : n->getChildren()) {
      EXPECT_TRUE(IDs.insert(c->getID()).second);
      EXPECT_EQ(db.getNode(c->getID()), c);
      walk(c);
    }
  };
  walk(db.getRoot());
  // Each thread leaves its top node and 200 - 40 others, so 2 * 161 = 322 different IDs.
  EXPECT_EQ(IDs.size(), 2u * (1 + perThread - perThread / 5));
  // Cut nodes keep their numbers: 2 * 201 = 402 IDs were given out, and the next one is 403.
  EXPECT_EQ(db.nextID(), 2 * (1 + perThread) + 1);
}

TEST(arDatabase, BundlePathMapIgnoresNULL) {
  TestDb db;
  db.addDataBundlePathMap("DATA_PATH", "/a;/b");
  db.addDataBundlePathMap("DATA_PATH", "NULL");
  // The text "NULL" leaves the earlier path in place. Another path replaces it and isn't appended
  // to it.
  EXPECT_EQ(db.bundles().at("DATA_PATH"), "/a;/b");
  db.addDataBundlePathMap("DATA_PATH", "/c");
  EXPECT_EQ(db.bundles().at("DATA_PATH"), "/c");
}

TEST(arDatabase, PrintStructure) {
  TestDb db;
  arDatabaseNode* a = db.newNode(db.getRoot(), "name", "a");
  db.newNode(a, "name", "b");
  std::ostringstream s;
  // With a maximum level of 1 the root and a are printed, and b at level 2 appears only as a line
  // of stars, indented like the node it stands for.
  db.printStructure(1, s);
  EXPECT_EQ(s.str(),
            "Database structure: \n(0, \"root\", \"root\")\n (1, \"a\", \"name\")\n  *****\n");
}

}  // namespace
