// Fuzz target: arbitrary bytes as a cluster parameter file (either form), read into a standalone
// client's store; the reader must end and stay inside its buffers whatever the file holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "arKVHClient.h"
#include "arLogStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char name[] = "/tmp/fuzz_korval_parameters_XXXXXX";
    const char* made = mkdtemp(name);
    const std::string d = made ? made : "/tmp";
    setenv("KVH_SCRIPT_path", d.c_str(), 1);
    setenv("KVH_CONF", d.c_str(), 1);
    setenv("KVH_LOGIN", d.c_str(), 1);
    return d;
  }();
  const std::string path = dir + "/input.xml";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  {
    arKVHClient c;
    c._parseContextPair("user=fuzz");
    c.parseParameterFile("input.xml", true);
    for (const auto& p : c.localParameters()) {
      (void)c.getSetGlobalXML("NULL", arSlashString(p.first + "/a/b"), "NULL");
    }
  }
  ar_log().setLogLevel(AR_LOG_WARNING);
  unlink(path.c_str());
  return 0;
}
