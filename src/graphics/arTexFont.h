// Text drawn in OpenGL from one glyph sheet (a 16 x 16 grid of character cells in one
// texture), laid out in a text box with a fixed number of columns; lines wrap at the box's
// column count.
#ifndef AR_TEX_FONT_H
#define AR_TEX_FONT_H

#include <cstdint>
#include <list>
#include <string>

#include "arMath.h"
#include "arTexture.h"

struct arTextBox {
  float width = 1.0f;
  // Characters per row; a box with fewer than 1 column draws and measures nothing.
  int columns = 80;
  float lineSpacing = 1.2f;
  arVector3 upperLeft;
  arVector3 color{1, 1, 1};
  int tabWidth = 2;
};

// One line per entry: CR LF and LF CR are one break each, a break at the very end adds no
// empty line, and an empty text gives no line.
std::list<std::string> ar_parseLineBreaks(const std::string& text);

class arTexFont {
 public:
  arTexFont();
  ~arTexFont();

  bool load(const std::string& fileName, int colourKey = 0);
  void setFontTexture(const arTexture& texture);
  const arTexture& getFontTexture() const { return _fontTexture; }

  float characterWidth() const { return _charWidth; }
  float characterHeight() const { return _charHeight; }
  float lineHeight(arTextBox& box) const { return box.lineSpacing * _charHeight; }

  void renderText(std::list<std::string>& lines, arTextBox& box);
  void renderString(const std::string& text, arTextBox& box);
  bool renderFile(const std::string& fileName, arTextBox& box);

  void getTextMetrics(std::list<std::string>& lines, arTextBox& box, float& width, float& height);
  void getTextMetrics(const std::string& text, arTextBox& box, float& width, float& height);
  float getTextWidth(const std::string& text, arTextBox& box);
  float getTextHeight(const std::string& text, arTextBox& box);

  void renderGlyph(int code, int& column, int& row, arTextBox& box);
  void advanceCursor(int& column, int& row, arTextBox& box);
  void lineFeed(int& column, int& row, arTextBox& box);

 private:
  void _advanceColumns(int64_t steps, int& column, int& row, arTextBox& box);

  arTexture _fontTexture;
  float _charWidth = 0.6f;
  float _charHeight = 1.0f;
};

#endif
