// The particle renderer. A point's apparent brightness becomes a GL point size
// and an alpha so that total light is roughly conserved; faint points are thinned
// by a fixed pattern; points are bucketed by size so glPointSize changes rarely.
//
// [SECTION] pure per-particle arithmetic
// [SECTION] frame set-up
// [SECTION] point pass
// [SECTION] label pass
// [SECTION] drawdazure
#include "tovka_render.h"

#include <GL/gl.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "conste.h"
#include "plugins.h"
#include "sfont.h"
#include "textures.h"
#include "tovka_draw_extras.h"
#include "tovka_host.h"
#include "tovka_reader.h"

namespace {
// Set by drawdazure on each draw, 1 when the background is pure black, and read from here by the
// frame set-up and the point pass.
int additive_blend = 0;
// -1 means undecided. The first draw settles it for the process: 0 draws points through vertex
// arrays, any other value through glBegin/glEnd.
int oldopengl = -1;
// Running count of points whose size or alpha fixpoint had to correct. It accumulates over frames.
unsigned oops = 0;
unsigned char fastapx[1024];
bool fastbuilt = false;
// Built once, by whichever of passsetup or tovka_points_prepare gets there first. That first build
// also fixes the mesahack value for later passes.
tovka_smoothtables smooth;
bool smoothbuilt = false;
}  // namespace

// [SECTION] pure per-particle arithmetic

int tovka_trunc_sat(double v) {
  // NaN is the one value unequal to itself. It has to be caught before the cast, because
  // converting NaN or an out-of-range double to int is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (int)v;
}

// The same for the per-particle floats: 2^31 is exact in float, so no value slips past.
static inline int truncf_sat(float v) {
  // An ordinary value passes on this one test. NaN fails this and both comparisons below, so it
  // drops through to 0.
  if (v < 2147483648.0f && v >= -2147483648.0f) return (int)v;
  if (v >= 2147483648.0f) return 2147483647;
  if (v < 0) return -2147483647 - 1;
  return 0;  // NaN
}

static void buildfast() {
  if (fastbuilt) return;
  // Entry k is the smallest s with s*s >= k+1: k=3 gives 2, k=4 gives 3, k=1023 gives 32. A
  // brightness b with b>>8 == k is below 256*(k+1), so b/(s*s) stays below 256 and fits an alpha.
  for (int k = 0; k < 1024; k++) fastapx[k] = (unsigned char)ceil(sqrt((double)k + 1));
  fastbuilt = true;
}

// Fast brightness is in units where 256 is one pixel at full alpha. A point of side plarge at full
// alpha is therefore 256*plarge*plarge; plarge 32 gives 262144, just past the last brightness that
// fastapx covers.
tovka_fastlim tovka_fast_limits(float pfaint, float plarge) {
  tovka_fastlim l;
  l.pxmin = tovka_trunc_sat(256.0 * pfaint);
  l.pxmax = tovka_trunc_sat(256.0 * (double)plarge * plarge);
  l.large = tovka_trunc_sat(plarge);
  return l;
}

// Out-of-range results: a size beyond the buckets becomes the largest point at
// full alpha; a size in range keeps it and only its alpha is brought into 1..255.
static inline void fixpoint(tovka_pointclass* out, unsigned* oops) {
  // The usual case leaves at once. As an example of the other, smooth mode with plarge 40 has
  // large = 80, which is over 63, so the point is drawn with size 63 and alpha 255 and is counted.
  if (out->size >= 1 && out->size <= 63 && out->alpha >= 1 && out->alpha <= 255) return;
  if (oops) (*oops)++;
  if (out->size < 1 || out->size > 63) {
    out->size = 63;
    out->alpha = 255;
  } else {
    out->alpha = out->alpha < 1 ? 1 : 255;
  }
}

// Returns 0 when the point is thinned away, 1 when out is filled. Below pxmin a point is drawn at
// the minimum alpha or dropped, depending on its faint threshold. With pfaint 0.25, pxmin is 64;
// b=16 survives for the random bytes below 64, a quarter of the 256 values, at four times its own
// alpha, so the average light is kept.
static inline int fastpoint(const tovka_fastlim* lim, int b, int faint, tovka_pointclass* out,
                            unsigned* oops) {
  if (b < lim->pxmin) {
    if (!(faint < b)) return 0;
    out->size = 1;
    out->alpha = lim->pxmin;
  } else if (b <= 255) {
    out->size = 1;
    out->alpha = b;
  } else if (b >= lim->pxmax) {
    out->size = lim->large;
    out->alpha = 255;
  } else {
    // b=1000 gives k=3, size 2 and alpha 1000/4 = 250. b=1024 gives k=4, size 3 and alpha 1024/9 =
    // 113, about the same total light. A k past the table yields size 0, which fixpoint turns into
    // the largest point.
    unsigned k = (unsigned)b >> 8;
    int s = k < 1024 ? fastapx[k] : 0;
    out->size = s;
    out->alpha = s > 0 ? b / (s * s) : 0;
  }
  fixpoint(out, oops);
  return 1;
}

// The table must exist before fastpoint reads it. The point loop calls fastpoint directly because
// passsetup has already built the table.
int tovka_fast_point(const tovka_fastlim* lim, int b, int faint, tovka_pointclass* out,
                     unsigned* oops) {
  buildfast();
  return fastpoint(lim, b, faint, out, oops);
}

// Smooth sizes count half pixels, so brightness 1024 is one full pixel and b>>8 again indexes by
// covered area. A positive mesahack merges sizes 1 and 2 into 2, and the value 1 also merges 3 and
// 4 into 4. percoverage must follow the same merging, or alpha would not match the size drawn.
void tovka_smooth_tables(int mesahack, tovka_smoothtables* t) {
  t->mesahack = mesahack;
  for (int i = 0; i < 4096; i++) {
    int v = (int)ceil(sqrt((double)i + 1));
    if (mesahack > 0 && v <= 2) v = 2;
    if (mesahack == 1 && (v == 3 || v == 4)) v = 4;
    t->apxsize[i] = (unsigned char)v;
  }
  t->percoverage[0] = 1;
  for (int i = 1; i < 64; i++) {
    t->percoverage[i] = 1.0f / (float)(i * i);
    if (mesahack > 0 && i <= 2) t->percoverage[i] = 0.25f;
    if (mesahack == 1 && (i == 3 || i == 4)) t->percoverage[i] = 0.0625f;
  }
  // Size 1 gets the coverage factor of size 2 here, so b=200 yields alpha 50 instead of 200.
  if (mesahack < 0) t->percoverage[1] = 0.25f;
}

// Works out once what a point at the faint limit looks like. With pfaint 0.25 and no size merging,
// pxmin is 256, the table index is 1, minsize is 2 and minalpha is 256*0.25 = 64.
tovka_smoothlim tovka_smooth_limits(const tovka_smoothtables* t, float pfaint, float plarge) {
  tovka_smoothlim l;
  l.pxmin = tovka_trunc_sat(1024.0 * pfaint);
  l.pxmax = tovka_trunc_sat(1024.0 * (double)plarge * plarge);
  l.large = tovka_trunc_sat(2.0 * plarge);
  unsigned k = (unsigned)l.pxmin >> 8;
  // A negative pxmin turns into a huge k, so both tests guard the table. The table can yield 64,
  // hence the mask on the percoverage index below.
  l.minsize = l.pxmin >= 0 && k < 4096 ? t->apxsize[k] : 63;
  l.minalpha = tovka_trunc_sat(l.pxmin * (double)t->percoverage[l.minsize & 63]);
  return l;
}

// Same contract as fastpoint, but with sizes in half pixels and alpha from a multiplication
// instead of a division. b=4000 gives k=15, size 4 and alpha 4000*0.0625 = 250; the point is then
// drawn 2 pixels wide.
static inline int smoothpoint(const tovka_smoothtables* t, const tovka_smoothlim* lim, int b,
                              int faint, tovka_pointclass* out, unsigned* oops) {
  if (b <= lim->pxmin) {
    if (!(faint < b)) return 0;
    out->size = lim->minsize;
    out->alpha = lim->minalpha;
  } else if (b < lim->pxmax) {
    unsigned k = (unsigned)b >> 8;
    int s = k < 4096 ? t->apxsize[k] : 0;
    out->size = s;
    // percoverage has no entry for size 64, which apxsize can return. Alpha 0 is a placeholder,
    // since fixpoint replaces both values for such a size.
    out->alpha = s > 0 && s < 64 ? (int)(b * t->percoverage[s]) : 0;
  } else {
    out->size = lim->large;
    out->alpha = 255;
  }
  fixpoint(out, oops);
  return 1;
}

int tovka_smooth_point(const tovka_smoothtables* t, const tovka_smoothlim* lim, int b, int faint,
                       tovka_pointclass* out, unsigned* oops) {
  return smoothpoint(t, lim, b, faint, out, oops);
}

// Scales the random bytes to thresholds once per pass, so that thinning a particle costs a lookup
// and a compare. A pfaint above 1 would overflow a byte and is clamped to 255.
void tovka_faintrand(const unsigned char rs[256], float pfaint, unsigned char out[256]) {
  for (int i = 0; i < 256; i++) {
    int v = tovka_trunc_sat(rs[i] * (double)pfaint);
    out[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

void tovka_invgamma(float gamma, unsigned char out[256]) {
  // A gamma of zero or less gives exponent 0, and pow(x, 0) is 1 even for x = 0, so all entries
  // become 255.
  double invgam = gamma > 0 ? 1.0 / gamma : 0.0;
  for (int i = 0; i < 256; i++) {
    // 255.99 instead of 255 keeps truncation from losing a step: gamma 1 maps each i to itself.
    // With gamma 2, entry 64 becomes 128.
    int v = tovka_trunc_sat(pow(i / 255.0, invgam) * 255.99);
    out[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

static float dist2(const Point* a, const Point* b) {
  float x = a->x[0] - b->x[0], y = a->x[1] - b->x[1], z = a->x[2] - b->x[2];
  return x * x + y * y + z * z;
}

// Precomputes squares and reciprocals so the per-point code needs no square root and few
// divisions. It also replaces models whose parameters make no sense, so the loop can use f->model
// as it stands; st itself is left unchanged.
void tovka_fade_setup(const stuff* st, const Point* eyepoint, tovka_fade* f) {
  f->model = st->fade;
  f->knee1dist2 = st->fadeknee1 * st->fadeknee1;
  f->knee2dist2 = f->orthodist2 = st->fadeknee2 * st->fadeknee2;
  f->fadeknee2 = st->fadeknee2;
  f->steep2knee2 = f->knee2dist2 > 0 ? st->knee2steep * st->knee2steep / f->knee2dist2 : 0;
  f->faderball2 = f->knee2dist2 > 0 ? 1 / f->knee2dist2 : 1;
  f->eyepoint = *eyepoint;
  f->fadecen = st->fadecen;
  // This value becomes the divisor of the brightness, so zero is replaced by 1.
  if (f->model == F_CONSTANT && !(f->orthodist2 > 0)) f->orthodist2 = 1;
  if (f->model == F_LREGION && !(st->fadeknee2 > 0)) f->faderball2 = 1;
  // The two-knee model needs 0 < knee1 < knee2. This test must come before the next one, because a
  // model demoted here to F_KNEE2 may still have no usable second knee and then falls on to
  // F_SPHERICAL.
  if (f->model == F_KNEE12 && (st->fadeknee1 >= st->fadeknee2 || st->fadeknee1 <= 0))
    f->model = F_KNEE2;
  if (f->model == F_KNEE2 && st->fadeknee2 <= 0) f->model = F_SPHERICAL;
}

template <int M>
static inline bool fadedist2(const tovka_fade* f, const Point* x, float d, float* out) {
  // M is a template argument, so the compiler keeps one case per instance and the loop has no
  // model switch per particle. False means the point is not drawn: models built on depth reject
  // points at or behind the eye, while those using true distance or a constant accept them.
  switch (M) {
    case F_SPHERICAL:
      *out = dist2(x, &f->eyepoint);
      return true;
    case F_PLANAR:
      *out = d * d;
      return d > 0;
    case F_CONSTANT:
      *out = f->orthodist2;
      return true;
    case F_LINEAR:
      *out = d * f->fadeknee2;
      return d > 0;
    case F_LREGION:
      *out = d * f->fadeknee2 / (1 + dist2(x, &f->fadecen) * f->faderball2);
      return d > 0;
    // Inside knee1 the divisor is held constant, between the knees it is the true squared
    // distance, and beyond knee2 it grows faster. With knee2 = 10 and knee2steep = 1, steep2knee2
    // is 0.01, so r2 = 200 becomes 200*(1 + 100*0.01) = 400.
    default: {  // F_KNEE2, F_KNEE12
      float r2 = dist2(x, &f->eyepoint);
      if (M == F_KNEE12 && r2 < f->knee1dist2) {
        *out = f->knee1dist2;
      } else if (r2 > f->knee2dist2) {
        *out = r2 * (1 + (r2 - f->knee2dist2) * f->steep2knee2);
      } else {
        *out = r2;
      }
      return true;
    }
  }
}

// Picks the model at run time for a single point. The point pass makes the same choice once per
// pass, in pointvariant.
bool tovka_fade_dist2(const tovka_fade* f, const Point* x, float d, float* out) {
  switch (f->model) {
    case F_PLANAR:
      return fadedist2<F_PLANAR>(f, x, d, out);
    case F_CONSTANT:
      return fadedist2<F_CONSTANT>(f, x, d, out);
    case F_LINEAR:
      return fadedist2<F_LINEAR>(f, x, d, out);
    case F_LREGION:
      return fadedist2<F_LREGION>(f, x, d, out);
    case F_KNEE2:
      return fadedist2<F_KNEE2>(f, x, d, out);
    case F_KNEE12:
      return fadedist2<F_KNEE12>(f, x, d, out);
    default:
      // Never produced by the commands: treat like the spherical model.
      return fadedist2<F_SPHERICAL>(f, x, d, out);
  }
}

int tovka_chroma_index(float d, float start, float scale, int last) {
  int k = tovka_trunc_sat(((double)d - start) * scale);
  // The upper clamp comes first, so an empty table (last = -1) still ends at index 0. With start
  // 10 and scale 2, a depth of 13.7 gives entry 7.
  if (k > last) k = last;
  if (k < 0) k = 0;
  return k;
}

int tovka_render_additive() {
  return additive_blend;
}

unsigned tovka_render_oops() {
  return oops;
}

// [SECTION] frame set-up

specklist* tovka_frame_chain(stuff* st) {
  return st->frame_sl != nullptr ? st->frame_sl : st->sl;
}

// Derives what the passes share from the current matrices and settings. The eye and the forward
// direction are taken back into world space, so particles can be tested there without being
// transformed.
void tovka_frame_setup(stuff* st, const Matrix* modelview, const Matrix* projection,
                       int viewportwidth, tovka_frame* fr) {
  memset(fr, 0, sizeof(*fr));
  fr->Tw2c = *modelview;
  eucinv(&fr->Tc2w, &fr->Tw2c);
  const float* m = fr->Tw2c.m;
  fr->scl = sqrtf(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  // Half the viewport width times m[0] is the number of pixels per unit of width at depth 1. A
  // width of 800 and m[0] = 2 give 800, so radperpix is 0.00125; times a depth, it is the size of
  // one pixel there.
  float px = 0.5f * (float)viewportwidth * projection->m[0];
  fr->radperpix = px != 0 ? 1.0f / px : 0.0f;
  Point back = {{0, 0, -1}}, zero = {{0, 0, 0}}, f;
  vtfmvector(&f, &back, &fr->Tc2w);
  vunit(&fr->fwd, &f);
  vtfmpoint(&fr->eyepoint, &zero, &fr->Tc2w);
  // Chosen so that dot(p, fwd) + fwdd is the depth of p in front of the eye, zero at the eye
  // itself.
  fr->fwdd = -vdot(&fr->eyepoint, &fr->fwd);
  fr->Ttext = fr->Tc2w;
  const float* c = fr->Tc2w.m;
  float len = sqrtf(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // Dividing by the length of the first axis removes the view's own scale. The text matrix keeps
  // the camera's orientation, so labels face the viewer at a size set by textsize; its translation
  // is cleared because each label brings its own base point.
  float k = len > 0 ? st->textsize / len : 0;
  for (int i = 0; i < 12; i++) fr->Ttext.m[i] = (i % 4 == 3) ? fr->Ttext.m[i] : fr->Ttext.m[i] * k;
  fr->Ttext.m[12] = fr->Ttext.m[13] = fr->Ttext.m[14] = 0;

  specklist* chain = tovka_frame_chain(st);
  int skip = st->subsample;
  // A chain that is already thinned needs less skipping: subsample 10 on a chain thinned by 5
  // steps by 2. If the division reaches 0, the step becomes 1, since a step of 0 would loop for
  // ever.
  if (chain != nullptr && chain->subsampled != 0 && skip > 0) skip /= chain->subsampled;
  fr->skip = skip > 0 ? skip : 1;
  float plum = st->psize;
  if (st->sizedby >= 0 && st->sizedby <= MAXVAL && st->curdata >= 0 && st->curdata < MAXDSETS &&
      st->vdesc[st->curdata][st->sizedby].lum != 0)
    plum *= st->vdesc[st->curdata][st->sizedby].lum;
  // Makes each drawn particle stand for the skipped ones, so the total light stays about the same.
  if (st->subsample > 0 && st->everycomp) plum *= (float)st->subsample;
  fr->plum = plum;
  float a = st->alpha < 0 ? 0 : st->alpha > 1 ? 1 : st->alpha;
  fr->rgba = (int)(((unsigned)(255 * a) << 24) | 0xFFFFFFu);
  fr->useclip = st->clipbox.level != 0;
  fr->lastchroma = st->nchromacm - 1;
  // Table entries per unit of depth. Zero marks chroma depth as unusable and switches usechroma
  // off just below.
  fr->chromadistscale = (st->nchromacm >= 2 && st->chromaslidelength > 0)
                            ? (float)st->nchromacm / st->chromaslidelength
                            : 0.0f;
  fr->usechroma = st->use_chromadepth && fr->chromadistscale != 0 && st->chromacm != nullptr;
  fr->additive = additive_blend;
}

// [SECTION] point pass

namespace {

// One flat array cut into equal slices: the points of size s start at s * TOVKA_BUCKETPOINTS and
// n[s] of them are filled. The storage is borrowed from bucketstore.
struct Buckets {
  tovka_cpoint* pts;
  int n[TOVKA_NBUCKETS];
};

// The same memory serves each pass on a thread, so a sink must not start another point pass while
// one is running.
tovka_cpoint* bucketstore() {
  // Per thread, so windows drawing on other threads get their own; allocated once.
  thread_local std::vector<tovka_cpoint> store((size_t)TOVKA_NBUCKETS * TOVKA_BUCKETPOINTS);
  return store.data();
}

inline bool inclip(const AMRbox& b, const Point& x) {
  for (int k = 0; k < 3; k++)
    if (!(b.p0.x[k] <= x.x[k] && x.x[k] <= b.p1.x[k])) return false;
  return true;
}

// The bits of the mask picked out by wanted must equal those in wanton. With wanted 3 and wanton
// 1, mask 5 passes and mask 3 does not. Particles without a selection array count as mask 0, and
// wanted 0 lets everything through.
inline bool seen(const SelOp& s, const specklist* sl, int i) {
  unsigned m = sl->sel != nullptr ? sl->sel[i] : 0u;
  return ((m ^ s.wanton) & s.wanted) == 0;
}

// Bucketing that hands full buckets to a callback (array mode, null sink).
struct SinkOut {
  Buckets* bk;
  tovka_pointsink sink;
  void* ctx;
  void (*onfinish)(void*) = nullptr;  // told before the end-of-pass flush
  inline void add(int size, int rgba, const Point& p) {
    int& n = bk->n[size];
    tovka_cpoint* b = bk->pts + (size_t)size * TOVKA_BUCKETPOINTS;
    // A full bucket is handed over before the new point is stored. The sink has to use the points
    // before it returns, as the slice is refilled straight afterwards.
    if (n == TOVKA_BUCKETPOINTS) {
      sink(ctx, size, b, n);
      n = 0;
    }
    b[n].rgba = rgba;
    b[n].p = p;
    n++;
  }
  void finish() {
    if (onfinish != nullptr) onfinish(ctx);
    for (int s = 0; s < TOVKA_NBUCKETS; s++)
      if (bk->n[s] > 0) sink(ctx, s, bk->pts + (size_t)s * TOVKA_BUCKETPOINTS, bk->n[s]);
  }
};

// Small smooth points are unreliable on some implementations (MESAHACK > 0):
// smoothing then follows the size, in array mode as in immediate mode.
struct GLArrayCtx {
  // cur is the size last drawn and finishing marks the closing flush. Together they let the sink
  // switch smoothing just when it has to.
  bool smooth;
  int mesahack;
  int cur;
  bool finishing;
};

void glarrayfinish(void* c) {
  GLArrayCtx* g = (GLArrayCtx*)c;
  g->finishing = true;
  if (g->smooth && g->mesahack > 0) glDisable(GL_POINT_SMOOTH);
}

void glarraysink(void* c, int size, const tovka_cpoint* pts, int n) {
  GLArrayCtx* g = (GLArrayCtx*)c;
  if (g->smooth && g->mesahack > 0) {
    // In the closing flush smoothing is set outright for each size. Before that it changes only
    // when the size crosses between 4 and 5, which relies on cur matching the GL state at the
    // start: 99 goes with smoothing enabled.
    if (g->finishing) {
      if (size >= 4)
        glEnable(GL_POINT_SMOOTH);
      else
        glDisable(GL_POINT_SMOOTH);
    } else if ((size <= 4) != (g->cur <= 4)) {
      if (size > 4)
        glEnable(GL_POINT_SMOOTH);
      else
        glDisable(GL_POINT_SMOOTH);
    }
  }
  g->cur = size;
  // Smooth sizes are in half pixels, so size 5 is drawn as 2.5.
  glPointSize(g->smooth ? size * 0.5f : (float)size);
  tovka_dumpcpointsarray(pts, n);
}

// Immediate mode: points of the current size go straight into the open primitive.
struct ImmediateOut {
  // Expects an open glBegin(GL_POINTS) at the size cur stands for, and finish closes it. Starting
  // with cur = 99, which no point has, sends the first points of a smooth pass into buckets until
  // one of them fills.
  Buckets* bk;
  bool smooth;
  int mesahack;
  int cur;
  int prevrgba = 0;
  float scale() const { return smooth ? 0.5f : 1.0f; }
  inline void add(int size, int rgba, const Point& p) {
    if (size == cur) {
      if (rgba != prevrgba) {
        glColor4ubv((const GLubyte*)&rgba);
        prevrgba = rgba;
      }
      glVertex3fv(p.x);
      return;
    }
    int& n = bk->n[size];
    tovka_cpoint* b = bk->pts + (size_t)size * TOVKA_BUCKETPOINTS;
    if (n < TOVKA_BUCKETPOINTS) {
      b[n].rgba = rgba;
      b[n].p = p;
      n++;
      return;
    }
    // GL allows no size or smoothing change inside a primitive, so it is closed first. The full
    // bucket is drawn, its size becomes the current one, and the primitive is reopened for this
    // point and later ones of that size.
    glEnd();
    if (smooth && mesahack > 0 && ((size <= 4) != (cur <= 4))) {
      if (size > 4)
        glEnable(GL_POINT_SMOOTH);
      else
        glDisable(GL_POINT_SMOOTH);
    }
    glPointSize(size * scale());
    tovka_dumpcpoints(b, n);
    n = 0;
    cur = size;
    glBegin(GL_POINTS);
    glColor4ubv((const GLubyte*)&rgba);
    prevrgba = rgba;
    glVertex3fv(p.x);
  }
  void finish() {
    glEnd();
    if (smooth && mesahack > 0) glDisable(GL_POINT_SMOOTH);
    for (int s = 0; s < TOVKA_NBUCKETS; s++) {
      if (bk->n[s] == 0) continue;
      if (smooth && mesahack > 0) {
        if (s >= 4)
          glEnable(GL_POINT_SMOOTH);
        else
          glDisable(GL_POINT_SMOOTH);
      }
      glPointSize(s * scale());
      tovka_dumpcpoints(bk->pts + (size_t)s * TOVKA_BUCKETPOINTS, bk->n[s]);
    }
  }
};

// flim is filled for a fast pass and slim for a smooth one; the other is left unset. The rest
// serves both.
struct PassSetup {
  bool fast;
  tovka_fastlim flim;
  tovka_smoothlim slim;
  tovka_fade fade;
  unsigned char faintrand[256];
  unsigned char invgamma[256];
};

void passsetup(stuff* st, const tovka_frame* fr, PassSetup* ps) {
  ps->fast = st->fast != 0;
  buildfast();
  if (ps->fast) {
    // This writes the setting itself, so the limit outlasts the pass. 32 is the largest size
    // fastapx holds.
    if (st->plarge > 32) st->plarge = 32;
    ps->flim = tovka_fast_limits(st->pfaint, st->plarge);
  } else {
    if (!smoothbuilt) {
      int hack = -1;
      // The environment overrides the guess from the version string. This path needs a current GL
      // context.
      const char* env = getenv("MESAHACK");
      const char* v = (const char*)glGetString(GL_VERSION);
      if (env != nullptr)
        hack = atoi(env);
      else if (v != nullptr && (strncmp(v, "CRIME", 5) == 0 || strncmp(v, "IR", 2) == 0))
        hack = 0;
      tovka_smooth_tables(hack, &smooth);
      smoothbuilt = true;
    }
    if (st->plarge > 64) st->plarge = 64;
    ps->slim = tovka_smooth_limits(&smooth, st->pfaint, st->plarge);
  }
  tovka_fan_update(st);
  tovka_faintrand(randskip, st->pfaint, ps->faintrand);
  tovka_invgamma(st->gamma, ps->invgamma);
  tovka_fade_setup(st, &fr->eyepoint, &ps->fade);
}

// Variant -1 is the fast one; 0..6 the smooth one with that fade model, fixed at compile time.
template <int Variant, class Out>
long pointloop(stuff* st, const tovka_frame* fr, const PassSetup& ps, specklist* chain, Out& out) {
  // Counts the points handed to out. The settings are copied into locals so they are not reread
  // through st for each particle.
  long made = 0;
  const bool useclip = fr->useclip;
  const AMRbox clip = st->clipbox;
  const SelOp see = st->seesel;
  const bool anysel = see.wanted != 0;
  const int skip = fr->skip;
  const bool chroma = fr->usechroma;
  const float plum = fr->plum;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    if (sl->text != nullptr || sl->special != DAZURE || sl->dazure == nullptr) continue;
    const int bps = sl->bytesperspeck;
    for (int i = 0; i < sl->ndazure; i += skip) {
      if (anysel && !seen(see, sl, i)) continue;
      const speck* sp = NthS(sl->dazure, i, bps);
      const Point& x = sp->p;
      float d = tovka_dist(fr, &x);
      tovka_pointclass pc;
      // The threshold depends on the particle's index alone, so the same faint particles survive
      // from frame to frame and the picture does not flicker.
      const int faint = ps.faintrand[tovka_faintindex((unsigned)i)];
      if (Variant < 0) {
        // Written as a negation so that a NaN depth is dropped too.
        if (!(d > 0)) continue;
        if (useclip && !inclip(clip, x)) continue;
        // Light falls with the square of the depth. A tiny d can make this infinite, which the
        // saturating conversion turns into the largest int and so into the largest point.
        int b = truncf_sat(256.0f * plum * sp->size / (d * d));
        if (!fastpoint(&ps.flim, b, faint, &pc, &oops)) continue;
      } else {
        if (useclip && !inclip(clip, x)) continue;
        float d2;
        if (!fadedist2 < Variant < 0 ? 0 : Variant > (&ps.fade, &x, d, &d2)) continue;
        int b = truncf_sat(1024.0f * plum * sp->size / d2);
        if (!smoothpoint(&smooth, &ps.slim, b, faint, &pc, &oops)) continue;
        if (chroma && !(d > 0)) continue;
      }
      unsigned c = chroma ? (unsigned)st
                                ->chromacm[tovka_chroma_index(d, st->chromaslidestart,
                                                              fr->chromadistscale, fr->lastchroma)]
                                .cooked
                          : ((unsigned)sp->rgba & 0xFFFFFFu);
      // Alpha goes into the top byte. Clearing its two low bits lets points of nearly equal alpha
      // share one colour word, which saves colour changes.
      unsigned word = ((unsigned)(ps.invgamma[pc.alpha] & 0xFC) << 24) | c;
      out.add(pc.size, (int)word, x);
      made++;
    }
  }
  // Points still sit in the buckets here, and in immediate mode the primitive is still open.
  out.finish();
  return made;
}

template <class Out>
long pointvariant(stuff* st, const tovka_frame* fr, const PassSetup& ps, specklist* chain,
                  Out& out) {
  // The choice is made once per pass, so each loop is compiled for a single model.
  if (ps.fast) return pointloop<-1>(st, fr, ps, chain, out);
  switch (ps.fade.model) {
    case F_PLANAR:
      return pointloop<F_PLANAR>(st, fr, ps, chain, out);
    case F_CONSTANT:
      return pointloop<F_CONSTANT>(st, fr, ps, chain, out);
    case F_LINEAR:
      return pointloop<F_LINEAR>(st, fr, ps, chain, out);
    case F_LREGION:
      return pointloop<F_LREGION>(st, fr, ps, chain, out);
    case F_KNEE2:
      return pointloop<F_KNEE2>(st, fr, ps, chain, out);
    case F_KNEE12:
      return pointloop<F_KNEE12>(st, fr, ps, chain, out);
    default:
      return pointloop<F_SPHERICAL>(st, fr, ps, chain, out);
  }
}

void pointpass(stuff* st, const tovka_frame* fr, specklist* chain) {
  if (st->inpick) {
    int bn = 0;
    for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
      // Counted for skipped entries as well, so an entry has the same pick name here and in the
      // label pass. The second name on the stack is the particle's index.
      bn++;
      if (sl->text != nullptr || sl->special != DAZURE || sl->dazure == nullptr) continue;
      glLoadName(bn);
      glPushName(0);
      for (int i = 0; i < sl->ndazure; i += fr->skip) {
        if (!seen(st->seesel, sl, i)) continue;
        // Names cannot change between glBegin and glEnd, so each particle needs a primitive of its
        // own.
        glLoadName(i);
        glBegin(GL_POINTS);
        glVertex3fv(NthS(sl->dazure, i, sl->bytesperspeck)->p.x);
        glEnd();
      }
      glPopName();
    }
    return;
  }
  PassSetup ps;
  passsetup(st, fr, &ps);
  glEnable(GL_BLEND);
  // On a black background light simply adds up; on any other, points are blended over what is
  // there.
  glBlendFunc(GL_SRC_ALPHA, additive_blend ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
  glColor4ubv((const GLubyte*)&fr->rgba);
  if (ps.fast) {
    glDisable(GL_POINT_SMOOTH);
  } else {
    glEnable(GL_POINT_SMOOTH);
  }
  Buckets bk;
  bk.pts = bucketstore();
  memset(bk.n, 0, sizeof(bk.n));
  if (oldopengl == 0) {
    glPointSize(ps.fast ? 1.0f : 2.0f);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The starting size matches the smoothing state set above: 1 for unsmoothed fast points, 99
    // for smooth ones.
    GLArrayCtx g = {!ps.fast, smooth.mesahack, ps.fast ? 1 : 99, false};
    SinkOut out = {&bk, glarraysink, &g, glarrayfinish};
    pointvariant(st, fr, ps, chain, out);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  } else {
    glPointSize(ps.fast ? 1.0f : 2.0f);
    ImmediateOut out = {&bk, !ps.fast, smooth.mesahack, ps.fast ? 1 : 99};
    // Closed by out.finish() at the end of the point loop.
    glBegin(GL_POINTS);
    pointvariant(st, fr, ps, chain, out);
  }
}

}  // namespace

// Runs the same selection and bucketing as the drawn pass but hands the points to the caller's
// sink; returns how many there were.
long tovka_points_prepare(stuff* st, const tovka_frame* fr, specklist* chain, tovka_pointsink sink,
                          void* ctx) {
  PassSetup ps;
  // Building the tables here keeps passsetup from asking GL for its version, so this path needs no
  // context for it.
  if (!st->fast && !smoothbuilt) {
    tovka_smooth_tables(-1, &smooth);
    smoothbuilt = true;
  }
  passsetup(st, fr, &ps);
  Buckets bk;
  bk.pts = bucketstore();
  memset(bk.n, 0, sizeof(bk.n));
  SinkOut out = {&bk, sink, ctx};
  return pointvariant(st, fr, ps, chain, out);
}

void tovka_dumpcpoints(const tovka_cpoint* pts, int n) {
  glBegin(GL_POINTS);
  int prev = 0;
  for (int i = 0; i < n; i++) {
    // The first point sets its colour whatever prev holds, since the colour left by earlier
    // drawing is unknown.
    if (i == 0 || pts[i].rgba != prev) {
      prev = pts[i].rgba;
      glColor4ubv((const GLubyte*)&pts[i].rgba);
    }
    glVertex3fv(pts[i].p.x);
  }
  glEnd();
}

// The colour and vertex arrays must already be enabled, as pointpass does. Both pointers step
// through the same interleaved records.
void tovka_dumpcpointsarray(const tovka_cpoint* pts, int n) {
  if (n <= 0) return;
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(tovka_cpoint), &pts[0].rgba);
  glVertexPointer(3, GL_FLOAT, sizeof(tovka_cpoint), pts[0].p.x);
  glDrawArrays(GL_POINTS, 0, n);
}

// [SECTION] label pass

static void labelpass(stuff* st, const tovka_frame* fr, specklist* chain) {
  int tm = tovka_trunc_sat(st->textmin);
  // The size of textmin is the smallest label height in pixels, and a negative sign asks for a
  // line in place of smaller labels: -6 draws stubs below 6 pixels. abs(INT_MIN) would overflow,
  // hence the special case.
  int textmin = tm == INT_MIN ? INT_MAX : abs(tm);
  bool stubs = st->textmin < 0;
  glColor3f(1, 1, 1);
  int cment = -1;
  int bn = 0;
  Matrix Ttext = fr->Ttext;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    bn++;
    if (sl->text == nullptr || sl->dazure == nullptr || sl->ndazure <= 0) continue;
    speck* p = sl->dazure;
    float d = tovka_dist(fr, &p->p);
    if (!(d > 0)) continue;
    if (st->inpick) glLoadName(bn);
    float tsize = p->size * st->textsize;
    auto colour = [&]() {
      int idx = p->rgba;
      // The unsigned comparison also rejects negative indices, which then get white.
      if (st->textcmap != nullptr && (unsigned)idx < (unsigned)st->textncmap)
        glColor3ubv((const GLubyte*)&st->textcmap[idx].cooked);
      else
        glColor3f(1, 1, 1);
      cment = idx;
    };
    // The right side is textmin pixels expressed in world units at this depth. With radperpix
    // 0.00125, depth 10 and textmin 6 it is 0.075, so a label of size 0.05 is too small.
    if (tsize < d * textmin * fr->radperpix) {
      if (!stubs) continue;
      if (p->rgba != cment) colour();
      Point end;
      Point row0 = {{Ttext.m[0], Ttext.m[1], Ttext.m[2]}};
      // The stub starts at the label's base point and runs along the text direction for the width
      // the string would take.
      vsadd(&end, &p->p, sfStrWidth(sl->text) * p->size, &row0);
      glBegin(GL_LINES);
      glVertex3fv(p->p.x);
      glVertex3fv(end.x);
      glEnd();
      continue;
    }
    bool force = false;
    if (st->usetextaxes) {
      static const GLubyte axc[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
      glBegin(GL_LINES);
      for (int a = 0; a < 3; a++) {
        Point e = p->p;
        e.x[a] += tsize;
        glColor3ubv(axc[a]);
        glVertex3fv(p->p.x);
        glVertex3fv(e.x);
      }
      glEnd();
      // The axes have changed the GL colour behind cment's back, so the label must set its own
      // again.
      force = true;
    }
    if (force || p->rgba != cment) colour();
    Point base = p->p;
    sfStrDrawTJ(sl->text, p->size, &base, &Ttext, nullptr);
  }
}

// [SECTION] drawdazure

static void clipplanes(const AMRbox& b) {
  // Planes 0 to 2 keep x >= p0 and planes 3 to 5 keep x <= p1 on each axis. GL transforms a plane
  // by the modelview matrix current at this call, so the world view must already be loaded.
  for (int i = 0; i < 3; i++) {
    double lo[4] = {0, 0, 0, -b.p0.x[i]}, hi[4] = {0, 0, 0, b.p1.x[i]};
    lo[i] = 1;
    hi[i] = -1;
    glClipPlane(GL_CLIP_PLANE0 + i, lo);
    glClipPlane(GL_CLIP_PLANE0 + 3 + i, hi);
    glEnable(GL_CLIP_PLANE0 + i);
    glEnable(GL_CLIP_PLANE0 + 3 + i);
  }
}

namespace {

// State the passes change on the way that a later draw could trip over, put back at the end of
// the call. Not kept: what the call sets on its way out (blending off, depth test and depth
// writes on, white, no clip planes), lighting (left off), the last point size, the texture
// matrix (left identity) and the texture environment mode, which the texture binder remembers
// per context and expects to find as it left it.
struct keptstate {
  GLboolean pointsmooth = GL_FALSE, alphatest = GL_FALSE;
  GLint shademodel = GL_SMOOTH, blendsrc = GL_ONE, blenddst = GL_ZERO, alphafunc = GL_ALWAYS;
  GLint texture2d = 0;
  GLfloat alpharef = 0;
  void save() {
    pointsmooth = glIsEnabled(GL_POINT_SMOOTH);
    alphatest = glIsEnabled(GL_ALPHA_TEST);
    glGetIntegerv(GL_SHADE_MODEL, &shademodel);
    glGetIntegerv(GL_BLEND_SRC, &blendsrc);
    glGetIntegerv(GL_BLEND_DST, &blenddst);
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &alphafunc);
    glGetFloatv(GL_ALPHA_TEST_REF, &alpharef);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2d);
  }
  void restore() const {
    if (pointsmooth)
      glEnable(GL_POINT_SMOOTH);
    else
      glDisable(GL_POINT_SMOOTH);
    if (alphatest)
      glEnable(GL_ALPHA_TEST);
    else
      glDisable(GL_ALPHA_TEST);
    glShadeModel((GLenum)shademodel);
    glBlendFunc((GLenum)blendsrc, (GLenum)blenddst);
    glAlphaFunc((GLenum)alphafunc, alpharef);
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture2d);
  }
};

// The material that lit meshes set, both faces.
struct keptmaterial {
  static constexpr GLenum faces[2] = {GL_FRONT, GL_BACK};
  static constexpr GLenum params[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_SHININESS};
  // Indexed by face, then parameter, with room for four floats. Shininess uses just the first.
  GLfloat v[2][4][4] = {};
  void save() {
    for (int f = 0; f < 2; f++)
      for (int p = 0; p < 4; p++) glGetMaterialfv(faces[f], params[p], v[f][p]);
  }
  void restore() const {
    for (int f = 0; f < 2; f++)
      for (int p = 0; p < 4; p++) glMaterialfv(faces[f], params[p], v[f][p]);
  }
};

}  // namespace

void drawdazure(stuff* st) {
  if (st == nullptr || st->useme == 0) return;
  keptstate kept;
  kept.save();
  if (oldopengl < 0) {
    const char* env = getenv("TOVKAOLDOPENGL");
    const char* v = (const char*)glGetString(GL_VERSION);
    if (env != nullptr)
      oldopengl = atoi(env);
    else
      oldopengl = (v == nullptr || strncmp(v, "1.0", 3) == 0) ? 1 : 0;
  }
  // Parts of the background that cannot be read stay 0, so a missing colour counts as black and
  // selects additive blending.
  float bg[3] = {0, 0, 0};
  const char* bgtext = tovka_bgcolor(nullptr);
  if (bgtext != nullptr) tovka_scanfloats_sep(bgtext, bg, 3);
  additive_blend = (bg[0] + bg[1] + bg[2] == 0);

  // The box outline is drawn before the clip planes go on, so they cannot cut it. Levels above 1
  // clip without this outline.
  if (st->clipbox.level == 1) {
    AMRbox one[2] = {st->clipbox, {}};
    one[0].level = 0;
    one[1].level = -1;
    dazure_draw_boxes(st, one, -1, Tidentity, 1);
  }
  if (st->clipbox.level >= 1) clipplanes(st->clipbox);
  tovka_fan_update(st);

  Matrix mv, proj;
  GLint vp[4] = {0, 0, 1, 1};
  glGetFloatv(GL_MODELVIEW_MATRIX, mv.m);
  glGetFloatv(GL_PROJECTION_MATRIX, proj.m);
  glGetIntegerv(GL_VIEWPORT, vp);
  tovka_frame fr;
  tovka_frame_setup(st, &mv, &proj, vp[2], &fr);
  glDisable(GL_LIGHTING);

  if (st->useboxes) {
    if (st->boxlevelmask != 0 && st->frame_time >= 0 && st->frame_time < st->boxtimes &&
        st->boxes != nullptr && st->boxes[st->frame_time] != nullptr)
      dazure_draw_boxes(st, st->boxes[st->frame_time], st->boxlevelmask, fr.Ttext, 0);
    if (st->staticboxes != nullptr)
      dazure_draw_boxes(st, st->staticboxes, st->boxlevelmask, fr.Ttext, st->boxaxes);
  }
  specklist* chain = tovka_frame_chain(st);
  if (st->dyn.enabled && st->dyn.draw != nullptr)
    st->dyn.draw(&st->dyn, st, chain, &fr.Tc2w, fr.radperpix);
  if (st->conste) conste_draw(st);
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) sl->used = st->used;

  if (st->alpha < 1) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, additive_blend ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    // Translucent parts are still hidden by opaque ones in front, but leave no depth of their own,
    // so they do not hide each other.
    glDepthMask(GL_FALSE);
  } else {
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
  }
  if (st->inpick) glLoadName(0);

  if (st->usepoly && st->polysize > 0) tovka_polygon_pass(st, &fr, chain);
  // A useboxes value of 2 shows the boxes without the points.
  if (st->usepoint && st->useboxes != 2) pointpass(st, &fr, chain);
  if (st->usetext && st->textsize != 0) labelpass(st, &fr, chain);
  if (st->usemeshes) {
    keptmaterial material;
    material.save();
    if (st->inpick) glLoadName(0);
    if (additive_blend && st->alpha < 1) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    } else {
      glDisable(GL_BLEND);
    }
    glColor4f(1, 1, 1, st->alpha);
    // Handed to each mesh draw and checked once after the last, so the texture is unbound a single
    // time and not between meshes.
    int texturing = 0;
    for (mesh* m = st->staticmeshes; m != nullptr; m = m->next) dazure_draw_mesh(st, m, &texturing);
    if (st->curdata >= 0 && st->curdata < MAXDSETS && st->meshes[st->curdata] != nullptr &&
        st->curtime >= 0 && st->curtime < st->ntimes)
      for (mesh* m = st->meshes[st->curdata][st->curtime]; m != nullptr; m = m->next)
        dazure_draw_mesh(st, m, &texturing);
    if (texturing) txbind(nullptr, nullptr);
    material.restore();
  }
  if (st->useellipsoids) {
    if (additive_blend) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    } else {
      glDisable(GL_BLEND);
    }
    glColor4f(1, 1, 1, st->alpha);
    for (ellipsoid* e = st->staticellipsoids; e != nullptr; e = e->next)
      dazure_draw_ellipsoid(st, e);
  }
  // All six are switched off whatever the clip level was; disabling a plane that is not enabled
  // does no harm.
  for (int i = 0; i < 6; i++) glDisable(GL_CLIP_PLANE0 + i);
  glColor4ub(255, 255, 255, 255);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  kept.restore();
}
