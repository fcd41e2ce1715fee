// Geometry drawn beside points and labels: particles as flat textured polygons
// (optionally depth-sorted), AMR boxes, meshes and ellipsoids. Called by
// drawdazure inside one frame; the polygon fan table is shared with it.
#ifndef TOVKA_DRAW_EXTRAS_H
#define TOVKA_DRAW_EXTRAS_H

#include "tovka_render.h"

enum { TOVKA_MAXFAN = 16 };

// The polygon fan: corner k of a regular nxyfan-gon whose inscribed circle has radius 1.
extern int nxyfan;
extern float xyfan[TOVKA_MAXFAN][2];
// 256 bytes of the core's generator seeded with 11, rebuilt with the fan.
extern unsigned char randskip[256];
extern float depth_d;
extern Point depth_fwd;

// Clamps st->npolygon to 16 and rebuilds the fan and randskip when it changed.
void tovka_fan_update(stuff* st);
// Builds the fan for n sides (1..16) into out; no globals touched.
void tovka_fan_corners(int n, float out[][2]);

// Depth-sort record and its order: greatest distance first.
struct tovka_depthrec {
  float dist;
  speck* sp;
  specklist* sl;
};
int depthcmp(const tovka_depthrec* a, const tovka_depthrec* b);
// Collects the drawable records of the chain (distances from depth_fwd/depth_d,
// dropping those behind the eye, outside the clip box or not finite) and sorts
// them farthest first. Returns the count; *out is one malloc'd buffer.
int tovka_depth_collect(stuff* st, specklist* chain, int useclip, tovka_depthrec** out);

// The polygon pass of drawdazure.
void tovka_polygon_pass(stuff* st, const tovka_frame* fr, specklist* chain);
void sortedpolys(stuff* st, specklist* chain, Matrix* Tc2w, float radperpix, float polysize);

void dazure_draw_boxes(stuff* st, AMRbox* boxes, int levelmask, Matrix Ttext, int oriented);
void dazure_draw_mesh(stuff* st, mesh* m, int* texturing);
void dazure_draw_ellipsoid(stuff* st, ellipsoid* e);

// Whether a batch's records hold val[k] (k = -1: the size field).
inline bool tovka_holds(const specklist* sl, int k) {
  return k < 0 || SPECK_HEAD + 4 * k + 4 <= sl->bytesperspeck;
}
// Whether the 32-bit level mask selects level (levels outside 0..31 never are).
inline bool tovka_levelon(int mask, int level) {
  return level >= 0 && level < 32 && (((unsigned)mask >> level) & 1u);
}

#endif
