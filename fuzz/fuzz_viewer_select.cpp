// Fuzz target: the selection-expression language, token by token and as whole expressions
// (assignment and test), with their text forms, on a set that has a few names already.
#include <cstdint>
#include <string>

#include "tovka_select.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::string text((const char*)data, size);
  testhost_echo(getenv("FUZZ_VERBOSE") != nullptr);
  const char* cursor = text.c_str();
  char word[SELNAMELEN];
  int op = 0;
  for (int k = 0; k < 512; k++) {
    SelToken t = seltoken(&cursor, &op, word);
    if (t == SEL_EOF || t == SEL_ERR) break;
  }
  stuff* st = dazure_init(0, nullptr);
  if (st == nullptr) return 0;
  selname(st, "gas", 1);
  selname(st, "stars", 1);
  SelOp dest, src;
  selinit(&dest);
  selinit(&src);
  if (parse_selexpr(st, text.c_str(), &dest, &src, "sel") != 0) {
    show_selexpr(st, &dest, &src);
    SelOp swapped;
    seldest2src(st, &dest, &swapped);
    selsrc2dest(st, &src, &swapped);
    seldestinvert(st, &dest);
  }
  parse_selexpr(st, text.c_str(), nullptr, &src, nullptr);
  testhost_freeset(st);
  testhost_clear();
  return 0;
}
