// The draw walk and the state its context sets: read back with glGet after a
// scene of records is drawn, a picture of one, and culling at bounding spheres.
#include "arGraphicsContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>

#include "arBlendNode.h"
#include "arBoundingSphereNode.h"
#include "arCamera.h"
#include "arGraphicsScreen.h"
#include "arGraphicsWindow.h"
#include "arMaterialNode.h"
#include "arTextureNode.h"
#include "arTransformNode.h"
#include "arViewport.h"
#include "arVisibilityNode.h"
#include "draw_scene.h"
#include "gl_feedback.h"
#include "gl_pixels.h"
#include "gl_snapshot.h"

namespace {

// Returns the new node so that calls can be nested from the outside in: addPrim(db,
// addMaterial(db, addBlend(db, ...))) puts the blend above the material and the material above the
// primitive.
arMaterialNode* addMaterial(SceneDb& db, arDatabaseNode* parent, arVector3 diffuse,
                            float alpha = 1) {
  arMaterialNode* m = db.add<arMaterialNode>("material", "", parent);
  arMaterial mat;
  mat.diffuse = diffuse;
  mat.alpha = alpha;
  m->setMaterial(mat);
  return m;
}

arBlendNode* addBlend(SceneDb& db, arDatabaseNode* parent, float factor) {
  arBlendNode* b = db.add<arBlendNode>("blend", "", parent);
  b->setBlend(factor);
  return b;
}

// Red, green (bottom row), blue, yellow (top row).
arTextureNode* addTexture(SceneDb& db, arDatabaseNode* parent, bool alpha) {
  arTextureNode* t = db.add<arTextureNode>("texture", "", parent);
  const unsigned char rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  std::vector<char> pixels;
  for (const auto& c : rgb) {
    pixels.insert(pixels.end(), c, c + 3);
    // The added alpha is fully opaque, so textures with and without it show the same colours. What
    // differs is that the image has an alpha channel, which is what the blending case depends on.
    if (alpha) pixels.push_back(char(255));
  }
  t->setPixels(2, 2, pixels.data(), alpha);
  return t;
}

// A failed glGetIntegerv leaves its output untouched, so the -1 set beforehand makes a rejected
// query fail the comparison.
GLint glInt(GLenum what) {
  GLint v = -1;
  glGetIntegerv(what, &v);
  return v;
}

// One point at the origin without a colour of its own, so that the current GL colour after the
// draw is the one that came from the material.
Prim pointsPrim() {
  return Prim{"points", 1, {{0, 0, 0}}, {}, {}, {}};
}

}  // namespace

// A name node has nothing to draw, so the walk must leave the enable flags, the current colour and
// the modelview matrix exactly as it found them.
TEST(GraphicsContextTest, EmptyDatabaseChangesNoState) {
  DRAW_REQUIRE_GL(16);
  const GLenum flags[] = {GL_BLEND,      GL_LIGHTING,       GL_DEPTH_TEST,
                          GL_TEXTURE_2D, GL_COLOR_MATERIAL, GL_NORMALIZE};
  std::vector<GLboolean> before;
  for (GLenum f : flags) before.push_back(glIsEnabled(f));
  const GlVec4 colour = glCurrentColor();
  const arMatrix4 mv = glModelview();
  SceneDb db;
  db.newNode(db.getRoot(), "name", "just a name");
  db.draw(nullptr);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(glIsEnabled(flags[i]), before[i]) << i;
  EXPECT_EQ(glCurrentColor(), colour);
  EXPECT_EQ(glModelview(), mv);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The checks rely on the draw leaving the state of its last primitive set in GL. Children are
// drawn in the order they were added, so the primitive added last in build is the one check sees.
TEST(GraphicsContextTest, StateOfTheLastDrawnPrimitive) {
  DRAW_REQUIRE_GL(16);
  struct Case {
    const char* what;
    // Fills the database and, in some cases, first sets GL to the opposite of what check expects,
    // so that the result can't be a value that merely happened to be there.
    std::function<void(SceneDb&)> build;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"inner material in its subtree",
       [](SceneDb& db) {
         arMaterialNode* outer = addMaterial(db, nullptr, arVector3(1, 0, 0));
         addPrim(db, addMaterial(db, outer, arVector3(0, 1, 0)), pointsPrim());
       },
       [] {
         EXPECT_EQ(glCurrentColor(), (GlVec4{0, 1, 0, 1}));
       }},
      {"outer material for a later sibling",
       [](SceneDb& db) {
         // The second primitive hangs on the outer material and is drawn after the inner subtree.
         // Red therefore shows that leaving the subtree brought the outer material back.
         arMaterialNode* outer = addMaterial(db, nullptr, arVector3(1, 0, 0));
         addPrim(db, addMaterial(db, outer, arVector3(0, 1, 0)), pointsPrim());
         addPrim(db, outer, pointsPrim());
       },
       [] {
         EXPECT_EQ(glCurrentColor(), (GlVec4{1, 0, 0, 1}));
       }},
      {"no material: white, untextured",
       [](SceneDb& db) {
         // A grey colour and enabled texturing are set up as leftovers; the draw has to replace
         // both with its defaults.
         glColor4f(0.3f, 0.3f, 0.3f, 0.3f);
         glEnable(GL_TEXTURE_2D);
         addPrim(db, nullptr, quadPrim(0, 0, 1, 1));
       },
       [] {
         EXPECT_EQ(glCurrentColor(), (GlVec4{1, 1, 1, 1}));
         EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
       }},
      {"blend 0.5 over alpha 0.8",
       [](SceneDb& db) {
         addPrim(db, addMaterial(db, addBlend(db, nullptr, 0.5f), arVector3(1, 1, 1), 0.8f),
                 quadPrim(0, 0, 1, 1));
       },
       [] {
         // The blend factor multiplies the material's alpha: 0.5 * 0.8 = 0.4.
         EXPECT_NEAR(glMaterial4(GL_DIFFUSE)[3], 0.4f, 1e-6);
         EXPECT_TRUE(glIsEnabled(GL_BLEND));
         EXPECT_EQ(glInt(GL_BLEND_SRC), GL_SRC_ALPHA);
         EXPECT_EQ(glInt(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
       }},
      {"factor 1.0 turns blending off",
       [](SceneDb& db) {
         // Blending starts enabled, so the draw must switch it off. The material's alpha of 0.8
         // alone doesn't keep it on: without a texture, a factor of 1.0 decides.
         glEnable(GL_BLEND);
         addPrim(db, addMaterial(db, addBlend(db, nullptr, 1.0f), arVector3(1, 1, 1), 0.8f),
                 quadPrim(0, 0, 1, 1));
       },
       [] { EXPECT_FALSE(glIsEnabled(GL_BLEND)); }},
      {"factor 1.0 over a texture with alpha blends",
       [](SceneDb& db) {
         // The same blend and material as in the case before, but a texture with an alpha channel
         // turns blending on. The factor of 1.0 leaves the material's alpha at 0.8.
         arDatabaseNode* m = addMaterial(db, addBlend(db, nullptr, 1.0f), arVector3(1, 1, 1), 0.8f);
         addPrim(db, addTexture(db, m, true), quadPrim(0, 0, 1, 1));
       },
       [] {
         EXPECT_TRUE(glIsEnabled(GL_BLEND));
         EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
         EXPECT_NEAR(glMaterial4(GL_DIFFUSE)[3], 0.8f, 1e-6);
       }},
      {"blend function one, one",
       [](SceneDb& db) {
         // The blend node with 0.5 sits below the state node so that blending is in use when the
         // functions are read back.
         addPrim(db, addBlend(db, addState(db, nullptr, "blend_func", "one", "one"), 0.5f),
                 quadPrim(0, 0, 1, 1));
       },
       [] {
         EXPECT_EQ(glInt(GL_BLEND_SRC), GL_ONE);
         EXPECT_EQ(glInt(GL_BLEND_DST), GL_ONE);
       }},
      {"smooth in a blend function is one",
       [](SceneDb& db) {
         // A word that names no blend factor becomes one. The valid "zero" beside it is kept, so
         // the two functions are read independently of each other.
         addPrim(db, addBlend(db, addState(db, nullptr, "blend_func", "smooth", "zero"), 0.5f),
                 quadPrim(0, 0, 1, 1));
       },
       [] {
         EXPECT_EQ(glInt(GL_BLEND_SRC), GL_ONE);
         EXPECT_EQ(glInt(GL_BLEND_DST), GL_ZERO);
       }},
      {"flat shading for filled primitives",
       [](SceneDb& db) {
         addPrim(db, addState(db, nullptr, "shade_model", "flat"), quadPrim(0, 0, 1, 1));
       },
       [] { EXPECT_EQ(glInt(GL_SHADE_MODEL), GL_FLAT); }},
      {"flat shading leaves points smooth",
       [](SceneDb& db) { addPrim(db, addState(db, nullptr, "shade_model", "flat"), pointsPrim()); },
       [] { EXPECT_EQ(glInt(GL_SHADE_MODEL), GL_SMOOTH); }},
      {"filled primitives are lit by default",
       [](SceneDb& db) { addPrim(db, nullptr, quadPrim(0, 0, 1, 1)); },
       [] { EXPECT_TRUE(glIsEnabled(GL_LIGHTING)); }},
      {"lighting false",
       [](SceneDb& db) {
         addPrim(db, addState(db, nullptr, "lighting", "false"), quadPrim(0, 0, 1, 1));
       },
       [] { EXPECT_FALSE(glIsEnabled(GL_LIGHTING)); }},
      {"depth test false for points",
       [](SceneDb& db) { addPrim(db, addState(db, nullptr, "depth_test", "false"), pointsPrim()); },
       [] { EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)); }},
      {"depth test false for lines",
       [](SceneDb& db) {
         // Points, lines and quads each get their own depth test case, so that the state is shown
         // to reach all three kinds of primitive.
         addPrim(db, addState(db, nullptr, "depth_test", "false"),
                 Prim{"lines", 1, {{0, 0, 0}, {1, 1, 0}}, {}, {}, {}});
       },
       [] { EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)); }},
      {"depth test false for quads",
       [](SceneDb& db) {
         addPrim(db, addState(db, nullptr, "depth_test", "false"), quadPrim(0, 0, 1, 1));
       },
       [] { EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)); }},
      {"depth test on after its subtree",
       [](SceneDb& db) {
         // The first primitive draws with the depth test off; the second lies outside that state
         // node and must get it back on.
         addPrim(db, addState(db, nullptr, "depth_test", "false"), pointsPrim());
         addPrim(db, nullptr, pointsPrim());
       },
       [] { EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)); }},
      {"point size 4 below its node",
       [](SceneDb& db) {
         arGraphicsStateNode* s = db.add<arGraphicsStateNode>("graphics state");
         s->setGraphicsStateFloat("point_size", 4);
         addPrim(db, s, pointsPrim());
       },
       [] { EXPECT_EQ(glInt(GL_POINT_SIZE), 4); }},
      {"point size 1 elsewhere",
       [](SceneDb& db) {
         arGraphicsStateNode* s = db.add<arGraphicsStateNode>("graphics state");
         // The size of 4 is really used by a primitive first, so the 1 read afterwards shows that
         // it was reset for the sibling.
         s->setGraphicsStateFloat("point_size", 4);
         addPrim(db, s, pointsPrim());
         addPrim(db, nullptr, pointsPrim());
       },
       [] { EXPECT_EQ(glInt(GL_POINT_SIZE), 1); }},
      {"a blend state changes nothing drawn",
       [](SceneDb& db) {
         // Blending starts disabled and must stay so: a "blend" state node has no effect of its
         // own, unlike a blend node's factor or a texture's alpha.
         glDisable(GL_BLEND);
         addPrim(db, addState(db, nullptr, "blend", "true"), quadPrim(0, 0, 1, 1));
       },
       [] { EXPECT_FALSE(glIsEnabled(GL_BLEND)); }},
  };
  // The database is new for each case but the GL context is shared, so state left by one case is
  // still there in the next. A case that depends on a starting value has to set it in build.
  for (const Case& c : cases) {
    // The checks run inside lambdas shared by this loop, so the trace is what names the failing
    // case.
    SCOPED_TRACE(c.what);
    SceneDb db;
    c.build(db);
    db.draw(nullptr);
    c.check();
  }
}

// Three points are added and two must come out: the one moved to x = 3 and the one below the name
// node. The point below the invisible node leaves nothing in the feedback.
TEST(GraphicsContextTest, TransformsAndVisibilityKeepToTheirSubtrees) {
  DRAW_REQUIRE_GL(16);
  SceneDb db;
  arTransformNode* t = db.add<arTransformNode>("transform");
  t->setTransform(ar_translationMatrix(3, 0, 0));
  addPrim(db, t, pointsPrim());
  arVisibilityNode* v = db.add<arVisibilityNode>("visibility");
  v->setVisibility(false);
  addPrim(db, v, Prim{"points", 1, {{-4, 0, 0}}, {}, {}, {}});
  arDatabaseNode* name = db.newNode(db.getRoot(), "name", "group");
  addPrim(db, name, Prim{"points", 1, {{1, 2, 0}}, {}, {}, {}});
  const arMatrix4 before = glModelview();
  const std::vector<FeedbackPrimitive> out = captureFeedback([&] {
    db.draw(nullptr);
    // Read while still inside the capture: once the walk has returned, the translation by 3 must
    // be gone from the modelview matrix.
    EXPECT_EQ(glModelview(), arMatrix4());
  });
  EXPECT_EQ(glModelview(), before);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0].vertices.at(0)[0], 3, 1e-3);
  // A y of 2 identifies this as the point of the name group, which also shows that a name node
  // lets its children be drawn.
  EXPECT_NEAR(out[1].vertices.at(0)[1], 2, 1e-3);
}

// The sphere reaches from z = 4 to z = 6 while the camera looks from the origin along -z, so it
// lies wholly behind the viewer. Only the draw that is given a viewport with a camera may skip its
// subtree.
TEST(GraphicsContextTest, SpheresBehindTheViewerCullOnlyWithACamera) {
  DRAW_REQUIRE_GL(16);
  SceneDb db;
  arBoundingSphereNode* s = db.add<arBoundingSphereNode>("bounding sphere");
  arBoundingSphere sphere(arVector3(0, 0, 5), 1);
  sphere.visibility = true;
  s->setBoundingSphere(sphere);
  // The point lies outside the sphere, five units from its centre. Culling goes by the sphere
  // alone and doesn't look at what is below it.
  addPrim(db, s, Prim{"points", 1, {{0, 0, 0}}, {}, {}, {}});
  const float frustum[6] = {-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 100};
  const float lookat[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  arPerspectiveCamera camera(frustum, lookat, 0);
  arGraphicsWindow window;
  arViewport viewport;
  viewport.setCamera(&camera);
  // Counts points only, because the sphere's wire frame adds primitives of other kinds to the same
  // feedback.
  auto points = [](const std::vector<FeedbackPrimitive>& out) {
    int n = 0;
    for (const FeedbackPrimitive& p : out) n += p.token == GL_POINT_TOKEN;
    return n;
  };
  const std::vector<FeedbackPrimitive> all = captureFeedback([&] { db.draw(nullptr); });
  const std::vector<FeedbackPrimitive> culled = captureFeedback([&] { db.draw(window, viewport); });
  EXPECT_EQ(points(all), 1);
  EXPECT_EQ(points(culled), 0);
  // The sphere's own wire frame is drawn before the test.
  EXPECT_GT(culled.size(), 0u);
  // The wire frame is the same in both draws, so the culled one is shorter by exactly the single
  // point.
  EXPECT_EQ(culled.size() + 1, all.size());
}

// The view maps -1 to 1 onto 64 pixels, so a coordinate c falls at pixel (c + 1) * 32. The
// expected regions follow from that: the point at (0.5, -0.5) is centred on (48, 16).
TEST(GraphicsContextTest, PictureOfASceneOfRecords) {
  const int side = 64;
  DRAW_REQUIRE_GL(side);
  glViewport(0, 0, side, side);
  glMatrixMode(GL_PROJECTION);
  // glOrtho multiplies onto the current matrix, so the mapping holds only if the projection is
  // still the identity here.
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  SceneDb db;
  // A lit quad whose colour is its material's emission.
  arMaterialNode* m = db.add<arMaterialNode>("material");
  // Black diffuse and ambient keep the lights out of those two terms, so the green doesn't depend
  // on how the lights are set.
  arMaterial lit;
  lit.diffuse = arVector3(0, 0, 0);
  lit.ambient = arVector3(0, 0, 0);
  lit.emissive = arVector3(0, 1, 0);
  m->setMaterial(lit);
  addPrim(db, m, quadPrim(-1, 0.5f, -0.5f, 1));
  // Unlit: a 2x2 texture, a white quad with a half-blended black one over its right half.
  arGraphicsStateNode* unlit = addState(db, nullptr, "lighting", "false");
  // Moved by half a pixel, so that texel centres fall on pixel centres.
  const float half = 1.0f / side;
  // A pixel is 2/64 wide in scene units, so 1/64 is half of one. The first texel's centre then
  // falls at (0.25 + 1/64 + 1) * 32 = 40.5, the middle of pixel 40, where the texel is sampled
  // without mixing in its neighbour.
  Prim textured = quadPrim(half, half, 1 + half, 1 + half);
  textured.tex = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  addPrim(db, addTexture(db, unlit, false), textured);
  addPrim(db, unlit, quadPrim(-1, -1, 0, 0));
  // Black at an alpha of 0.5 over white gives 255 * 0.5 = 127.5, hence the 128 expected in the
  // table.
  addPrim(db, addMaterial(db, addBlend(db, unlit, 0.5f), arVector3(0, 0, 0)),
          quadPrim(-0.5f, -1, 0, 0, 0.5f));
  // A red point of size 4, and a blue line strip 3 wide moved up by a transform.
  arGraphicsStateNode* size = db.add<arGraphicsStateNode>("graphics state");
  // Four pixels centred on 48 cover 46 to 49 and, in height, 14 to 17. So (49, 17) is still red
  // and (52, 20) is background.
  size->setGraphicsStateFloat("point_size", 4);
  addPrim(db, size, Prim{"points", 1, {{0.5f, -0.5f, 0}}, {{1, 0, 0, 1}}, {}, {}});
  arTransformNode* t = db.add<arTransformNode>("transform");
  // The line's y of -0.9 is pixel 3.2, and moved by 0.2 it is 9.6. The table looks for blue in row
  // 9 and for background in row 3.
  t->setTransform(ar_translationMatrix(0, 0.2f, 0));
  arGraphicsStateNode* width = db.add<arGraphicsStateNode>("graphics state", "", t);
  width->setGraphicsStateFloat("line_width", 3);
  addPrim(db, width,
          Prim{"line_strip",
               1,
               {{0.1f, -0.9f, 0}, {0.9f, -0.9f, 0}},
               {{0, 0, 1, 1}, {0, 0, 1, 1}},
               {},
               {}});

  db.draw(nullptr);
  glFinish();
  const Pixels p = readPixels(side);
  // Written before the comparisons, so the picture is there to look at when a region fails.
  writePng("graphics_scene_picture.png", p);
  struct Region {
    const char* what;
    // Pixel to sample, counted from the lower left corner: the quad at the top of the scene is
    // looked up at y = 56.
    int x, y;
    int r, g, b;
  };
  const Region regions[] = {
      {"lit quad", 8, 56, 0, 255, 0},
      {"texel 0", 40, 40, 255, 0, 0},
      {"texel 1", 56, 40, 0, 255, 0},
      {"texel 2", 40, 56, 0, 0, 255},
      {"texel 3", 56, 56, 255, 255, 0},
      {"white quad", 8, 16, 255, 255, 255},
      {"half-blended quad", 24, 16, 128, 128, 128},
      {"point", 48, 16, 255, 0, 0},
      {"point's edge", 49, 17, 255, 0, 0},
      {"beside the point", 52, 20, 0, 0, 0},
      {"moved line", 40, 9, 0, 0, 255},
      {"where the line was", 40, 3, 0, 0, 0},
      {"background", 24, 40, 0, 0, 0},
  };
  for (const Region& r : regions) {
    const unsigned char* px = p.at(r.x, r.y);
    // The tolerance of 4 absorbs rounding, as in the half-blended quad, whose exact value lies
    // between two integers.
    EXPECT_NEAR(px[0], r.r, 4) << r.what;
    EXPECT_NEAR(px[1], r.g, 4) << r.what;
    EXPECT_NEAR(px[2], r.b, 4) << r.what;
  }
}
