// Fuzz target: the input's first line is a "warp" data command (the word is
// added in front), run on a set with a batch of short records and one of full
// records; the warp is then evaluated at a few times in two display contexts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "futil.h"
#include "textures.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"
#include "warp.h"

namespace {

void addbatch(stuff* st, int n, int nval, float seed) {
  int bps = nval < 0 ? (int)sizeof(speck) : SMALLSPECKLEN(nval);
  specklist* sl = dazure_newbatch(n, bps);
  if (sl == nullptr) return;
  for (int i = 0; i < n; i++) {
    speck* sp = NthS(sl->dazure, i, bps);
    for (int k = 0; k < 3; k++) sp->p.x[k] = seed * (float)(i + k + 1);
    int nv = nval < 0 ? MAXVAL : nval;
    for (int k = 0; k < nv; k++) sp->val[k] = 0.5f * (float)(k + 1) + (float)i;
  }
  sl->dazureeq = ++st->dazureeq;
  dazure_insertdazure(st, 0, 0, sl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = "warp ";
  line.append((const char*)data, size);
  size_t nl = line.find_first_of("\n\r");
  if (nl != std::string::npos) line.resize(nl);
  if (line.size() > 4000) return 0;
  testhost_echo(false);
  stuff* st = dazure_init(0, nullptr);
  if (st == nullptr) return 0;
  addbatch(st, 3, 2, 1.5f);
  addbatch(st, 2, -1, -0.75f);
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  std::vector<char> buf(2 * text.size() + 8);
  std::vector<char*> argv(text.size() / 2 + 2);
  char* comment = nullptr;
  int argc = tokenize(text.data(), buf.data(), (int)argv.size(), argv.data(), &comment);
  if (argc > 0 && warp_read(&st, argc, argv.data(), nullptr, nullptr)) {
    for (int c : {0, 3}) {
      set_dsp_context(c);
      for (double t : {0.0, 0.5, 1.0, -2.0, 1e6}) warp_get_tovka(&st->dyn, st, t);
    }
    char w[] = "warp", l[] = "lock";
    char* cmd[] = {w, l, nullptr};
    warp_parse_args(&st->dyn, st, 2, cmd);
    warp_get_tovka(&st->dyn, st, 2.0);
    set_dsp_context(0);
  }
  testhost_freeset(st);
  testhost_clear();
  return 0;
}
