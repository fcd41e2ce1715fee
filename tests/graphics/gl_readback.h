// Reads the current window's back buffer into a GlImage (top row first), for checks with the
// glimage_* helpers.
#pragma once

#include <GL/gl.h>

#include <algorithm>
#include <vector>

#include "tovka_glctx.h"

inline GlImage readBack(int width, int height) {
  GlImage im;
  im.w = width;
  im.h = height;
  std::vector<unsigned char> rows(size_t(width) * height * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  im.rgba.resize(rows.size());
  for (int y = 0; y < height; ++y)
    std::copy(rows.begin() + size_t(height - 1 - y) * width * 4,
              rows.begin() + size_t(height - y) * width * 4,
              im.rgba.begin() + size_t(y) * width * 4);
  return im;
}
