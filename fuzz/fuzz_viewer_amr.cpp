// Fuzz target: arbitrary bytes as an AMR box file, read at a start time into a fresh set.
#include <cstdint>

#include "fuzz_support.h"
#include "tovka_auxfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  fuzz::MemFile file(data, size);
  if (!file.ok()) return 0;
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  stuff* st = dazure_init(0, nullptr);
  if (st == nullptr) return 0;
  dazure_read_boxes(st, file.path().c_str(), size > 0 ? data[0] % 4 : 0);
  testhost_freeset(st);
  testhost_clear();
  return 0;
}
