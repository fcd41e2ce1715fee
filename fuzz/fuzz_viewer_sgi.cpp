// Fuzz target: arbitrary bytes as an SGI texture image, read both from a
// seekable stream (rows found by seeking) and from one that can't seek (the
// run-length area kept in memory). Sizes come only from the checked header.
#include <stdio.h>
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "mgtexture.h"

namespace {
struct Mem {
  const uint8_t* data;
  size_t size, pos;
};
ssize_t memread(void* c, char* buf, size_t n) {
  Mem* m = (Mem*)c;
  size_t k = m->size - m->pos < n ? m->size - m->pos : n;
  if (k > 0) memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return (ssize_t)k;
}

void readimage(FILE* f) {
  xyc h = {};
  if (mg_readheader(f, "fuzz.sgi", &h)) {
    size_t bytes = mg_bufsize(h.xsize, h.ysize, h.zsize, h.channels);
    if (bytes == 0) abort();  // an accepted header always has a buffer size
    if (bytes <= ((size_t)1 << 24)) {
      std::vector<unsigned char> buf(bytes);
      mg_readrows(f, "fuzz.sgi", &h, buf.data(), h.channels, 0);
    }
  }
  mg_freexyc(&h);
  fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quietstderr();
  std::vector<uint8_t> copy(data, data + size);
  if (size > 0) {
    FILE* f = fmemopen(copy.data(), size, "rb");
    if (f != nullptr) readimage(f);
  }
  Mem m = {data, size, 0};
  cookie_io_functions_t io = {memread, nullptr, nullptr, nullptr};
  FILE* g = fopencookie(&m, "rb", io);
  if (g != nullptr) readimage(g);
  return 0;
}
