// Shared by the texture readers' fuzz targets: each input becomes a memory file (the readers take
// a file name) read with and without a colour key; a successful read must leave a consistent
// image whose buffer is as large as its size says, and the alpha form must survive the same bytes.
#ifndef FUZZ_TEXTURE_SUPPORT_H
#define FUZZ_TEXTURE_SUPPORT_H

#include <cstdint>
#include <string>

#include "arTexture.h"
#include "fuzz_support.h"

namespace fuzz {

using TextureRead = bool (arTexture::*)(const std::string&, int, bool);
using AlphaRead = bool (arTexture::*)(const std::string&, bool);

inline int readTexture(const uint8_t* data, size_t size, TextureRead read, AlphaRead readAlpha) {
  if (size > (1u << 20)) return 0;
  MemFile file(data, size);
  if (!file.ok()) return 0;
  for (int key : {-1, 255}) {
    arTexture t;
    if (!(t.*read)(file.path(), key, false)) continue;
    if (!t || t.getWidth() < 1 || t.getHeight() < 1) __builtin_trap();
    const size_t n = size_t(t.getWidth()) * t.getHeight() * t.getDepth();
    volatile char last = t.getPixels()[n - 1];
    (void)last;
    arTexture alpha;
    (alpha.*readAlpha)(file.path(), false);
  }
  return 0;
}

}  // namespace fuzz

#endif
