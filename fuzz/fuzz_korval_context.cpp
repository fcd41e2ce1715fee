// Fuzz target: arbitrary bytes as a process context, once as KVHCONTEXT and once cut at zero
// bytes into command-line words, applied to a cluster client.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arKVHClient.h"
#include "arLogStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    arKVHClient c;
    setenv("KVHCONTEXT", std::string(text.c_str()).c_str(), 1);
    c._parseContext();
    (void)c.createContext();
    (void)c._generateLaunchInfoHeader();
  }
  {
    arKVHClient c;
    std::vector<std::string> words = {"prog"};
    size_t at = 0;
    while (at <= text.size()) {
      const size_t end = text.find('\0', at);
      words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    c._parseKorvalArgs(argc, argv.data());
    (void)c.createContext();
  }
  ar_log().setLogLevel(AR_LOG_WARNING);
  return 0;
}
