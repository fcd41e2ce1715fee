// Fuzz target: arbitrary bytes as a colour-map file; a failed read must leave
// the set's map exactly as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tovka_auxfiles.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_viewer_cmap_" + std::to_string(getpid()) + ".cmap";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  testhost_echo(false);
  stuff* st = dazure_init(0, nullptr);
  if (st != nullptr) {
    cment* before = st->cmap;
    int nbefore = st->ncmap;
    dazure_read_cmap(st, path.c_str(), &st->ncmap, &st->cmap);
    if (st->cmap == before && st->ncmap != nbefore) abort();
    if (st->cmap != before && st->ncmap < 2) abort();
    testhost_freeset(st);
  }
  testhost_clear();
  unlink(path.c_str());
  return 0;
}
