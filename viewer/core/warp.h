// The warp plug-in: turns one static particle set into an animation by
// computing every position for each time from the stored position and values
// (disk rotation, extrapolation, projection of fields, galaxy orbits).
#ifndef TOVKA_WARP_H
#define TOVKA_WARP_H

#include "geometry.h"
#include "textures.h"

struct stuff;
struct dyndata;
struct specklist;

enum warpstyle_t { DIFFROT = 0, EXTRAPOLATE = 1, PROJECT = 2, GALAXYRIDE = 3 };

// One coefficient: field code c (-5, -4, -3 for x, y, z; 0..28 the values) and factor f.
struct cf {
  int c;
  float f;
};

struct svvec {
  cf* v;
  int len;
  int room;
  int maxc;  // largest code among the entries, -1 when empty
};

struct speckcache {
  float tfrac;
  specklist* sl;
};

struct warpstuff {
  stuff* st;
  warpstyle_t style;
  float tfrom, tto;
  float zerotime;
  int has_trange;
  int has_zerotime;
  float period0;
  float tunit;
  float rcore, routercore;
  int core_coordsys;  // 0 disk, -1 world, -2 object
  float rcoredisk, routercoredisk;
  double fixedp[3];
  float rfixed;
  int has_fixed;  // 0 none, 1 radius, 3 point
  int fixed_coordsys;
  float fixedrdisk;
  float rigidrot, drigidrot;
  double d2o[16], o2d[16];
  int has_d2o, has_o2d;  // 0 absent, 1 given, -1 computed from the other
  int degree;
  int coef0;
  svvec sref;
  svvec sproj[3];
  svvec sadd;
  float sfadd[3];
  int gorb0;
  int rideWith;
  Matrix Tride;
  int has_Tride;
  int valid;
  int locked;
  float tfrac;
  float dtfrac;
  double realtime;
  float fixomega;
  speckcache slc[TX_MAXCONTEXTS];
};

// Registers the data-file command "warp".
void warp_init();
int warp_read(stuff** stp, int argc, char** argv, char* fname, void* etc);
// Parses the options into prev (or a new state); null after printing the usage.
// *stop (when given) receives the index of the first word not read.
warpstuff* warp_setup(stuff* st, warpstuff* prev, int argc, char** argv, int* stop);
specklist* warp_get_tovka(dyndata* dd, stuff* st, double time);
int warp_get_trange(dyndata* dd, stuff* st, double* tmin, double* tmax, int ready);
int warp_parse_args(dyndata* dd, stuff* st, int argc, char** argv);
// A transform from 1, 6, 7, 9 or 16 numbers; 0 (with a message labelled what) otherwise.
int parsematrix(double out[16], const char* text, const char* what);
// Releases a warp state with its cached lists (the set's dyn.free hook).
void warp_free(dyndata* dd);
// sin and cos of a turns (1 = full circle) from the interpolated table; false when a is not
// finite.
bool warp_sincos(double a, float* s, float* c);

#endif
