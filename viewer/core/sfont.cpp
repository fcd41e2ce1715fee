// The stroke font: glyph strings of two extent bytes and vertex pairs offset
// from 'R' (" R" lifts the pen), 33 font units to one text height.
#include "sfont.h"

#include <GL/gl.h>
#include <string.h>

const char* const hvecfont[sfontchars] = {
#include "sfont_glyphs.inc"
};

namespace {

// Glyph units in one text height; dividing by it turns units into heights.
const float kUnits = 33;

// Longest pen-down run of any glyph; a longer one is drawn in pieces.
enum { kMaxRun = 160 };

const char* glyph_of(unsigned char c) {
  // Control codes are drawn as a space, which also keeps the index from going below 0; code 255
  // gives the last entry, 223.
  if (c < 32) c = 32;
  return hvecfont[c - 32];
}

void gl_strip(void*, int n, const Point* v) {
  glBegin(GL_LINE_STRIP);
  for (int i = 0; i < n; i++) glVertex3f(v[i].x[0], v[i].x[1], v[i].x[2]);
  glEnd();
}

}  // namespace

float sfStrWidth(const char* s) {
  if (s == nullptr) return 0;
  int units = 0;
  for (const unsigned char* p = (const unsigned char*)s; *p != '\0'; p++) {
    if (*p < 32 || *p > 127) continue;
    const char* g = hvecfont[*p - 32];
    if (g != nullptr) units += (unsigned char)g[0] + (unsigned char)g[1];
  }
  return units / kUnits;
}

float sfStrStrokesTJ(const char* str, float height, Point* base, Matrix* tfm, const char* just,
                     SfStripFunc strip, void* ctx) {
  if (str == nullptr) return 0;
  float scl = height / kUnits;
  Matrix T;
  Point start = {{0, 0, 0}};
  if (tfm != nullptr) {
    T = *tfm;
    // base is added to the translation of tfm, so it moves the finished text and is not itself
    // turned or scaled.
    if (base != nullptr)
      for (int i = 0; i < 3; i++) T.m[12 + i] += base->x[i];
  } else if (base != nullptr) {
    start = *base;
  }
  if (just != nullptr) {
    // Text is centred unless a letter says otherwise, and later letters win. With height 2 and a
    // width of 3 heights, "e" shifts x by -6 and y by -1.
    float xjust = -0.5f, yjust = -0.5f;
    for (const char* j = just; *j != '\0'; j++) {
      switch (*j) {
        case 'c':
          xjust = yjust = -0.5f;
          break;
        case 'e':
          xjust = -1;
          break;
        case 'w':
          xjust = 0;
          break;
        case 'n':
          yjust = -1;
          break;
        case 's':
          yjust = 0;
          break;
        default:
          break;
      }
    }
    start.x[1] += height * yjust;
    if (xjust != 0) start.x[0] += sfStrWidth(str) * height * xjust;
  }
  float x0 = start.x[0];
  float x = x0, y = start.x[1], z = start.x[2];

  Point run[kMaxRun];
  for (const unsigned char* p = (const unsigned char*)str; *p != '\0'; p++) {
    const char* g = glyph_of(*p);
    if (g == nullptr) continue;
    int a = (unsigned char)g[0], b = (unsigned char)g[1];
    int n = 0;
    // Both bytes are tested, so a string of odd length ends without a read past its terminator.
    for (const char* v = g + 2; v[0] != '\0' && v[1] != '\0'; v += 2) {
      if (v[0] == ' ') {
        if (n > 1 && strip != nullptr) strip(ctx, n, run);
        n = 0;
        continue;
      }
      if (n == kMaxRun) {
        if (strip != nullptr) strip(ctx, n, run);
        // The last vertex also starts the next piece, so the line has no gap where it is split.
        run[0] = run[n - 1];
        n = 1;
      }
      // x counts from 'R' (82) plus the left extent, and y is flipped because larger bytes lie
      // lower. At height 33, the pair "RR" with left extent 8 lands 8 right and 9 up.
      Point q = {{x + scl * (v[0] - 82 + a), y + scl * (91 - v[1]), z}};
      if (tfm != nullptr) vtfmpoint(&q, &q, &T);
      run[n++] = q;
    }
    if (n > 1 && strip != nullptr) strip(ctx, n, run);
    x += scl * (a + b);
  }
  // The advance is measured before tfm is applied, and a null strip gives it without drawing.
  return x - x0;
}

float sfStrDrawTJ(const char* str, float height, Point* base, Matrix* tfm, const char* just) {
  return sfStrStrokesTJ(str, height, base, tfm, just, gl_strip, nullptr);
}

float sfStrDraw(const char* s, float height, Point* at) {
  return sfStrStrokesTJ(s, height, at, nullptr, nullptr, gl_strip, nullptr);
}
