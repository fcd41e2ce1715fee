// Arbitrary bytes as an image file for arTexture::readPPM (the reader takes a file name, so each
// input goes to one private file first); a successful read must leave a consistent image.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "arTexture.h"

namespace {

const std::string& scratchFile() {
  static const std::string name = [] {
    char pattern[] = "/tmp/fuzz_graphics_ppm_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  return name;
}

struct Cleanup {
  ~Cleanup() { unlink(scratchFile().c_str()); }
} cleanup;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FILE* f = fopen(scratchFile().c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  for (int key : {-1, 255}) {
    arTexture t;
    if (t.readPPM(scratchFile(), key, false)) {
      if (!t || t.getWidth() < 1 || t.getHeight() < 1) __builtin_trap();
      // Touch the last byte: the buffer must be as large as the size says.
      const size_t n = size_t(t.getWidth()) * t.getHeight() * t.getDepth();
      volatile char last = t.getPixels()[n - 1];
      (void)last;
      arTexture alpha;
      alpha.readAlphaPPM(scratchFile(), false);
    }
  }
  return 0;
}
