// Glyph layout and immediate-mode drawing: one textured quad per character, the colour set
// per character; the cursor is the modelview translation, counted in columns and rows.
#include "arTexFont.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

// Splits text into lines, then draws or measures them on a grid of columns. renderFile and
// renderString lead to renderText, which scales the grid to the box and passes each character to
// renderGlyph. The column and row counters and the current matrix must move together, so cursor
// moves go through _advanceColumns or lineFeed. Drawing needs a current OpenGL context and a font
// texture set beforehand; measuring uses line lengths alone and makes no OpenGL calls.
std::list<std::string> ar_parseLineBreaks(const std::string& text) {
  std::list<std::string> lines;
  size_t start = 0;
  char previous = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      const char partner = c == '\n' ? '\r' : '\n';
      if (previous != partner) lines.push_back(text.substr(start, i - start));
      start = i + 1;
    } else if (i + 1 == text.size()) {
      lines.push_back(text.substr(start));
    }
    previous = c;
  }
  return lines;
}

arTexFont::arTexFont() = default;
arTexFont::~arTexFont() = default;

bool arTexFont::load(const std::string& fileName, int colourKey) {
  if (!_fontTexture.readImage(fileName, colourKey, true)) return false;
  // Modulating multiplies the texture by the current colour, which lets the box's colour tint the
  // glyphs.
  _fontTexture.setTextureFunc(GL_MODULATE);
  _fontTexture.mipmap(true);
  return true;
}

// Takes the texture with the settings it has; the texture function and mipmapping that load
// applies are not set here.
void arTexFont::setFontTexture(const arTexture& texture) {
  _fontTexture = texture;
}

namespace {

// Columns a tab advances: at most four rows' worth.
int64_t tabAdvance(const arTextBox& box) {
  // Widened to 64 bits before multiplying, as 4 * columns can overflow an int. A tabWidth of 1000
  // in 80 columns gives 320; a negative one gives 0.
  return std::max<int64_t>(0, std::min<int64_t>(box.tabWidth, 4 * int64_t(box.columns)));
}

int saturatedRow(int64_t row) {
  return int(std::min<int64_t>(row, INT_MAX));
}

}  // namespace

// Moves the cursor `steps` columns to where as many advanceCursor calls would take it, in one
// translation: a tab in a box of a billion columns must not take a billion steps.
void arTexFont::_advanceColumns(int64_t steps, int& column, int& row, arTextBox& box) {
  // Example: 4 steps from column 8 in 10 columns. Two steps reach 10 and wrap, two more end in
  // column 2, one row down, and x is 2 - 10 + 2 = -6.
  if (steps <= 0) return;
  const int64_t columns = box.columns;
  int64_t c = column, rows = 0;
  double x = 0;  // in character widths
  // One step wraps as soon as the column reaches the box's count; the line feed goes back by
  // the column it reached.
  auto wrapAt = [&](int64_t reached) {
    x -= double(reached);
    c = 0;
    ++rows;
  };
  // The first step is taken alone when it wraps, because the column may already lie past the box
  // and the way back is then longer than one row.
  if (c + 1 >= columns) {
    x += 1;
    wrapAt(c + 1);
    --steps;
  }
  if (steps > 0 && c + 1 >= columns) {
    rows += steps;  // a box of one column or none: each step wraps at once and comes back
    steps = 0;
  }
  if (steps > 0) {
    const int64_t toEdge = columns - 1 - c;  // steps that do not wrap
    if (steps <= toEdge) {
      c += steps;
      x += double(steps);
      steps = 0;
    } else {
      x += double(toEdge + 1);
      wrapAt(columns);
      steps -= toEdge + 1;
      rows += steps / columns;  // whole rows: across and back
      c = steps % columns;
      x += double(c);
    }
  }
  // Sums are kept in 64-bit and double and narrowed once here, so rounding does not build up step
  // by step.
  glTranslatef(float(x * double(_charWidth)), -float(double(rows) * double(lineHeight(box))), 0);
  column = int(c);
  row = saturatedRow(int64_t(row) + rows);
}

void arTexFont::renderText(std::list<std::string>& lines, arTextBox& box) {
  if (box.columns < 1) return;
  glPushAttrib(0xBF2);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  _fontTexture.activate(false);
  // Scales the columns to fill the box's width: width 1 with 80 columns of 0.6 gives 1/48. The
  // same factor sets the height.
  const float k = box.width / (float(box.columns) * _charWidth);
  // Cursor moves pile up on the matrix; the matching pop throws them away.
  glPushMatrix();
  glTranslatef(box.upperLeft[0], box.upperLeft[1], box.upperLeft[2]);
  glScalef(k, k, k);
  int column = 0, row = 0;
  // Glyphs are drawn upwards from the cursor, so it starts one character height below the box's
  // top edge.
  glTranslatef(0, -_charHeight, 0);
  for (const std::string& line : lines) {
    for (const char c : line) {
      glColor3f(box.color[0], box.color[1], box.color[2]);
      renderGlyph(static_cast<unsigned char>(c), column, row, box);
    }
    if (line.size() % size_t(box.columns) != 0) lineFeed(column, row, box);
  }
  glPopMatrix();
  _fontTexture.deactivate();
  glDisable(GL_BLEND);
  glPopAttrib();
}

void arTexFont::renderString(const std::string& text, arTextBox& box) {
  std::list<std::string> lines = ar_parseLineBreaks(text);
  renderText(lines, box);
}

bool arTexFont::renderFile(const std::string& fileName, arTextBox& box) {
  FILE* f = fopen(fileName.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = ferror(f) != 0;
  fclose(f);
  // A read error draws nothing, even if part of the text had arrived.
  if (failed) return false;
  // Text ends at the first NUL byte, if there is one.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  renderString(text, box);
  return true;
}

void arTexFont::getTextMetrics(std::list<std::string>& lines, arTextBox& box, float& width,
                               float& height) {
  // Zeroed before any return, so getTextWidth and getTextHeight get 0 for an empty text or a box
  // without columns.
  width = height = 0;
  if (box.columns < 1 || lines.empty()) return;
  const size_t columns = size_t(box.columns);
  size_t rows = 0, widest = 0;
  for (const std::string& line : lines) {
    const size_t length = line.size();
    rows += length < columns ? 1 : length / columns + (length % columns ? 1 : 0);
    widest = std::max(widest, std::min(length, columns));
  }
  if (widest > 0) width = box.width * float(widest) / float(box.columns);
  if (rows > 0) {
    const float k = box.width / (_charWidth * float(box.columns));
    // The last row adds only its character height, not a full line. Three rows at the default
    // spacing give 1.2 * 2 + 1 = 3.4 units, times k.
    height = k * (lineHeight(box) * float(rows - 1) + _charHeight);
  }
}

void arTexFont::getTextMetrics(const std::string& text, arTextBox& box, float& width,
                               float& height) {
  std::list<std::string> lines = ar_parseLineBreaks(text);
  getTextMetrics(lines, box, width, height);
}

float arTexFont::getTextWidth(const std::string& text, arTextBox& box) {
  float width, height;
  getTextMetrics(text, box, width, height);
  return width;
}

float arTexFont::getTextHeight(const std::string& text, arTextBox& box) {
  float width, height;
  getTextMetrics(text, box, width, height);
  return height;
}

void arTexFont::renderGlyph(int code, int& column, int& row, arTextBox& box) {
  // Keeps the code in 0..255, and so its column and row in the sheet in 0..15.
  code &= 0xFF;
  if (code == ' ') {
    advanceCursor(column, row, box);
    return;
  }
  if (code == '\t') {
    _advanceColumns(tabAdvance(box), column, row, box);
    return;
  }
  const float cell = 1.0f / 16.0f;
  // Centres a strip _charWidth wide in the cell. Code 65 is in column 1: u0 = (1 + 0.2) / 16 =
  // 0.075 and u1 = 0.1125.
  const float u0 = float(code % 16) * cell + (1.0f - _charWidth) / 2.0f * cell;
  const float u1 = u0 + _charWidth * cell;
  // Row 0 of the sheet is at the top, where v is largest; code 65 is in row 4, so its cell starts
  // at 11/16.
  const float cellBottom = float(15 - code / 16) * cell;
  // Texture and quad lose the same 0.015 at each end, so the glyph is not stretched.
  const float v0 = cellBottom + 0.015f * cell;
  const float v1 = cellBottom + 0.985f * cell;
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex3f(0, 0.015f, 0);
  glTexCoord2f(u1, v0);
  glVertex3f(_charWidth, 0.015f, 0);
  glTexCoord2f(u1, v1);
  glVertex3f(_charWidth, 0.985f, 0);
  glTexCoord2f(u0, v1);
  glVertex3f(0, 0.985f, 0);
  glEnd();
  // Comes after glEnd because it moves the matrix, which OpenGL does not allow between glBegin and
  // glEnd.
  advanceCursor(column, row, box);
}

void arTexFont::advanceCursor(int& column, int& row, arTextBox& box) {
  _advanceColumns(1, column, row, box);
}

void arTexFont::lineFeed(int& column, int& row, arTextBox& box) {
  // Must run before column is cleared: it is the distance back to the row's start.
  glTranslatef(-float(column) * _charWidth, -lineHeight(box), 0);
  column = 0;
  row = saturatedRow(int64_t(row) + 1);
}
