// Fuzz target: the input's first byte picks the decoder: a constellation list
// text, a constellation file, or figure bytes through the pure figure parser.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "conste.h"
#include "tovka_testhost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  testhost_echo(false);
  std::string rest((const char*)data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      conste_parse_list(rest.c_str());
      break;
    case 1: {
      static const std::string path =
          "/tmp/fuzz_viewer_conste_" + std::to_string(getpid()) + ".con";
      FILE* f = fopen(path.c_str(), "wb");
      if (f == nullptr) return 0;
      fwrite(rest.data(), 1, rest.size(), f);
      fclose(f);
      conste c;
      conste_read_data(&c, path.c_str());
      unlink(path.c_str());
      break;
    }
    default: {
      constefig fig;
      conste_parse_fig((const unsigned char*)rest.data(), rest.size(), &fig);
      break;
    }
  }
  testhost_clear();
  return 0;
}
