// Fuzz target: one data file of arbitrary bytes through the text check and the data-file reader,
// read from memory into a fresh scene each time. Inputs are capped at 4 KB (one command or a few
// make a case; big mutations of a whole sample only slow the search), and inputs naming device or
// process files are skipped: reading /dev/zero as an include is an endless file, not a fault of the
// reader. Relative names resolve in an empty working directory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "futil.h"
#include "fuzz_support.h"
#include "tovka_reader.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The look a file gets before it is read: NULs and all, as the bytes come.
  (void)tovka_looks_text(data, size);
  std::string text((const char*)data, size);
  if (text.find("/dev") != std::string::npos || text.find("/proc") != std::string::npos ||
      text.find("/sys") != std::string::npos)
    return 0;
  fuzz::emptycwd();
  fuzz::quietstderr();
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  testhost_resetscene();
  stuff* st = tovka_scene_create(0);
  if (st != nullptr) {
    tovka_scene_setcurrent(0);
    dazure_read_text(&st, text.c_str(), "fuzz.dat");
  }
  testhost_resetscene();
  testhost_clear();
  return 0;
}
