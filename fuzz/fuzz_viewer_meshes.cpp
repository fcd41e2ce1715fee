// Fuzz target: mesh, triangle-strip, fan and ellipsoid lines (with the lines a mesh reads after
// its own) as a data file read from memory into a fresh scene.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tovka_reader.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string text((const char*)data, size);
  if (text.find("include") != std::string::npos || text.find("read") != std::string::npos)
    return 0;  // other files are the data-file target's business
  fuzz::quietstderr();
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  testhost_resetscene();
  stuff* st = tovka_scene_create(0);
  if (st != nullptr) {
    tovka_scene_setcurrent(0);
    dazure_read_text(&st, text.c_str(), "meshes.dat");
  }
  testhost_resetscene();
  testhost_clear();
  return 0;
}
