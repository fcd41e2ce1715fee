// Fuzz target: the word splitter of command and data-file lines, and joining the words again.
// The plain splitter of data-file lines must find tokenize's words whenever it takes a line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    std::vector<char> plain(line.size() + 1);
    std::vector<char*> pargv((size_t)maxargs);
    int pargc = tokenize_plain(line.data(), line.size(), plain.data(), maxargs, pargv.data());
    int argc = tokenize(&copy[0], words.data(), maxargs, argv.data(), &comment);
    if (pargc >= 0) {
      if (pargc != argc || comment != nullptr) abort();
      for (int i = 0; i < argc; i++)
        if (strcmp(pargv[(size_t)i], argv[(size_t)i]) != 0) abort();
    }
    if (argc > 0) rejoinargs(argc / 2, argc, argv.data());
  }
  std::string escaped = tovka_escape_controls(line.c_str());
  (void)escaped;
  return 0;
}
