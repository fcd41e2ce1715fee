// Fuzz target: each input line as one viewer command through dazure_parse_args, on a fresh
// scene. The working directory holds nothing and takes nothing, and inputs that could name a
// file elsewhere are skipped, so commands that write files ("rawdump", "cmap" saves) write
// nowhere, also when run as root.
#include <cstdint>
#include <string>
#include <vector>

#include "futil.h"
#include "fuzz_support.h"
#include "tovka_host.h"
#include "tovka_parse.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text((const char*)data, size);
  if (fuzz::namesoutside(text)) return 0;
  fuzz::emptycwd();
  fuzz::quietstderr();
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  testhost_resetscene();
  if (tovka_scene_create(0) == nullptr) return 0;
  tovka_scene_setcurrent(0);
  for (std::string& line : fuzz::lines(data, size, 32)) {
    std::vector<char> words(line.size() + 2);
    char* argv[128];
    char* comment = nullptr;
    int argc = tokenize(&line[0], words.data(), 128, argv, &comment);
    if (argc == 0) continue;
    stuff* st = nullptr;
    tovka_object(nullptr, &st, 0);
    if (st == nullptr) break;
    dazure_parse_args(&st, argc, argv);
  }
  testhost_resetscene();
  testhost_clear();
  return 0;
}
