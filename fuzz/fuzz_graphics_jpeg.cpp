// Arbitrary bytes as an image file for arTexture::readJPEG.
#include <cstdint>

#include "fuzz_texture_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::readTexture(data, size, &arTexture::readJPEG, &arTexture::readAlphaJPEG);
}
