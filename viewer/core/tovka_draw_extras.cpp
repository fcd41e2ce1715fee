// Polygons (sprites), AMR boxes, meshes and ellipsoids of a particle set. Every
// read of a particle value is checked against its batch's record length, so
// short records are never read past.
//
// [SECTION] fan table
// [SECTION] polygon pass
// [SECTION] depth-sorted polygons
// [SECTION] boxes
// [SECTION] meshes
// [SECTION] ellipsoids
#include "tovka_draw_extras.h"

#include <GL/gl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "plugins.h"
#include "sfont.h"
#include "textures.h"

#ifndef GL_TEXTURE_3D
#define GL_TEXTURE_3D 0x806F
#endif

// Corner count that xyfan holds now. It stays 0 until tovka_fan_update sees a positive npolygon,
// and the unsorted pass draws nothing before that.
int nxyfan = 0;
float xyfan[TOVKA_MAXFAN][2];
unsigned char randskip[256];
// The view plane for depth sorting: a point's depth is dot(depth_fwd, p) + depth_d.
// tovka_polygon_pass sets both before it calls sortedpolys; anyone else calling
// tovka_depth_collect must set them first.
float depth_d;
Point depth_fwd;

namespace {
// -1 means the environment has not been read yet. A negative setting is stored as 0, so the lookup
// is not repeated. In the polygon pass bit 1 leaves the texture matrix alone and bit 2 leaves the
// shade model alone.
int txdebug = -1;
bool randbuilt = false;

int gettxdebug() {
  if (txdebug < 0) {
    const char* e = getenv("TXDEBUG");
    txdebug = e != nullptr ? atoi(e) : 0;
    if (txdebug < 0) txdebug = 0;
  }
  return txdebug;
}

// Clamps alpha to 0..1 and truncates, so 0.5 gives 127.
int alphabyte(const stuff* st) {
  float a = st->alpha < 0 ? 0 : st->alpha > 1 ? 1 : st->alpha;
  return (int)(255 * a);
}

// Red sits in the lowest byte, then green, then blue, as dazure_cookcment packs them.
void color4(unsigned c, int a) {
  glColor4ub(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (GLubyte)a);
}

// The factors plum carries besides psize; polygons sized by the size field take them too.
float lumfactor(const stuff* st) {
  // The factors multiply: a lum of 2 with every 4th particle standing in for the rest gives 8. A
  // lum of 0 counts as not set.
  float f = 1;
  if (st->sizedby >= 0 && st->sizedby <= MAXVAL && st->curdata >= 0 && st->curdata < MAXDSETS &&
      st->vdesc[st->curdata][st->sizedby].lum != 0)
    f *= st->vdesc[st->curdata][st->sizedby].lum;
  if (st->subsample > 0 && st->everycomp) f *= (float)st->subsample;
  return f;
}

// A particle shows when its mask agrees with wanton in all the wanted bits. With wanted 6 and
// wanton 2, mask 3 gives (3 ^ 2) & 6 = 0 and shows; mask 4 gives 6 and is hidden. A batch without
// masks counts as mask 0, and wanted 0 shows everything.
inline bool seen(const SelOp& s, const specklist* sl, int i) {
  unsigned m = sl->sel != nullptr ? sl->sel[i] : 0u;
  return ((m ^ s.wanton) & s.wanted) == 0;
}

// The faces belong to the box. The comparison is negated so that a NaN coordinate falls outside.
inline bool inclip(const AMRbox& b, const Point& x) {
  for (int k = 0; k < 3; k++)
    if (!(b.p0.x[k] <= x.x[k] && x.x[k] <= b.p1.x[k])) return false;
  return true;
}

// The caller must have made sure that the record holds texturevar. The range is tested as a float
// first, because converting a NaN or a huge value to int is undefined. Values truncate toward
// zero: 3.9 picks texture 3, and -0.5 picks texture 0.
Texture* texture_of(stuff* st, const speck* sp, int texturevar) {
  if (texturevar < 0 || st->textures == nullptr) return nullptr;
  float v = sp->val[texturevar];
  if (!(v > -1 && v < (float)st->ntextures)) return nullptr;
  int txno = (int)v;
  if (txno < 0 || txno >= st->ntextures) return nullptr;
  return st->textures[txno];
}
}  // namespace

// [SECTION] fan table

void tovka_fan_corners(int n, float out[][2]) {
  if (n < 1) n = 1;
  if (n > TOVKA_MAXFAN) n = TOVKA_MAXFAN;
  // This radius makes the polygon enclose the unit circle, with its edges touching it. For n = 4
  // it is 1.414 and the first corner lies at 45 degrees, so the corners are (1,1), (-1,1), (-1,-1)
  // and (1,-1).
  float r = 1.0f / cosf((float)M_PI / n);
  for (int k = 0; k < n; k++) {
    float a = (float)((k + 0.5) * 2 * M_PI / n);
    out[k][0] = r * cosf(a);
    out[k][1] = r * sinf(a);
  }
}

// Must run before the polygon pass whenever npolygon may have changed. An oversized npolygon is
// lowered in the set itself; otherwise it would differ from nxyfan on each call and force a
// rebuild every time.
void tovka_fan_update(stuff* st) {
  bool rebuild = !randbuilt;
  if (st->npolygon != nxyfan && st->npolygon > 0) {
    if (st->npolygon > TOVKA_MAXFAN) st->npolygon = TOVKA_MAXFAN;
    nxyfan = st->npolygon;
    tovka_fan_corners(nxyfan, xyfan);
    rebuild = true;
  }
  if (rebuild) {
    // Seeded with the same number before each fill, so that a rebuilt fan does not bring a
    // different skip table with it.
    tovka_srandom(11);
    for (int i = 0; i < 256; i++) randskip[i] = (unsigned char)(tovka_random() & 0xFF);
    randbuilt = true;
  }
}

// [SECTION] polygon pass

void tovka_polygon_pass(stuff* st, const tovka_frame* fr, specklist* chain) {
  int texturevar =
      (st->usetextures && st->texturevar >= 0 && st->texturevar < MAXVAL) ? st->texturevar : -1;
  int sizevar = st->polysizevar;
  if (sizevar < -1 || sizevar >= MAXVAL) sizevar = -1;
  float P = st->polysize;
  // Sizes taken from a data value are used with polysize alone; the brightness factors belong to
  // the size field.
  if (st->polysizevar == -1) P *= lumfactor(st);
  int dbg = gettxdebug();
  if (!(dbg & 1)) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Fan corners double as texture coordinates and are centred on 0. The matrix scales them first
    // and then moves the centre to the middle of the texture: with txscale 0.5, corner (1,1) lands
    // on (1,1) and (-1,-1) on (0,0).
    glTranslatef(0.5f, 0.5f, 0);
    glScalef(st->txscale, st->txscale, st->txscale);
    glMatrixMode(GL_MODELVIEW);
  }
  if (!(dbg & 2)) glShadeModel(texturevar < 0 ? GL_FLAT : GL_SMOOTH);
  // Pixel limits become angles here, so a polygon's size can be compared with distance times limit
  // without projecting it.
  float polyminrad = fr->radperpix * st->polymin;
  float polymaxrad = fr->radperpix * st->polymax;
  float mins2d = polyminrad * polyminrad;

  // Picking takes the unsorted path even with depthsort on, because the sorted one loads no pick
  // names.
  if (st->depthsort && !st->inpick) {
    depth_d = fr->fwdd;
    depth_fwd = fr->fwd;
    Matrix Tc2w = fr->Tc2w;
    sortedpolys(st, chain, &Tc2w, fr->radperpix, P);
  } else if (nxyfan > 0) {
    // A polymax of 1e8 or more means no upper limit.
    const bool usepolymax = st->polymax < 1e8f;
    const int abyte = alphabyte(st);
    unsigned prevrgba = 0;
    float cachedsize = -1;
    bool cachevalid = false;
    Point off[TOVKA_MAXFAN];
    int texturing = 0;
    const float* r0 = &fr->Tc2w.m[0];
    const float* r1 = &fr->Tc2w.m[4];
    int bn = 0;
    for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
      // Counted before any batch is skipped, so the pick name is the batch's place in the whole
      // chain, starting at 1.
      bn++;
      if (sl->text != nullptr || sl->special != DAZURE || sl->dazure == nullptr) continue;
      // Values this batch's records do not hold are not read: such polygons are
      // sized by the size field, face the camera and go untextured.
      int bsize = tovka_holds(sl, sizevar) ? sizevar : -1;
      // An orientation takes six values in a row, two vectors of three; holding the last of them
      // implies holding the others.
      int bori = (st->polyorivar0 >= 0 && st->polyorivar0 < MAXVAL - 5 &&
                  tovka_holds(sl, st->polyorivar0 + 5))
                     ? st->polyorivar0
                     : -1;
      int btex = texturevar >= 0 && tovka_holds(sl, texturevar) ? texturevar : -1;
      // Two names identify a hit: the batch number, and above it a slot that each particle
      // overwrites with its index. The pop after the loop uncovers the batch slot for the next
      // batch. glLoadName needs a name already on the stack, so the caller must have pushed one.
      if (st->inpick) {
        glLoadName(bn);
        glPushName(0);
      }
      for (int i = 0; i < sl->ndazure; i += fr->skip) {
        if (!seen(st->seesel, sl, i)) continue;
        speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
        float d = tovka_dist(fr, &sp->p);
        float size = P * (bsize < 0 ? sp->size : sp->val[bsize]);
        // A centre behind the eye still counts while its polygon reaches in front. Written negated
        // so that NaN sizes or distances are dropped.
        if (!(d + size > 0)) continue;
        // With polyarea the value is an area, so it is compared with the square of the smallest
        // radius, and its root becomes the radius: 9 draws with radius 3.
        if (st->polyarea) {
          if (d * d * mins2d > size) continue;
          size = sqrtf(size);
        } else if (d * polyminrad > size) {
          continue;
        }
        // For d <= 0 the limit would be zero or negative and collapse or mirror the fan, so the
        // cap is left out there.
        if (usepolymax && d > 0 && size > d * polymaxrad) size = d * polymaxrad;
        unsigned c = fr->usechroma
                         ? (unsigned)st
                               ->chromacm[tovka_chroma_index(d, st->chromaslidestart,
                                                             fr->chromadistscale, fr->lastchroma)]
                               .cooked
                         : (unsigned)sp->rgba;
        c &= 0xFFFFFFu;
        if (c != prevrgba) {
          color4(c, abyte);
          prevrgba = c;
        }
        // A first component of 9 or more marks a particle without orientation; a unit vector
        // cannot reach it. Such a particle gets a camera-facing fan.
        if (bori >= 0 && sp->val[bori] < 9.0f) {
          const float* U = &sp->val[bori];
          const float* V = &sp->val[bori + 3];
          for (int k = 0; k < nxyfan; k++)
            for (int a = 0; a < 3; a++)
              off[k].x[a] = size * (xyfan[k][0] * U[a] + xyfan[k][1] * V[a]);
          // off now holds this particle's own plane, so the next camera-facing fan must be
          // computed afresh even at the same size.
          cachevalid = false;
        } else if (!cachevalid || cachedsize != size) {
          // The first two rows of the camera-to-world matrix are the camera's right and up axes in
          // the world, so the fan lies parallel to the screen. Runs of equal size reuse these
          // offsets.
          float s = fr->scl * size;
          for (int k = 0; k < nxyfan; k++)
            for (int a = 0; a < 3; a++)
              off[k].x[a] = s * xyfan[k][0] * r0[a] + s * xyfan[k][1] * r1[a];
          cachedsize = size;
          cachevalid = true;
        }
        Texture* tx = nullptr;
        if (st->inpick) {
          glLoadName(i);
        } else if ((tx = texture_of(st, sp, btex)) != nullptr) {
          txbind(tx, &texturing);
        } else if (texturing) {
          glDisable(GL_TEXTURE_2D);
          texturing = 0;
        }
        glBegin(GL_TRIANGLE_FAN);
        for (int k = 0; k < nxyfan; k++) {
          if (tx != nullptr) glTexCoord2fv(xyfan[k]);
          Point v;
          vadd(&v, &sp->p, &off[k]);
          glVertex3fv(v.x);
        }
        glEnd();
      }
      if (st->inpick) glPopName();
    }
    if (texturing) {
      txbind(nullptr, nullptr);
      glDisable(GL_TEXTURE_2D);
    }
  }
  // Later drawing expects plain texture coordinates and the modelview matrix as the current one.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

// [SECTION] depth-sorted polygons

int depthcmp(const tovka_depthrec* a, const tovka_depthrec* b) {
  if (b->dist > a->dist) return 1;
  if (a->dist > b->dist) return -1;
  return 0;
}

// Particles still to step over in a batch that has already been thinned by subsampled: 8 wanted
// and 4 done leaves 2. When 2 is wanted and 4 done, the division gives 0, and 1 is returned
// because loops advance by this number.
static int batchstride(const stuff* st, const specklist* sl) {
  int s = st->subsample;
  if (sl->subsampled != 0 && s > 0) s /= sl->subsampled;
  return s > 0 ? s : 1;
}

// Returns the records farthest first, in an array the caller must free. *out can be non-null even
// when the result is 0, if every particle was filtered out, so it has to be freed whatever the
// count.
int tovka_depth_collect(stuff* st, specklist* chain, int useclip, tovka_depthrec** out) {
  *out = nullptr;
  size_t room = 0;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    if (sl->text != nullptr || sl->dazure == nullptr || sl->special != DAZURE || sl->ndazure <= 0)
      continue;
    int s = batchstride(st, sl);
    // Rounded up: 10 particles at stride 4 need (10 + 3) / 4 = 3 records, for indices 0, 4 and 8.
    // The filling loop uses the same stride, so it cannot outrun the allocation.
    room += (size_t)(sl->ndazure + s - 1) / s;
  }
  // The count is returned as an int, which sets the upper bound.
  if (room == 0 || room > 0x7fffffff) return 0;
  tovka_depthrec* rec = (tovka_depthrec*)malloc(room * sizeof(tovka_depthrec));
  if (rec == nullptr) return 0;
  size_t n = 0;
  const AMRbox clip = st->clipbox;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    if (sl->text != nullptr || sl->dazure == nullptr || sl->special != DAZURE) continue;
    int s = batchstride(st, sl);
    for (int i = 0; i < sl->ndazure; i += s) {
      if (!seen(st->seesel, sl, i)) continue;
      speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
      float dist = vdot(&depth_fwd, &sp->p) + depth_d;
      // Behind the eye and non-finite distances go: NaN would break the order.
      if (!(dist >= 0) || !isfinite(dist)) continue;
      if (useclip && !inclip(clip, sp->p)) continue;
      rec[n++] = {dist, sp, sl};
    }
  }
  std::sort(rec, rec + n,
            [](const tovka_depthrec& a, const tovka_depthrec& b) { return a.dist > b.dist; });
  *out = rec;
  return (int)n;
}

void sortedpolys(stuff* st, specklist* chain, Matrix* Tc2w, float radperpix, float polysize) {
  int sizevar = st->polysizevar;
  if (sizevar < -1 || sizevar >= MAXVAL) sizevar = -1;
  int orivar = st->polyorivar0 >= 0 && st->polyorivar0 < MAXVAL - 5 ? st->polyorivar0 : -1;
  int texturevar =
      (st->usetextures && st->texturevar >= 0 && st->texturevar < MAXVAL) ? st->texturevar : -1;
  float polyminrad = radperpix * st->polymin, polymaxrad = radperpix * st->polymax;
  float mins2d = polyminrad * polyminrad;
  int abyte = alphabyte(st);
  int nfan = st->npolygon < TOVKA_MAXFAN ? st->npolygon : TOVKA_MAXFAN;
  if (nfan < 1) return;
  const float* r0 = &Tc2w->m[0];
  const float* r1 = &Tc2w->m[4];
  float scl = sqrtf(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
  const int base = tovka_render_additive();
  int additive = base, wantblend = base;
  // -1 stands for an unknown texture state: the first plain polygon then switches texturing off
  // explicitly.
  int texturing = -1;
  tovka_depthrec* rec;
  int n = tovka_depth_collect(st, chain, st->clipbox.level != 0, &rec);
  float tc[TOVKA_MAXFAN][2];
  Point dir[TOVKA_MAXFAN];
  // Divides out the camera's scale and pushes the corners out so the polygon encloses its circle.
  // With 4 corners and scl 2 this is 1 / (2 * 0.707) = 0.707, and times the axis length 2 the
  // corners lie 1.414 out. A zero scale shrinks the fans to points instead of dividing by zero.
  float fanscale = scl > 0 ? 1.0f / (scl * cosf((float)M_PI / nfan)) : 0;
  for (int k = 0; k < nfan; k++) {
    float th = (float)((k + 0.5) * 2 * M_PI / nfan);
    tc[k][0] = cosf(th);
    tc[k][1] = sinf(th);
    for (int a = 0; a < 3; a++) dir[k].x[a] = fanscale * (tc[k][0] * r0[a] + tc[k][1] * r1[a]);
  }
  unsigned prevrgba = 0;
  for (int r = 0; r < n; r++) {
    const speck* sp = rec[r].sp;
    const specklist* sl = rec[r].sl;
    float dist = rec[r].dist;
    int bsize = tovka_holds(sl, sizevar) ? sizevar : -1;
    float size = polysize * (bsize < 0 ? sp->size : sp->val[bsize]);
    if (st->polyarea) {
      if (dist * dist * mins2d > size) continue;
      size = sqrtf(size);
    } else if (dist * polyminrad > size) {
      continue;
    }
    // dist is finite and not negative here, because tovka_depth_collect drops the rest.
    size = std::min(size, dist * polymaxrad);
    unsigned c = (unsigned)sp->rgba & 0xFFFFFFu;
    if (c != prevrgba) {
      color4(c, abyte);
      prevrgba = c;
    }
    Texture* tx = texture_of(st, sp, tovka_holds(sl, texturevar) ? texturevar : -1);
    if (tx != nullptr) {
      txbind(tx, &texturing);
      wantblend = (tx->flags & TXF_ADD) ? 1 : base;
    } else if (texturing != 0) {
      glDisable(GL_TEXTURE_2D);
      texturing = 0;
    }
    // Polygons come in depth order, not grouped by texture, so the blend function is sent just
    // when the mode changes.
    if (wantblend != additive) {
      glBlendFunc(GL_SRC_ALPHA, wantblend ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
      additive = wantblend;
    }
    bool ori = orivar >= 0 && tovka_holds(sl, orivar + 5) && sp->val[orivar] < 9.0f;
    glBegin(GL_TRIANGLE_FAN);
    for (int k = 0; k < nfan; k++) {
      Point v;
      if (ori) {
        const float* U = &sp->val[orivar];
        const float* V = &sp->val[orivar + 3];
        for (int a = 0; a < 3; a++)
          v.x[a] = sp->p.x[a] + size * (tc[k][0] * U[a] + tc[k][1] * V[a]);
      } else {
        vsadd(&v, &sp->p, size, &dir[k]);
      }
      if (tx != nullptr) glTexCoord2fv(tc[k]);
      glVertex3fv(v.x);
    }
    glEnd();
  }
  // tovka_depth_collect has set rec in every case, to null when it allocated nothing.
  free(rec);
  if (texturing > 0) txbind(nullptr, nullptr);
}

// [SECTION] boxes

static const short arcs[18] = {5, 4, 6, 2, 3, 1, 5, 7, 6, -1, 7, 3, 0, 1, 0, 2, 0, 4};

// The array ends at the first box with a negative level; without that entry the loop would run off
// its end. Levels beyond the last scale or colour use the last one.
void dazure_draw_boxes(stuff* st, AMRbox* boxes, int levelmask, Matrix Ttext, int oriented) {
  if (boxes == nullptr) return;
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLineWidth(st->boxlinewidth > 0 ? st->boxlinewidth : 1);
  glEnable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
  for (AMRbox* b = boxes; b->level >= 0; b++) {
    int lev = b->level;
    float bs = st->boxscale[lev < MAXBOXLEVELS ? lev : MAXBOXLEVELS - 1];
    if (!tovka_levelon(levelmask, lev)) continue;
    Point lo = b->p0, hi = b->p1;
    // Scales about the box's centre: an edge from 0 to 10 at 0.5 has middle 5 and half 5 and
    // becomes 2.5 to 7.5. A scale of 0 or 1 leaves the box as it is.
    if (bs != 0 && bs != 1 && !oriented) {
      for (int a = 0; a < 3; a++) {
        float mid = 0.5f * (b->p0.x[a] + b->p1.x[a]), half = 0.5f * (b->p1.x[a] - b->p0.x[a]);
        lo.x[a] = mid - bs * half;
        hi.x[a] = mid + bs * half;
      }
    }
    GLubyte col[4] = {255, 255, 255, 255};
    if (oriented) {
      col[0] = col[1] = 255;
      col[2] = 0;
    } else if (st->boxcmap != nullptr && st->boxncmap > 0) {
      unsigned c = (unsigned)st->boxcmap[lev < st->boxncmap ? lev : st->boxncmap - 1].cooked;
      col[0] = c & 0xFF;
      col[1] = (c >> 8) & 0xFF;
      col[2] = (c >> 16) & 0xFF;
    }
    glColor4ubv(col);
    bool active = false;
    glBegin(GL_LINE_STRIP);
    // Each number is a corner: bit 1 picks the high x, bit 2 the high y, bit 4 the high z, so 5 is
    // high x, low y, high z. The strip before -1 covers eight edges and the pairs after it the
    // other four.
    for (short c : arcs) {
      if (c < 0) {
        glEnd();
        glBegin(GL_LINES);
        continue;
      }
      // The last three pairs start at corner 0, so in an oriented box those edges run from yellow
      // to red for x, green for y and blue for z, which shows its axes.
      if (oriented) {
        if (c == 0) {
          glColor4ubv(col);
          active = true;
        } else if (active) {
          glColor3f((c & 1) ? 1.f : 0.f, (c & 2) ? 1.f : 0.f, (c & 4) ? 1.f : 0.f);
        }
      }
      glVertex3f((c & 1) ? hi.x[0] : lo.x[0], (c & 2) ? hi.x[1] : lo.x[1],
                 (c & 4) ? hi.x[2] : lo.x[2]);
    }
    glEnd();
    if (st->boxlabels && st->boxlabelscale != 0 && st->textsize != 0) {
      // The label grows with the box: a diagonal of 10 with textsize 2 gives 10 * 0.16 / 2 = 0.8.
      float height = vdist(&b->p1, &b->p0) * 0.16f / st->textsize;
      char text[16];
      snprintf(text, sizeof text, "%d", b->boxno);
      Point mid;
      vlerp(&mid, 0.5f, &b->p0, &b->p1);
      glColor4ubv(col);
      sfStrDrawTJ(text, height, &mid, &Ttext, "c");
    }
  }
  glLineWidth(1);
}

// [SECTION] meshes

static void meshcolor(stuff* st, int cindex) {
  // Without a colour map the current colour stays. Callers pass an index of 0 or more; one past
  // the end uses the last entry.
  if (st->cmap == nullptr || st->ncmap <= 0) return;
  unsigned c = (unsigned)st->cmap[cindex < st->ncmap ? cindex : st->ncmap - 1].cooked;
  color4(c, alphabyte(st));
}

void dazure_draw_mesh(stuff* st, mesh* m, int* texturing) {
  if (m == nullptr) return;
  bool usemullions = st->mullions > 0;
  Texture* tx = nullptr;
  if (st->usetextures && m->tx != nullptr && m->txno >= 0 && m->txno < st->ntextures &&
      st->textures != nullptr)
    tx = st->textures[m->txno];
  bool usetx = tx != nullptr;
  bool usetx3d = usetx && (tx->flags & TXF_3D);
  // When txbind returns false, the mesh is drawn without texture coordinates.
  if (!txbind(tx, texturing)) usetx = usetx3d = false;
  // Lighting needs face normals, since faces without vertex normals fall back on them.
  bool lit = m->fnorms != nullptr && st->usemeshes != 2;
  if (lit) {
    static const GLfloat amb[4] = {0, 0, 0, 1}, specular[4] = {0.8f, 0.8f, 0.8f, 1};
    glEnable(GL_LIGHTING);
    // Chosen before GL_COLOR_MATERIAL is enabled; the other way round, the current colour would
    // first go to whatever parameters were tracked before.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glShadeModel(GL_SMOOTH);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 20);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, amb);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  } else {
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
  }
  if (m->cindex >= 0) {
    meshcolor(st, m->cindex);
  } else if (st->coloredby == CONSTVAL && st->curdata >= 0 && st->curdata < MAXDSETS) {
    const valdesc& v = st->vdesc[st->curdata][CONSTVAL];
    // For constant colouring the descriptor's cmin, cmax and mean hold red, green and blue.
    glColor4f(v.cmin, v.cmax, v.mean, st->alpha);
  }
  auto texc = [&](const Point& t) {
    if (usetx3d)
      glTexCoord3fv(t.x);
    else if (usetx)
      glTexCoord2fv(t.x);
  };
  if (m->type == QUADMESH && m->pts != nullptr && m->nu > 0 && m->nv > 0) {
    const int nu = m->nu, nv = m->nv;
    // Points are stored row by row with u running fastest. tx is read with the same index, so it
    // needs one entry per point.
    auto P = [&](int u, int v) -> const Point& { return m->pts[(size_t)v * nu + u]; };
    auto T = [&](int u, int v) -> const Point& { return m->tx[(size_t)v * nu + u]; };
    switch (m->style) {
      case S_SOLID:
        for (int v = 1; v < nv; v++) {
          glBegin(GL_QUAD_STRIP);
          for (int u = 0; u < nu; u++) {
            if (usetx) texc(T(u, v - 1));
            glVertex3fv(P(u, v - 1).x);
            if (usetx) texc(T(u, v));
            glVertex3fv(P(u, v).x);
          }
          glEnd();
        }
        break;
      case S_LINE:
        for (int v = 0; v < nv; v++) {
          glBegin(GL_LINE_STRIP);
          for (int u = 0; u < nu; u++) glVertex3fv(P(u, v).x);
          glEnd();
        }
        for (int u = 0; u < nu; u++) {
          glBegin(GL_LINE_STRIP);
          for (int v = 0; v < nv; v++) glVertex3fv(P(u, v).x);
          glEnd();
        }
        break;
      // Walks the border alone, taking each corner once: a 3 by 3 mesh gives 3 + 2 + 2 + 1 = 8
      // points, and the loop closes itself.
      case S_PLANE:
        glBegin(GL_LINE_LOOP);
        for (int u = 0; u < nu; u++) glVertex3fv(P(u, 0).x);
        for (int v = 1; v < nv; v++) glVertex3fv(P(nu - 1, v).x);
        for (int u = nu - 2; u >= 0; u--) glVertex3fv(P(u, nv - 1).x);
        for (int v = nv - 2; v > 0; v--) glVertex3fv(P(0, v).x);
        glEnd();
        break;
      case S_POINT:
        glBegin(GL_POINTS);
        for (int i = 0; i < nu * nv; i++) glVertex3fv(m->pts[i].x);
        glEnd();
        break;
      default:
        break;
    }
  } else if (m->type == POLYMESH && m->pts != nullptr && m->fvn != nullptr && m->fv0 != nullptr &&
             m->fvs != nullptr) {
    // The primitive now open, or 0 for none. Neighbouring faces with the same corner count share
    // one glBegin; anything that needs its own must call close first, as glBegin cannot be nested.
    GLenum open = 0;
    auto close = [&]() {
      if (open != 0) glEnd();
      open = 0;
    };
    for (int f = 0; f < m->nfaces; f++) {
      // A negative count marks a triangle strip of that many corners.
      int n = m->fvn[f];
      int count = n < 0 ? -n : n;
      // Corner triples of face f; the reader has checked every index.
      if (m->fv0[f] < 0 || (long)m->fv0[f] + count > (long)m->nfv) continue;
      const int* c = &m->fvs[(size_t)m->fv0[f] * 3];
      // Each corner is a triple of point, texture and normal index, negative where it has none.
      // The first corner decides for the whole face whether vertex normals and texture are used.
      bool usevn = lit && m->vnorms != nullptr && c[2] >= 0;
      bool usetex = usetx && c[1] >= 0;
      if (lit && !usevn) glNormal3fv(m->fnorms[f].x);
      auto corner = [&](const int* k) {
        if (usevn && k[2] >= 0 && k[2] < m->nvnorms) glNormal3fv(m->vnorms[k[2]].x);
        if (usetex && k[1] >= 0 && k[1] < m->ntx) glTexCoord2fv(m->tx[k[1]].x);
        glVertex3fv(m->pts[k[0]].x);
      };
      // Draws the triangle as a frame with an open middle. Each inner corner is w times the outer
      // one plus 1 - w times the centroid: for w = 0.75, corner (4,0,0) and centroid (1,1,0) give
      // (3.25, 0.25, 0). Larger values make thinner frames.
      if (n == 3 && usemullions) {
        close();
        const float w = st->mullions;
        Point g = {{0, 0, 0}}, tg = {{0, 0, 0}};
        for (int k = 0; k < 3; k++) {
          vadd(&g, &g, &m->pts[c[3 * k]]);
          if (usetex && c[3 * k + 1] >= 0) vadd(&tg, &tg, &m->tx[c[3 * k + 1]]);
        }
        vscale(&g, 0.33333334f, &g);
        vscale(&tg, 0.33333334f, &tg);
        glBegin(GL_QUAD_STRIP);
        // The fourth round repeats the first corner to close the frame.
        for (int k = 0; k <= 3; k++) {
          const int* q = &c[3 * (k % 3)];
          Point inner, tin;
          vcomb(&inner, w, &m->pts[q[0]], 1 - w, &g);
          if (usevn && q[2] >= 0) glNormal3fv(m->vnorms[q[2]].x);
          if (usetex && q[1] >= 0) glTexCoord2fv(m->tx[q[1]].x);
          glVertex3fv(m->pts[q[0]].x);
          if (usetex && q[1] >= 0) {
            vcomb(&tin, w, &m->tx[q[1]], 1 - w, &tg);
            glTexCoord2fv(tin.x);
          }
          glVertex3fv(inner.x);
        }
        glEnd();
        continue;
      }
      GLenum kind = n == 2 ? GL_LINES : n == 3 ? GL_TRIANGLES : n == 4 ? GL_QUADS : 0;
      if (kind != 0) {
        if (open != kind) {
          close();
          glBegin(kind);
          open = kind;
        }
        for (int k = 0; k < n; k++) corner(&c[3 * k]);
      } else {
        // Strips and polygons cannot share a glBegin, because the corners of the next face would
        // join on to this one.
        close();
        glBegin(n < 0 ? GL_TRIANGLE_STRIP : GL_POLYGON);
        for (int k = 0; k < count; k++) corner(&c[3 * k]);
        glEnd();
      }
    }
    close();
  } else if (m->type == MODEL && m->objrender != nullptr) {
    m->objrender(st, m);
  }
  if (lit) {
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
  }
}

// [SECTION] ellipsoids

void dazure_draw_ellipsoid(stuff* st, ellipsoid* e) {
  // An empty level mask hides every ellipsoid. A negative level belongs to no level and shows
  // whenever the mask is not empty.
  if (e == nullptr || st->boxlevelmask == 0) return;
  if (e->level >= 0 && !tovka_levelon(st->boxlevelmask, e->level)) return;
  int nu = e->nu, nv = e->nv;
  if (nu == 0 && nv == 0) nu = 15, nv = 10;
  // At least two rows are needed, because the angle below is divided by nv - 1.
  if (nu < 1 || nv < 2 || nu > 4096 || nv > 4096) return;
  // Tables for a unit sphere: u goes round the z axis and v runs from the pole at z = 1 to the one
  // at z = -1, so 10 rows lie 20 degrees apart.
  std::vector<float> su(nu), cu(nu), sv(nv), cv(nv);
  for (int u = 0; u < nu; u++) {
    su[u] = sinf((float)(2 * M_PI * u / nu));
    cu[u] = cosf((float)(2 * M_PI * u / nu));
  }
  for (int v = 0; v < nv; v++) {
    sv[v] = sinf((float)(M_PI * v / (nv - 1)));
    cv[v] = cosf((float)(M_PI * v / (nv - 1)));
  }
  auto P = [&](int u, int v) { glVertex3f(sv[v] * cu[u], sv[v] * su[u], cv[v]); };
  glPushMatrix();
  // OpenGL applies the last call first: the sphere is scaled along its own axes, then turned, then
  // moved.
  glTranslatef(e->pos.x[0], e->pos.x[1], e->pos.x[2]);
  if (e->hasori) glMultMatrixf(e->ori.m);
  glScalef(e->size.x[0], e->size.x[1], e->size.x[2]);
  if (e->cindex >= 0) meshcolor(st, e->cindex);
  switch (e->style) {
    case S_SOLID:
      for (int v = 1; v < nv; v++) {
        glBegin(GL_QUAD_STRIP);
        // The wrap to column 0 reuses the very same table values, so the seam closes without a
        // gap.
        for (int u = 0; u <= nu; u++) {
          P(u % nu, v - 1);
          P(u % nu, v);
        }
        glEnd();
      }
      break;
    case S_LINE:
      // The first and last rows are the poles, where a ring would shrink to a point.
      for (int v = 1; v < nv - 1; v++) {
        glBegin(GL_LINE_LOOP);
        for (int u = 0; u < nu; u++) P(u, v);
        glEnd();
      }
      for (int u = 0; u < nu; u++) {
        glBegin(GL_LINE_STRIP);
        for (int v = 0; v < nv; v++) P(u, v);
        glEnd();
      }
      break;
    case S_PLANE:
      glBegin(GL_LINE_LOOP);
      for (int u = 0; u < nu; u++) glVertex3f(cu[u], su[u], 0);
      glEnd();
      glBegin(GL_LINE_LOOP);
      for (int u = 0; u < nu; u++) glVertex3f(cu[u], 0, su[u]);
      glEnd();
      glBegin(GL_LINE_LOOP);
      for (int u = 0; u < nu; u++) glVertex3f(0, cu[u], su[u]);
      glEnd();
      break;
    case S_POINT:
      glPointSize(1);
      glBegin(GL_POINTS);
      // Each pole is drawn once here; going through the rows would draw it nu times.
      glVertex3f(0, 0, 1);
      glVertex3f(0, 0, -1);
      for (int v = 1; v < nv - 1; v++)
        for (int u = 0; u < nu; u++) P(u, v);
      glEnd();
      break;
    default:
      break;
  }
  glPopMatrix();
}
