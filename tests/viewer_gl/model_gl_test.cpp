// Offscreen renders of models hung on a set by "mayaobj": a material's lit
// colour, the constant colour on a model without materials, and material
// changes between begin/end runs.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../viewer_core/scratch_dir.h"
#include "futil.h"
#include "tovka_glctx.h"
#include "tovka_host.h"
#include "tovka_model.h"
#include "tovka_render.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

const int W = 64;

class ModelGL : public testing::Test {
 protected:
  stuff* st = nullptr;
  ScratchDir dir{"tovka_modelgl"};
  void SetUp() override {
    // The skip returns from SetUp with st still null, and gtest runs TearDown all the same, which
    // is why TearDown tests the pointer first.
    if (!glctx_make_fresh(W, W)) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
    testhost_echo(false);
    st = dazure_init(0, nullptr);
    st->gamma = 1;
    st->alpha = 1;
    st->usepoint = 0;
    st->usemeshes = 1;
    tovka_bgcolor("0");
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At z = -10 the view reaches from -10 to 10, so a quad of -5..5 covers the middle 32 of the
    // 64 pixels each way and the centre pixel is well inside it.
    glFrustum(-1, 1, -1, 1, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // One white light straight along the view axis.
    const float pos[4] = {0, 0, 1, 0}, white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
    // GL transforms a light position by the modelview matrix current at this call, so the identity
    // must be loaded first. The fourth component 0 makes the light directional.
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    // Without ambient light the pixels show the diffuse product alone, which the expected values
    // are computed from.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glEnable(GL_LIGHT0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Drains errors left from the setup, so that a later glGetError in a test reports only what
    // came after it.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    if (st == nullptr) return;
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    testhost_freeset(st);
  }
  // Feeds the command to the model reader as a line of a data file in the scratch directory. Only
  // the path of data.speck is passed, not a file written here; it lets a bare name such as
  // quad.obj be found in that directory. A failed ASSERT leaves this helper only, and the calling
  // test goes on.
  void mayaobj(const std::string& file) {
    std::string text = "mayaobj -static " + file;
    std::vector<char> t(text.begin(), text.end()), buf(2 * text.size() + 8);
    t.push_back('\0');
    char* argv[16];
    char* comment = nullptr;
    int argc = tokenize(t.data(), buf.data(), 16, argv, &comment);
    std::string from = dir.path() + "/data.speck";
    ASSERT_EQ(tovka_model_read(&st, argc, argv, &from[0], nullptr), 1);
    ASSERT_NE(st->staticmeshes, nullptr) << testhost_last();
  }
  GlImage render() {
    drawdazure(st);
    return glctx_read();
  }
};

// A 10 x 10 square at z = -10, its corners counterclockwise as the camera sees them, so the front
// faces the viewer and the light.
const char* kQuad = "v -5 -5 -10\nv 5 -5 -10\nv 5 5 -10\nv -5 5 -10\n";

TEST_F(ModelGL, LambertMaterialFacingTheLight) {
  dir.write("quad.obj", std::string(kQuad) + "usemtl redSG\nf 1 2 3 4\n");
  // The command names only the .obj; the scene with the same base name supplies its materials. The
  // usemtl name is the shading engine, which connectAttr ties to the lambert node.
  dir.write("quad.scene",
            "createNode lambert -n red\n\tsetAttr .c -type float3 1 0 0\n"
            "createNode shadingEngine -n redSG\nconnectAttr red.oc redSG.ss\n");
  mayaobj("quad.obj");
  GlImage im = render();
  const unsigned char* c = im.at(W / 2, W / 2);
  // The light meets the square head on, so red is 1 * 0.8 * 255 = 204, with 0.8 the default
  // diffuse.
  EXPECT_NEAR(c[0], 204, 3);
  EXPECT_NEAR(c[1], 0, 3);
  EXPECT_NEAR(c[2], 0, 3);
}

// Scene files attach the ';' to the last value: the diffuse is still 0.25 (0.8 by default).
TEST_F(ModelGL, DiffuseWrittenWithItsSemicolon) {
  dir.write("semi.obj", std::string(kQuad) + "usemtl redSG\nf 1 2 3 4\n");
  dir.write("semi.scene",
            "createNode lambert -n red\n\tsetAttr \".c\" -type \"float3\" 1 0 0 ;\n"
            "\tsetAttr \".dc\" 0.25;\ncreateNode shadingEngine -n redSG\n"
            "connectAttr red.oc redSG.ss\n");
  mayaobj("semi.obj");
  GlImage im = render();
  const unsigned char* c = im.at(W / 2, W / 2);
  // 0.25 * 255 = 63.75. Had the attached semicolon made the value unreadable, the default would
  // give 204 here.
  EXPECT_NEAR(c[0], 64, 3);
  EXPECT_NEAR(c[1], 0, 3);
  EXPECT_NEAR(c[2], 0, 3);
}

TEST_F(ModelGL, ConstantColourOnAModelWithoutMaterials) {
  dir.write("plain.obj", std::string(kQuad) + "f 1 2 3 4\n");
  mayaobj("plain.obj");
  st->coloredby = CONSTVAL;
  valdesc& v = st->vdesc[0][CONSTVAL];
  v.cmin = 1;
  v.cmax = 0;
  v.mean = 0;
  GlImage im = render();
  const unsigned char* c = im.at(W / 2, W / 2);
  // Full 255, not 204: the constant colour is not dimmed by a material's diffuse factor.
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 0);
}

TEST_F(ModelGL, MaterialCallsStayOutsideRuns) {
  // Groups are drawn newest first: the points, then the triangle's material.
  dir.write("mixed.obj", std::string(kQuad) + "usemtl redSG\nf 1 2 3\nusemtl blueSG\nf 1\nf 2\n");
  dir.write("mixed.scene",
            "createNode lambert -n red\n\tsetAttr .c -type float3 1 0 0\n"
            "createNode lambert -n blue\n\tsetAttr .c -type float3 0 0 1\n"
            "createNode shadingEngine -n redSG\ncreateNode shadingEngine -n blueSG\n"
            "connectAttr red.oc redSG.ss\nconnectAttr blue.oc blueSG.ss\n");
  mayaobj("mixed.obj");
  WavObj* m = dynamic_cast<WavObj*>(Model::find("mixed.obj"));
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->faces, nullptr);
  // The list starts with the newest group, so these two faces are the single points of blueSG; the
  // red triangle comes after them.
  EXPECT_EQ(m->faces->nfaces(), 2);
  GlImage im = render();
  // Most GL state calls between glBegin and glEnd raise GL_INVALID_OPERATION, so a material change
  // made inside an open run would show up here.
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  EXPECT_GT(glimage_count(im, 204, 0, 0, 3), 100);
}

TEST_F(ModelGL, FileTextureOnAMaterial) {
  std::ifstream img(std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/rgb4x4.ppm",
                    std::ios::binary);
  dir.write("tex.ppm", std::string(std::istreambuf_iterator<char>(img), {}));
  dir.write("tq.obj", std::string(kQuad) +
                          "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl woodSG\nf 1/1 2/2 3/3 4/4\n");
  // The texture path names a directory of another machine. The image can only be found by its last
  // part, tex.ppm, among the files written here.
  dir.write("tq.scene",
            "createNode lambert -n wood\ncreateNode file -n tex\n"
            "\tsetAttr .ftn -type string C:/textures/tex.ppm\n"
            "createNode shadingEngine -n woodSG\nconnectAttr tex.oc wood.c\n"
            "connectAttr wood.oc woodSG.ss\n");
  mayaobj("tq.obj");
  GlImage im = render();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // The texels reach the screen: lit white, modulated by the image (filtered, 8 pixels a texel).
  EXPECT_GT(glimage_count(im, 255, 0, 0, 40), 3) << testhost_last();
  if (getenv("TOVKA_KEEP_RENDERS") != nullptr)
    glimage_write_png(im, std::string(getenv("TOVKA_KEEP_RENDERS")) + "/model_texture.png");
  EXPECT_GT(glimage_count(im, 0, 255, 0, 40), 3);
  EXPECT_GT(glimage_count(im, 0, 0, 255, 40), 3);
}

}  // namespace
