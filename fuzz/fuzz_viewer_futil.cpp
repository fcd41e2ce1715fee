// Fuzz target: the stream readers (numbers, tokens, expected words, escapes) over arbitrary
// text and binary input. The first eight bytes are a little program: each picks a reader, a
// count and a mode; the rest is the stream, read from memory.
#include <cstdint>
#include <cstdio>
#include <string>

#include "futil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 16384) return 0;
  const uint8_t* program = data;
  std::string stream((const char*)data + 8, size - 8);
  FILE* f =
      fmemopen(stream.empty() ? nullptr : &stream[0], stream.empty() ? 1 : stream.size(), "r");
  if (f == nullptr) return 0;
  int ints[32];
  short shorts[32];
  float floats[32];
  for (int round = 0; round < 4; round++) {
    for (int k = 0; k < 8; k++) {
      int op = program[k] & 15, n = (program[k] >> 4) % 17, mode = (program[k] >> 4) % 4;
      switch (op) {
        case 0:
          fnextc(f, n);
          break;
        case 1:
          fgetni(f, n, ints, mode);
          break;
        case 2:
          fgetns(f, n, shorts, mode);
          break;
        case 3:
          fgetnf(f, n, floats, mode);
          break;
        case 4:
          fgettransform(f, n % 3, floats, mode);  // a count of transforms, 16 floats each
          break;
        case 5:
          fexpectstr(f, "mesh");
          break;
        case 6:
          fexpecttoken(f, "end");
          break;
        case 7:
          fescape(f);
          break;
        case 8:
          ftoken(f, n);
          break;
        case 9:
          fdelimtok(" ,;\t", f, n);
          break;
        case 10:
          fdelimtok("", f, n);
          break;
        default:
          getc(f);
          break;
      }
    }
  }
  fclose(f);
  return 0;
}
