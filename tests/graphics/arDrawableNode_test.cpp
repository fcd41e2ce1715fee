// Drawable nodes: what reaches OpenGL for each primitive kind from the current
// arrays (feedback), the clamping of counts, and the type conversions.
#include "arDrawableNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "arBlendNode.h"
#include "arGraphicsUtilities.h"
#include "arTextureNode.h"
#include "draw_scene.h"
#include "gl_feedback.h"

namespace {

// n points on a circle of radius 5: no three are collinear.
std::vector<arVector3> circle(int n) {
  // Neighbours are 0.4 radians apart, about 2 units, and the 30 points used below pass a full turn
  // without landing on one another.
  std::vector<arVector3> p;
  for (int i = 0; i < n; ++i) p.emplace_back(5 * std::cos(0.4f * i), 5 * std::sin(0.4f * i), 0);
  return p;
}

std::vector<arVector4> colours(int n, float alpha = 1) {
  return std::vector<arVector4>(size_t(n), arVector4(1, 0, 0, alpha));
}

std::vector<int> identity(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Counts corners by x and y rounded to hundredths. Strips and split quads repeat corners from one
// primitive to the next, and the set counts each once. The points lie in the plane z = 0, so z is
// left out.
size_t distinctVertices(const std::vector<FeedbackPrimitive>& out) {
  std::set<std::tuple<int, int>> seen;
  for (const FeedbackPrimitive& p : out)
    for (const arVector3& v : p.vertices)
      seen.emplace(int(std::lround(v[0] * 100)), int(std::lround(v[1] * 100)));
  return seen.size();
}

}  // namespace

TEST(DrawableNodeTest, CountsAreClampedToWhatTheArraysFeed) {
  DRAW_REQUIRE_GL(32);
  struct Case {
    const char* what;
    Prim prim;
    GLenum token;
    size_t primitives;  // 0: not checked (quads may reach feedback split)
    size_t vertices;
  };
  // Where the number asks for more than the arrays hold, the shortest array decides. Ten triangles
  // want 30 vertices, but 12 colours feed 12 / 3 = 4 of them. Seven positions make 3 lines and
  // leave one point over, and a triangle strip of 6 makes 6 - 2 = 4 triangles.
  const Case cases[] = {
      {"triangles bounded by 12 colours",
       {"triangles", 10, circle(30), colours(12), {}, identity(30)},
       GL_POLYGON_TOKEN,
       4,
       12},
      {"points bounded by 5 positions",
       {"points", 100, circle(5), {}, {}, {}},
       GL_POINT_TOKEN,
       5,
       5},
      {"lines over 7 positions", {"lines", 10, circle(7), {}, {}, {}}, GL_LINE_TOKEN, 3, 6},
      {"line strip over 4 positions",
       {"line_strip", 10, circle(4), {}, {}, {}},
       GL_LINE_TOKEN,
       3,
       4},
      {"quad strip of 10", {"quad_strip", 10, circle(10), {}, {}, {}}, GL_POLYGON_TOKEN, 0, 10},
      {"triangle strip of 6",
       {"triangle_strip", 10, circle(6), {}, {}, {}},
       GL_POLYGON_TOKEN,
       4,
       6},
      {"polygon bounded by 6 normals",
       {"polygon", 9, circle(9), {}, {}, {}, 6},
       GL_POLYGON_TOKEN,
       0,
       6},
      {"indices equal to the count or negative emit nothing",
       {"points", 4, circle(5), {}, {}, {0, 5, -1, 2}},
       GL_POINT_TOKEN,
       2,
       2},
      {"number -1 draws nothing", {"triangles", -1, circle(6), {}, {}, {}}, GL_POLYGON_TOKEN, 0, 0},
  };
  for (const Case& c : cases) {
    SceneDb db;
    QuietStreams quiet;
    addPrim(db, nullptr, c.prim);
    const std::vector<FeedbackPrimitive> out = captureFeedback([&] { db.draw(nullptr); });
    quiet.text();
    for (const FeedbackPrimitive& p : out) EXPECT_EQ(p.token, c.token) << c.what;
    // The row with number -1 skips this check as well; its zero vertices below are what shows that
    // nothing was drawn.
    if (c.primitives) {
      EXPECT_EQ(out.size(), c.primitives) << c.what;
    }
    EXPECT_EQ(distinctVertices(out), c.vertices) << c.what;
  }
  glFinish();
}

TEST(DrawableNodeTest, TextureCoordinatesColoursAndBlend) {
  DRAW_REQUIRE_GL(32);
  struct Case {
    const char* type;
    bool textureNode;
    bool texCoordsIssued;
  };
  // Triangles pass on their texture coordinates only under a texture node, while quads do so
  // without one.
  const Case cases[] = {
      {"triangles", false, false},
      {"triangles", true, true},
      {"quads", false, true},
  };
  for (const Case& c : cases) {
    SceneDb db;
    arDatabaseNode* parent = db.getRoot();
    if (c.textureNode) {
      arTextureNode* t = db.add<arTextureNode>("texture");
      // Two by two pixels of three bytes each make 12.
      const char pixels[12] = {};
      t->setPixels(2, 2, pixels, false);
      parent = t;
    }
    Prim p{c.type, 1, circle(4), {}, std::vector<arVector2>(4, arVector2(0.25f, 0.75f)), {}};
    addPrim(db, parent, p);
    // Sets a value the arrays do not hold. If the draw issues coordinates, the last one stays
    // current and reads 0.25; if not, -3 is still there. Both are exact in a float, so the
    // comparison with == holds.
    glTexCoord2f(-3, -3);
    db.draw(nullptr);
    GLfloat tc[4];
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, tc);
    EXPECT_EQ(tc[0] == 0.25f, c.texCoordsIssued) << c.type << " texture " << c.textureNode;
  }

  // Colour alphas are scaled by the blend factor in effect.
  SceneDb db;
  arBlendNode* b = db.add<arBlendNode>("blend");
  b->setBlend(0.5f);
  addPrim(db, b, Prim{"points", 3, circle(3), colours(3, 0.8f), {}, {}});
  db.draw(nullptr);
  GLfloat colour[4];
  // The last colour issued stays current after the draw, so its alpha can be read back: 0.8 * 0.5
  // = 0.4.
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_NEAR(colour[3], 0.4f, 1e-6);
}

TEST(DrawableNodeTest, RecordsMessagesAndConversions) {
  SceneDb db;
  arDrawableNode* d = db.add<arDrawableNode>("drawable");
  // A record of another template still marks the node received.
  {
    arStructuredData r = sceneRecord(db, "blend", d->getID());
    QuietStreams quiet;
    // A refused record makes alter return null, and the type and number keep their starting value
    // of 0.
    EXPECT_EQ(db.alter(&r), nullptr);
  }
  EXPECT_EQ(d->getType(), 0);
  EXPECT_EQ(d->getNumber(), 0);
  {
    // Unreadable fields become -1; type -1 is reported when drawn.
    arStructuredData r = sceneRecord(db, "drawable", d->getID());
    QuietStreams quiet;
    EXPECT_NE(db.alter(&r), nullptr);
    EXPECT_EQ(d->getType(), -1);
    EXPECT_EQ(d->getNumber(), -1);
    d->draw(nullptr);
    EXPECT_EQ(quiet.text(), "arDrawableNode warning: ignoring unexpected arDrawableType -1.\n");
  }
  {
    d->setDrawable(DG_QUADS, 2);
    QuietStreams quiet;
    d->draw(nullptr);
    // Normals are missing as well, but only the points are reported, so a drawable without both
    // gives one message.
    EXPECT_EQ(quiet.text(), "arDrawableNode error: missing points set for 2D geometry.\n");
  }
  {
    SceneDb db2;
    // The points node is the drawable's parent, so its array is current when the drawable is
    // reached, and the complaint moves on to the normals.
    arPointsNode* p = db2.add<arPointsNode>("points");
    p->setPoints(circle(3));
    arDrawableNode* q = db2.add<arDrawableNode>("drawable", "", p);
    q->setDrawable(DG_TRIANGLES, 1);
    QuietStreams quiet;
    db2.draw(nullptr);
    EXPECT_EQ(quiet.text(), "arDrawableNode error: missing normals set for 2D geometry.\n");
  }

  // A detached node keeps its values but stays silent until a record arrives.
  arDrawableNode detached;
  detached.setDrawableViaString("line_strip", 7);
  EXPECT_EQ(detached.getTypeAsString(), "line_strip");
  EXPECT_EQ(detached.getNumber(), 7);
  detached.setDrawableViaString("hexagon", 3);
  // An unknown name falls back to points, as do the numbers 8, 9 and -1 in the loop below, which
  // lie outside the range that ends with polygon at 7.
  EXPECT_EQ(detached.getType(), DG_POINTS);
  for (int t : {0, 8, 9, -1}) EXPECT_EQ(arDrawableNode::_convertTypeToString(t), "points") << t;
  EXPECT_EQ(arDrawableNode::_convertTypeToString(7), "polygon");

  // The caller owns the dumped record. It still holds the quads set above, since the draw that
  // failed for want of points did not change them.
  std::unique_ptr<arStructuredData> dump(d->dumpData());
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataInt("type"), DG_QUADS);
  EXPECT_EQ(dump->getDataInt("number"), 2);
}

TEST(DrawableNodeTest, NodeLevelConversion) {
  // Both -1 and 7 end as AR_IGNORE_NODE, but -1 is a proper level and passes silently, while 7 is
  // out of range and must be reported.
  const std::pair<int, arNodeLevel> cases[] = {{-1, AR_IGNORE_NODE},   {0, AR_STRUCTURE_NODE},
                                               {1, AR_STABLE_NODE},    {2, AR_OPTIONAL_NODE},
                                               {3, AR_TRANSIENT_NODE}, {7, AR_IGNORE_NODE}};
  for (const auto& c : cases) {
    QuietStreams quiet;
    EXPECT_EQ(ar_convertToNodeLevel(c.first), c.second) << c.first;
    EXPECT_EQ(quiet.text(), c.first == 7 ? "arGraphicsPeer error: unexpected integer conversion to "
                                           "arNodeLevel.\n"
                                         : "")
        << c.first;
  }
}
