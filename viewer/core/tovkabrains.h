// The particle set and every record the core's readers, commands and drawing
// passes share: particles, batches, variable descriptions, colour maps, boxes,
// meshes, ellipsoids, plug-in hooks. Plain structures, owned by the set.
#ifndef TOVKA_BRAINS_H
#define TOVKA_BRAINS_H

#include <stddef.h>

#include "geometry.h"
#include "sclock.h"

enum {
  MAXDSETS = 8,       // datasets per set
  MAXVAL = 29,        // data values per particle
  CONSTVAL = 29,      // pseudo-variable index "constant"
  MAXSEL = 30,        // named selections
  MAXBOXLEVELS = 28,  // entries of boxscale
  DATANAMELEN = 12,
  VARNAMELEN = 20,
  COORDNAMELEN = 16,
  SELNAMELEN = 16,
  DEFAULTMAXCOMMENT = 27,
  MAXCOMMENT_LIMIT = 1023,  // one full record must fit the reader's batch buffer
  READBUFBYTES = 164164,    // the data-file reader's batch buffer
  NCMAPDEFAULT = 31,
};

// Byte offsets readers use to view records of any length.
enum { SPECK_HEAD = 20, SPECK_TITLE = 136 };

// Full record length for a comment limit: (136 + maxcomment + 1) rounded up to 4.
#define SPECKLEN(maxcomment) ((((maxcomment) + 140)) & ~3)
// Short record holding nval values and no title.
#define SMALLSPECKLEN(nval) (SPECK_HEAD + 4 * (nval))
// Particle i of an array whose stride is bytesperspeck.
#define NextSp(sp, bytesperspeck) ((speck*)(((char*)(sp)) + (bytesperspeck)))
#define NthS(sp, i, bytesperspeck) ((speck*)(((char*)(sp)) + (size_t)(i) * (bytesperspeck)))
// The title lies past the declared 28 bytes when maxcomment > 27: reach it by offset.
#define SPECKTITLE(sp) (((char*)(sp)) + SPECK_TITLE)

struct speck {
  Point p;
  int rgba;  // red in the lowest byte, alpha in the highest
  float size;
  float val[MAXVAL];
  char title[DEFAULTMAXCOMMENT + 1];  // really maxcomment + 1 bytes; see SPECKTITLE
};

static_assert(offsetof(speck, p) == 0, "speck layout");
static_assert(offsetof(speck, rgba) == 12, "speck layout");
static_assert(offsetof(speck, size) == 16, "speck layout");
static_assert(offsetof(speck, val) == SPECK_HEAD, "speck layout");
static_assert(offsetof(speck, title) == SPECK_TITLE, "speck layout");
static_assert(sizeof(speck) == SPECKLEN(DEFAULTMAXCOMMENT), "speck layout");
static_assert(sizeof(Point) == 12 && sizeof(Matrix) == 64, "geometry layout");

enum SpecialSpeck { DAZURE = 0, POLYLINES = 1, TMESHES = 2, MARKERS = 3, ELLIPSOIDS = 4 };

struct specklist {
  specklist* next;
  int ndazure;
  int bytesperspeck;
  speck* dazure;
  float scaledby;
  int coloredby, sizedby;
  int colorseq, sizeseq, threshseq;
  Point center, radius, interest;
  char* text;
  int subsampled;
  int used;
  int dazureeq;
  int nsel;
  unsigned int* sel;
  int selseq;
  SpecialSpeck special;
  specklist* freelink;
};

struct cment {
  int raw;
  int cooked;
};

enum LumOp { L_LIN = 0, L_ABS = 1, L_LOG = 2, L_EXP = 3, L_POW = 4 };

struct valdesc {
  float min, mean, max, sum;
  int nsamples;
  float cmin, cmax;
  float lmin, lmax;
  int cexact;
  int call, lall;
  float lum;
  LumOp lop;
  float lbase, lexp;
  char name[VARNAMELEN];
  cment* vcmap;
  int vncmap;
};

struct stuff;
struct dyndata;

struct dyndata {
  int enabled;
  int slvalid;
  void* data;
  int (*ctlcmd)(dyndata*, stuff*, int argc, char** argv);
  int (*trange)(dyndata*, stuff*, double* tmin, double* tmax, int ready);
  specklist* (*getdazure)(dyndata*, stuff*, double time);
  int (*draw)(dyndata*, stuff*, specklist* chain, Matrix* Tc2w, float radperpix);
  int (*help)(dyndata*, stuff*, int verbose);
  void (*free)(dyndata*);
};

struct AMRbox {
  Point p0, p1;
  int level;
  int boxno;  // -1 unnumbered
};

enum SurfStyle { S_SOLID = 0, S_LINE = 1, S_PLANE = 2, S_POINT = 3, S_HALO = 4, S_OFF = 5 };

struct ellipsoid {
  ellipsoid* next;
  int nu, nv;
  SurfStyle style;
  int cindex;
  int level;
  Point pos;
  Point size;
  int hasori;
  Matrix ori;
  char* title;
};

enum MeshType { QUADMESH = 0, POLYMESH = 1, MODEL = 2 };

struct mesh {
  mesh* next;
  MeshType type;
  SurfStyle style;
  void* wavobj;
  void (*objrender)(stuff*, mesh*);
  int cindex;
  int txno;
  int levelno;
  int nu, nv;
  int nfaces;
  int nfv;
  int nverts;
  int ntx;
  int nvnorms;
  int* fvn;
  int* fv0;
  int* fvs;
  Point* pts;
  Point* tx;
  Point* vnorms;
  Point* fnorms;
  Point* fcolors;
  float haloth;
};

typedef unsigned int SelMask;
enum SelUse { SEL_NONE = 0, SEL_USE = 1, SEL_DEST = 2 };

struct SelOp {
  SelMask wanted;
  SelMask wanton;
  SelUse use;
};
static_assert(sizeof(SelOp) == 12, "SelOp is three 32-bit fields");

struct selitem {
  char name[SELNAMELEN];
};

struct coordsys {
  char name[COORDNAMELEN];
  Matrix w2coord;
};

enum FadeType {
  F_SPHERICAL = 0,
  F_PLANAR = 1,
  F_CONSTANT = 2,
  F_LINEAR = 3,
  F_LREGION = 4,
  F_KNEE2 = 5,
  F_KNEE12 = 6
};

struct Texture;

// Called for a picked particle: (set, GL hit record or null, batch or null, particle index).
typedef int (*DazurePickFunc)(stuff*, unsigned int* hit, specklist*, int);

struct stuff {
  // 1. Store and time
  specklist* sl;
  specklist** anima[MAXDSETS];
  char dataname[MAXDSETS][DATANAMELEN];
  int ntimes;
  int ndata;
  int timeroom;
  int curtime;
  int curdata;
  double currealtime;
  SClock* clk;
  int datatime;
  int datasync;
  dyndata dyn;
  int conste;
  void* constedata;
  specklist* frame_sl;
  int frame_time, frame_data;
  specklist** annot[MAXDSETS];
  void** datafile[MAXDSETS];
  int datatimes[MAXDSETS];
  char** fname[MAXDSETS];

  // 2. Variables
  valdesc vdesc[MAXDSETS][MAXVAL + 1];

  // 3. Labels
  char* annotation;
  char* frame_annotation;
  char* alias;  // owned by the host

  // 4. Textures
  int ntextures;
  Texture** textures;

  // 5. Placement
  Matrix objTo2w;
  float spacescale;

  // 6. Colour, size and selection state
  int sizedby;
  int coloredby;
  int sizeseq, colorseq;
  int usesee;
  SelOp seesel;
  int selseq;
  DazurePickFunc picked;
  void* pickinfo;
  int trueradius;

  // 7. Particle file options
  char* sdbvars;
  int maxcomment;
  coordsys altcoord;

  // 8. Playing
  float speed;
  float fspeed;
  int skipblanktimes;
  double time0;
  int timeplay, timefwd, timestepping;
  double timedelta;
  float playnext;
  int hidemenu;
  float menudemandfps;

  // 9. Display settings
  float alpha, gamma;
  int fast;
  int fog;
  float pfaint, plarge;
  float polymin, polymax;
  float polyfademax;
  float psize, polysize, textmin, textsize;
  int useme;
  int usepoly;
  int polysizevar;
  int polyarea;
  int polyorivar0;
  int usepoint, usetext, usetextaxes, usetextures;
  int useblobs;
  float txscale;
  int texturevar;
  float fogscale;
  int npolygon;
  FadeType fade;
  float fadeknee1, fadeknee2, knee2steep;
  Point fadecen;

  // 10. Thresholds and emphasis
  SelOp threshsel;
  int usethresh, threshvar;
  float thresh[2];
  int threshseq;
  int useemph;
  SelOp emphsel;
  float emphfactor;
  selitem selitems[MAXSEL];
  int inpick;

  // 11. Global placement of boxes
  float gscale;
  Point gtrans;

  // 12. Boxes
  int useboxes;
  int boxtimes;
  int boxlevels;
  int boxlevelmask;
  int boxlabels, boxaxes;
  float boxlabelscale, boxlinewidth, goboxscale;
  float boxscale[MAXBOXLEVELS];
  AMRbox** boxes;  // per timestep, ended by an entry with a negative level
  int staticboxroom;
  AMRbox* staticboxes;

  // 13. Meshes and ellipsoids
  int usemeshes;
  mesh* staticmeshes;
  mesh** meshes[MAXDSETS];
  float mullions;
  int useellipsoids;
  ellipsoid* staticellipsoids;

  // 14.
  char vdcmd[128];

  // 15. Subsampling
  int subsample, everycomp;

  // 16. Colour maps
  cment* cmap;
  int ncmap;
  cment* boxcmap;
  int boxncmap;
  cment* textcmap;
  int textncmap;

  // 17.
  AMRbox clipbox;
  int depthsort;

  // 18. Background loading (reserved)
  volatile int fetchpid;
  volatile int fetching, fetchdata, fetchtime;

  // 19. Recycling
  int used;
  specklist* scrap;
  int nghosts;

  // 20. User time range
  int usertrange;
  double utmin, utmax, utwrap;

  // 21.
  int dazureeq;

  // 22. Colour correction
  float rgbright[3];
  float rgbgamma[3];
  unsigned char rgbmap[3][256];

  // 23. Chromadepth
  int use_chromadepth;
  float chromaslidestart, chromaslidelength;
  int nchromacm;
  cment* chromacm;
};

// A new set with every default; the arguments after argv[0] are data files to read.
stuff* dazure_init(int argc, char** argv);

// Brings maxcomment into 0..MAXCOMMENT_LIMIT (with a message) and returns it.
int dazure_set_maxcomment(stuff* st, int maxcomment);

// Colour correction tables and the cooked form of a colour-map entry.
void dazure_rgbremap(stuff* st);
int dazure_cookcment(stuff* st, int raw);
void selinit(SelOp* sel);

// The data-file reader; on return *stp is the set current at the end of the file.
stuff* dazure_read(stuff** stp, const char* fname);

#include "dazure.h"
#include "plugins.h"

#endif
