// The texture font: line splitting, layout metrics, the glyph grid read back from a GL
// context, and the generated glyph sheet.
#include "arTexFont.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovka_glctx.h"

namespace {

const std::string kSheet = std::string(AMBREL_SOURCE_DIR) + "/data/fonts/courier-bold.ppm";

#define REQUIRE_GL()                                \
  do {                                              \
    if (!glctx_make_fresh(64, 64)) {                \
      if (std::getenv("CI")) FAIL() << glctx_why(); \
      GTEST_SKIP() << glctx_why();                  \
    }                                               \
  } while (0)

void clearView() {
  glViewport(0, 0, 64, 64);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

arTextBox box(float width, int columns) {
  arTextBox b;
  b.width = width;
  b.columns = columns;
  b.lineSpacing = 1.0f;
  b.upperLeft = arVector3(-1, 1, 0);
  b.color = arVector3(1, 1, 1);
  b.tabWidth = 4;
  return b;
}

}  // namespace

TEST(arTexFont, ParseLineBreaks) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"", {}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"\r\n\r\n", {""}},
      {"abc", {"abc"}},
  };
  for (const Case& c : cases) {
    const std::list<std::string> got = ar_parseLineBreaks(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
  }
}

TEST(arTexFont, Metrics) {
  arTexFont font;
  struct Case {
    std::list<std::string> lines;
    float width, height;  // box 6 wide with 10 columns and line spacing 1: scale 1
  };
  const Case cases[] = {
      {{std::string(25, 'x')}, 6.0f, 3.0f},
      {{std::string(20, 'x')}, 6.0f, 2.0f},
      {{"abc", ""}, 1.8f, 2.0f},
      {{""}, 0.0f, 1.0f},
      {{}, 0.0f, 0.0f},
  };
  arTextBox b = box(6, 10);
  for (const Case& c : cases) {
    std::list<std::string> lines = c.lines;
    float w = -1, h = -1;
    font.getTextMetrics(lines, b, w, h);
    EXPECT_FLOAT_EQ(w, c.width) << lines.size();
    EXPECT_FLOAT_EQ(h, c.height) << lines.size();
  }
  b.lineSpacing = 1.5f;
  EXPECT_FLOAT_EQ(font.getTextHeight("a\nb\nc", b), 1.5f * 2 + 1);
  EXPECT_FLOAT_EQ(font.getTextWidth("abcd", b), 2.4f);
  // No columns: nothing measured, no division by zero.
  b.columns = 0;
  float w = -1, h = -1;
  font.getTextMetrics("abc", b, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

// The cursor walk, read back from the modelview translation.
TEST(arTexFont, CursorWrapsAndTabs) {
  REQUIRE_GL();
  glMatrixMode(GL_MODELVIEW);
  arTexFont font;
  arTextBox b = box(6, 10);
  auto translation = [] {
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    return std::vector<float>{m[12], m[13]};
  };
  glLoadIdentity();
  int column = 8, row = 0;
  glTranslatef(8 * 0.6f, 0, 0);
  font.renderGlyph('\t', column, row, b);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(row, 1);
  std::vector<float> t = translation();
  EXPECT_NEAR(t[0], 1.2f, 1e-5);
  EXPECT_NEAR(t[1], -1.0f, 1e-5);

  // A huge tab width still ends: at most four rows.
  b.tabWidth = 1 << 30;
  column = row = 0;
  font.renderGlyph('\t', column, row, b);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 0);
}

// Tabs and steps against the one-column-at-a-time rule (a step moves one character width to
// the right; reaching the box's column count goes back by that column and one line down), from
// cursors inside and outside the row, and boxes of any column count: also those where a tab's
// span or the row count would pass the range of an int.
TEST(arTexFont, CursorStepsMatchTheRuleForAnyBox) {
  REQUIRE_GL();
  glMatrixMode(GL_MODELVIEW);
  arTexFont font;
  struct Case {
    int columns, tabWidth, column, row;
    char glyph;  // ' ' one step, '\t' a tab
  };
  const Case cases[] = {
      {10, 4, 8, 0, '\t'},       {10, 4, 0, 0, '\t'},
      {10, 25, 3, 2, '\t'},      {10, 40, 9, 0, '\t'},
      {10, 1 << 30, 5, 0, '\t'}, {1, 3, 0, 0, '\t'},
      {1, 3, -2, 0, '\t'},       {3, 7, -5, 1, '\t'},
      {0, 5, 0, 0, '\t'},        {-4, 5, 2, 0, '\t'},
      {10, 4, 15, 0, '\t'},      {10, 4, 9, 0, ' '},
      {10, 4, 15, 0, ' '},       {0, 4, 0, 0, ' '},
      {10, 4, -3, 0, ' '},       {1 << 29, 1 << 30, 0, 0, '\t'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, tab " + std::to_string(c.tabWidth) +
                 ", from " + std::to_string(c.column) + "," + std::to_string(c.row) +
                 (c.glyph == '\t' ? " tab" : " step"));
    arTextBox b = box(6, c.columns);
    b.tabWidth = c.tabWidth;
    long long steps = 1;
    if (c.glyph == '\t') steps = std::max(0LL, std::min<long long>(c.tabWidth, 4LL * c.columns));
    long long column = c.column, row = c.row;
    double x = 0;
    if (steps <= 100000) {
      for (long long i = 0; i < steps; ++i) {
        ++x, ++column;
        if (column >= c.columns) x -= double(column), column = 0, ++row;
      }
    } else {  // whole rows come back to where they began
      column = steps % c.columns;
      row = steps / c.columns;
      x = double(column);
    }
    glLoadIdentity();
    int gotColumn = c.column, gotRow = c.row;
    font.renderGlyph(c.glyph, gotColumn, gotRow, b);
    EXPECT_EQ(gotColumn, column);
    EXPECT_EQ(gotRow, row);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_NEAR(m[12], x * 0.6, 1e-3);
    EXPECT_NEAR(m[13], -double(row - c.row) * b.lineSpacing, 1e-3);
  }

  // The row count stays at its largest value instead of wrapping round.
  arTextBox b = box(6, 10);
  for (const char glyph : {' ', '\t'}) {
    int column = 9, row = INT_MAX;
    font.renderGlyph(glyph, column, row, b);
    EXPECT_EQ(row, INT_MAX);
    font.lineFeed(column, row, b);
    EXPECT_EQ(row, INT_MAX);
  }
  arTextBox wide = box(6, INT_MAX);
  wide.tabWidth = INT_MAX;
  int column = INT_MAX - 1, row = 0;
  font.renderGlyph('\t', column, row, wide);  // wraps at once, then all but one column
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, INT_MAX - 1);
  column = INT_MAX;
  row = 0;
  font.renderGlyph(' ', column, row, wide);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 1);
}

// A sheet whose 256 cells each hold their own colour: a glyph draws its own cell.
TEST(arTexFont, GlyphCellsComeFromTheGrid) {
  REQUIRE_GL();
  const int cell = 8, side = 16 * cell;
  std::vector<char> px(size_t(side) * side * 3);
  for (int y = 0; y < side; ++y)  // y counts from the bottom
    for (int x = 0; x < side; ++x) {
      const int column = x / cell, rowFromTop = 15 - y / cell;
      char* p = &px[(size_t(y) * side + x) * 3];
      p[0] = char(column * 16 + 8);
      p[1] = char(rowFromTop * 16 + 8);
      p[2] = char(77);
    }
  arTexture sheet;
  ASSERT_TRUE(sheet.fill(side, side, false, px.data()));
  sheet.mipmap(false);
  arTexFont font;
  font.setFontTexture(sheet);
  struct Case {
    int code, column, row;
  };
  for (const Case& c : {Case{200, 8, 12}, Case{255, 15, 15}, Case{128, 0, 8}, Case{'A', 1, 4}}) {
    SCOPED_TRACE(c.code);
    clearView();
    arTextBox b = box(2, 1);  // one glyph across the whole view
    font.renderString(std::string(1, char(c.code)), b);
    const GlImage im = glctx_read();
    const unsigned char* p = im.at(32, 32);
    EXPECT_NEAR(p[0], c.column * 16 + 8, 2);
    EXPECT_NEAR(p[1], c.row * 16 + 8, 2);
    EXPECT_NEAR(p[2], 77, 2);
  }
  // No columns: nothing is drawn.
  clearView();
  arTextBox none = box(2, 0);
  font.renderString("A", none);
  EXPECT_EQ(glimage_lit(glctx_read()), 0);
}

TEST(arTexFont, GeneratedSheetDrawsText) {
  arTexture sheet;
  ASSERT_TRUE(sheet.readPPM(kSheet));
  EXPECT_EQ(sheet.getWidth(), sheet.getHeight());
  EXPECT_EQ(sheet.getWidth() % 16, 0);
  REQUIRE_GL();
  arTexFont font;
  ASSERT_TRUE(font.load(kSheet, 0));
  EXPECT_TRUE(font.getFontTexture().hasAlpha());
  clearView();
  arTextBox b = box(2, 2);  // "Ab": one glyph in each half
  font.renderString("Ab", b);
  const GlImage im = glctx_read();
  long left = 0, right = 0, dark = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const unsigned char* p = im.at(x, y);
      const bool lit = p[0] > 128;
      (x < 32 ? left : right) += lit;
      dark += p[0] < 8;
    }
  EXPECT_GT(left, 40);
  EXPECT_GT(right, 40);
  EXPECT_GT(dark, 64 * 64 / 3);  // the glyphs' background stays transparent
}
