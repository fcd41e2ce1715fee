// Fuzz target: arbitrary bytes as an OBJ model file read into the model registry
// (with no scene file); the models it registers must be walkable.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tovka_model.h"
#include "tovka_testhost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_viewer_obj_" + std::to_string(getpid()) + ".obj";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  testhost_echo(false);
  WavObj::readFile("fuzz", path.c_str(), "/nonexistent/fuzz.scene", 1);
  for (Model* m = Model::allModels; m != nullptr; m = m->next) {
    WavObj* o = dynamic_cast<WavObj*>(m);
    if (o == nullptr) continue;
    for (WavFaces* g = o->faces; g != nullptr; g = g->next)
      for (int k = 0; k + 1 < g->nfv.count; k += 2)
        if (g->nfv.v[k + 1] < 0 || 3LL * (g->nfv.v[k + 1] + g->nfv.v[k]) > g->fv.count)
          __builtin_trap();
  }
  // Replaced models leave the trash after a few passes, so a long run stays small.
  for (int i = 0; i < 4; i++) Model::purge();
  testhost_clear();
  unlink(path.c_str());
  return 0;
}
