// Fuzz target: colour-map range edits ("0-2,5 r g b", ">8 =3", ...) on a map of the input's
// chosen length: the first line's first word is the ranges, the rest the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tovka_auxfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1024) return 0;
  int len = 1 + data[0] % 63;  // 1 .. 63 entries
  std::string text((const char*)data + 1, size - 1);
  text = text.c_str();
  size_t blank = text.find(' ');
  std::string ranges = text.substr(0, blank);
  std::string value = blank == std::string::npos ? "" : text.substr(blank + 1);
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  stuff* st = dazure_init(0, nullptr);
  if (st == nullptr) return 0;
  std::vector<cment> map((size_t)len + 1);
  editcmap(st, len, map.data(), ranges.c_str(), "cment", value.c_str());
  testhost_freeset(st);
  testhost_clear();
  return 0;
}
