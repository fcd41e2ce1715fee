// Fuzz target: arbitrary bytes as a colour-map file; a failed read must leave
// the set's map exactly as it was. The file lives in memory only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tovka_auxfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemFile file(data, size);
  if (!file.ok()) return 0;
  const char* path = file.path().c_str();
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  stuff* st = dazure_init(0, nullptr);
  if (st != nullptr) {
    cment* before = st->cmap;
    int nbefore = st->ncmap;
    dazure_read_cmap(st, path, &st->ncmap, &st->cmap);
    if (st->cmap == before && st->ncmap != nbefore) abort();
    if (st->cmap != before && st->ncmap < 2) abort();
    testhost_freeset(st);
  }
  testhost_clear();
  return 0;
}
