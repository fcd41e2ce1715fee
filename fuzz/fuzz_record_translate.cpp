// Translates arbitrary bytes as a record from a big-endian peer; whatever the
// translation accepts must decode within the translated size.
#include <cstdint>
#include <vector>

#include "arStructuredData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static arDataTemplate any("any");
  static arDataTemplate three = [] {
    arDataTemplate t("three", 7);
    t.add("s", AR_CHAR);
    t.add("i", AR_INT);
    t.add("d", AR_DOUBLE);
    return t;
  }();
  std::vector<char> src(data, data + size);
  std::vector<char> dest(size);
  arStreamConfig big;
  big.endian = 1;
  const int n = static_cast<int>(size);
  const int got = any.translate(dest.data(), src.empty() ? nullptr : src.data(), n, big);
  if (got >= 0) {
    if (got > n) __builtin_trap();
    arStructuredData r(&three);
    r.unpack(dest.data(), n);
  }
  any.translate(dest.data(), src.empty() ? nullptr : src.data(), n, arStreamConfig());
  return 0;
}
