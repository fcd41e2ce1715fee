// The stroke font: string widths, justification, transforms and undefined glyphs,
// checked on the strokes the drawer would hand to GL.
#include "sfont.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tovka_testhost.h"

namespace {

struct Strokes {
  std::vector<std::vector<Point>> strips;
  float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
};

void collect(void* ctx, int n, const Point* v) {
  Strokes* s = (Strokes*)ctx;
  s->strips.emplace_back(v, v + n);
  for (int i = 0; i < n; i++) {
    s->minx = std::min(s->minx, v[i].x[0]);
    s->maxx = std::max(s->maxx, v[i].x[0]);
    s->miny = std::min(s->miny, v[i].x[1]);
    s->maxy = std::max(s->maxy, v[i].x[1]);
  }
}

float layout(Strokes* s, const char* text, float height, Point* base, Matrix* tfm,
             const char* just) {
  return sfStrStrokesTJ(text, height, base, tfm, just, collect, s);
}

}  // namespace

TEST(StrokeFont, TableMatchesTheDocumentedGlyphs) {
  struct {
    char c;
    int a, b;
    const char* strokes;
  } cases[] = {{' ', 4, 4, ""},
               {'A', 8, 9, "RFJ[ RRFZ[ RMTWT"},
               {'1', 10, 10, "NJPISFS["},
               {'!', 7, 7, "RFRT RRYQZR[SZRY"}};
  for (auto& k : cases) {
    const char* g = hvecfont[k.c - 32];
    ASSERT_NE(g, nullptr) << k.c;
    EXPECT_EQ((unsigned char)g[0], k.a) << k.c;
    EXPECT_EQ((unsigned char)g[1], k.b) << k.c;
    EXPECT_STREQ(g + 2, k.strokes) << k.c;
  }
  int defined = 0;
  for (int c = 32; c <= 126; c++) EXPECT_NE(hvecfont[c - 32], nullptr) << c;
  for (const char* g : hvecfont) defined += g != nullptr;
  EXPECT_EQ(hvecfont[127 - 32], nullptr);
  EXPECT_GE(defined, 95);
}

TEST(StrokeFont, WidthCountsPrintableAsciiOnly) {
  EXPECT_FLOAT_EQ(sfStrWidth("AA"), 34.0f / 33);
  EXPECT_EQ(sfStrWidth(""), 0);
  EXPECT_EQ(sfStrWidth(nullptr), 0);
  EXPECT_FLOAT_EQ(sfStrWidth("A\x7f\xa0\x01"), 17.0f / 33);
}

TEST(StrokeFont, JustificationPlacesTheText) {
  struct {
    const char* just;
    float left, base;  // where the left edge and baseline of "A" land, height 1
  } cases[] = {
      {nullptr, 0, 0},        {"c", -17.0f / 66, -0.5f},  {"nw", 0, -1},
      {"se", -17.0f / 33, 0}, {"xq", -17.0f / 66, -0.5f},  // unknown letters: centred
      {"ew", 0, -0.5f},                                    // later letters win
  };
  for (auto& k : cases) {
    Strokes s;
    float adv = layout(&s, "A", 1, nullptr, nullptr, k.just);
    EXPECT_FLOAT_EQ(adv, 17.0f / 33) << (k.just ? k.just : "null");
    EXPECT_NEAR(s.minx, k.left, 1e-6f) << (k.just ? k.just : "null");
    EXPECT_NEAR(s.miny, k.base, 1e-6f) << (k.just ? k.just : "null");
    EXPECT_EQ(s.strips.size(), 3u);  // two slanted strokes and the bar
  }
}

TEST(StrokeFont, BaseTransformAndScale) {
  Point base = {{2, 3, 4}};
  Strokes plain;
  layout(&plain, "1", 33, &base, nullptr, nullptr);
  ASSERT_EQ(plain.strips.size(), 1u);
  // "NJPISFS[" at a=10: (6,17) (8,18) (11,21) (11,0), in font units = height 33.
  std::vector<Point> want = {{{8, 20, 4}}, {{10, 21, 4}}, {{13, 24, 4}}, {{13, 3, 4}}};
  for (size_t i = 0; i < want.size(); i++)
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(plain.strips[0][i].x[c], want[i].x[c]);

  Matrix rot;
  mrotation(&rot, 90, 'z');
  Strokes turned;
  float adv = layout(&turned, "1", 33, &base, &rot, nullptr);
  EXPECT_FLOAT_EQ(adv, 20);
  // Local (x, y) turns to (-y, x), then the base is added.
  EXPECT_NEAR(turned.strips[0][0].x[0], -17 + 2, 1e-5f);
  EXPECT_NEAR(turned.strips[0][0].x[1], 6 + 3, 1e-5f);
  EXPECT_NEAR(turned.strips[0][0].x[2], 4, 1e-5f);
}

TEST(StrokeFont, UndefinedGlyphsAndHighCodes) {
  Strokes s;
  EXPECT_EQ(layout(&s, "\x7f", 1, nullptr, nullptr, nullptr), 0);  // no glyph: nothing, no advance
  EXPECT_TRUE(s.strips.empty());
  Strokes hi;
  EXPECT_FLOAT_EQ(layout(&hi, "\xad", 1, nullptr, nullptr, nullptr), 26.0f / 33);  // shares '-'
  EXPECT_EQ(hi.strips.size(), 1u);
  // It advances but adds no width, so centred text shifts by half its advance.
  Strokes c;
  layout(&c, "\xad", 1, nullptr, nullptr, "c");
  EXPECT_NEAR(c.minx, hi.minx, 1e-6f);
  Strokes ctl;
  EXPECT_FLOAT_EQ(layout(&ctl, "\t", 1, nullptr, nullptr, nullptr),
                  8.0f / 33);  // control codes draw a space
  EXPECT_EQ(layout(&ctl, nullptr, 1, nullptr, nullptr, nullptr), 0);
}

TEST(StrokeFont, DrawsLineStripsInGL) {
  if (!testhost_glcontext()) GTEST_SKIP() << "no offscreen GL context";
  glViewport(0, 0, 256, 256);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 256, 0, 256, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  std::vector<GLfloat> fb(4096);
  glFeedbackBuffer((GLsizei)fb.size(), GL_3D, fb.data());
  glRenderMode(GL_FEEDBACK);
  Point at = {{10, 10, 0}};
  EXPECT_FLOAT_EQ(sfStrDraw("1", 33, &at), 20);
  GLint n = glRenderMode(GL_RENDER);
  ASSERT_GT(n, 0);
  // One strip of four vertices: three segments.
  int lines = 0;
  std::vector<std::pair<float, float>> ends;
  for (GLint i = 0; i < n;) {
    GLfloat tok = fb[i++];
    ASSERT_TRUE(tok == GL_LINE_RESET_TOKEN || tok == GL_LINE_TOKEN) << tok;
    lines++;
    ends.emplace_back(fb[i], fb[i + 1]);
    ends.emplace_back(fb[i + 3], fb[i + 4]);
    i += 6;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_NEAR(ends.front().first, 16, 1e-3);  // "NJ" at a = 10: (6, 17) from the start
  EXPECT_NEAR(ends.front().second, 27, 1e-3);
  EXPECT_NEAR(ends.back().first, 21, 1e-3);  // "S[": (11, 0)
  EXPECT_NEAR(ends.back().second, 10, 1e-3);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
