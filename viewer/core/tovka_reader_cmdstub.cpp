// TEMPORARY stand-ins for the pieces the data-file reader calls before their
// owners have landed them. Each is weak, so the real definition wins as soon as
// it is linked; remove this file once the interpreter, time control and texture table exist.
#include <cstdlib>
#include <cstring>

#include "dazure.h"
#include "plugins.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovkabrains.h"

// Remove when the command interpreter lands.
__attribute__((weak)) int dazure_parse_args(stuff** stp, int argc, char** argv) {
  (void)stp;
  (void)argv;
  if (argc <= 0) return 0;
  msg("command interpreter not available");
  return 0;
}

// Remove when time control lands; files the text as that step's annotation batch.
__attribute__((weak)) void dazure_add_annotation(stuff* st, const char* text, int timestep) {
  if (st == nullptr) return;
  if (timestep < 0) timestep = st->curtime;
  int d = st->curdata;
  dazure_ensuretime(st, d, timestep);
  if (d >= st->ndata || timestep >= st->ntimes || st->annot[d] == nullptr) return;
  specklist*& cell = st->annot[d][timestep];
  if (cell != nullptr) {
    free(cell->text);
    cell->text = shmstrdup(text != nullptr ? text : "");
    return;
  }
  specklist* sl = dazure_newbatch(0, SMALLSPECKLEN(0));
  if (sl == nullptr) return;
  sl->dazureeq = ++st->dazureeq;
  sl->text = shmstrdup(text != nullptr ? text : "");
  cell = sl;
}

// Becomes a call of txaddentry when the texture table lands.
int tovka_txaddentry_unavailable(Texture*** table, int* count, const char* fromfile, int txno,
                                 const char* filename, int apply, unsigned flags, int qualflags) {
  (void)table;
  (void)count;
  (void)fromfile;
  msg("texture %d %s: texture table not available (apply %d, flags 0x%x, filter %d)", txno,
      filename, apply, flags, qualflags);
  return 0;
}
