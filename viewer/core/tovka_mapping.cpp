// Colour, size and threshold mapping: one pass over one batch, with the batch's
// own record stride and no allocation. Commands change the settings and bump
// the set's stamps; these functions bring a batch up to the current stamps.
#include "tovka_mapping.h"

#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "tovkabrains.h"

namespace {

// Read for every particle when the records lack the wanted variable, so a
// short record is never read past its end.
const float kAbsentValue = 0.0f;

// The values of one variable across a batch: first address and byte stride.
struct Column {
  const char* p;
  size_t stride;
  float at(int i) const { return *reinterpret_cast<const float*>(p + (size_t)i * stride); }
};

// A batch we can touch at all: particles present and records at least as long
// as position, colour and size.
bool usable(const specklist* sl) {
  return sl->dazure != nullptr && sl->ndazure > 0 && sl->bytesperspeck >= SPECK_HEAD;
}

// Whether the batch's records hold val[k]; k = -1 is the size field. Index 29
// is the constant pseudo-variable: in a full record its bytes are the title.
bool holds_val(const specklist* sl, int k) {
  if (k == -1) return true;
  return k >= 0 && k < MAXVAL && SPECK_HEAD + 4 * k + 4 <= sl->bytesperspeck;
}

Column column(const specklist* sl, int k) {
  if (!holds_val(sl, k)) return {reinterpret_cast<const char*>(&kAbsentValue), 0};
  size_t off = k == -1 ? offsetof(speck, size) : SPECK_HEAD + 4 * (size_t)k;
  return {reinterpret_cast<const char*>(sl->dazure) + off, (size_t)sl->bytesperspeck};
}

speck* nth(specklist* sl, int i) {
  return NthS(sl->dazure, i, sl->bytesperspeck);
}

// The dataset whose variable descriptions apply.
int mapping_dataset(const stuff* st) {
  return (st->curdata >= 0 && st->curdata < st->ndata && st->curdata < MAXDSETS) ? st->curdata : 0;
}

// trunc() toward zero, saturated in floating point so that huge values and NaN
// never reach an undefined float-to-int conversion; NaN counts as below range.
int trunc_sat(float x) {
  if (!(x > -2147483648.0f)) return INT_MIN;
  if (x >= 2147483648.0f) return INT_MAX;
  return (int)x;
}

// Colour-map index of a mapped value: trunc(f) clamped to 0..n-1 (n >= 1).
int map_index(float f, int n) {
  if (f >= (float)n) return n - 1;
  if (f >= 1.0f) return (int)f;
  return 0;  // also NaN
}

// A constant-colour component: 0..1 spread over 0..255.
int unit_byte(float x) {
  if (x >= 1.0f) return 255;
  if (!(x > 0.0f)) return 0;
  return trunc_sat(x * 255.99f);
}

void set_colour(speck* sp, unsigned colour) {
  sp->rgba = (int)(((unsigned)sp->rgba & 0xFF000000u) | colour);
}

bool is_packed565(const valdesc& d) {
  return strncmp(d.name, "rgb565", VARNAMELEN) == 0 ||
         strncmp(d.name, "colors565", VARNAMELEN) == 0;
}

bool matches(SelMask m, const SelOp& op) {
  return ((m ^ op.wanton) & op.wanted) == 0;
}

}  // namespace

void dazure_recolor(stuff* st, specklist* sl, int by) {
  if (st == nullptr || sl == nullptr) return;
  sl->coloredby = by;
  sl->colorseq = st->colorseq;
  if (sl->text != nullptr || !usable(sl)) return;

  const int ds = mapping_dataset(st);
  const unsigned char(*rgbmap)[256] = st->rgbmap;
  const int np = sl->ndazure;

  if (by == CONSTVAL) {
    const valdesc& d = st->vdesc[ds][CONSTVAL];
    unsigned colour = rgbmap[0][unit_byte(d.cmin)] | (rgbmap[1][unit_byte(d.cmax)] << 8) |
                      (rgbmap[2][unit_byte(d.mean)] << 16);
    for (int i = 0; i < np; i++) set_colour(nth(sl, i), colour);
    return;
  }

  if (by < 0 || !holds_val(sl, by)) by = 0;
  valdesc& d = st->vdesc[ds][by];
  const cment* map = st->cmap;
  int n = st->ncmap;
  if (d.vncmap > 0 && d.vcmap != nullptr) {
    map = d.vcmap;
    n = d.vncmap;
  }
  if (map == nullptr || n < 0) n = 0;

  if ((d.cmin == 0 && d.cmax == 0) || (d.call && !d.cexact)) {
    d.cmin = d.min;
    d.cmax = d.max;
  }
  const float cmin = d.cmin;
  const float s = (n > 2 && d.cmax != d.cmin) ? (float)(n - 2) / (d.cmax - d.cmin) : 0.0f;
  const Column v = column(sl, by);

  if (is_packed565(d)) {
    for (int i = 0; i < np; i++) {
      unsigned c = (unsigned)trunc_sat(v.at(i));
      unsigned colour = rgbmap[0][((c >> 11) & 31) * 8] | (rgbmap[1][((c >> 5) & 63) * 4] << 8) |
                        (rgbmap[2][(c & 31) * 8] << 16);
      set_colour(nth(sl, i), colour);
    }
    return;
  }

  if (n == 0) {
    // No map to read from: black, alpha kept.
    for (int i = 0; i < np; i++) set_colour(nth(sl, i), 0);
    return;
  }
  if (d.cexact) {
    for (int i = 0; i < np; i++)
      set_colour(nth(sl, i), (unsigned)map[map_index(v.at(i) + cmin, n)].cooked);
  } else {
    for (int i = 0; i < np; i++)
      set_colour(nth(sl, i), (unsigned)map[map_index((v.at(i) - cmin) * s + 1.0f, n)].cooked);
  }
}

void dazure_resize(stuff* st, specklist* sl, int by) {
  if (st == nullptr || sl == nullptr) return;
  sl->sizedby = by;
  sl->sizeseq = st->sizeseq;
  if (sl->text != nullptr || !usable(sl)) return;

  const int ds = mapping_dataset(st);
  const int np = sl->ndazure;

  if (by == CONSTVAL) {
    const float size = st->vdesc[ds][CONSTVAL].lmin;
    for (int i = 0; i < np; i++) nth(sl, i)->size = size;
  } else {
    if (by < 0 || !holds_val(sl, by)) by = 0;
    valdesc& d = st->vdesc[ds][by];
    if ((d.lmin == 0 && d.lmax == 0) || d.lall) {
      d.lmin = d.min;
      d.lmax = d.max;
    }
    const float scale = d.lmax != d.lmin ? 1.0f / (d.lmax - d.lmin) : 1.0f;
    const float lmin = d.lmin, lbase = d.lbase;
    const Column v = column(sl, by);
    if (d.lop == L_ABS) {
      for (int i = 0; i < np; i++) nth(sl, i)->size = lbase + scale * fabsf(v.at(i) - lmin);
    } else {
      for (int i = 0; i < np; i++) nth(sl, i)->size = lbase + scale * (v.at(i) - lmin);
    }
  }

  if (st->useemph && st->emphsel.use != SEL_NONE) {
    const SelOp op = st->emphsel;
    const float factor = st->emphfactor;
    // Particles past the mask array have no selection bits: mask 0.
    const int nmask = sl->sel != nullptr ? (sl->nsel < np ? sl->nsel : np) : 0;
    for (int i = 0; i < np; i++) {
      SelMask m = i < nmask ? sl->sel[i] : 0;
      if (matches(m, op)) nth(sl, i)->size *= factor;
    }
  }
}

void dazure_rethresh(stuff* st, specklist* sl, int by) {
  if (st == nullptr || sl == nullptr) return;
  sl->threshseq = st->threshseq;
  if (sl->text != nullptr || !usable(sl) || sl->sel == nullptr) return;

  const bool held = holds_val(sl, by);
  const bool low = (st->usethresh & 1) && held;
  const bool high = (st->usethresh & 2) && held;
  const float lo = st->thresh[0], hi = st->thresh[1];
  const SelMask W = st->threshsel.wanted, N = st->threshsel.wanton;
  const Column v = column(sl, by);
  const int n = sl->nsel < sl->ndazure ? sl->nsel : sl->ndazure;

  // Branch-free: out-of-range particles are not predictable, and the masks are
  // rewritten in place either way. Out of range: (m | ~W) ^ N; in range: (m & W) ^ N.
  const SelMask notW = ~W;
  SelMask changed = 0;
  unsigned int* sel = sl->sel;
  for (int i = 0; i < n; i++) {
    const float x = v.at(i);
    // Comparisons written so that an unordered one (NaN) is in range.
    const bool out = (low & (x < lo)) | (high & (x > hi));
    const SelMask m = sel[i];
    const SelMask m2 = ((m & W) | (notW & (SelMask) - (int)out)) ^ N;
    changed |= m2 ^ m;
    sel[i] = m2;
  }
  if (changed) {
    sl->selseq += 1;
    if (sl->selseq > st->selseq) st->selseq = sl->selseq;
  }
}

char* strncpyt(char* dst, const char* src, int size) {
  if (dst == nullptr || size < 1) return dst;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, (size_t)size - 1);
  memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}
