// Colour correction: the per-component brightness/gamma tables every colour-map
// entry passes through, and the operand reset of the selection code.
#include <math.h>

#include "tovkabrains.h"

namespace {

// Truncates toward zero and clamps to a byte; out-of-range or NaN products never reach the int
// conversion.
int clamp255(double x) {
  if (!(x >= 1)) return 0;
  if (x >= 256) return 255;
  return (int)x;
}

}  // namespace

void dazure_rgbremap(stuff* st) {
  if (st == nullptr) return;
  for (int c = 0; c < 3; c++) {
    for (int i = 0; i < 256; i++) {
      float v = (float)i * 0.00390625f;
      float g = (float)(pow(v, 1.0 / st->rgbgamma[c]) * 255.99);
      st->rgbmap[c][i] = (unsigned char)clamp255((double)(st->rgbright[c] * g));
    }
  }
  for (int i = 0; i < st->ncmap && st->cmap != nullptr; i++)
    st->cmap[i].cooked = dazure_cookcment(st, st->cmap[i].raw);
  for (int i = 0; i < st->nchromacm && st->chromacm != nullptr; i++)
    st->chromacm[i].cooked = dazure_cookcment(st, st->chromacm[i].raw);
  st->colorseq++;
}

int dazure_cookcment(stuff* st, int raw) {
  unsigned r = (unsigned)raw;
  return (int)((r & 0xFF000000u) | st->rgbmap[0][r & 0xFF] |
               ((unsigned)st->rgbmap[1][(r >> 8) & 0xFF] << 8) |
               ((unsigned)st->rgbmap[2][(r >> 16) & 0xFF] << 16));
}

void selinit(SelOp* sel) {
  if (sel == nullptr) return;
  sel->wanted = 0;
  sel->wanton = 0;
  sel->use = SEL_NONE;
}
