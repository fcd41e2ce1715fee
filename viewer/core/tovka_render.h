// The particle renderer: drawdazure draws one particle set (boxes, polygons,
// points, labels, meshes, ellipsoids) into the current GL context. The
// per-particle arithmetic is exposed as pure functions so it can be checked
// and measured without GL.
#ifndef TOVKA_RENDER_H
#define TOVKA_RENDER_H

#include "tovkabrains.h"

void drawdazure(stuff* st);

// A coloured point waiting to be drawn: interleaved colour (4 bytes) and
// position, 16 bytes, as the GL client arrays take it.
struct tovka_cpoint {
  int rgba;
  Point p;
};
static_assert(sizeof(tovka_cpoint) == 16, "cpoint is 16 bytes");

enum { TOVKA_NBUCKETS = 64, TOVKA_BUCKETPOINTS = 180 };

// Truncation toward zero that saturates at the int range; NaN gives 0.
int tovka_trunc_sat(double v);

// Size and alpha index of one point.
struct tovka_pointclass {
  int size;   // fast: pixels; smooth: half pixels
  int alpha;  // 1..255, index of the gamma table
};

// Fast variant: integer sizes, brightness unit 1/256.
struct tovka_fastlim {
  int pxmin, pxmax, large;
};
// plarge must already be at most 32 (drawdazure clamps the set's value).
tovka_fastlim tovka_fast_limits(float pfaint, float plarge);
// 1: draw with *out; 0: a faint particle thinned out (faint is faintrand of its index).
// Sizes outside 1..63 or alphas outside 1..255 are clamped and counted in *oops.
int tovka_fast_point(const tovka_fastlim* lim, int b, int faint, tovka_pointclass* out,
                     unsigned* oops);

// Smooth variant: half-pixel sizes, brightness unit 1/1024.
struct tovka_smoothtables {
  unsigned char apxsize[4096];
  float percoverage[64];
  int mesahack;
};
void tovka_smooth_tables(int mesahack, tovka_smoothtables* t);
struct tovka_smoothlim {
  int pxmin, pxmax, large, minsize, minalpha;
};
// plarge must already be at most 64.
tovka_smoothlim tovka_smooth_limits(const tovka_smoothtables* t, float pfaint, float plarge);
int tovka_smooth_point(const tovka_smoothtables* t, const tovka_smoothlim* lim, int b, int faint,
                       tovka_pointclass* out, unsigned* oops);

// The fixed thinning pattern: faintrand[i] = randskip[i] x pfaint (0..255).
void tovka_faintrand(const unsigned char randskip[256], float pfaint, unsigned char out[256]);
// Index into faintrand for particle i of its batch.
inline unsigned tovka_faintindex(unsigned i) {
  return (i * i + i) & 255u;
}
// invgamma[i] = (i/255)^(1/gamma) x 255.99; gamma <= 0 gives all 255.
void tovka_invgamma(float gamma, unsigned char out[256]);

// Fade models: the squared distance a point's brightness is divided by.
struct tovka_fade {
  int model;  // FadeType after the fix-ups
  float knee1dist2, knee2dist2, orthodist2, steep2knee2, faderball2, fadeknee2;
  Point eyepoint, fadecen;
};
void tovka_fade_setup(const stuff* st, const Point* eyepoint, tovka_fade* f);
// The squared distance for position x at eye-plane distance d; false when the
// model skips the particle.
bool tovka_fade_dist2(const tovka_fade* f, const Point* x, float d, float* dist2);

// Chromadepth colour index for eye-plane distance d.
int tovka_chroma_index(float d, float start, float scale, int last);

// Everything the passes need that depends on the camera, computed once per call.
struct tovka_frame {
  Matrix Tw2c, Tc2w, Ttext;
  float scl, radperpix;
  Point fwd, eyepoint;
  float fwdd;
  int skip;
  float plum;
  int rgba;
  int useclip;
  int usechroma;
  float chromadistscale;
  int lastchroma;
  int additive;
};
// dist(p): distance of p in front of the eye plane.
inline float tovka_dist(const tovka_frame* fr, const Point* p) {
  return fr->fwd.x[0] * p->x[0] + fr->fwd.x[1] * p->x[1] + fr->fwd.x[2] * p->x[2] + fr->fwdd;
}
// Frame quantities from a modelview and projection (GL layout) and viewport width.
void tovka_frame_setup(stuff* st, const Matrix* modelview, const Matrix* projection,
                       int viewportwidth, tovka_frame* fr);
// The chain drawdazure draws: frame_sl, else sl.
specklist* tovka_frame_chain(stuff* st);

// The point pass without GL: every full bucket and, at the end, every
// non-empty one goes to sink(ctx, size, points, n). Returns the points made.
typedef void (*tovka_pointsink)(void* ctx, int size, const tovka_cpoint* pts, int n);
long tovka_points_prepare(stuff* st, const tovka_frame* fr, specklist* chain, tovka_pointsink sink,
                          void* ctx);

// The blending decision of the last drawdazure: 1 when the background is black.
int tovka_render_additive();

// Points whose size or alpha fell out of range, since the process started.
unsigned tovka_render_oops();

// The renderer's own point dumps (the time-control unit keeps the shared ones):
// n points in one GL_POINTS primitive, each with its colour, or with client arrays.
void tovka_dumpcpoints(const tovka_cpoint* pts, int n);
void tovka_dumpcpointsarray(const tovka_cpoint* pts, int n);

#endif
