// Fuzz target: the word splitter of command and data-file lines, and joining the words again.
#include <cstdint>
#include <string>
#include <vector>

#include "futil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string line((const char*)data, size);
  line = line.c_str();  // a line ends at its first NUL, as one read with fgets does
  for (int maxargs : {1, 2, 8, 128}) {
    std::string copy = line;
    std::vector<char> words(copy.size() + 2);
    std::vector<char*> argv((size_t)maxargs);
    char* comment = nullptr;
    int argc = tokenize(&copy[0], words.data(), maxargs, argv.data(), &comment);
    if (argc > 0) rejoinargs(argc / 2, argc, argv.data());
  }
  std::string escaped = tovka_escape_controls(line.c_str());
  (void)escaped;
  return 0;
}
