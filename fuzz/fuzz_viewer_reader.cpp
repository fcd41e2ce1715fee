// Fuzz target: one data file of arbitrary bytes through the data-file reader,
// into a fresh scene each time. Inputs naming device or process files are skipped:
// reading /dev/zero as an include is an endless file, not a fault of the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  if (text.find("/dev") != std::string::npos || text.find("/proc") != std::string::npos ||
      text.find("/sys") != std::string::npos)
    return 0;
  static const std::string path = "/tmp/fuzz_viewer_reader_" + std::to_string(getpid()) + ".dat";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  testhost_echo(false);
  testhost_resetscene();
  stuff* st = tovka_scene_create(0);
  if (st != nullptr) {
    tovka_scene_setcurrent(0);
    dazure_read(&st, path.c_str());
  }
  testhost_resetscene();
  testhost_clear();
  unlink(path.c_str());
  return 0;
}
