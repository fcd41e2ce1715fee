// Fuzz target: arbitrary bytes as a PNM (P1-P6) or 3-D PNM (P7-P9) texture
// image, read into a buffer of its own channel count and, as an alpha image is,
// into one more channel at an offset.
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "mgtexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quietstderr();
  if (size == 0) return 0;
  std::vector<uint8_t> copy(data, data + size);
  for (int wide = 0; wide < 2; wide++) {
    FILE* f = fmemopen(copy.data(), size, "rb");
    if (f == nullptr) return 0;
    xyc h = {};
    if (mg_readheader(f, "fuzz.pnm", &h)) {
      int stride = h.channels + (wide && h.channels < 4 ? 1 : 0);
      size_t bytes = mg_bufsize(h.xsize, h.ysize, h.zsize, stride);
      if (bytes == 0 && stride == h.channels) abort();
      if (bytes > 0 && bytes <= ((size_t)1 << 24)) {
        std::vector<unsigned char> buf(bytes);
        mg_readrows(f, "fuzz.pnm", &h, buf.data(), stride, stride - h.channels);
      }
    }
    mg_freexyc(&h);
    fclose(f);
  }
  return 0;
}
