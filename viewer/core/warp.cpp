// The warp plug-in. "warp" in a data file installs it on a set through the
// set's dyn hooks; each evaluation copies the set's step-0 batches once per
// display context and rewrites only their positions for the new time fraction.
//
// [SECTION] small math     [SECTION] options     [SECTION] evaluation
// [SECTION] hooks and the interactive command
#include "warp.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "plugins.h"
#include "textures.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovkabrains.h"

namespace {

// [SECTION] small math

float sintbl[1025];

// The 1025th entry repeats the start of the turn, so interpolation may read entry i + 1 for i up
// to 1023 without wrapping. The table is filled during static initialisation and again by
// warp_setup, so a warp set up from another file's static initialiser does not depend on the order
// in which files are initialised.
void fill_sintbl() {
  for (int i = 0; i <= 1024; i++) sintbl[i] = (float)sin(2 * M_PI * i / 1024.0);
}

struct TableInit {
  TableInit() { fill_sintbl(); }
} table_init;

// sin and cos of 2 pi a, interpolated in the table; cos is the same lookup a quarter turn on.
inline void tblsincos(double a, float* sn, float* cs) {
  // Angles are in turns, not radians. For a = -0.25, floor gives -1, the remainder is 0.75 and fi
  // is 768, where the table holds -1.
  double fi = 1024.0 * (a - floor(a));
  int i = (int)fi;
  if (i < 0) i = 0;
  // A tiny negative a can round a - floor(a) up to exactly 1, making fi 1024. With i held at 1023,
  // f becomes 1 and the result is entry 1024, the end of the turn.
  if (i > 1023) i = 1023;
  float f = (float)(fi - i);
  // The mask keeps the shifted index in 0..1023, so j + 1 still lies in the table. For i = 768, j
  // wraps to 0 and the cosine comes out as 0.
  int j = (i + 256) & 1023;
  *sn = sintbl[i] + f * (sintbl[i + 1] - sintbl[i]);
  *cs = sintbl[j] + f * (sintbl[j + 1] - sintbl[j]);
}

// Value k of a record of the given length is really stored there (29, the
// constant pseudo-variable, never is).
bool held(int k, int bytesperspeck) {
  // Records can be cut short after their last value, so the index alone does not prove that a
  // value exists. A 32-byte record holds three values: k = 2 needs 20 + 12 = 32 bytes and passes,
  // k = 3 needs 36 and fails.
  return k >= 0 && k <= MAXVAL - 1 && SPECK_HEAD + 4 * (k + 1) <= bytesperspeck;
}

// In a 4 by 4 row-major matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
void identityd(double m[16]) {
  for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1 : 0;
}

void tod(double out[16], const Matrix& m) {
  for (int i = 0; i < 16; i++) out[i] = m.m[i];
}

// Row-vector point transform, divided by w.
void xformd(double out[3], const double p[3], const double M[16]) {
  double r[4];
  // The sums go to r first because callers pass the same array as input and output.
  for (int j = 0; j < 4; j++) r[j] = p[0] * M[j] + p[1] * M[4 + j] + p[2] * M[8 + j] + M[12 + j];
  // A zero w is replaced by 1, so the point stays undivided instead of turning infinite.
  double w = r[3] != 0 ? r[3] : 1;
  for (int j = 0; j < 3; j++) out[j] = r[j] / w;
}

// With row vectors the product applies A first and B second, so w2o times o2d leads from world
// through object to disk. The local r lets out be the same array as A or B.
void mmuld(double out[16], const double A[16], const double B[16]) {
  double r[16];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += A[4 * i + k] * B[4 * k + j];
      r[4 * i + j] = s;
    }
  memcpy(out, r, sizeof r);
}

// Length of the first row, which is the scale factor of the matrix as long as its scale is
// uniform. rtodisk multiplies radii by it.
double rowlen(const double M[16]) {
  return sqrt(M[0] * M[0] + M[1] * M[1] + M[2] * M[2]);
}

// Inverse of rotation, uniform scale and translation; dst may be src.
void eucinvd(double dst[16], const double src[16]) {
  double M[16];
  memcpy(M, src, sizeof M);
  // Scale times rotation is inverted by its transpose divided by the squared scale. With scale 2,
  // a diagonal entry 2 becomes 2 / 4 = 0.5.
  double s2 = M[0] * M[0] + M[1] * M[1] + M[2] * M[2];
  double R[16];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[4 * i + j] = M[4 * j + i] / s2;
  R[3] = R[7] = R[11] = 0;
  // The new translation is the old one taken through the inverted 3 by 3 part and negated: scale 2
  // with a shift of 10 gives -(10 * 0.5) = -5.
  for (int j = 0; j < 3; j++) R[12 + j] = -(M[12] * R[j] + M[13] * R[4 + j] + M[14] * R[8 + j]);
  R[15] = 1;
  memcpy(dst, R, sizeof R);
}

// Inverts src into dst, or gives the identity (with a message) when src has no inverse.
void invert_or_identity(double dst[16], const double src[16]) {
  double l = rowlen(src);
  // Written as a negated comparison so that a NaN length fails too. The identity keeps later
  // transforms finite where the division by the squared length would not.
  if (!(l > 0) || !isfinite(l)) {
    msg("warp: -T/-F matrix has no inverse");
    identityd(dst);
    return;
  }
  eucinvd(dst, src);
}

// S(u, a, b): a below 0, b above 1, a smooth step between.
double sstep(double u, double a, double b) {
  // Clamping at both ends keeps the cubic within a..b. Its slope is zero at u = 0 and u = 1, so
  // motion joins the constant parts without a jerk; u = 0.25 gives 0.15625 of the way.
  if (u <= 0) return a;
  if (u >= 1) return b;
  return a + (b - a) * u * u * (3 - 2 * u);
}

// [SECTION] options

const char* const kUsage[] = {
    "-r : core rad. w/optional width of transition region (fraction of rcore)",
    "   : or (\"-\" separator) -r innercore-outercore",
    "-R(or -rigidrot) : add rigid rotation by \"rot\" degrees to entire body.",
    "-extrap coef0[,degree] : instead of above, extrapolate position by:",
    " p=p0+(t/period0)*field[coef0..coef0+2]+(t/period0)^2*[coef0+3..coef0+5]+...",
    ("-galaxy coef0   animated galaxy-like rotation.  coef0 is first of 8 fields -- see "
     "galaxyorbit.h"),
    " -ride <speckno>  ride along with i'th speck (0..N-1) in first loaded group",
    "-T, -F  sixteen numbers.  If only -T or -F is given, other is computed.",
    "  \"o2d\" = object-to-disk tfm, where disk center=0,0,0, in XZ plane.",
    "-fix x,y,z[w]  or  -fix r[w] (fix point or radius); \"w\" = \"world coords\".",
    " sense: p' = p * o2d * warp(X,Z plane) * d2o",
};
static_assert(sizeof(kUsage) / sizeof(kUsage[0]) == 11, "the usage has 12 lines, the first apart");

void usage(const char* prog) {
  msg("Usage: %s  [-extrap coef0[,degree]] [-f fin,fout][-p period0[f|s]][-z zerotime][-R "
      "rot[,drot]][-T o2d][-F d2o] [-r rcore[,transition][w]]] [-galaxy gorbcoef0] [-fix "
      "x,y,z[w]|radius[w]]",
      prog);
  for (const char* line : kUsage) msg("%s", line);
}

// Looks for the letter anywhere in the word, with w winning over o. "5w" gives -1 (world), "5o"
// gives -2 (object), and a bare "5" gives 0 (disk), the codes getT2d and rtodisk switch on.
int coordsys_of(const char* s) {
  if (strchr(s, 'w') != nullptr) return -1;
  if (strchr(s, 'o') != nullptr) return -2;
  return 0;
}

// Keeps the buffer and its room, so a list read again reuses the memory.
void sv_clear(svvec* s) {
  s->len = 0;
  s->maxc = -1;
}

// Leaves a valid empty list behind: freeing it twice does nothing, and sv_put can grow it again.
void sv_free(svvec* s) {
  free(s->v);
  s->v = nullptr;
  s->len = s->room = 0;
  s->maxc = -1;
}

// Gives the copy its own buffer, so warp_setup can edit lists while the previous state stays
// intact. If memory runs out the copy is an empty list, with no error reported to the caller.
svvec sv_copy(const svvec& s) {
  svvec d = s;
  d.v = nullptr;
  if (s.room > 0 && s.v != nullptr) {
    d.v = (cf*)calloc((size_t)s.room, sizeof(cf));
    if (d.v == nullptr) {
      d.len = d.room = 0;
      d.maxc = -1;
    } else {
      memcpy(d.v, s.v, (size_t)s.room * sizeof(cf));
    }
  }
  return d;
}

// Stores at index, growing the buffer when needed: index 0 makes room for 5 entries, index 5 for
// 15. The new buffer is obtained before the old one is released, so a false return leaves the list
// as it was. The index must not be negative.
bool sv_put(svvec* s, int index, int code, float f) {
  if (index >= s->room) {
    int room = 2 * (index + 1) + 3;
    cf* v = (cf*)calloc((size_t)room, sizeof(cf));
    if (v == nullptr) return false;
    if (s->v != nullptr && s->len > 0) memcpy(v, s->v, (size_t)s->len * sizeof(cf));
    free(s->v);
    s->v = v;
    s->room = room;
  }
  s->v[index].c = code;
  s->v[index].f = f;
  if (index + 1 > s->len) s->len = index + 1;
  if (code > s->maxc) s->maxc = code;
  return true;
}

bool is_sep(char c) {
  return c == ',' || c == ':' || c == ' ' || c == '\t';
}

// Whether a following word still belongs to a coefficient list: options end it, negative numbers
// do not.
bool continues_list(const char* w) {
  // "-0.5" and "-.5" continue the list, while "-ref" or a lone "-" ends it.
  return !(w[0] == '-' && w[1] != '.' && !isdigit((unsigned char)w[1]));
}

// Result of reading a coefficient list: words consumed and whether the option list must end.
struct ListRead {
  int next;    // index of the first word after the list
  bool end;    // the rest of the options is not read
  bool plain;  // every entry was a number without a code
};

// Field code of a code word: x, y, z, or a field of the set that a record can hold.
bool code_of(stuff* st, const std::string& word, int* code) {
  // Codes are positions in the record seen as floats, less 5. The position occupies floats 0 to 2,
  // giving -5, -4 and -3, and val starts at float 5, giving code 0. warp_list adds the 5 back when
  // it reads.
  if (word == "x" || word == "y" || word == "z") {
    *code = -5 + (word[0] - 'x');
    return true;
  }
  // The upper bound shuts out index 29, the constant pseudo-variable, which has no storage in a
  // record.
  int idx = -1;
  if (dazure_set_byvariable(st, word.c_str(), &idx) != 1 || idx < 0 || idx > MAXVAL - 1)
    return false;
  *code = idx;
  return true;
}

// Reads numbers from consecutive words, giving each one the code after its predecessor's until a
// "code:" prefix sets a new one. "1,0,0" fills codes 0, 1, 2, and "x:1,0,0,2" fills -5, -4, -3, 0.
// The list is emptied first, so a repeated option replaces the earlier one. Entries read before a
// failure remain in the list, and the caller decides what to do with them.
ListRead read_list(stuff* st, svvec* s, const char* opt, int first, int argc, char** argv) {
  ListRead r = {first, false, true};
  sv_clear(s);
  int code = 0;
  for (int j = first; j < argc; j++) {
    // The first word is read as part of the list even when it looks like an option; the check
    // applies from the second word on.
    if (j > first && !continues_list(argv[j])) break;
    r.next = j + 1;
    const char* p = argv[j];
    while (*p != '\0') {
      while (is_sep(*p)) p++;
      if (*p == '\0') break;
      const char* entry = p;
      double v;
      const char* e = tovka_scannum(p, nullptr, &v);
      // A number that stops at a colon is itself a code: in "5:0.1" the 5 names the field and 0.1
      // is the coefficient.
      if (e == nullptr || *e == ':') {
        // A code and a colon before the number.
        const char* colon = strchr(p, ':');
        const char* comma = strchr(p, ',');
        // A colon beyond the next comma belongs to a later entry, so it cannot make this one a
        // code word.
        if (colon == nullptr || (comma != nullptr && comma < colon)) {
          r.end = true;  // not a number: the options end here, without a message
          return r;
        }
        int c = 0;
        if (!code_of(st, std::string(p, colon), &c)) {
          msg("warp %s: expected {<integer>|<fieldname>|x|y|z}: coef, coef, ..., not %s", opt,
              entry);
          r.end = true;
          return r;
        }
        code = c;
        r.plain = false;
        p = colon + 1;
        e = tovka_scannum(p, nullptr, &v);
        if (e == nullptr) {
          r.end = true;
          return r;
        }
      }
      // Counting on from a high code can run off the end of the values: two numbers after code 28
      // would put the second at 29.
      if (code > MAXVAL - 1) {
        msg("warp %s: expected {<integer>|<fieldname>|x|y|z}: coef, coef, ..., not %s", opt, entry);
        r.end = true;
        return r;
      }
      if (!isfinite(v)) {
        msg("warp %s: coefficient is not a finite number: %s", opt, entry);
        r.end = true;
        return r;
      }
      if (!sv_put(s, s->len, code, tovka_narrow(v))) {
        msg("warp %s: out of memory", opt);
        r.end = true;
        return r;
      }
      // After z the count jumps from -3 to 0, passing over -2 and -1, which would address the
      // colour and size in the record.
      code = code == -3 ? 0 : code + 1;
      p = e;
      if (*p != '\0' && !is_sep(*p)) {
        r.end = true;  // trailing junk after a number is not a number
        return r;
      }
    }
  }
  return r;
}

// A plain number for an option; false (with a message) when the word is none.
bool number(const char* opt, const char* word, float* out) {
  // On failure out is not written, so the option keeps the value it had before.
  double v;
  const char* e = tovka_scannum(word, nullptr, &v);
  if (e == nullptr || !isfinite(v)) {
    msg("warp %s: expected a number, not \"%s\"", opt, word);
    return false;
  }
  *out = tovka_narrow(v);
  return true;
}

// A field word for -extrapolate and -galaxy: a value a record can hold, else -1.
int field_of(stuff* st, const char* word) {
  // Unlike code_of this takes no x, y or z, since its callers need the first of several
  // consecutive data values. The -1 result makes warp_list copy positions unchanged.
  int idx = -1;
  if (dazure_set_byvariable(st, word, &idx) != 1 || idx < 0 || idx > MAXVAL - 1) return -1;
  return idx;
}

// Compares the first n characters and ignores what follows, which permits abbreviations: with n =
// 4, "-sec" and "-seconds" both match.
bool match_prefix(const char* w, const char* full, size_t n) {
  return strncmp(w, full, n) == 0 && strlen(w) >= n;
}

// Marks the results stale without releasing them. Clearing valid makes warp_get_tovka work out the
// radii again, and the extreme tfrac keeps the cached chains from passing as current; their
// records can still be reused. It writes through ws->st, which must therefore be set.
void invalidate(warpstuff* ws) {
  ws->st->dyn.slvalid = 0;
  ws->valid = 0;
  for (speckcache& c : ws->slc) c.tfrac = -3.0e38f;
}

// [SECTION] evaluation

// World (-1) or object (-2) coordinates to disk coordinates; false for the disk itself, where
// no matrix applies.
bool getT2d(warpstuff* ws, int sys, double T[16]) {
  switch (sys) {
    case 0:
      return false;
    // Without an object-to-disk matrix the two systems coincide, so the caller is told to use its
    // coordinates as they are.
    case -2:
      if (!ws->has_o2d) return false;
      memcpy(T, ws->o2d, sizeof ws->o2d);
      return true;
    // The host's object-to-world matrix is inverted, then followed by the object-to-disk matrix if
    // there is one. The identity is in place before the host is asked.
    case -1: {
      Matrix o2w = Tidentity;
      tovka_geto2w(ws->st, tovka_idof(ws->st), &o2w);
      double w2o[16];
      tod(w2o, o2w);
      eucinvd(w2o, w2o);
      if (ws->has_o2d)
        mmuld(T, w2o, ws->o2d);
      else
        memcpy(T, w2o, sizeof w2o);
      return true;
    }
    default:
      msg("warp getT2d %d", sys);
      return false;
  }
}

// A radius has no direction, so only the scale of the matrix matters. With an object-to-world
// scale of 2 and no disk matrix, a world radius of 10 becomes 10 * 0.5 = 5.
float rtodisk(warpstuff* ws, float r, int sys) {
  switch (sys) {
    case 0:
      return r;
    case -2:
      return ws->has_o2d ? tovka_narrow(r * rowlen(ws->o2d)) : r;
    case -1: {
      double T[16];
      getT2d(ws, -1, T);
      return tovka_narrow(r * rowlen(T));
    }
    default:
      msg("warp: rtodisk");
      return 0;
  }
}

// Turning rate relative to the core: 1 inside, and rout / r outside, where rate times radius is
// constant. With radii 10 and 11, r = 22 gives 0.5, and r = 10.5 gives the midpoint of 1 and 11 /
// 10.5, about 1.024. The blend is reached only for r between the two radii, so rout - rin is not
// zero there.
double omega(const warpstuff* ws, double r) {
  double rin = ws->rcoredisk, rout = ws->routercoredisk;
  if (r <= rin) return 1;
  if (r >= rout) return rout / r;
  return sstep((r - rout) / (rout - rin) + 1, 1, rout / r);
}

// Two range ends give an eased run from -1 to 1, resting outside the range: for 0..100, x = 50
// gives 0 and x = 25 gives -0.6875. Otherwise a period gives an unbounded linear count, so x = 50
// with period 20 from 0 gives 2.5. With neither, time has no effect.
double fraction(const warpstuff* ws, double x) {
  if (ws->has_trange == 2 && ws->tfrom != ws->tto)
    return sstep((x - ws->tfrom) / (ws->tto - ws->tfrom), -1, 1);
  if (ws->period0 != 0) return (x - ws->tfrom) / ws->period0;
  return 0;
}

// Computes a position from eight consecutive fields and the time fraction alone; the stored
// position is not used. The particle swings around a guiding point at distance g[2], twice as far
// along the orbit as across it, while the third coordinate oscillates by g[0]. With g[3] = 0 the
// swing vanishes and the path is a circle of radius g[2]. Angles here are radians, unlike the
// turns used for the table, and g[2] must not be zero because it divides g[7].
void galaxy_pos(const warpstuff* ws, const float* g, double out[3]) {
  double tau = ws->tfrac;
  double alpha = g[6] * tau + g[1];
  double om = g[7] / g[2];
  double beta = om * tau + g[4];
  double gamma = om * tau + g[5];
  double l = g[2] * g[3] * cos(beta);
  double h = 2 * g[2] * g[3] * sin(beta);
  double lg = l - g[2];
  out[0] = lg * cos(gamma) + h * sin(gamma);
  out[1] = h * cos(gamma) - lg * sin(gamma);
  out[2] = g[0] * sin(alpha);
  if (ws->has_o2d) xformd(out, out, ws->d2o);
}

const float* vals(const speck* sp) {
  return sp->val;
}

void store(speck* sp, const double p[3]) {
  for (int k = 0; k < 3; k++) sp->p.x[k] = tovka_narrow(p[k]);
}

void load(const speck* sp, double p[3]) {
  for (int k = 0; k < 3; k++) p[k] = sp->p.x[k];
}

// The fallback when a batch lacks the fields a style needs: it is shown unwarped. Positions are
// rewritten rather than left alone because dst may still hold those of an earlier time. Both
// batches must have the same count and stride.
void copy_positions(specklist* dst, const specklist* src) {
  int bps = src->bytesperspeck;
  for (int i = 0; i < src->ndazure; i++)
    NthS(dst->dazure, i, bps)->p = NthS(src->dazure, i, bps)->p;
}

// Writes the warped positions of src's records into dst (same length and stride).
void warp_list(warpstuff* ws, specklist* dst, const specklist* src) {
  int bps = src->bytesperspeck, n = src->ndazure;
  // Batches without records, such as those carrying only text, pass through untouched.
  if (src->dazure == nullptr || dst->dazure == nullptr || bps < (int)sizeof(Point)) return;
  switch (ws->style) {
    case DIFFROT:
      if (!ws->has_o2d) {
        // Disk coordinates are the record's own: the common case, kept in single precision.
        const float rin = ws->rcoredisk, rout = ws->routercoredisk, fixom = ws->fixomega;
        const float tfrac = ws->tfrac, rigid = ws->rigidrot;
        for (int i = 0; i < n; i++) {
          const speck* s = NthS(src->dazure, i, bps);
          speck* d = NthS(dst->dazure, i, bps);
          float x = s->p.x[0], z = s->p.x[2];
          float r = sqrtf(x * x + z * z);
          float om = r <= rin    ? 1.0f
                     : r >= rout ? rout / r
                                 : (float)sstep((r - rout) / (rout - rin) + 1, 1, rout / r);
          // The angle is in turns. Subtracting fixom leaves particles at the fixed radius with the
          // rigid part alone. With a rate of 0.5, fixom 0, tfrac 0.5 and no rigid rotation, a is
          // 0.25, which carries a particle from the x axis to the z axis.
          float a = (om - fixom) * tfrac + rigid;
          float sn = 0, cs = 1;  // a non-finite angle leaves the particle where it is
          if (isfinite(a)) {
            // floor without a library call for the angles a frame sees (a few thousand turns).
            float fl = fabsf(a) < 1e6f ? (float)(int)a : floorf(a);
            // The cast truncates towards zero, so negative angles need one more step down: -0.25
            // gives 0, then -1, leaving the fraction 0.75.
            if (fl > a) fl -= 1;
            float fi = 1024.0f * (a - fl);
            int k = (int)fi;
            k = k < 0 ? 0 : k > 1023 ? 1023 : k;
            float f = fi - (float)k;
            int j = (k + 256) & 1023;
            sn = sintbl[k] + f * (sintbl[k + 1] - sintbl[k]);
            cs = sintbl[j] + f * (sintbl[j + 1] - sintbl[j]);
          }
          d->p.x[0] = x * cs - z * sn;
          d->p.x[1] = s->p.x[1];
          d->p.x[2] = z * cs + x * sn;
        }
        break;
      }
      for (int i = 0; i < n; i++) {
        const speck* s = NthS(src->dazure, i, bps);
        speck* d = NthS(dst->dazure, i, bps);
        double p[3];
        load(s, p);
        if (ws->has_o2d) xformd(p, p, ws->o2d);
        // Distance is measured in the disk's XZ plane, after the transform to disk coordinates,
        // because the core radii are disk lengths as well.
        double a =
            (omega(ws, sqrt(p[0] * p[0] + p[2] * p[2])) - ws->fixomega) * ws->tfrac + ws->rigidrot;
        float sn, cs;
        // Copies the original position rather than sending it through both matrices, so the
        // particle keeps its exact coordinates.
        if (!isfinite(a)) {
          d->p = s->p;
          continue;
        }
        tblsincos(a, &sn, &cs);
        double q[3] = {p[0] * cs - p[2] * sn, p[1], p[2] * cs + p[0] * sn};
        if (ws->has_o2d) xformd(q, q, ws->d2o);
        store(d, q);
      }
      break;
    case EXTRAPOLATE: {
      // The degree is lowered until its last field is stored in these records. With coef0 4 and
      // degree 3, fields 4..12 are wanted; a record of 8 values ends at 7, so the degree falls to
      // 1 and uses 4..6. The choice is made per batch, since strides differ.
      int deg = ws->coef0 < 0 ? 0 : ws->degree;
      while (deg > 0 && !held(ws->coef0 + 3 * deg - 1, bps)) deg--;
      if (deg < 1) {
        copy_positions(dst, src);
        break;
      }
      double tau = ws->tfrac;
      for (int i = 0; i < n; i++) {
        const speck* s = NthS(src->dazure, i, bps);
        double p[3];
        load(s, p);
        if (ws->has_o2d) xformd(p, p, ws->o2d);
        double tp = 1;
        for (int g = 0; g < deg; g++) {
          // tp runs through tau, tau squared and so on, one power for each group of three fields.
          // With tau 2, a first coefficient of 1 and a second of 0.5 add 2 + 4 * 0.5 = 4. The
          // terms are added in disk coordinates when a matrix is present.
          tp *= tau;
          const float* u = vals(s) + ws->coef0 + 3 * g;
          for (int k = 0; k < 3; k++) p[k] += tp * u[k];
        }
        if (ws->has_o2d) xformd(p, p, ws->d2o);
        store(NthS(dst->dazure, i, bps), p);
      }
      break;
    }
    case PROJECT: {
      // One coefficient naming an absent value switches the projection off for the whole batch,
      // because the loop below reads fields without checking them. Negative codes are positions
      // and need no check.
      bool ok = true;
      for (const svvec& row : ws->sproj)
        for (int e = 0; e < row.len; e++)
          if (row.v[e].c >= 0 && !held(row.v[e].c, bps)) ok = false;
      if (!ok) {
        copy_positions(dst, src);
        break;
      }
      for (int i = 0; i < n; i++) {
        const speck* s = NthS(src->dazure, i, bps);
        // Views the record as an array of floats, so positions and data values can be addressed by
        // the same code + 5.
        const float* f = (const float*)s;
        double q[3];
        for (int k = 0; k < 3; k++) {
          const svvec& row = ws->sproj[k];
          double sum = ws->sfadd[k];
          // An axis with no coefficient list keeps its own coordinate, moved only by sfadd.
          if (row.len == 0) sum += s->p.x[k];
          for (int e = 0; e < row.len; e++) sum += (double)row.v[e].f * f[row.v[e].c + 5];
          q[k] = sum;
        }
        store(NthS(dst->dazure, i, bps), q);
      }
      break;
    }
    case GALAXYRIDE: {
      // The orbit reads eight fields in a row, so holding the last one means the others are there
      // too.
      if (ws->gorb0 < 0 || !held(ws->gorb0 + 7, bps)) {
        copy_positions(dst, src);
        break;
      }
      for (int i = 0; i < n; i++) {
        const speck* s = NthS(src->dazure, i, bps);
        double q[3];
        galaxy_pos(ws, vals(s) + ws->gorb0, q);
        speck* d = NthS(dst->dazure, i, bps);
        store(d, q);
        // Applied after the orbit is computed, so the whole batch moves with the ridden particle
        // and that particle appears to stand still.
        if (ws->has_Tride) vtfmpoint(&d->p, &d->p, &ws->Tride);
      }
      break;
    }
    default:
      msg("warp: warped style %d", (int)ws->style);
      copy_positions(dst, src);
      break;
  }
}

// Builds the transform that brings the ridden particle from its computed orbit position back to
// its stored one. It must run after tfrac and d2o are settled and before warp_list, because
// galaxy_pos uses both.
void prepare_ride(warpstuff* ws, specklist* source) {
  // Cleared first, so each early return below means no ride instead of one left from an earlier
  // time.
  ws->has_Tride = 0;
  if (ws->style != GALAXYRIDE || ws->rideWith < 0 || ws->gorb0 < 0) return;
  specklist* with = nullptr;
  // The loop does not stop at a match, so the last batch in the chain that has records and the
  // eight fields is the one used.
  for (specklist* sl = source; sl != nullptr; sl = sl->next)
    if (sl->text == nullptr && sl->dazure != nullptr && held(ws->gorb0 + 7, sl->bytesperspeck))
      with = sl;
  if (with == nullptr || ws->rideWith >= with->ndazure) return;
  const speck* s = NthS(with->dazure, ws->rideWith, with->bytesperspeck);
  double qd[3];
  galaxy_pos(ws, vals(s) + ws->gorb0, qd);
  Point q = {{tovka_narrow(qd[0]), tovka_narrow(qd[1]), tovka_narrow(qd[2])}};
  // Third coordinates are set to zero so that the rotation is found from directions in the XY
  // plane and does not tilt the disk.
  Point qa = {{q.x[0], q.x[1], 0}}, sa = {{s->p.x[0], s->p.x[1], 0}};
  grotation(&ws->Tride, &qa, &sa);
  Point qr, t;
  vtfmvector(&qr, &q, &ws->Tride);
  // The translation makes up the difference that remains between the rotated orbit position and
  // the stored position.
  vsub(&t, &s->p, &qr);
  vsettranslation(&ws->Tride, &t);
  ws->has_Tride = 1;
}

// A private copy of a batch: its records, masks and text; not linked anywhere.
specklist* copy_batch(const specklist* src) {
  specklist* d = (specklist*)malloc(sizeof(specklist));
  if (d == nullptr) return nullptr;
  *d = *src;
  // The structure copy brought along the source's pointers. They are cleared before any
  // allocation, so dropping a half-made copy cannot release memory that belongs to the source.
  d->next = nullptr;
  d->freelink = nullptr;
  d->dazure = nullptr;
  d->sel = nullptr;
  d->text = nullptr;
  size_t bytes = (size_t)(src->ndazure > 0 ? src->ndazure : 0) * (size_t)src->bytesperspeck;
  bool ok = true;
  if (src->dazure != nullptr && bytes > 0) {
    d->dazure = (speck*)malloc(bytes);
    if (d->dazure != nullptr)
      memcpy(d->dazure, src->dazure, bytes);
    else
      ok = false;
  }
  if (src->sel != nullptr && src->nsel > 0) {
    d->sel = (unsigned int*)malloc((size_t)src->nsel * sizeof(unsigned int));
    if (d->sel != nullptr)
      memcpy(d->sel, src->sel, (size_t)src->nsel * sizeof(unsigned int));
    else
      ok = false;
  }
  if (src->text != nullptr) {
    d->text = shmstrdup(src->text);
    if (d->text == nullptr) ok = false;
  }
  // A partial copy is discarded as a whole; the caller gets a complete batch or null.
  if (!ok) {
    dazure_freebatch(d);
    return nullptr;
  }
  return d;
}

// Drops a cached chain: lists the set may still be showing go to its scrap list.
void drop_chain(stuff* st, specklist* sl, bool shown) {
  // The successor is read before the batch is released. Batches put on the scrap list are linked
  // through freelink and keep their next pointer, so code still walking the chain can reach its
  // end.
  while (sl != nullptr) {
    specklist* next = sl->next;
    if (shown) {
      sl->freelink = st->scrap;
      st->scrap = sl;
    } else {
      dazure_freebatch(sl);
    }
    sl = next;
  }
}

// Decides whether a cached copy can be kept and only its positions rewritten. Values are not
// compared, so a change to a batch's data is noticed here only if its dazureeq, count or stride
// changes too.
bool same_batch(const specklist* a, const specklist* b) {
  return a->dazureeq == b->dazureeq && a->ndazure == b->ndazure &&
         a->bytesperspeck == b->bytesperspeck;
}

// Negative contexts use slot 0, and contexts beyond the limit share the last slot.
int context_slot() {
  int c = get_dsp_context();
  if (c < 0) c = 0;
  if (c >= TX_MAXCONTEXTS) c = TX_MAXCONTEXTS - 1;
  return c;
}

// Defaults of a state no "warp" line has touched yet.
void init_state(warpstuff* ws, stuff* st) {
  memset(ws, 0, sizeof *ws);
  ws->st = st;
  ws->style = DIFFROT;
  // Zero is a valid field and particle number, so "not given" has to be -1 here and cannot be left
  // to the memset.
  ws->coef0 = -1;
  ws->gorb0 = -1;
  ws->rideWith = -1;
  ws->Tride = Tidentity;
  identityd(ws->o2d);
  identityd(ws->d2o);
  for (svvec* s : {&ws->sref, &ws->sproj[0], &ws->sproj[1], &ws->sproj[2], &ws->sadd}) s->maxc = -1;
  for (speckcache& c : ws->slc) c.tfrac = -3.0e38f;
}

void status(warpstuff* ws) {
  stuff* st = ws->st;
  // A locked warp reports "locked" even when it is also switched off.
  const char* S = ws->locked ? "locked " : st->dyn.enabled < 0 ? "off " : "";
  switch (ws->style) {
    case DIFFROT:
      msg("warp %stfrac %g at time %g  fixp %g %g %g rfixd %g fixsys %d rcored %g,%g", S, ws->tfrac,
          ws->realtime, ws->fixedp[0], ws->fixedp[1], ws->fixedp[2], ws->fixedrdisk,
          ws->fixed_coordsys, ws->rcoredisk, ws->routercoredisk);
      break;
    case EXTRAPOLATE:
      msg("warp %stfrac %g at time %g  extrapolate degree %d using fields %d..%d", S, ws->tfrac,
          ws->realtime, ws->degree, ws->coef0, ws->coef0 + 3 * ws->degree - 1);
      break;
    case PROJECT: {
      std::string line = std::string("warp ") + S;
      const svvec* lists[] = {&ws->sproj[0], &ws->sproj[1], &ws->sproj[2], &ws->sref};
      const char* names[] = {" -wx", " -wy", " -wz", " -ref"};
      // Field names come from the dataset being shown; an index out of range falls back to dataset
      // 0.
      int d = st->curdata >= 0 && st->curdata < MAXDSETS ? st->curdata : 0;
      char buf[64];
      for (int l = 0; l < 4; l++) {
        for (int e = 0; e < lists[l]->len; e++) {
          const cf& c = lists[l]->v[e];
          line += e == 0 ? names[l] : ",";
          line += ' ';
          if (c.c >= -5 && c.c <= -3)
            snprintf(buf, sizeof buf, "%c:%g", 'x' + (c.c + 5), c.f);
          else if (c.c >= 0 && c.c <= MAXVAL - 1 && st->vdesc[d][c.c].name[0] != '\0')
            snprintf(buf, sizeof buf, "%.*s:%g", VARNAMELEN, st->vdesc[d][c.c].name, c.f);
          else
            snprintf(buf, sizeof buf, "%d:%g", c.c, c.f);
          line += buf;
        }
      }
      // warp_setup empties the list unless it holds exactly three numbers, so a non-empty list has
      // entries 0 to 2.
      if (ws->sadd.len > 0) {
        snprintf(buf, sizeof buf, " -add %g,%g,%g", ws->sadd.v[0].f, ws->sadd.v[1].f,
                 ws->sadd.v[2].f);
        line += buf;
      }
      if (line.size() > 200) line.resize(200);
      msg("%s", line.c_str());
      break;
    }
    case GALAXYRIDE:
      msg("warp %stfrac %g at time %g  -galaxy %d", S, ws->tfrac, ws->realtime, ws->gorb0);
      break;
  }
}

}  // namespace

// Takes the angle in turns: 0.25 gives sine 1 and cosine 0. A non-finite angle returns false and
// leaves both outputs unwritten.
bool warp_sincos(double a, float* s, float* c) {
  if (!isfinite(a)) return false;
  tblsincos(a, s, c);
  return true;
}

// The count of numbers selects the form: 1 is a uniform scale, 6 a position with three angles, 7
// the same with a scale, 9 a 3 by 3 matrix, 16 a full one. Returns 1 on success; on 0 a message
// has been given and out is unchanged.
int parsematrix(double out[16], const char* text, const char* what) {
  float v[16];
  int n = tovka_scanfloats_sep(text, v, 16);
  for (int i = 0; i < n; i++) {
    if (!isfinite(v[i])) {
      msg("%s %s: numbers must be finite", what, text);
      return 0;
    }
  }
  Matrix m = Tidentity;
  switch (n) {
    case 1:
      identityd(out);
      out[0] = out[5] = out[10] = v[0];
      return 1;
    case 6:
    case 7: {
      Point p = {{v[0], v[1], v[2]}};
      // The fourth and fifth numbers change places on their way into the angle array.
      float aer[3] = {v[4], v[3], v[5]};
      xyzaer2tfm(&m, &p, aer);
      tod(out, m);
      // The factor is applied to the first three rows only, so the translation in the last row
      // stays as written.
      if (n == 7)
        for (int i = 0; i < 12; i++) out[i] *= v[6];
      return 1;
    }
    case 9:
      for (int i = 0; i < 16; i++) out[i] = 0;
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[4 * r + c] = v[3 * r + c];
      out[15] = 1;
      return 1;
    case 16:
      for (int i = 0; i < 16; i++) out[i] = v[i];
      return 1;
    default:
      msg("%s %s: expected 1 or 6 or 7 or 9 or 16 numbers", what, text);
      return 0;
  }
}

// Options are applied to a local copy and committed at the end, so a rejected line returns null
// and leaves prev as it was. With prev given, settings not mentioned carry over and the same
// pointer is returned; otherwise a new state is allocated. A null stop is allowed; if set, it
// receives the index where reading ended.
warpstuff* warp_setup(stuff* st, warpstuff* prev, int argc, char** argv, int* stop) {
  if (argv == nullptr || argc < 1) return nullptr;
  fill_sintbl();
  warpstuff w;
  if (prev != nullptr) {
    w = *prev;
    w.sref = sv_copy(prev->sref);
    w.sadd = sv_copy(prev->sadd);
    for (int k = 0; k < 3; k++) w.sproj[k] = sv_copy(prev->sproj[k]);
  } else {
    init_state(&w, st);
  }
  w.st = st;
  // At least one option and the word after it are required, so "warp" alone prints the usage.
  bool rejected = argc <= 2;
  int i = 1;
  while (!rejected && i + 1 < argc) {
    const char* opt = argv[i];
    const char* val = argv[i + 1];
    int next = i + 2;
    if (strncmp(opt, "-w", 2) == 0 && opt[2] != '\0' && strchr("xyz", opt[2]) != nullptr) {
      ListRead r = read_list(st, &w.sproj[opt[2] - 'x'], opt, i + 1, argc, argv);
      w.style = PROJECT;
      // A list that ends early stops the reading of options without rejecting the line: what was
      // set up to here still takes effect.
      if (r.end) {
        i = argc;
        break;
      }
      next = r.next;
    } else if (strcmp(opt, "-ref") == 0 || strcmp(opt, "-add") == 0) {
      bool add = opt[1] == 'a';
      ListRead r = read_list(st, add ? &w.sadd : &w.sref, opt, i + 1, argc, argv);
      w.style = PROJECT;
      // The offset must be exactly three numbers without codes. Anything else clears it, so later
      // code meets either no entries or three.
      if (add && (r.end || !r.plain || w.sadd.len != 3)) {
        msg("warp -add: expected dx,dy,dz");
        sv_clear(&w.sadd);
      }
      if (r.end) {
        i = argc;
        break;
      }
      next = r.next;
    } else if (strncmp(opt, "-ex", 3) == 0) {
      char name[32] = "";
      const char* comma = strchr(val, ',');
      size_t len = comma != nullptr ? (size_t)(comma - val) : strlen(val);
      if (len > 31) len = 31;
      memcpy(name, val, len);
      name[len] = '\0';
      // The degree defaults to 1 when no number follows the comma, and is otherwise held to 0..9:
      // "4,12" gives 9 and "4,-3" gives 0.
      int deg = 1;
      if (comma != nullptr) {
        char* e = nullptr;
        long d = strtol(comma + 1, &e, 10);
        if (e != comma + 1) deg = d < 0 ? 0 : d > 9 ? 9 : (int)d;
      }
      w.style = EXTRAPOLATE;
      w.coef0 = field_of(st, name);
      w.degree = deg;
      // An unknown field and "off" both leave degree 0, which shows particles at their stored
      // positions; "off" does so without a message.
      if (w.coef0 < 0) {
        w.degree = 0;
        if (strcmp(name, "off") != 0)
          msg("warp -extrap: expected fieldnumber or name, not \"%s\"", name);
      }
    } else if (strcmp(opt, "-p") == 0 || strcmp(opt, "-trate") == 0) {
      number(opt, val, &w.period0);
    } else if (match_prefix(opt, "-seconds", 4)) {
      w.tunit = 1;
    } else if (strcmp(opt, "-f") == 0) {
      float v[2];
      int n = tovka_scanfloats_sep(val, v, 2);
      if (n >= 1 && isfinite(v[0]) && (n < 2 || isfinite(v[1]))) {
        w.tfrom = v[0];
        if (n == 2) w.tto = v[1];
        // Holds how many ends were given. fraction uses the eased run only for 2; with 1, the
        // value serves as the start for the period.
        w.has_trange = n;
      } else {
        msg("warp -f: expected fin,fout, not \"%s\"", val);
      }
    } else if (match_prefix(opt, "-frames", 3)) {
      // Times in seconds are multiplied by tunit, so range, period and zero time are then counted
      // in frames at 30 per second.
      w.tunit = 30;
    } else if (strcmp(opt, "-z") == 0) {
      if (number(opt, val, &w.zerotime)) w.has_zerotime = 1;
    } else if (strcmp(opt, "-t") == 0) {
      float v[2] = {w.tfrac, w.dtfrac};
      tovka_scanfloats_sep(val, v, 2);
      w.tfrac = v[0];
      w.dtfrac = v[1];
    } else if (match_prefix(opt, "-fix", 4)) {
      float v[3];
      int n = tovka_scanfloats_sep(val, v, 3);
      bool finite = true;
      for (int k = 0; k < n; k++) finite = finite && isfinite(v[k]);
      if ((n == 3 || n == 1) && finite) {
        for (int k = 0; k < 3; k++) w.fixedp[k] = k < n ? v[k] : 0;
        // The count also tells how fixedp is to be read: 1 is a radius, 3 a point whose distance
        // from the disk's axis is worked out later.
        w.has_fixed = n;
        w.fixed_coordsys = coordsys_of(val);
      } else {
        msg("warp -fix {x,y,z|radius}[w] not %s", val);
        w.has_fixed = 0;
      }
    } else if (strcmp(opt, "-r") == 0) {
      double r, t;
      const char* e = tovka_scannum(val, nullptr, &r);
      // A bad core radius rejects the whole line, unlike most other bad values, which give a
      // message and leave reading to go on.
      if (e == nullptr || !isfinite(r) || r < 0) {
        rejected = true;
        break;
      }
      w.rcore = tovka_narrow(r);
      // Without a second number the transition ends 10 percent beyond the core.
      w.routercore = tovka_narrow(1.1 * r);
      if (*e != '\0') {
        const char* e2 = tovka_scannum(e + 1, nullptr, &t);
        if (e2 != nullptr) {
          if (!isfinite(t)) {
            rejected = true;
            break;
          }
          // After "-" the second number is the outer radius itself, otherwise a width as a
          // fraction of the core: "10-12" gives 12, and "10,0.5" gives 10 * 1.5 = 15.
          w.routercore = tovka_narrow(*e == '-' ? t : r * (t + 1));
        }
      }
      w.core_coordsys = coordsys_of(val);
    } else if (strcmp(opt, "-T") == 0 || strcmp(opt, "-F") == 0) {
      bool T = opt[1] == 'T';
      // The flags tell where a matrix came from: 1 given, -1 computed as the inverse of the other,
      // 0 absent. Two given matrices are both used as they stand.
      if (parsematrix(T ? w.o2d : w.d2o, val, T ? "warp -T" : "warp -F")) {
        // A matrix given anew makes an inverse computed from the old one stale.
        if (T) {
          w.has_o2d = 1;
          if (w.has_d2o < 0) w.has_d2o = 0;
        } else {
          w.has_d2o = 1;
          if (w.has_o2d < 0) w.has_o2d = 0;
        }
      }
    } else if (strcmp(opt, "-rigidrot") == 0 || strcmp(opt, "-R") == 0) {
      float v[2] = {0, 0};
      int n = tovka_scanfloats_sep(val, v, 2);
      if (n >= 1 && isfinite(v[0]) && isfinite(v[1])) {
        // Degrees become turns, the unit of the sine table: 90 is stored as 0.25.
        w.rigidrot = v[0] / 360;
        w.drigidrot = n == 2 ? v[1] / 360 : 0;
      } else {
        msg("warp %s: expected rot[,drot], not \"%s\"", opt, val);
      }
    } else if (match_prefix(opt, "-ride", 5)) {
      char* e = nullptr;
      long v = strtol(val, &e, 10);
      // A word that is no number, a negative one or one too large for an int turns the ride off.
      w.rideWith = (e == val || v < 0 || v > 0x7FFFFFFF) ? -1 : (int)v;
      w.has_Tride = 0;
    } else if (match_prefix(opt, "-galaxy", 4)) {
      char name[32];
      snprintf(name, sizeof name, "%s", val);
      w.style = GALAXYRIDE;
      w.gorb0 = field_of(st, name);
      if (w.gorb0 < 0 && strcmp(name, "off") != 0)
        msg("warp -extrap: expected fieldnumber or name or \"off\", not \"%s\"", name);
    } else {
      rejected = true;
      break;
    }
    i = next;
  }
  if (stop != nullptr) *stop = i;
  if (rejected) {
    usage(argv[0]);
    for (svvec* s : {&w.sref, &w.sproj[0], &w.sproj[1], &w.sproj[2], &w.sadd}) sv_free(s);
    return nullptr;
  }
  if (w.style == PROJECT) {
    // Folds -add and -ref into one constant per axis, so that a coefficient acts on the field's
    // distance from its reference. With coefficient 2 on x, reference 3 and offset 1, the constant
    // is 1 - 6 = -5, and a particle at x = 3 lands on 2 * 3 - 5 = 1. References whose code is not
    // in the axis's list have no effect on it.
    for (int k = 0; k < 3; k++) {
      double s = w.sadd.len == 3 ? w.sadd.v[k].f : 0;
      for (int a = 0; a < w.sref.len; a++)
        for (int b = 0; b < w.sproj[k].len; b++)
          if (w.sref.v[a].c == w.sproj[k].v[b].c) s -= (double)w.sref.v[a].f * w.sproj[k].v[b].f;
      w.sfadd[k] = tovka_narrow(s);
    }
  }
  // Applies only while no unit has been chosen: frames for differential rotation, seconds for the
  // other styles. A reused state keeps its earlier unit.
  if (w.tunit == 0) w.tunit = w.style == DIFFROT ? 30 : 1;
  warpstuff* ws = prev;
  if (ws == nullptr) {
    ws = (warpstuff*)malloc(sizeof(warpstuff));
    if (ws == nullptr) {
      msg("warp: out of memory");
      for (svvec* s : {&w.sref, &w.sproj[0], &w.sproj[1], &w.sproj[2], &w.sadd}) sv_free(s);
      return nullptr;
    }
  } else {
    // The old lists are released only now that nothing can fail any more. The assignment below
    // then hands the copies' buffers to ws, so w's lists must not be freed after it.
    for (svvec* s : {&prev->sref, &prev->sproj[0], &prev->sproj[1], &prev->sproj[2], &prev->sadd})
      sv_free(s);
  }
  *ws = w;
  if (st != nullptr) invalidate(ws);
  return ws;
}

specklist* warp_get_tovka(dyndata* dd, stuff* st, double t) {
  if (dd == nullptr || dd->data == nullptr || st == nullptr) return nullptr;
  warpstuff* ws = (warpstuff*)dd->data;
  int c = context_slot();
  speckcache& cache = ws->slc[c];
  // invalidate clears valid, so a lock still allows one fresh evaluation; after that the chain is
  // returned whatever the time.
  if (ws->locked && ws->valid) return cache.sl;

  if (!ws->valid) {
    ws->rcoredisk = rtodisk(ws, ws->rcore, ws->core_coordsys);
    ws->routercoredisk = rtodisk(ws, ws->routercore, ws->core_coordsys);
    if (ws->has_fixed == 1) {
      ws->fixedrdisk = rtodisk(ws, tovka_narrow(ws->fixedp[0]), ws->fixed_coordsys);
    } else if (ws->has_fixed == 3) {
      double T[16], q[3];
      if (getT2d(ws, ws->fixed_coordsys, T)) {
        // Distance from the disk's axis is taken in the XZ plane, so the point's height does not
        // count.
        xformd(q, ws->fixedp, T);
        ws->fixedrdisk = tovka_narrow(hypot(q[0], q[2]));
      } else {
        ws->fixedrdisk = tovka_narrow(hypot(ws->fixedp[0], ws->fixedp[2]));
      }
    }
    ws->valid = 1;
  }
  // The rate at the fixed radius, which warp_list subtracts from the others so that this radius
  // appears to stand still.
  ws->fixomega = ws->has_fixed ? tovka_narrow(omega(ws, ws->fixedrdisk)) : 0;

  ws->realtime = t;
  double f = fraction(ws, t * ws->tunit);
  // Shifts the count so that tfrac is 0 at the zero time. zerotime is already in frames or seconds
  // as chosen, so it is not multiplied by tunit.
  if (ws->has_zerotime) f -= fraction(ws, ws->zerotime);
  // With a range and a period, the -1..1 run is stretched to turns: for 0..100 and period 20, the
  // end value 1 becomes 1 * 100 / 20 = 5.
  if (ws->has_trange != 0 && ws->period0 != 0)
    ws->tfrac = tovka_narrow(f * (ws->tto - ws->tfrom) / ws->period0);
  else
    ws->tfrac = tovka_narrow(f);

  // Both directions are needed, to enter disk coordinates and to leave them. The -1 mark lets a
  // matrix given later discard the computed inverse.
  if (ws->has_o2d != 0 && ws->has_d2o == 0) {
    invert_or_identity(ws->d2o, ws->o2d);
    ws->has_d2o = -1;
  } else if (ws->has_o2d == 0 && ws->has_d2o != 0) {
    invert_or_identity(ws->o2d, ws->d2o);
    ws->has_o2d = -1;
  }
  if (getenv("WDBG") != nullptr)
    printf("%g %g %g # rt frac frac(rt)\n", t, ws->tfrac, fraction(ws, t * ws->tunit));

  // The positions depend on time through tfrac alone, so an unchanged value means the cached chain
  // still fits, as when a paused view is redrawn.
  if (cache.sl != nullptr && cache.tfrac == ws->tfrac) return cache.sl;

  specklist* source = dazure_timedazure(st, 0, 0);
  prepare_ride(ws, source);
  // Settled before the loop, because the head of the cached chain may be replaced there and would
  // no longer compare equal to what the set is showing.
  bool shown = cache.sl != nullptr && (cache.sl == st->sl || cache.sl == st->frame_sl);
  specklist** link = &cache.sl;
  for (specklist* src = source; src != nullptr; src = src->next) {
    specklist* have = *link;
    if (have == nullptr || !same_batch(have, src)) {
      // The first mismatch drops the cached chain from this point on, and the remaining source
      // batches are copied anew.
      drop_chain(st, have, shown);
      *link = nullptr;
      specklist* copy = copy_batch(src);
      if (copy == nullptr) {
        msg("warp: out of memory copying %d particles", src->ndazure);
        break;
      }
      *link = copy;
      have = copy;
    }
    warp_list(ws, have, src);
    link = &have->next;
  }
  // Removes copies left over when the source chain has become shorter.
  drop_chain(st, *link, shown);
  *link = nullptr;
  cache.tfrac = ws->tfrac;
  return cache.sl;
}

// The warp can be evaluated at any time, so it reports a fixed wide span instead of one taken from
// the data.
int warp_get_trange(dyndata*, stuff*, double* tmin, double* tmax, int) {
  if (tmin != nullptr) *tmin = -10000;
  if (tmax != nullptr) *tmax = 10000;
  return 1;
}

// Returns 1 whenever the command was "warp", even if no warp is active, and 0 to leave other
// commands to someone else. Without a known word it just prints the status.
int warp_parse_args(dyndata* dd, stuff* st, int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || strcmp(argv[0], "warp") != 0) return 0;
  if (dd == nullptr || dd->data == nullptr || st == nullptr) {
    msg("No warp enabled");
    return 1;
  }
  warpstuff* ws = (warpstuff*)dd->data;
  if (argc > 1) {
    const char* w = argv[1];
    if (strcmp(w, "lock") == 0) {
      dd->enabled = 1;
      invalidate(ws);
      ws->locked = 1;
    } else if (strcmp(w, "off") == 0) {
      // Switching off leaves the lock flag alone; "on" and "unlock" clear it.
      dd->enabled = -1;
      invalidate(ws);
    } else if (strcmp(w, "unlock") == 0 || strcmp(w, "on") == 0) {
      dd->enabled = 1;
      invalidate(ws);
      ws->locked = 0;
    }
  }
  status(ws);
  return 1;
}

void warp_free(dyndata* dd) {
  if (dd == nullptr || dd->data == nullptr) return;
  warpstuff* ws = (warpstuff*)dd->data;
  for (speckcache& c : ws->slc) {
    bool shown =
        ws->st != nullptr && c.sl != nullptr && (c.sl == ws->st->sl || c.sl == ws->st->frame_sl);
    if (shown) {
      // The set is still showing it: forget it there rather than leave a dangling chain.
      if (ws->st->sl == c.sl) ws->st->sl = nullptr;
      if (ws->st->frame_sl == c.sl) ws->st->frame_sl = nullptr;
    }
    // The set's pointers to this chain were cleared above, so the batches are released at once and
    // do not go to the scrap list.
    drop_chain(ws->st, c.sl, false);
    c.sl = nullptr;
  }
  for (svvec* s : {&ws->sref, &ws->sproj[0], &ws->sproj[1], &ws->sproj[2], &ws->sadd}) sv_free(s);
  free(ws);
  // A second call finds no data and returns at the top.
  dd->data = nullptr;
}

int warp_read(stuff** stp, int argc, char** argv, char*, void*) {
  if (stp == nullptr || *stp == nullptr || argc < 1 || argv == nullptr || argv[0] == nullptr ||
      strcmp(argv[0], "warp") != 0)
    return 0;
  stuff* st = *stp;
  if (st->clk != nullptr) st->clk->continuous = 1;
  // The command hook identifies the owner of the data: only when it is this plug-in's own may the
  // pointer be treated as a warpstuff and updated in place.
  warpstuff* prev = st->dyn.ctlcmd == warp_parse_args ? (warpstuff*)st->dyn.data : nullptr;
  warpstuff* ws = warp_setup(st, prev, argc, argv, nullptr);
  if (ws == nullptr) return 0;
  // Another plug-in's state is released only after the new warp has been set up, so a rejected
  // line leaves the installed one working.
  if (prev == nullptr && st->dyn.free != nullptr) st->dyn.free(&st->dyn);
  // Clears hooks the warp does not supply, such as draw and help, which could otherwise still
  // point into the previous plug-in. An earlier "off" is undone as well, since enabled is set to 1
  // below.
  memset(&st->dyn, 0, sizeof st->dyn);
  st->dyn.data = ws;
  st->dyn.getdazure = warp_get_tovka;
  st->dyn.trange = warp_get_trange;
  st->dyn.ctlcmd = warp_parse_args;
  st->dyn.free = warp_free;
  st->dyn.enabled = 1;
  invalidate(ws);
  return 1;
}

// Until this has run, "warp" lines in data files do not reach warp_read.
void warp_init() {
  tovka_add_reader(warp_read, "warp", nullptr);
}
