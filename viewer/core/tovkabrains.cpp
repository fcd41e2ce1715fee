// Creation of a particle set with its defaults.
#include "tovkabrains.h"

#include <float.h>
#include <stdlib.h>
#include <string.h>

#include "tovka_host.h"

namespace {

const unsigned char kDefaultCmap[NCMAPDEFAULT][3] = {
    {17, 238, 238}, {17, 6, 238},   {18, 14, 169},  {19, 22, 206},  {21, 32, 213},  {23, 46, 206},
    {25, 63, 203},  {28, 84, 180},  {32, 109, 164}, {36, 136, 146}, {42, 165, 132}, {51, 192, 118},
    {62, 217, 106}, {78, 237, 97},  {99, 250, 90},  {126, 254, 81}, {153, 251, 76}, {175, 239, 71},
    {192, 220, 64}, {203, 195, 57}, {212, 168, 48}, {218, 139, 41}, {223, 112, 39}, {226, 87, 37},
    {229, 65, 23},  {232, 47, 16},  {234, 33, 21},  {235, 23, 20},  {237, 15, 18},  {238, 10, 238},
    {255, 255, 255}};

// Red goes in the lowest byte: (255, 0, 0) gives 0x0000FF. Components must be 0..255, or they
// spill into their neighbours.
int packrgb(int r, int g, int b) {
  return r | (g << 8) | (b << 16);
}

// Each entry keeps its raw colour beside the cooked one derived for this set. The map is a fresh
// allocation that passes to the caller, nullptr when memory runs out.
cment* default_cmap(stuff* st) {
  cment* cm = (cment*)calloc(NCMAPDEFAULT, sizeof(cment));
  if (cm == nullptr) return nullptr;
  for (int i = 0; i < NCMAPDEFAULT; i++) {
    cm[i].raw = packrgb(kDefaultCmap[i][0], kDefaultCmap[i][1], kDefaultCmap[i][2]);
    cm[i].cooked = dazure_cookcment(st, cm[i].raw);
  }
  return cm;
}

}  // namespace

// Returns the value actually used, so -5 reports a message and gives 0. With a null st the value
// is only clamped, not stored.
int dazure_set_maxcomment(stuff* st, int maxcomment) {
  int mc = maxcomment;
  if (mc < 0) mc = 0;
  if (mc > MAXCOMMENT_LIMIT) mc = MAXCOMMENT_LIMIT;
  if (mc != maxcomment)
    msg("maxcomment %d out of range 0..%d, using %d", maxcomment, (int)MAXCOMMENT_LIMIT, mc);
  if (st != nullptr) st->maxcomment = mc;
  return mc;
}

// The set starts zeroed by calloc, so fields not mentioned below begin as 0 or null.
stuff* dazure_init(int argc, char** argv) {
  stuff* st = (stuff*)calloc(1, sizeof(stuff));
  if (st == nullptr) {
    msg("dazure_init: out of memory");
    return nullptr;
  }

  st->spacescale = 1.0f;
  st->psize = 1.0f;
  st->gamma = 2.5f;
  for (int c = 0; c < 3; c++) st->rgbgamma[c] = st->rgbright[c] = 1.0f;
  st->alpha = 0.5f;
  // The remap is given nothing but st, so the gamma and brightness settings are filled in before
  // it runs.
  dazure_rgbremap(st);

  st->usepoint = 1;
  st->usemeshes = 1;
  st->usepoly = 0;
  st->polyorivar0 = -1;
  st->alias = nullptr;
  st->useme = 1;
  st->usetext = 1;
  st->useboxes = 1;
  st->usetextaxes = 1;
  st->usetextures = 1;
  st->polyarea = 0;
  st->chromaslidestart = 2.0f;
  st->chromaslidelength = 20.0f;
  st->useellipsoids = 1;
  st->polysizevar = -1;
  st->use_chromadepth = 0;
  st->boxlevelmask = -1;
  st->mullions = 0;
  st->boxaxes = 0;
  st->boxlabelscale = 1.0f;
  st->goboxscale = 1.0f;
  st->texturevar = -1;
  st->boxlabels = 0;
  st->npolygon = 11;
  st->txscale = 0.5f;
  st->textsize = 0.05f;
  st->subsample = 1;
  st->everycomp = 1;
  st->maxcomment = DEFAULTMAXCOMMENT;
  memset(&st->dyn, 0, sizeof(st->dyn));
  st->dazureeq = 0;
  st->menudemandfps = 4.0f;
  st->pfaint = 0.05f;
  st->plarge = 10.0f;
  st->fadeknee1 = 10.0f;
  st->textmin = 2.0f;
  st->fadeknee2 = 1.0f;
  st->knee2steep = 1.0f;
  st->gscale = 1.0f;
  st->polymin = 0.5f;
  st->polymax = 1e8f;
  st->polyfademax = 0;
  st->fade = F_SPHERICAL;
  memset(&st->gtrans, 0, sizeof(st->gtrans));
  st->objTo2w = Tidentity;

  // Boxes, text and particles get separate allocations, so changing an entry in one map leaves the
  // others alone, as the grey text entry below shows.
  st->cmap = default_cmap(st);
  st->boxcmap = default_cmap(st);
  st->textcmap = default_cmap(st);
  if (st->textcmap != nullptr) {
    st->textcmap[0].raw = packrgb(170, 170, 170);
    // Raw and cooked must change together, or the entry would keep the cooked form of its old
    // colour.
    st->textcmap[0].cooked = dazure_cookcment(st, st->textcmap[0].raw);
  }
  // A map that could not be allocated gets a count of 0, so the count never promises entries that
  // do not exist.
  st->ncmap = st->cmap != nullptr ? NCMAPDEFAULT : 0;
  st->boxncmap = st->boxcmap != nullptr ? NCMAPDEFAULT : 0;
  st->textncmap = st->textcmap != nullptr ? NCMAPDEFAULT : 0;

  st->sizedby = 0;
  st->coloredby = 1;
  st->colorseq = st->sizeseq = st->threshseq = 0;
  st->sdbvars = shmstrdup("mcr");
  st->useemph = 0;
  selinit(&st->emphsel);
  selinit(&st->threshsel);
  selinit(&st->seesel);
  st->emphfactor = 10.0f;

  st->ntimes = st->ndata = 0;
  st->curtime = st->curdata = st->datatime = 0;
  st->boxes = nullptr;
  st->boxlevels = 0;
  st->usertrange = 0;
  // These limits have no effect until usertrange is set, when dazure_set_timestep takes them in
  // place of the set's own range.
  st->utmin = -(double)FLT_MAX;
  st->utmax = (double)FLT_MAX;
  st->utwrap = 0.1;
  st->depthsort = 0;
  st->sl = nullptr;
  st->boxlinewidth = 0.75f;

  // If this allocation fails the set is still returned, with a null clk; dazure_set_timestep and
  // dazure_set_time then do nothing.
  st->clk = (SClock*)calloc(1, sizeof(SClock));
  if (st->clk != nullptr) {
    clock_init(st->clk);
    clock_set_running(st->clk, 1);
  }

  for (int d = 0; d < MAXDSETS; d++) {
    st->anima[d] = nullptr;
    st->annot[d] = nullptr;
    st->datafile[d] = nullptr;
    st->fname[d] = nullptr;
    st->meshes[d] = nullptr;
  }

  // Arguments are read last, once the defaults are in place, and argv[0] is skipped as the program
  // name. dazure_read receives the address of st and may change the pointer, so st must be used
  // afresh after each call.
  for (int i = 1; i < argc && argv != nullptr; i++) {
    if (argv[i] != nullptr) dazure_read(&st, argv[i]);
  }
  return st;
}
