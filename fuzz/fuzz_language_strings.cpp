// Fuzz target: the string decoders: "/"-separated number lists, token lists, delimited
// strings and packed string vectors (with and without a trusted block size).
#include <cstdint>
#include <string>
#include <vector>

#include "arStringUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string text((const char*)data, size);
  float f[16];
  int i[16];
  long l[16];
  for (int n : {0, 1, 3, 16}) {
    ar_parseFloatString(text, f, n);
    ar_parseIntString(text, i, n);
    ar_parseLongString(text, l, n);
  }
  std::vector<std::string> tokens;
  for (char d : {'/', ' ', ';', '\0'}) ar_getTokenList(text, tokens, d);
  arSlashString slash(text);
  for (int k = 0; k < slash.size() && k < 64; k++) (void)slash[k];
  arPathString paths(text);
  for (int k = 0; k < paths.size() && k < 64; k++) (void)paths[k];
  unsigned count = size > 0 ? data[0] : 0;
  std::vector<std::string> v;
  ar_unpackStringVector(text.data(), count, v, (unsigned)size);
  // The trusting form, on a block that holds what it trusts: count terminated strings.
  std::string block = text;
  block.append(count + 1, '\0');
  std::vector<std::string> w;
  ar_unpackStringVector(block.data(), count, w);
  return 0;
}
