// Releasing a particle set with everything the store and the defaults hang on it, for hosts
// that drop their scene (the render tool at exit, tests between cases).
#include <stdlib.h>

#include "conste.h"
#include "textures.h"
#include "tovka_auxfiles.h"
#include "tovka_scene.h"
#include "tovkabrains.h"

namespace {

void freechain(specklist* sl) {
  while (sl != nullptr) {
    specklist* next = sl->next;
    dazure_freebatch(sl);
    sl = next;
  }
}

void freeellipsoids(ellipsoid* e) {
  while (e != nullptr) {
    ellipsoid* next = e->next;
    free(e->title);
    free(e);
    e = next;
  }
}

}  // namespace

void tovka_scene_freeset(stuff* st, bool ownclock) {
  if (st == nullptr) return;
  // A plug-in releases its own state and the lists it generated.
  if (st->dyn.free != nullptr) st->dyn.free(&st->dyn);
  conste_free(st);
  for (int d = 0; d < MAXDSETS; d++) {
    for (int t = 0; t < st->timeroom; t++) {
      if (st->anima[d] != nullptr) freechain(st->anima[d][t]);
      if (st->annot[d] != nullptr) freechain(st->annot[d][t]);
      if (st->fname[d] != nullptr) free(st->fname[d][t]);
      if (st->meshes[d] != nullptr) free_meshes(st->meshes[d][t]);
    }
    free(st->anima[d]);
    free(st->annot[d]);
    free(st->datafile[d]);
    free(st->fname[d]);
    free(st->meshes[d]);
  }
  for (specklist* sl = st->scrap; sl != nullptr;) {
    specklist* next = sl->freelink;
    dazure_freebatch(sl);
    sl = next;
  }
  if (st->boxes != nullptr) {
    for (int t = 0; t < st->boxtimes; t++) free(st->boxes[t]);
    free(st->boxes);
  }
  free(st->staticboxes);
  free_meshes(st->staticmeshes);
  freeellipsoids(st->staticellipsoids);
  for (int d = 0; d < MAXDSETS; d++)
    for (int v = 0; v <= MAXVAL; v++) free(st->vdesc[d][v].vcmap);
  txfreetable(&st->textures, &st->ntextures);
  free(st->cmap);
  free(st->boxcmap);
  free(st->textcmap);
  free(st->chromacm);
  free(st->sdbvars);
  free(st->alias);
  if (ownclock) free(st->clk);
  free(st);
}

void tovka_scene_release() {
  tovka_scene_reset([](stuff* st) { tovka_scene_freeset(st, st->clk != tovka_scene_clock()); });
}
