// The launch daemon's outside input: "exec" bodies from the network and its program list file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "arKvhdPolicy.h"
#include "arStringUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::string reason;
  if (ar_kvhdParseRequest(text, words, reason)) {
    // What was split packs to a line that splits to the same words.
    std::vector<std::string> again;
    if (!ar_splitCommandLine(ar_packCommandLine(words), again) || again != words) __builtin_trap();
  }
  std::map<std::string, std::string> programs;
  if (ar_kvhdParsePrograms(text, programs, reason)) {
    for (const auto& p : programs)
      if (!ar_kvhdValidName(p.first) || p.second.empty() || p.second[0] != '/') __builtin_trap();
  }
  (void)ar_kvhdParseUsers(text);
  return 0;
}
