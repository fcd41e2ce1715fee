// Unpacks arbitrary bytes as a peer's template dictionary in both byte
// orders; an accepted dictionary must pack and unpack again to the same size.
#include <cstdint>
#include <vector>

#include "arTemplateDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<char> src(data, data + size);
  const int n = static_cast<int>(size);
  for (int endian = 0; endian < 2; ++endian) {
    arStreamConfig config;
    config.endian = static_cast<signed char>(endian);
    arTemplateDictionary d;
    if (!d.unpack(src.empty() ? nullptr : src.data(), n, config)) continue;
    std::vector<char> out(d.size());
    d.pack(out.data());
    arTemplateDictionary again;
    if (!again.unpack(out.data(), static_cast<int>(out.size()), arStreamConfig()) ||
        again.size() != d.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
