// Picking on hand-built scenes: bounding spheres met by a sphere or a ray, the
// nearest triangle drawable, and the references the queries leave behind.
#include <gtest/gtest.h>

#include <map>

#include "../language/log_capture.h"
#include "arBoundingSphereNode.h"
#include "arStringUtilities.h"
#include "arTransformNode.h"
#include "draw_scene.h"

namespace {

struct Scene {
  SceneDb db;
  Scene() { db.setServer(true); }
  arBoundingSphereNode* sphere(arDatabaseNode* parent, const arVector3& at, float radius) {
    arBoundingSphereNode* s = db.add<arBoundingSphereNode>("bounding sphere", "", parent);
    s->setBoundingSphere(arBoundingSphere(at, radius));
    return s;
  }
  arTransformNode* transform(arDatabaseNode* parent, const arMatrix4& m) {
    arTransformNode* t = db.add<arTransformNode>("transform", "", parent);
    t->setTransform(m);
    return t;
  }
  // A triangle in the plane z (local coordinates) around the z axis.
  arDrawableNode* triangle(arDatabaseNode* parent, float z, const char* type = "triangles") {
    Prim p{type, 1, {{-1, -1, z}, {1, -1, z}, {0, 1, z}}, {}, {}, {}};
    return addPrim(db, parent, p);
  }
  std::map<int, int> refs() {
    std::map<int, int> out;
    collect(db.getRoot(), out);
    return out;
  }
  void collect(arDatabaseNode* n, std::map<int, int>& out) {
    out[n->getID()] = n->getRef();
    for (arDatabaseNode* c : n->getChildren()) collect(c, out);
  }
};

std::vector<int> ids(const std::list<arDatabaseNode*>& nodes) {
  std::vector<int> out;
  for (arDatabaseNode* n : nodes) out.push_back(n->getID());
  return out;
}

const arRay kDown(arVector3(0, 0, 10), arVector3(0, 0, -1));

}  // namespace

TEST(PickingTest, SphereQueryPutsTheNearestLast) {
  Scene s;
  arDatabaseNode* root = s.db.getRoot();
  arDatabaseNode* P = s.sphere(root, arVector3(5, 0, 0), 1);
  arDatabaseNode* Q = s.sphere(root, arVector3(3, 0, 0), 1);
  arDatabaseNode* R = s.sphere(root, arVector3(4, 0, 0), 1);
  s.sphere(root, arVector3(50, 0, 0), 1);  // out of reach
  const arBoundingSphere query(arVector3(0, 0, 0), 10);
  const auto before = s.refs();
  EXPECT_EQ(ids(s.db.intersect(query, false)),
            (std::vector<int>{P->getID(), R->getID(), Q->getID()}));
  EXPECT_EQ(s.refs(), before);

  std::list<arDatabaseNode*> held = s.db.intersectRef(query);
  auto after = s.refs();
  for (arDatabaseNode* n : held) EXPECT_EQ(after[n->getID()], before.at(n->getID()) + 1);
  ar_unrefNodeList(held);
  EXPECT_EQ(s.refs(), before);

  // Equal distances: the node met first stays the nearest.
  Scene t;
  arDatabaseNode* A = t.sphere(t.db.getRoot(), arVector3(3, 0, 0), 1);
  arDatabaseNode* B = t.sphere(t.db.getRoot(), arVector3(3, 0, 0), 1);
  EXPECT_EQ(ids(t.db.intersect(query, false)), (std::vector<int>{B->getID(), A->getID()}));
  EXPECT_TRUE(Scene().db.intersect(query, true).empty());
}

TEST(PickingTest, SphereQueryMeasuresInTheNodesCoordinates) {
  Scene s;
  // Under a scale of 2 the query sphere shrinks to radius 1 about (2, 0, 0).
  arDatabaseNode* scaled = s.transform(s.db.getRoot(), ar_scaleMatrix(2));
  arDatabaseNode* near = s.sphere(scaled, arVector3(2.5f, 0, 0), 0.1f);
  s.sphere(scaled, arVector3(3.5f, 0, 0), 0.1f);  // touches at root scale only
  EXPECT_EQ(ids(s.db.intersect(arBoundingSphere(arVector3(4, 0, 0), 2), false)),
            (std::vector<int>{near->getID()}));
}

TEST(PickingTest, RayQueriesCompareLocalDistances) {
  Scene s;
  arDatabaseNode* root = s.db.getRoot();
  const arRay ray(arVector3(0, 0, 0), arVector3(1, 0, 0));
  // Root distance 10 under a scale of 2 (5 locally) beats an unscaled 7.
  arDatabaseNode* scaled = s.transform(root, ar_scaleMatrix(2));
  arDatabaseNode* far = s.sphere(scaled, arVector3(5.5f, 0, 0), 0.5f);
  arDatabaseNode* plain = s.sphere(root, arVector3(8, 0, 0), 1);
  // The ray starts on this sphere's surface heading out: distance 0, no hit.
  s.sphere(root, arVector3(-1, 0, 0), 1);
  const auto before = s.refs();
  EXPECT_EQ(s.db.intersect(ray), far->getID());
  std::list<int>* all = s.db.intersectList(ray);
  EXPECT_EQ(*all, (std::list<int>{far->getID(), plain->getID()})) << "traversal order";
  delete all;
  EXPECT_EQ(s.refs(), before);

  EXPECT_EQ(s.db.intersect(arRay(arVector3(0, 0, 0), arVector3(0, 0, 0))), -1);
  std::list<int>* none = Scene().db.intersectList(ray);
  EXPECT_TRUE(none->empty());
  delete none;
  EXPECT_EQ(Scene().db.intersect(ray), -1);
}

TEST(PickingTest, GeometryQueryFindsTheNearestTriangleDrawable) {
  struct Case {
    const char* what;
    float firstZ, secondZ;
    int expect;  // 0: first subtree's drawable, 1: second's
  } cases[] = {
      {"nearer in the first subtree", 2, 0, 0},
      {"nearer in the second subtree", 0, 2, 1},
      {"equal distances: the first met", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    arDatabaseNode* a = s.transform(s.db.getRoot(), arMatrix4());
    arDatabaseNode* b = s.transform(s.db.getRoot(), arMatrix4());
    arDrawableNode* d[2] = {s.triangle(a, c.firstZ), s.triangle(b, c.secondZ)};
    const auto before = s.refs();
    EXPECT_EQ(s.db.intersectGeometry(kDown, -1), d[c.expect]);
    EXPECT_EQ(s.db.intersectGeometry(kDown, (c.expect ? b : a)->getID()), d[1 - c.expect]);
    EXPECT_EQ(s.db.intersectGeometry(kDown, 0), nullptr) << "the root excluded";
    EXPECT_EQ(s.db.intersectGeometry(kDown, 12345), d[c.expect]) << "an ID no node has";
    EXPECT_EQ(s.refs(), before);
  }
  EXPECT_EQ(Scene().db.intersectGeometry(kDown, -1), nullptr);
}

TEST(PickingTest, GeometryQueryComparesWorldDistances) {
  Scene s;
  // Locally 4 away (world 8) under a scale of 2; world 7 unscaled.
  arDatabaseNode* scaled = s.transform(s.db.getRoot(), ar_scaleMatrix(2));
  s.triangle(scaled, 1);
  arDrawableNode* plain = s.triangle(s.db.getRoot(), 3);
  EXPECT_EQ(s.db.intersectGeometry(kDown, -1), plain);
}

TEST(PickingTest, GeometryQueryPrunesAtMissedSpheresOnly) {
  Scene s;
  arDatabaseNode* root = s.db.getRoot();
  // Missed: the nearer triangle below it is never tested.
  arDatabaseNode* missed = s.sphere(root, arVector3(20, 0, 0), 1);
  s.triangle(missed, 5);
  // The ray leaves from this sphere's surface: distance 0 does not prune.
  arDatabaseNode* touching = s.sphere(root, arVector3(0, 0, 11), 1);
  arDrawableNode* below = s.triangle(touching, 0);
  EXPECT_EQ(s.db.intersectGeometry(kDown, -1), below);

  // A zero direction meets no sphere and no triangle.
  Scene t;
  t.triangle(t.db.getRoot(), 0);
  EXPECT_EQ(t.db.intersectGeometry(arRay(arVector3(0, 0, 10), arVector3(0, 0, 0)), -1), nullptr);
}

TEST(PickingTest, GeometryQuerySkipsWhatItCannotTest) {
  Scene s;
  arDatabaseNode* root = s.db.getRoot();
  s.triangle(root, 5, "lines");
  arDrawableNode* lonely = s.db.add<arDrawableNode>("drawable", "", root);
  lonely->setDrawableViaString("triangles", 1);
  arDrawableNode* soup = s.triangle(root, 0);
  LogCapture log;
  EXPECT_EQ(s.db.intersectGeometry(kDown, -1), soup);
  EXPECT_TRUE(log.has("arGraphicsDatabase only able to intersect with triangle soups.\n"))
      << log.text();
  EXPECT_TRUE(log.has("arGraphicsDatabase: no points node for drawable.\n")) << log.text();
}

TEST(PickingTest, TriangleTestStaysInsideTheArrays) {
  // 1000 triangles asked of 9 points: three are tested, the third is hit.
  Scene s;
  Prim p{"triangles", 1000, {}, {}, {}, {}};
  for (int k = 0; k < 3; ++k) {
    const float x = k == 2 ? 0 : 100.0f + k;
    p.points.insert(p.points.end(), {{x - 1, -1, 1}, {x + 1, -1, 1}, {x, 1, 1}});
  }
  p.normals = 0;
  arDrawableNode* d = addPrim(s.db, s.db.getRoot(), p);
  EXPECT_EQ(s.db.intersectGeometry(kDown, -1), d);

  // With indices: the count stops at indices / 3, and a triangle naming a point
  // outside the array is skipped.
  const struct {
    std::vector<int> indices;
    bool hit;
  } cases[] = {
      {{6, 7, 8}, true},
      {{0, 1, 2, 6, 7}, false},    // the second triangle is incomplete
      {{6, 7, 9, 6, 7, 8}, true},  // 9 is past the points; the next one counts
      {{6, -1, 8}, false},
  };
  for (const auto& c : cases) {
    Scene t;
    Prim q = p;
    q.indices = c.indices;
    arDrawableNode* e = addPrim(t.db, t.db.getRoot(), q);
    EXPECT_EQ(t.db.intersectGeometry(kDown, -1), c.hit ? e : nullptr) << c.indices.size();
  }
}
