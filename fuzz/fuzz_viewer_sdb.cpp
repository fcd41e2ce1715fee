// Fuzz target: arbitrary bytes as a .sdb star file; the first byte picks the variable pattern.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "tovka_binfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

// Hands everything after the first input byte to dazure_read_sdb through a file path, reading into
// a fresh set that is freed again before returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static const char* const patterns[] = {nullptr, "mcr", "xyzSMogtnq", "Mn", "rgb"};
  // A first byte of 7 gives 7 % 5 = 2, so "xyzSMogtnq"; remainder 0 leaves the set's own pattern.
  const char* pattern = size > 0 ? patterns[data[0] % 5] : nullptr;
  fuzz::MemFile file(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  if (!file.ok()) return 0;
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  stuff* st = dazure_init(0, nullptr);
  if (st == nullptr) return 0;
  if (pattern != nullptr) {
    free(st->sdbvars);
    st->sdbvars = strdup(pattern);
  }
  dazure_read_sdb(st, file.path().c_str(), 0);
  testhost_freeset(st);
  testhost_clear();
  return 0;
}
