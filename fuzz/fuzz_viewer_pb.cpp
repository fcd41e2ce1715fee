// Fuzz target: arbitrary bytes as a .pb particle file (in memory only), read into a fresh set.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "tovka_binfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemFile file(data, size);
  if (!file.ok()) return 0;
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  stuff* st = dazure_init(0, nullptr);
  if (st != nullptr) {
    dazure_read_pb(st, file.path().c_str(), 0);
    testhost_freeset(st);
  }
  testhost_clear();
  return 0;
}
