// Feeds arbitrary text to the device configuration record's parser, twice into one record (the
// second parse appends); a valid record holds no duplicate name and a program without "<".
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arInputNodeConfig.h"
#include "arLogStream.h"

namespace {

bool hasDuplicates(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ar_log().setLogLevel(AR_LOG_SILENT);
    return true;
  }();
  (void)quiet;
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  arInputNodeConfig config;
  for (int pass = 0; pass < 2; ++pass) {
    const bool ok = config.parseXMLRecord(text);
    if (ok != config.valid) __builtin_trap();
    if (hasDuplicates(config.inputSources) || hasDuplicates(config.inputSinks) ||
        hasDuplicates(config.inputFilters))
      __builtin_trap();
    if (ok && config.pforthProgram.find('<') != std::string::npos) __builtin_trap();
    for (const auto* list : {&config.inputSources, &config.inputSinks, &config.inputFilters})
      for (const std::string& name : *list)
        if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) __builtin_trap();
  }
  return 0;
}
