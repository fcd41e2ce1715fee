// Nodes outside any database (links, reference counts, search, reordering,
// printout) and the growable float buffer of the node classes.
#include "arDatabaseNode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "arLightFloatBuffer.h"
#include "arNameNode.h"

namespace {

// A stack-held parent with heap children owned by its children list. A child
// holds a reference on its parent, so the tree is taken apart bottom-up.
struct FreeTree {
  // Keeps ID 0 and the one reference it starts with, so the children can drop their references
  // without it being deleted on the stack.
  arNameNode top;
  // Nodes in order of creation, whatever their parent, so kids[i] has ID i + 1. The pointers hold
  // no reference and are valid only while the node is linked somewhere.
  std::vector<arDatabaseNode*> kids;
  explicit FreeTree(const std::vector<std::string>& names) {
    top._setName("top");
    for (const std::string& n : names) add(&top, n);
  }
  ~FreeTree() { dismantle(&top); }
  // Goes down before it clears the list. A child that still had children would keep the references
  // from their parent links and outlive its removal.
  static void dismantle(arDatabaseNode* n) {
    for (arDatabaseNode* c : n->getChildren()) dismantle(c);
    n->_removeAllChildren();
  }
  // The parent may lie outside this tree, as with the donor in the stealing test. The ID is taken
  // from the size of kids before the node is appended.
  arDatabaseNode* add(arDatabaseNode* parent, const std::string& name) {
    arDatabaseNode* k = new arNameNode();
    k->_setName(name);
    k->_setID(static_cast<int>(kids.size()) + 1);
    EXPECT_TRUE(parent->addChild(k));
    k->unref();  // the children list holds it now
    kids.push_back(k);
    return k;
  }
};

std::string names(arDatabaseNode* n) {
  std::string s;
  for (arDatabaseNode* c : n->getChildren()) s += (s.empty() ? "" : ",") + c->getName();
  return s;
}

TEST(arDatabaseNode, NewNodeIsAnInactiveRoot) {
  arDatabaseNode n;
  EXPECT_EQ(n.getID(), 0);
  EXPECT_EQ(n.getName(), "root");
  EXPECT_EQ(n.getTypeCode(), -1);
  EXPECT_EQ(n.getTypeString(), "root");
  EXPECT_EQ(n.getRef(), 1);
  EXPECT_TRUE(n.isroot());
  EXPECT_FALSE(n.active());
  EXPECT_EQ(n.getNodeLevel(), AR_STRUCTURE_NODE);
  arNameNode m;
  EXPECT_EQ(m.getTypeCode(), 100);
  EXPECT_EQ(m.getTypeString(), "name");
  // Without an owner nothing can be made, and a setter changes only the node.
  EXPECT_EQ(m.newNode("name", "x"), nullptr);
  m._setID(4);
  m.setInfo("free");
  m.setName("renamed");
  EXPECT_EQ(m.getInfo(), "free");
  EXPECT_EQ(m.getName(), "renamed");
  // Without an owner the setters wrote straight into the node, and the printout shows both changes
  // with the ID set by hand.
  EXPECT_EQ(m.dumpOneline(), "4, name renamed, info free.\n");
}

TEST(arDatabaseNode, LinksCarryReferencesBothWays) {
  FreeTree t({"a"});
  arDatabaseNode* a = t.kids[0];
  // The child has one reference, from the children list. The parent has two: its own and the
  // child's parent link.
  EXPECT_EQ(a->getRef(), 1);
  EXPECT_EQ(t.top.getRef(), 2);
  EXPECT_EQ(a->getParent(), &t.top);

  arNameNode other;
  EXPECT_FALSE(other.addChild(a)) << "a node with a parent cannot be added again";
  EXPECT_TRUE(other.empty());
  EXPECT_FALSE(other.addChild(nullptr));
  EXPECT_FALSE(other.removeChild(a));

  // The Ref variants take a reference for the caller on each node they return, which the caller
  // must give back. The child goes from 1 to 2 and the parent from 2 to 3 until the unref calls
  // below.
  std::list<arDatabaseNode*> held = t.top.getChildrenRef();
  EXPECT_EQ(a->getRef(), 2);
  arDatabaseNode* p = a->getParentRef();
  EXPECT_EQ(p, &t.top);
  EXPECT_EQ(t.top.getRef(), 3);
  p->unref();
  for (arDatabaseNode* n : held) n->unref();
  EXPECT_EQ(a->getRef(), 1);
}

TEST(arDatabaseNode, StealChildrenAppendsInOrder) {
  FreeTree t({"x"});
  arNameNode donor;
  arDatabaseNode* k1 = t.add(&donor, "k1");
  t.add(&donor, "k2");
  // One reference of its own plus one for each of two children. After the move these two belong to
  // t.top, which then has 1 + 3 = 4, while the children's own counts don't change.
  EXPECT_EQ(donor.getRef(), 3);
  t.top._stealChildren(&donor);
  EXPECT_EQ(names(&t.top), "x,k1,k2");
  EXPECT_TRUE(donor.empty());
  EXPECT_EQ(donor.getRef(), 1);
  EXPECT_EQ(t.top.getRef(), 4);
  EXPECT_EQ(k1->getParent(), &t.top);
  EXPECT_EQ(k1->getRef(), 1);
}

TEST(arDatabaseNode, PermuteMovesListedChildrenToTheFront) {
  const struct {
    std::vector<int> order;  // indexes into the children, -1 for an outsider
    const char* expected;
  } cases[] = {
      {{2, 0}, "k3,k1,k2,k4"},
      {{3, 3, 1}, "k4,k2,k1,k3"},
      {{-1}, "k1,k2,k3,k4"},
      {{}, "k1,k2,k3,k4"},
  };
  // Permuting changes the tree, so each case gets a new one. For {3, 3, 1}, k4 goes first, its
  // repetition is ignored, k2 follows, and k1 and k3 keep their old order behind them. A node that
  // isn't a child is skipped.
  for (const auto& c : cases) {
    FreeTree t({"k1", "k2", "k3", "k4"});
    arNameNode outsider;
    std::list<arDatabaseNode*> order;
    for (int i : c.order) order.push_back(i < 0 ? &outsider : t.kids[i]);
    t.top._permuteChildren(order);
    EXPECT_EQ(names(&t.top), c.expected);
  }
}

TEST(arDatabaseNode, SearchPrefersDirectChildrenThenDepthFirst) {
  FreeTree t({"a", "b"});
  // This twin lies below the first child, so a plain depth-first search would meet it first. The
  // direct child made next must win all the same.
  arDatabaseNode* deepTwin = t.add(t.kids[0], "twin");
  arDatabaseNode* directTwin = t.add(&t.top, "twin");
  t.add(t.kids[1], "only");
  EXPECT_EQ(t.top.findNode("twin"), directTwin);
  EXPECT_EQ(t.top.findNode("top"), &t.top);
  EXPECT_EQ(t.top.findNode("only")->getParent(), t.kids[1]);
  EXPECT_EQ(t.top.findNode("none"), nullptr);
  // The search by type begins with the start node itself, so it returns top and not a child.
  EXPECT_EQ(t.top.findNodeByType("name"), &t.top);

  // An exclusion map skips direct children by ID, but not deeper matches.
  std::map<int, int> exclude{{directTwin->getID(), 0}};
  arDatabaseNode* r = nullptr;
  bool found = false;
  // With ID 4 excluded the direct twin is passed over and the search goes on to node 3 below a.
  // The result comes back through r.
  t.top._findNode(r, "twin", found, &exclude, false);
  EXPECT_EQ(r, deepTwin);

  arDatabaseNode* held = t.top.findNodeRef("only");
  EXPECT_EQ(held->getRef(), 2);
  held->unref();
}

TEST(arDatabaseNode, PrintStructureStopsBelowMaxLevel) {
  FreeTree t({"a", "b"});
  t.add(t.kids[0], "deep");
  std::ostringstream all, top;
  t.top.printStructure(10, all);
  EXPECT_EQ(all.str(),
            "(0, \"top\", \"name\")\n"
            " (1, \"a\", \"name\")\n"
            "  (3, \"deep\", \"name\")\n"
            " (2, \"b\", \"name\")\n");
  // At level 0 each direct child is replaced by one line of stars, two here; the node "deep" below
  // them leaves no trace.
  t.top.printStructure(0, top);
  EXPECT_EQ(top.str(), "(0, \"top\", \"name\")\n *****\n *****\n");
}

TEST(arLightFloatBuffer, SizesNeverDropBelowOneAndGrowOnlyEnlarges) {
  testing::internal::CaptureStderr();
  arLightFloatBuffer b(0);
  EXPECT_EQ(b.size(), 1);
  EXPECT_EQ(b.resize(-3), 1);
  const std::string warned = testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("warning: arLightFloatBuffer initialized with nonpositive size 0"),
            std::string::npos);
  EXPECT_NE(warned.find("warning: arLightFloatBuffer resized with nonpositive size -3"),
            std::string::npos);

  EXPECT_EQ(b.getType(), -1);
  b.setType(9);
  b.resize(4);
  for (int i = 0; i < 4; ++i) b.v[i] = float(i + 1);
  // Growing to 2 leaves the four values alone. Growing to 6 keeps them and fills the rest with
  // zero, while resize(2) really shrinks and keeps the first two. The type 9 survives all of it.
  b.grow(2);
  EXPECT_EQ(b.size(), 4);
  b.grow(6);
  EXPECT_EQ(b.size(), 6);
  EXPECT_EQ(b.v[3], 4.0f);
  EXPECT_EQ(b.v[5], 0.0f);
  b.resize(2);
  EXPECT_EQ(b.size(), 2);
  EXPECT_EQ(b.v[0], 1.0f);
  EXPECT_EQ(b.v[1], 2.0f);
  EXPECT_EQ(b.getType(), 9);
}

}  // namespace
