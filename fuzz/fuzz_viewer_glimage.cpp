// Fuzz target: arbitrary bytes as a binary PPM/PGM for the image helpers' reader (screen
// captures reach it through ImageMagick), then measured like a capture.
#include <cstdint>
#include <cstdlib>

#include "tovka_glimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GlImage im;
  std::string why;
  if (!glimage_parse_ppm(data, size, &im, &why)) {
    if (im.w != 0 || !im.rgba.empty() || why.empty()) abort();
    return 0;
  }
  if (im.rgba.size() != (size_t)im.w * im.h * 4) abort();
  int x0, y0, x1, y1;
  glimage_lit(im);
  glimage_bbox(im, &x0, &y0, &x1, &y1);
  double m[3];
  glimage_mean(im, -1, -1, im.w, im.h, m);
  return 0;
}
