// Lights and materials put into OpenGL, read back from OpenGL's own state.
#include "arLight.h"

#include <gtest/gtest.h>

#include "arMaterial.h"
#include "gl_snapshot.h"

// The light is disabled first, so finding it enabled is activateLight's doing. A w of 0 makes the
// default light directional, shining from +z. A cutoff of 180 means no spot cone.
TEST(LightGLTest, DefaultLightAsOpenGLHoldsIt) {
  SCENE_REQUIRE_GL();
  glDisable(GL_LIGHT0);
  arLight().activateLight(arMatrix4());
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
  EXPECT_EQ(glLight4(GL_LIGHT0, GL_POSITION), (GlVec4{0, 0, 1, 0}));
  EXPECT_EQ(glLight4(GL_LIGHT0, GL_DIFFUSE), (GlVec4{1, 1, 1, 1}));
  EXPECT_EQ(glLight4(GL_LIGHT0, GL_AMBIENT), (GlVec4{0, 0, 0, 1}));
  EXPECT_EQ(glLight4(GL_LIGHT0, GL_SPECULAR), (GlVec4{1, 1, 1, 1}));
  EXPECT_EQ(glLight1(GL_LIGHT0, GL_CONSTANT_ATTENUATION), 1);
  EXPECT_EQ(glLight1(GL_LIGHT0, GL_LINEAR_ATTENUATION), 0);
  EXPECT_EQ(glLight1(GL_LIGHT0, GL_QUADRATIC_ATTENUATION), 0);
  // Filled with values the light can't have, so a query that wrote nothing would fail the
  // comparison.
  float spot[3] = {9, 9, 9};
  glGetLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, spot);
  EXPECT_EQ(arVector3(spot[0], spot[1], spot[2]), arVector3(0, 0, -1));
  EXPECT_EQ(glLight1(GL_LIGHT0, GL_SPOT_CUTOFF), 180);
  EXPECT_EQ(glLight1(GL_LIGHT0, GL_SPOT_EXPONENT), 0);
}

TEST(LightGLTest, PlacedByTheMatrixAboveIt) {
  SCENE_REQUIRE_GL();
  const arMatrix4 up = ar_translationMatrix(0, 5, 0);
  const struct {
    const char* what;
    int lightID;
    arVector4 position;
    GLenum light;
    GlVec4 placed;
  } cases[] = {
      {"positional", 3, {1, 0, 0, 1}, GL_LIGHT3, {1, 5, 0, 1}},
      {"positional, w not divided out", 4, {2, 4, 6, 2}, GL_LIGHT4, {2, 9, 6, 1}},
      {"directional", 7, {1, 0, 0, 0}, GL_LIGHT7, {1, 0, 0, 0}},
      {"ID outside 0..7", 9, {0, 1, 0, 0}, GL_LIGHT0, {0, 1, 0, 0}},
      {"negative ID", -1, {0, 0, 2, 1}, GL_LIGHT0, {0, 5, 2, 1}},
  };
  for (const auto& c : cases) {
    glDisable(c.light);
    arLight l;
    l.lightID = c.lightID;
    l.position = c.position;
    l.activateLight(up);
    EXPECT_TRUE(glIsEnabled(c.light)) << c.what;
    const GlVec4 p = glLight4(c.light, GL_POSITION);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.placed[i], 1e-5) << c.what;
    float spot[3];
    glGetLightfv(c.light, GL_SPOT_DIRECTION, spot);
    // The spot direction is a direction too, so the translation must not change it.
    EXPECT_EQ(arVector3(spot[0], spot[1], spot[2]), arVector3(0, 0, -1)) << c.what;
  }
}

TEST(MaterialGLTest, LightingOffSetsOnlyTheColour) {
  SCENE_REQUIRE_GL();
  arMaterial m;
  m.diffuse = arVector3(0.5f, 0.25f, 1);
  m.ambient = arVector3(0.1f, 0.2f, 0.3f);
  m.specular = arVector3(1, 0, 0);
  m.emissive = arVector3(0, 0, 0.5f);
  m.exponent = 20;
  m.alpha = 0.75f;
  glDisable(GL_LIGHTING);
  // Read beforehand, so the check doesn't depend on what earlier tests left in the material.
  const GlVec4 diffuseBefore = glMaterial4(GL_DIFFUSE);
  m.activateMaterial();
  EXPECT_EQ(glCurrentColor(), (GlVec4{0.5f, 0.25f, 1, 0.75f}));
  EXPECT_EQ(glMaterial4(GL_DIFFUSE), diffuseBefore);

  // A known black that differs from the diffuse colour, to show that with lighting on the current
  // colour is left alone.
  glColor4f(0, 0, 0, 1);
  glEnable(GL_LIGHTING);
  m.activateMaterial();
  glDisable(GL_LIGHTING);
  EXPECT_EQ(glCurrentColor(), (GlVec4{0, 0, 0, 1}));
  EXPECT_EQ(glMaterial4(GL_DIFFUSE), (GlVec4{0.5f, 0.25f, 1, 0.75f}));
  // The single alpha, 0.75, becomes the fourth component of all four material colours.
  EXPECT_EQ(glMaterial4(GL_AMBIENT), (GlVec4{0.1f, 0.2f, 0.3f, 0.75f}));
  EXPECT_EQ(glMaterial4(GL_SPECULAR), (GlVec4{1, 0, 0, 0.75f}));
  EXPECT_EQ(glMaterial4(GL_EMISSION), (GlVec4{0, 0, 0.5f, 0.75f}));
  float shininess = -1;
  // Read from the back face, so the exponent must have been set for that side.
  glGetMaterialfv(GL_BACK, GL_SHININESS, &shininess);
  EXPECT_EQ(shininess, 20);
}
