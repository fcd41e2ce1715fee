// Offscreen renders of small particle sets: point sizes and colours, blending,
// labels and stubs, picking names, textures, polygons, boxes, meshes and
// ellipsoids. Pixel checks are tolerant; renders can be kept with TOVKA_KEEP_RENDERS.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dazure.h"
#include "textures.h"
#include "tovka_draw_extras.h"
#include "tovka_glctx.h"
#include "tovka_host.h"
#include "tovka_render.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

const int W = 128;

class RenderGL : public testing::Test {
 protected:
  stuff* st = nullptr;
  void SetUp() override {
    if (!glctx_make_fresh(W, W)) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
    testhost_echo(false);
    st = dazure_init(0, nullptr);
    st->gamma = 1;
    st->alpha = 1;
    tovka_bgcolor("0");
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At distance 10 a pixel is 10/64 of a unit, so one unit spans 6.4 pixels. The sizes expected
    // in the tests below follow from this; changing the frustum or W changes them all.
    glFrustum(-1, 1, -1, 1, 1, 100);  // radperpix = 1/64
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    clear();
  }
  void TearDown() override {
    if (st == nullptr) return;
    // The table hangs on the set, so it has to go before the set does, and while the GL context is
    // still current.
    txfreetable(&st->textures, &st->ntextures);
    testhost_freeset(st);
  }
  void clear(float g = 0) {
    glClearColor(g, g, g, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Draws over whatever the target holds, without clearing. A test that renders twice must call
  // clear() in between, or the first picture is counted again in the second.
  GlImage render(const char* keep) {
    drawdazure(st);
    GlImage im = glctx_read();
    if (getenv("TOVKA_KEEP_RENDERS") != nullptr)
      glimage_write_png(im, std::string(getenv("TOVKA_KEEP_RENDERS")) + "/" + keep + ".png");
    return im;
  }
  // A batch of particles on the set's chain; returns it.
  specklist* add(const std::vector<Point>& pos, float size, int rgba, int nval = MAXVAL,
                 const char* text = nullptr) {
    // A full record has room for MAXVAL values and a comment; a short one holds just nval values,
    // and a test must not write val beyond that.
    int len = nval >= MAXVAL ? SPECKLEN(DEFAULTMAXCOMMENT) : SMALLSPECKLEN(nval);
    specklist* sl = dazure_newbatch((int)pos.size(), len);
    for (size_t i = 0; i < pos.size(); i++) {
      speck* sp = NthS(sl->dazure, i, len);
      sp->p = pos[i];
      sp->size = size;
      sp->rgba = rgba;
    }
    if (text != nullptr) sl->text = strdup(text);
    // Appending at the tail keeps batches in the order of the add() calls, which the batch numbers
    // in the picking test depend on.
    specklist** tail = &st->sl;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = sl;
    // The slot for dataset 0, step 0 must exist before the head of the chain is stored in it. The
    // same chain is then reachable through st->sl and through the slot.
    dazure_ensuretime(st, 0, 0);
    st->anima[0][0] = st->sl;
    return sl;
  }
  // Records vary in length with their value count, so a particle is found by the batch's byte
  // stride; plain array indexing on speck would land in the wrong place for short records.
  speck* sp(specklist* sl, int i) { return NthS(sl->dazure, i, sl->bytesperspeck); }
};

// The OpenGL state a later draw could depend on, by name, for comparing before and after a call.
std::vector<std::pair<std::string, std::vector<double>>> glstate() {
  // The entries are always pushed in the same order, so entry i of two snapshots is the same piece
  // of state and the two can be compared by index.
  std::vector<std::pair<std::string, std::vector<double>>> out;
  // Blending, depth test, lighting and the clip planes are absent because a draw leaves these in a
  // state of its own. Listing them here could make the before-and-after comparison fail on
  // intended behaviour.
  const struct {
    const char* name;
    GLenum cap;
  } caps[] = {
      {"point smooth", GL_POINT_SMOOTH},
      {"line smooth", GL_LINE_SMOOTH},
      {"alpha test", GL_ALPHA_TEST},
      {"texture 1D", GL_TEXTURE_1D},
      {"texture 2D", GL_TEXTURE_2D},
      {"texture 3D", GL_TEXTURE_3D},
      {"cull face", GL_CULL_FACE},
      {"normalize", GL_NORMALIZE},
      {"colour material", GL_COLOR_MATERIAL},
      {"light 0", GL_LIGHT0},
      {"polygon offset", GL_POLYGON_OFFSET_FILL},
      {"line stipple", GL_LINE_STIPPLE},
      {"texture gen s", GL_TEXTURE_GEN_S},
      {"texture gen t", GL_TEXTURE_GEN_T},
      {"fog", GL_FOG},
      {"scissor", GL_SCISSOR_TEST},
      {"stencil", GL_STENCIL_TEST},
      {"vertex array", GL_VERTEX_ARRAY},
      {"colour array", GL_COLOR_ARRAY},
      {"normal array", GL_NORMAL_ARRAY},
      {"texcoord array", GL_TEXTURE_COORD_ARRAY},
  };
  for (const auto& c : caps) out.push_back({c.name, {double(glIsEnabled(c.cap))}});
  // Here n is how many integers GL writes for the name. GL_POLYGON_MODE gives two, front and back,
  // and the read buffer below holds no more than that.
  const struct {
    const char* name;
    GLenum pname;
    int n;
  } ints[] = {
      {"blend src", GL_BLEND_SRC, 1},
      {"blend dst", GL_BLEND_DST, 1},
      {"matrix mode", GL_MATRIX_MODE, 1},
      {"texture 2D binding", GL_TEXTURE_BINDING_2D, 1},
      {"texture 3D binding", GL_TEXTURE_BINDING_3D, 1},
      {"shade model", GL_SHADE_MODEL, 1},
      {"depth func", GL_DEPTH_FUNC, 1},
      {"alpha func", GL_ALPHA_TEST_FUNC, 1},
      {"polygon mode", GL_POLYGON_MODE, 2},
      {"modelview depth", GL_MODELVIEW_STACK_DEPTH, 1},
      {"projection depth", GL_PROJECTION_STACK_DEPTH, 1},
      {"texture depth", GL_TEXTURE_STACK_DEPTH, 1},
      {"attrib depth", GL_ATTRIB_STACK_DEPTH, 1},
      {"client attrib depth", GL_CLIENT_ATTRIB_STACK_DEPTH, 1},
      {"unpack alignment", GL_UNPACK_ALIGNMENT, 1},
      {"front face", GL_FRONT_FACE, 1},
      {"cull face mode", GL_CULL_FACE_MODE, 1},
      {"two-sided lighting", GL_LIGHT_MODEL_TWO_SIDE, 1},
      {"colour material face", GL_COLOR_MATERIAL_FACE, 1},
      {"colour material parameter", GL_COLOR_MATERIAL_PARAMETER, 1},
  };
  for (const auto& i : ints) {
    GLint v[2] = {0, 0};
    glGetIntegerv(i.pname, v);
    out.push_back({i.name, std::vector<double>(v, v + i.n)});
  }
  const struct {
    const char* name;
    GLenum pname;
    int n;
  } floats[] = {
      {"line width", GL_LINE_WIDTH, 1},          {"alpha ref", GL_ALPHA_TEST_REF, 1},
      {"modelview", GL_MODELVIEW_MATRIX, 16},    {"projection", GL_PROJECTION_MATRIX, 16},
      {"texture matrix", GL_TEXTURE_MATRIX, 16},
  };
  for (const auto& f : floats) {
    // Sized for a 4 x 4 matrix, the largest answer in the table; the single values use only the
    // first element.
    GLfloat v[16] = {};
    glGetFloatv(f.pname, v);
    out.push_back({f.name, std::vector<double>(v, v + f.n)});
  }
  const struct {
    const char* name;
    GLenum pname;
    int n;
  } material[] = {
      {"ambient", GL_AMBIENT, 4},
      {"diffuse", GL_DIFFUSE, 4},
      {"specular", GL_SPECULAR, 4},
      {"shininess", GL_SHININESS, 1},
  };
  // glGetMaterialfv takes one face at a time and does not accept GL_FRONT_AND_BACK, so each face
  // is asked separately.
  for (GLenum face : {GL_FRONT, GL_BACK})
    for (const auto& m : material) {
      GLfloat v[4] = {};
      glGetMaterialfv(face, m.pname, v);
      out.push_back({std::string(face == GL_FRONT ? "front " : "back ") + m.name,
                     std::vector<double>(v, v + m.n)});
    }
  return out;
}

// Turns the inclusive corners of the lit area into a width and height, hence the + 1. With nothing
// lit it returns false and leaves *w and *h untouched, so callers assert the result before using
// them.
bool bbox(const GlImage& im, int* w, int* h, int thr = 0) {
  int x0, y0, x1, y1;
  if (!glimage_bbox(im, &x0, &y0, &x1, &y1, thr)) return false;
  *w = x1 - x0 + 1;
  *h = y1 - y0 + 1;
  return true;
}

}  // namespace

TEST_F(RenderGL, UsemeZeroDrawsNothingAndChangesNoState) {
  add({{{0, 0, -10}}}, 1000, 0xFFFFFF);
  st->useme = 0;
  // A normal draw ends with blending off. Turning it on first makes an early return visible: it is
  // still on afterwards.
  glEnable(GL_BLEND);
  GlImage im = render("useme0");
  EXPECT_EQ(glimage_lit(im), 0);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glDisable(GL_BLEND);
}

TEST_F(RenderGL, BackgroundDecidesTheBlending) {
  add({{{0, 0, -10}}}, 1000, 0xFFFFFF);
  render("black");
  EXPECT_EQ(tovka_render_additive(), 1);
  // One channel above zero is enough to count as a background that is not black, and additive
  // blending is dropped.
  tovka_bgcolor("0.2 0 0");
  render("red");
  EXPECT_EQ(tovka_render_additive(), 0);
}

TEST_F(RenderGL, FastPointsHaveTheirSizeAndColour) {
  st->fast = 1;
  // d = 10: brightness 256 x size / 100. 2000 -> 3 pixels; 100 -> 1 pixel.
  add({{{-5, 0, -10}}, {{5, 0, -10}}}, 2000 * 100 / 256.0f, 0x0000FF);
  // Colours keep red in the low byte: 0x0000FF is red and 0x00FF00 is green. The two points thus
  // differ in both size and colour.
  sp(st->sl, 1)->size = 100 * 100 / 256.0f;
  sp(st->sl, 1)->rgba = 0x00FF00;
  GlImage im = render("fastpoints");
  int x0, y0, x1, y1;
  ASSERT_TRUE(glimage_bbox(im, &x0, &y0, &x1, &y1));
  // The one-pixel point shows its low brightness as a dimmer colour, so green is looked for near
  // 100 rather than at 255.
  long red = glimage_count(im, 255, 0, 0, 90), green = glimage_count(im, 0, 100, 0, 60);
  EXPECT_GE(red, 6);  // a 3x3 point, alpha 220 added onto black
  EXPECT_LE(red, 16);
  EXPECT_GE(green, 1);
  EXPECT_LE(green, 2);
  double left[3];
  // The points at x = -5 and 5 land 32 pixels to either side of the centre, at columns 32 and 96.
  // The left half must therefore hold red and no trace of green.
  glimage_mean(im, 0, 0, W / 2 - 1, W - 1, left);
  EXPECT_GT(left[0], 0);
  EXPECT_EQ(left[1], 0);
}

TEST_F(RenderGL, SmoothPoints) {
  st->fast = 0;
  // Smooth points scale by 1024 where fast ones use 256: the size is 1953.125, and 1024 * 1953.125
  // / 100 = 20000. Nine half pixels are 4.5 pixels across, and the bounds 3 to 7 leave room for
  // the soft edge.
  add({{{0, 0, -10}}}, 20000 * 100 / 1024.0f, 0xFFFFFF);  // 20000 -> apxsize[78] = 9 half px
  GlImage im = render("smooth");
  int w, h;
  ASSERT_TRUE(bbox(im, &w, &h));
  EXPECT_GE(w, 3);
  EXPECT_LE(w, 7);
}

TEST_F(RenderGL, LabelsAndStubs) {
  st->usepoint = 0;
  st->textsize = 1;
  specklist* sl = add({{{-0.5f, 0, -10}}}, 0.5f, 0, MAXVAL, "Hi");  // 3 px high letters
  (void)sl;
  GlImage im = render("label");
  int w, h;
  ASSERT_TRUE(bbox(im, &w, &h));
  EXPECT_GE(w, 3);
  long full = glimage_lit(im);
  // One pixel high: a stub line with textmin -2, nothing with textmin 2.
  sp(st->sl, 0)->size = 10 / 64.0f;
  // The label is now 0.15625 * 6.4 = 1 pixel high, below a limit of 2 in both settings. The sign
  // alone decides between a stub and nothing.
  st->textmin = -2;
  clear();
  im = render("stub");
  ASSERT_TRUE(bbox(im, &w, &h));
  EXPECT_LE(h, 2);
  EXPECT_GT(full, glimage_lit(im));
  st->textmin = 2;
  clear();
  im = render("nolabel");
  EXPECT_EQ(glimage_lit(im), 0);
}

TEST_F(RenderGL, ClipBox) {
  st->fast = 1;
  add({{{0, 0, -10}}, {{4, 0, -10}}}, 2000 * 100 / 256.0f, 0xFFFFFF);
  // The sign of the level picks the mode: negative clips without drawing the box, positive clips
  // and draws it, and 0 turns clipping off. The second point, at x = 4, is outside the box.
  st->clipbox = AMRbox{{{-1, -1, -11}}, {{1, 1, -9}}, -1, 0};  // hide outside, no planes
  GlImage im = render("clip_hide");
  int w, h;
  ASSERT_TRUE(bbox(im, &w, &h));
  EXPECT_LE(w, 4);  // only the point inside
  EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE0));
  st->clipbox.level = 1;  // the box is drawn, with its corner axes
  clear();
  im = render("clip_box");
  EXPECT_GT(glimage_count(im, 255, 255, 0, 10), 10);
  EXPECT_GT(glimage_count(im, 255, 0, 0, 60), 0);
  EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE5));  // restored after the call
  st->clipbox.level = 0;
  clear();
  ASSERT_TRUE(bbox(render("clip_off"), &w, &h));
  // With clipping off both points show again, 4 * 6.4 = 25.6 pixels apart, where a single point is
  // about 3 wide.
  EXPECT_GT(w, 20);
}

TEST_F(RenderGL, PickingNamesBatchAndIndex) {
  add({{{0, 0, -10}}}, 100, 0xFFFFFF);
  add({{{-1, 0, -10}}, {{1, 0, -10}}}, 100, 0xFFFFFF);
  st->inpick = 1;
  GLuint buf[256];
  // The order is fixed by GL: the buffer must be given before selection mode is entered, and name
  // stack calls are ignored outside that mode.
  glSelectBuffer(256, buf);
  glRenderMode(GL_SELECT);
  glInitNames();
  glPushName(7);  // the object
  // A placeholder at the level where the batch number goes. In the hits below its place is taken
  // by 1 or 2, with the particle index one level deeper.
  glPushName(0);
  drawdazure(st);
  int hits = glRenderMode(GL_RENDER);
  st->inpick = 0;
  // Leaving selection mode returns the number of hits, or a negative value if the buffer
  // overflowed, so the count is settled before the records are walked.
  ASSERT_EQ(hits, 3);
  std::vector<std::vector<GLuint>> names;
  for (int h = 0, at = 0; h < hits; h++) {
    // A hit record is the number of names, the nearest and farthest depth, and then the names, so
    // the names start at offset 3 and the next record at 3 + n.
    int n = (int)buf[at];
    names.push_back(std::vector<GLuint>(buf + at + 3, buf + at + 3 + n));
    at += 3 + n;
  }
  // Batches count from 1 along the chain and particles from 0 within their batch.
  EXPECT_EQ(names[0], (std::vector<GLuint>{7, 1, 0}));
  EXPECT_EQ(names[1], (std::vector<GLuint>{7, 2, 0}));
  EXPECT_EQ(names[2], (std::vector<GLuint>{7, 2, 1}));
}

TEST_F(RenderGL, TexturesUploadAndRebindWithoutStateChanges) {
  // A power-of-two image: the mipmap builder uploads it unscaled, so texels can be checked exactly.
  std::string file = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/rgb4x4.ppm";
  ASSERT_EQ(txaddentry(&st->textures, &st->ntextures, nullptr, 1, file.c_str(), 0, TXF_ADD, 0), 1);
  Texture* tx = st->textures[1];
  // The binder records here what it has bound, and 0 means no texture. The caller must pass the
  // same variable each time, since a repeated bind is recognised by it.
  int state = 0;
  int word = txbind(tx, &state);
  ASSERT_NE(word, 0);
  EXPECT_EQ(word, state);
  EXPECT_TRUE(glIsTexture(tx->txid[0]));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // Switched off behind the binder's back: if the second bind went through GL again, blending
  // would come back on.
  glDisable(GL_BLEND);
  EXPECT_EQ(txbind(tx, &state), word);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));  // the second bind touched nothing
  // The texture's pixels reach the screen: a full-screen quad in decal-like replace mode.
  glDisable(GL_BLEND);
  // In replace mode the texel is the final colour and the current colour plays no part, so pixels
  // can be compared with the image file directly.
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glEnd();
  // Must come before the switch back to the modelview mode, because the pop acts on the stack of
  // the current matrix mode.
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  GlImage im = glctx_read();
  const unsigned char* topleft = im.at(W / 10, W / 6);  // texel (0, 0) of the image: red
  EXPECT_EQ(topleft[0], 255);
  EXPECT_EQ(topleft[1], 0);
  // Four texels over 128 pixels make 32 pixels each, so (80, 48) is the exact centre of texel (2,
  // 1), where linear filtering mixes in no neighbour.
  const unsigned char* mid = im.at(W * 5 / 8, W * 3 / 8);  // texel (2, 1): 128 64 32
  EXPECT_NEAR(mid[0], 128, 2);
  EXPECT_NEAR(mid[1], 64, 2);
  // Binding null is how a caller ends texturing: it disables the 2D target and resets the
  // remembered state to 0.
  EXPECT_EQ(txbind(nullptr, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(RenderGL, PolygonsRadiusAndOrientation) {
  st->usepoint = 0;
  st->usepoly = 1;
  st->polysize = 1;
  st->npolygon = 4;
  // Index of the first of six values in the record: a U vector followed by a V vector. They give
  // both the direction and the size of the polygon.
  st->polyorivar0 = 0;
  specklist* sl = add({{{0, 0, -10}}}, 1, 0xFFFFFF);
  sp(sl, 0)->val[0] = 9;  // 9 and up: faces the camera
  GlImage im = render("poly_camera");
  int w, h;
  ASSERT_TRUE(bbox(im, &w, &h));
  // A square whose inscribed circle has radius 1 at d = 10: 12.8 pixels across.
  EXPECT_NEAR(w, 12.8, 2);
  EXPECT_NEAR(h, 12.8, 2);
  float ori[6] = {3, 0, 0, 0, 1, 0};  // U three times as long as V
  memcpy(sp(sl, 0)->val, ori, sizeof ori);
  clear();
  im = render("poly_oriented");
  ASSERT_TRUE(bbox(im, &w, &h));
  // U has length 3 and V has length 1, so the width is 3 * 12.8 = 38.4 pixels while the height
  // stays at 12.8.
  EXPECT_NEAR(w, 3 * 12.8, 4);
  EXPECT_NEAR(h, 12.8, 2);
  // Records too short for the orientation values face the camera; too small: not drawn.
  specklist* shortsl = add({{{0, 0, -10}}}, 1, 0xFFFFFF, 2);
  // Empties the first batch without unlinking it, so only the short records are measured.
  sl->ndazure = 0;
  clear();
  im = render("poly_short");
  ASSERT_TRUE(bbox(im, &w, &h));
  EXPECT_NEAR(w, 12.8, 2);
  sp(shortsl, 0)->size = 0.01f;  // 0.064 pixels, below polymin 0.5
  clear();
  EXPECT_EQ(glimage_lit(render("poly_tiny")), 0);
}

TEST_F(RenderGL, DepthSortedPolygonsDrawFarthestFirst) {
  // A background that is not black selects ordinary blending. Additive blending gives the same sum
  // in either order, and the test could not tell the two orders apart.
  tovka_bgcolor("0.1");
  st->usepoint = 0;
  st->usepoly = 1;
  st->polysize = 1;
  st->alpha = 0.9f;
  // Near red first in the batch, far green second; both cover the centre.
  add({{{0, 0, -5}}, {{0, 0, -10}}}, 1, 0x0000FF);
  // Twice the size at twice the distance gives the same size on the screen, so both polygons cover
  // the centre pixel. With alpha 0.9 the one drawn last supplies most of its colour.
  sp(st->sl, 1)->size = 2;
  sp(st->sl, 1)->rgba = 0x00FF00;
  clear(0.1f);
  GlImage im = render("unsorted");
  const unsigned char* c = im.at(W / 2, W / 2);
  EXPECT_GT(c[1], c[0]);  // batch order: green last
  st->depthsort = 1;
  clear(0.1f);
  im = render("sorted");
  c = im.at(W / 2, W / 2);
  EXPECT_GT(c[0], c[1]);  // farthest first: red last
}

TEST_F(RenderGL, TextureNumbersOutsideTheTableDrawUntextured) {
  st->usepoint = 0;
  st->usepoly = 1;
  st->polysize = 1;
  st->usetextures = 1;
  st->texturevar = 0;
  specklist* sl = add({{{-3, 0, -10}}, {{3, 0, -10}}}, 1, 0x00FFFF);
  sp(sl, 0)->val[0] = 40;  // outside the table
  sp(sl, 1)->val[0] = 0;   // an empty slot
  std::string file = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/rgb.ppm";
  // Filling slot 3 makes the table exist, so that number 0 is an empty slot inside it and 40 lies
  // beyond its end.
  txaddentry(&st->textures, &st->ntextures, nullptr, 3, file.c_str(), 0, 0, 0);
  GlImage im = render("untextured");
  EXPECT_GT(glimage_count(im, 255, 255, 0, 10), 200);
  for (int depth = 0; depth < 2; depth++) {
    // The sorted and the unsorted path must both cope with the missing textures.
    st->depthsort = depth;
    clear();
    im = render("untextured2");
    EXPECT_GT(glimage_count(im, 255, 255, 0, 10), 200);
  }
}

TEST_F(RenderGL, BoxesLevelsScalesAndColours) {
  st->usepoint = 0;
  st->useboxes = 1;
  cment cmap[3] = {{0, 0x0000FF}, {0, 0x00FF00}, {0, 0xFF0000}};
  cment* oldcmap = st->boxcmap;
  int oldn = st->boxncmap;
  st->boxcmap = cmap;
  st->boxncmap = 3;
  AMRbox boxes[3] = {{{{-2, -2, -12}}, {{2, 2, -8}}, 5, 1}, {{{0, 0, 0}}, {{0, 0, 0}}, -1, 0}, {}};
  st->staticboxes = boxes;
  GlImage im = render("box_level5");
  EXPECT_GT(glimage_count(im, 0, 0, 255, 10), 20);  // level 5 -> entry 2: blue
  EXPECT_EQ(glimage_count(im, 255, 0, 0, 10), 0);
  int w, h, w2, h2;
  boxes[0].level = 2;
  ASSERT_TRUE(bbox(im, &w, &h));
  // Scales are looked up by box level. The near face at distance 8 spans 4 * 64 / 8 = 32 pixels;
  // halved about its centre, the box has its near face at 9, spanning 2 * 64 / 9 = 14.2. The
  // tolerance covers the gap to an exact half.
  st->boxscale[2] = 0.5f;
  clear();
  im = render("box_half");
  ASSERT_TRUE(bbox(im, &w2, &h2));
  EXPECT_NEAR(w2, w / 2.0, 3);
  boxes[0].level = -1;
  clear();
  EXPECT_EQ(glimage_lit(render("box_none")), 0);
  boxes[0].level = 40;  // no bit in the mask: not drawn
  clear();
  EXPECT_EQ(glimage_lit(render("box_40")), 0);
  boxes[0].level = 0;
  st->boxlabels = 1;
  st->boxlabelscale = 1;
  st->textsize = 1;
  clear();
  long plain = glimage_lit(render("box_plain"));
  boxes[0].boxno = 88;
  st->textsize = 0.3f;
  clear();
  EXPECT_GT(glimage_lit(render("box_label")), plain);
  // The boxes and the colour map are local arrays. The set must let go of them before TearDown
  // passes it to testhost_freeset.
  st->staticboxes = nullptr;
  st->boxcmap = oldcmap;
  st->boxncmap = oldn;
}

TEST_F(RenderGL, MeshesLitTexturedAndMullioned) {
  st->usepoint = 0;
  st->usemeshes = 1;
  Point pts[3] = {{{-3, -3, -10}}, {{3, -3, -10}}, {{0, 3, -10}}};
  // One face of three corners, starting at corner 0. Each corner takes three entries in fvs: a
  // point index and two more that are -1 here, since the mesh has neither corner normals nor
  // texture coordinates.
  int fvn[1] = {3}, fv0[1] = {0}, fvs[9] = {0, -1, -1, 1, -1, -1, 2, -1, -1};
  Point fn[1] = {{{0, 0, 1}}};
  mesh m = {};
  m.type = POLYMESH;
  m.style = S_SOLID;
  m.cindex = -1;
  m.txno = -1;
  m.nfaces = 1;
  m.nfv = 3;
  m.nverts = 3;
  m.fvn = fvn;
  m.fv0 = fv0;
  m.fvs = fvs;
  m.pts = pts;
  st->staticmeshes = &m;
  GlImage im = render("mesh_flat");
  // The triangle's centroid is at y = -1, about 6 pixels below the middle of the picture. This
  // probe is near it, so it is lit on the solid face and falls inside the hole once mullions are
  // drawn.
  const int cx = W / 2, cy = W / 2 + 4;
  EXPECT_GT(im.at(cx, cy)[0], 200);
  st->mullions = 0.5f;
  clear();
  im = render("mesh_mullion");
  EXPECT_EQ(im.at(cx, cy)[0], 0);  // the hole in the middle
  EXPECT_GT(glimage_lit(im), 100);
  st->mullions = 0;
  m.fnorms = fn;  // lit: no light enabled, so only the (black) ambient remains
  glEnable(GL_LIGHT0);
  clear();
  im = render("mesh_lit");
  EXPECT_GT(glimage_lit(im), 100);
  glDisable(GL_LIGHT0);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  // A quad mesh in every style.
  Point grid[4] = {{{-2, -2, -10}}, {{2, -2, -10}}, {{-2, 2, -10}}, {{2, 2, -10}}};
  mesh q = {};
  q.type = QUADMESH;
  q.cindex = -1;
  q.txno = -1;
  // Two by two points stored row by row, not around the edge: the third point is above the first.
  q.nu = q.nv = 2;
  q.pts = grid;
  st->staticmeshes = &q;
  long lit[4];
  glPointSize(1);  // meshes keep the point size they find
  // The style is also the index into lit, which relies on S_SOLID to S_POINT being values from 0
  // to 3.
  for (int s = S_SOLID; s <= S_POINT; s++) {
    q.style = (SurfStyle)s;
    clear();
    lit[s] = glimage_lit(render("quadmesh"));
    EXPECT_GT(lit[s], 0) << "style " << s;
  }
  EXPECT_GT(lit[S_SOLID], lit[S_LINE]);
  EXPECT_GT(lit[S_LINE], lit[S_POINT]);
  st->staticmeshes = nullptr;
}

TEST_F(RenderGL, EllipsoidsInEveryStyle) {
  st->usepoint = 0;
  st->useellipsoids = 1;
  ellipsoid e = {};
  e.pos = Point{{0, 0, -10}};
  e.size = Point{{3, 2, 2}};
  e.cindex = -1;
  // A level of -1 keeps the ellipsoid out of the box level mask, which is tried at the end of this
  // test.
  e.level = -1;
  st->staticellipsoids = &e;
  long lit[6];
  for (int s = S_SOLID; s <= S_OFF; s++) {
    e.style = (SurfStyle)s;
    clear();
    lit[s] = glimage_lit(render("ellipsoid"));
  }
  EXPECT_GT(lit[S_SOLID], lit[S_LINE]);
  EXPECT_GT(lit[S_LINE], lit[S_PLANE]);
  EXPECT_GT(lit[S_PLANE], 0);
  EXPECT_GT(lit[S_POINT], 0);
  EXPECT_EQ(lit[S_HALO], 0);
  EXPECT_EQ(lit[S_OFF], 0);
  // Default divisions 15 x 10: both poles and 8 rings of 15 points.
  e.style = S_POINT;
  std::vector<GLfloat> fb(4096);
  // Feedback mode returns the vertices instead of drawing them, so the points can be counted
  // exactly. The buffer must be set before the mode is entered.
  glFeedbackBuffer((GLsizei)fb.size(), GL_3D, fb.data());
  glRenderMode(GL_FEEDBACK);
  drawdazure(st);
  int used = glRenderMode(GL_RENDER);
  int points = 0;
  // A point in GL_3D format is a token and three coordinates, hence the step of 4. This holds only
  // while nothing but points is recorded; 122 points take 488 of the 4096 floats.
  for (int i = 0; i < used; i += 4) points += fb[i] == GL_POINT_TOKEN;
  EXPECT_EQ(points, 2 + 15 * 8);
  e.style = S_SOLID;
  int w, h;
  clear();
  ASSERT_TRUE(bbox(render("ellipsoid_wide"), &w, &h));
  EXPECT_NEAR(w, 2 * 3 * 6.4, 3);
  e.level = 3;
  // Only bit 0 is set, so level 3, which needs bit 3, is hidden.
  st->boxlevelmask = 1;
  clear();
  EXPECT_EQ(glimage_lit(render("ellipsoid_masked")), 0);
  st->staticellipsoids = nullptr;
}

// Each pass, alone and with the others: afterwards the state is as it was, except what the call
// sets on its way out (blending off, depth test and depth writes on, white, no clip planes),
// lighting, which it leaves off, the last point size, and the texture environment mode, which
// the texture binder remembers and leaves.
TEST_F(RenderGL, DrawingLeavesNoOtherStateChanged) {
  std::string file = std::string(AMBREL_TEST_DATA_DIR) + "/viewer/images/rgb4x4.ppm";
  txaddentry(&st->textures, &st->ntextures, nullptr, 1, file.c_str(), 0, 0, 0);
  txaddentry(&st->textures, &st->ntextures, nullptr, 2, file.c_str(), 0, 0x20, 0);  // alpha
  txaddentry(&st->textures, &st->ntextures, nullptr, 3, file.c_str(), 0, 0x80, 0);  // additive
  // Textured polygons followed by untextured ones, each kind of texture last in turn.
  specklist* sl =
      add({{{-1, 0, -10}}, {{1, 0, -12}}, {{0, 1, -11}}, {{0, -1, -13}}}, 500, 0xFFFFFF);
  // With texturevar 0 the first value of a record is its texture number, so these three particles
  // use the plain, the alpha and the additive texture in turn.
  sp(sl, 0)->val[0] = 1;
  sp(sl, 1)->val[0] = 2;
  sp(sl, 2)->val[0] = 3;
  add({{{0, 0, -10}}}, 1, 0xFFFFFF, MAXVAL, "label");
  Point grid[4] = {{{-2, -2, -10}}, {{2, -2, -10}}, {{-2, 2, -10}}, {{2, 2, -10}}};
  mesh q = {};
  q.type = QUADMESH;
  q.cindex = -1;
  q.txno = 1;
  q.nu = q.nv = 2;
  q.pts = grid;
  // A lit triangle after the quads.
  Point tri[3] = {{{-3, -3, -10}}, {{3, -3, -10}}, {{0, 3, -10}}};
  int fvn[1] = {3}, fv0[1] = {0}, fvs[9] = {0, -1, -1, 1, -1, -1, 2, -1, -1};
  Point fn[1] = {{{0, 0, 1}}};
  mesh lit = {};
  lit.type = POLYMESH;
  lit.style = S_SOLID;
  lit.cindex = -1;
  lit.txno = -1;
  lit.nfaces = 1;
  lit.nfv = 3;
  lit.nverts = 3;
  lit.fvn = fvn;
  lit.fv0 = fv0;
  lit.fvs = fvs;
  lit.pts = tri;
  lit.fnorms = fn;
  // Chained, so that one mesh pass draws a textured mesh without normals and then a lit one
  // without a texture; state left over from the first would affect the second.
  q.next = &lit;
  ellipsoid e = {};
  e.pos = Point{{0, 0, -10}};
  e.size = Point{{1, 1, 1}};
  e.cindex = -1;
  e.level = -1;
  AMRbox boxes[2] = {{{{-2, -2, -12}}, {{2, 2, -8}}, 0, 1}, {{{0, 0, 0}}, {{0, 0, 0}}, -1, 0}};
  const struct {
    const char* name;
    void (*set)(stuff*);
  } passes[] = {
      {"fast points", [](stuff* s) { s->fast = 1; }},
      {"smooth points", [](stuff* s) { s->fast = 0; }},
      {"translucent points", [](stuff* s) { s->alpha = 0.5f; }},
      {"polygons",
       [](stuff* s) {
         s->usepoint = 0;
         s->usepoly = 1;
         s->polysize = 1;
         s->usetextures = 1;
         s->texturevar = 0;
       }},
      {"sorted polygons",
       [](stuff* s) {
         s->usepoly = 1;
         s->polysize = 1;
         s->depthsort = 1;
         s->alpha = 0.5f;
       }},
      {"labels",
       [](stuff* s) {
         s->usetext = 1;
         s->textsize = 1;
         s->usetextaxes = 1;
       }},
      {"boxes and clip box",
       [](stuff* s) {
         s->useboxes = 1;
         s->clipbox.level = 1;
         s->clipbox.p0 = Point{{-3, -3, -20}};
         s->clipbox.p1 = Point{{3, 3, -5}};
       }},
      {"meshes",
       [](stuff* s) {
         s->usepoint = 0;
         s->usemeshes = 1;
       }},
      {"ellipsoids",
       [](stuff* s) {
         s->usepoint = 0;
         s->useellipsoids = 1;
       }},
  };
  st->staticmeshes = &q;
  st->staticellipsoids = &e;
  st->staticboxes = boxes;
  // The fields the passes set, as the fixture leaves them.
  auto reset = [saved = *st](stuff* s) {
    s->fast = saved.fast;
    s->alpha = saved.alpha;
    s->usepoint = saved.usepoint;
    s->usepoly = saved.usepoly;
    s->polysize = saved.polysize;
    s->usetextures = saved.usetextures;
    s->texturevar = saved.texturevar;
    s->depthsort = saved.depthsort;
    s->usetext = saved.usetext;
    s->textsize = saved.textsize;
    s->usetextaxes = saved.usetextaxes;
    s->useboxes = saved.useboxes;
    s->clipbox = saved.clipbox;
    s->usemeshes = saved.usemeshes;
    s->useellipsoids = saved.useellipsoids;
  };
  GLuint name = 0;
  // The name gets no image; it only serves to make the 2D binding something other than 0 in the
  // unusual state.
  glGenTextures(1, &name);
  // The defaults, and then a state unlike anything the passes set.
  const auto unusual = [name] {
    glEnable(GL_POINT_SMOOTH);
    glShadeModel(GL_FLAT);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_LESS, 0.75f);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLfloat grey[4] = {0.3f, 0.3f, 0.3f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, grey);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 64);
  };
  for (int start = 0; start < 2; start++)
    for (const auto& pass : passes) {
      for (int style = S_SOLID; style <= S_POINT; style++) {
        q.style = e.style = (SurfStyle)style;
        pass.set(st);
        // Each case starts from the same state.
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        if (start == 1) unusual();
        const auto before = glstate();
        drawdazure(st);
        // Taken before the pops, which would otherwise restore the very changes being looked for.
        // The stack depths in the snapshot also catch a push in the draw that lacks its pop.
        const auto after = glstate();
        glPopClientAttrib();
        glPopAttrib();
        for (size_t i = 0; i < before.size(); i++)
          EXPECT_EQ(before[i].second, after[i].second)
              << pass.name << ", style " << style << ", start " << start << ": " << before[i].first;
        reset(st);
      }
    }
  glDeleteTextures(1, &name);
  // The meshes, the ellipsoid and the boxes are locals of this test, so the set must not still
  // point at them in TearDown.
  st->staticmeshes = nullptr;
  st->staticellipsoids = nullptr;
  st->staticboxes = nullptr;
}
