// The stroke font used for particle labels and box numbers: line-strip glyphs
// drawn in 3-D so labels scale with distance. Draws only GL line strips.
#ifndef TOVKA_SFONT_H
#define TOVKA_SFONT_H

#include "geometry.h"

enum { sfontchars = 224 };  // glyphs for codes 32 .. 255
extern const char* const hvecfont[sfontchars];

// Width of s in text heights (codes 32..127 only).
float sfStrWidth(const char* s);
float sfStrDraw(const char* s, float height, Point* at);
float sfStrDrawTJ(const char* str, float height, Point* base, Matrix* tfm, const char* just);

// The layout of sfStrDrawTJ without GL: each pen-down run goes to strip(ctx, n, verts).
typedef void (*SfStripFunc)(void* ctx, int n, const Point* verts);
float sfStrStrokesTJ(const char* str, float height, Point* base, Matrix* tfm, const char* just,
                     SfStripFunc strip, void* ctx);

#endif
