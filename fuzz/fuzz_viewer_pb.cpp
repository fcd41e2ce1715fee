// Fuzz target: arbitrary bytes as a .pb particle file, read into a fresh set.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tovka_binfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_viewer_pb_" + std::to_string(getpid()) + ".pb";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  testhost_echo(false);
  stuff* st = dazure_init(0, nullptr);
  if (st != nullptr) {
    dazure_read_pb(st, path.c_str(), 0);
    testhost_freeset(st);
  }
  testhost_clear();
  unlink(path.c_str());
  return 0;
}
