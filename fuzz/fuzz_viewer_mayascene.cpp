// Fuzz target: arbitrary bytes as a scene file of materials, then the material
// walks a model makes over it (texture hooks and loading).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "plugins.h"
#include "tovka_model.h"
#include "tovka_testhost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      "/tmp/fuzz_viewer_mayascene_" + std::to_string(getpid()) + ".scene";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  testhost_echo(false);
  {
    MayaScene sc;
    sc.fname = shmstrdup(path.c_str());
    sc.readScene(path.c_str(), 0);
    for (Appearance* a = sc.aps; a != nullptr; a = a->next)
      a->HookTextures([](int*, void*, Appearance*, WavFaces*) { return 0; }, nullptr, "x");
  }
  testhost_clear();
  unlink(path.c_str());
  return 0;
}
