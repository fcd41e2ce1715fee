// Colour maps, AMR boxes, quadrilateral meshes, Wavefront models and ellipsoids.
// Counts taken from a file are bounded before they size anything; a failed
// object is reported and leaves the set as it was.
//
// [SECTION] helpers     [SECTION] colour maps   [SECTION] boxes
// [SECTION] meshes      [SECTION] Wavefront     [SECTION] ellipsoids
// [SECTION] coordinates
#include "tovka_auxfiles.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"
#include "geometry.h"
#include "tovka_host.h"
#include "tovka_objparse.h"
#include "tovka_reader.h"

// [SECTION] helpers

namespace {

// A box file may not describe more timesteps or boxes per timestep than this.
constexpr long long kMaxCount = 10000000;

// Line ends do not count as blank here, so a scan over blanks stops at the newline and callers can
// test for an empty line.
bool blank(char c) {
  return c == ' ' || c == '\t';
}
const char* skipblanks(const char* p) {
  while (blank(*p)) p++;
  return p;
}
// Unlike blank, this accepts carriage returns and newlines too, so a number followed only by the
// line end counts as standing alone.
bool rest_blank(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return *p == '\0';
}

std::string trimmed(const char* s) {
  std::string t(s);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// After fgets filled the buffer without reaching the line end, drop the rest of the line.
void drop_rest(FILE* f, const char* buf) {
  size_t len = strlen(buf);
  // A missing newline means the line was longer than the buffer or is the last one in the file; in
  // the second case the loop ends at once on EOF.
  if (len > 0 && buf[len - 1] != '\n') {
    int c;
    while ((c = getc(f)) != EOF && c != '\n') {
    }
  }
}

// Whitespace-separated numbers from p; returns how many (at most max), *endp after the last.
int scan_numbers(const char* p, float* out, int max, const char** endp = nullptr) {
  // Reading stops at the first text that is not a number, and elements of out past the returned
  // count keep their old contents. Callers must check the count before using them.
  int n = 0;
  while (n < max) {
    double v;
    const char* e = tovka_scannum(p, nullptr, &v);
    if (e == nullptr) break;
    out[n++] = tovka_narrow(v);
    p = e;
  }
  if (endp != nullptr) *endp = p;
  return n;
}

// On failure *out is untouched, so option readers preset a default and may ignore the result. Text
// after the digits is accepted, and values beyond the int range are clamped to its ends.
bool scan_int(const char* s, int* out) {
  if (s == nullptr) return false;
  char* stop = nullptr;
  long v = strtol(s, &stop, 10);
  if (stop == s) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = (int)v;
  return true;
}

int component(float c) {
  // The negated comparison also catches NaN, which would fail both range tests and reach the int
  // conversion. Fractions are cut off, so 127.5 becomes 127.
  if (!(c >= 0)) return 0;
  if (c > 255) return 255;
  return (int)c;
}

// Red goes in the lowest byte, then green, then blue: 255, 128, 0 gives 255 + 128 * 256 = 33023,
// or 0x80FF. The top byte stays 0.
int pack(float r, float g, float b) {
  return component(r) | (component(g) << 8) | (component(b) << 16);
}

// Strips one leading '#' and one space, so "# Earth" becomes "Earth". The result points into the
// argument, so a caller that keeps the text must copy it.
const char* comment_text(const char* comment) {
  if (comment == nullptr) return nullptr;
  if (*comment == '#') comment++;
  if (*comment == ' ') comment++;
  return comment;
}

// The copy comes from malloc because free_meshes releases these arrays with free. The result is
// null for an empty vector as well as for a failed allocation. T must be copyable byte by byte.
template <typename T>
T* copy_array(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  T* a = (T*)malloc(v.size() * sizeof(T));
  if (a != nullptr) memcpy(a, v.data(), v.size() * sizeof(T));
  return a;
}

// Puts a finished mesh on the static list or on the current dataset's list at timestep.
}  // namespace

// Takes ownership of m on every path: it is either linked at the head of a list, so the newest
// mesh comes first, or freed. Callers must not touch m afterwards. A static mesh ignores timestep.
void file_mesh(stuff* st, mesh* m, bool isstatic, int timestep, const char* what) {
  if (isstatic) {
    m->next = st->staticmeshes;
    st->staticmeshes = m;
    return;
  }
  int d = st->curdata;
  // These bounds are tested before dazure_ensuretime, so a wild timestep is refused instead of
  // being passed on as a size to grow to.
  if (timestep < 0 || timestep >= kMaxCount || d < 0 || d >= MAXDSETS) {
    msg("%s: bad timestep %d", what, timestep);
    free_meshes(m);
    return;
  }
  dazure_ensuretime(st, d, timestep);
  // dazure_ensuretime gives no result here, so the table is tested again before it is indexed. If
  // it still does not cover this dataset and timestep, the mesh is dropped.
  if (timestep >= st->ntimes || d >= st->ndata || st->meshes[d] == nullptr) {
    free_meshes(m);
    return;
  }
  m->next = st->meshes[d][timestep];
  st->meshes[d][timestep] = m;
}

// Frees the whole chain, not just the first mesh. The link is read before its owner is freed, and
// null arrays are fine because free ignores them. A mesh fresh from calloc has a null next, so
// only that one goes.
void free_meshes(mesh* m) {
  while (m != nullptr) {
    mesh* next = m->next;
    free(m->fvn);
    free(m->fv0);
    free(m->fvs);
    free(m->pts);
    free(m->tx);
    free(m->vnorms);
    free(m->fnorms);
    free(m->fcolors);
    free(m);
    m = next;
  }
}

// [SECTION] colour maps

void dazure_read_cmap(stuff* st, const char* fname, int* ncmap, cment** cmap) {
  // Entries are collected in a local vector and the caller's map is replaced only at the very end.
  // A missing file, a bad line or a failed allocation therefore leaves *cmap and *ncmap unchanged.
  if (st == nullptr || fname == nullptr || ncmap == nullptr || cmap == nullptr) return;
  FILE* f = fopen(fname, "r");
  if (f == nullptr) {
    msg("Can't open colormap file %s", fname);
    return;
  }
  char line[256];
  // While n is 0 the header is still awaited; next is the entry the following colour goes to, and
  // ncolors counts the lines that gave an r g b colour.
  int lineno = 0, n = 0, next = 0, ncolors = 0;
  bool bytes = false, failed = false, done = false;
  std::vector<int> raw;
  while (!done && fgets(line, sizeof(line), f) != nullptr) {
    lineno++;
    drop_rest(f, line);
    const char* p = skipblanks(line);
    if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') continue;
    bool bad = false;
    // The first line that is neither empty nor a comment must hold just the entry count, a whole
    // number from 1 to 999999. The vector is sized only after that check.
    if (n == 0) {
      double v;
      const char* e = tovka_scannum(p, nullptr, &v);
      if (e != nullptr && rest_blank(e) && v == std::floor(v) && v > 999999) {
        msg("Unreasonable number of colormap entries claimed in header");
        bad = true;
      } else if (e == nullptr || !rest_blank(e) || !(v >= 1) || v != std::floor(v)) {
        bad = true;
      } else {
        n = (int)v;
        // Entries that the file does not set keep this value, whose red, green and blue bytes are
        // all 128, a mid grey.
        raw.assign((size_t)n, (int)0x80808080u);
      }
    } else {
      // A line may start with "index:", which sets next and goes round again for the rest of the
      // line. What follows is either "= k" or three colour numbers, and both of these end the
      // loop.
      for (;;) {
        p = skipblanks(p);
        if (*p == '=') {
          char* e = nullptr;
          long k = strtol(p + 1, &e, 10);
          if (e == p + 1) {
            bad = true;
            break;
          }
          // Both ends of the copy are checked, since next may already have moved past the last
          // entry and k comes straight from the file.
          if (k < 0 || k >= n || next < 0 || next >= n) {
            msg("Colormap index out of range: %d or %d isn't in 0..%d", next,
                (int)(k < INT_MIN   ? INT_MIN
                      : k > INT_MAX ? INT_MAX
                                    : k),
                n - 1);
            bad = true;
            break;
          }
          // The value is copied as it stands now, so a later change to entry k does not carry
          // over. "5: = 2" sets entry 5 from entry 2 and moves next to 6.
          raw[(size_t)next] = raw[(size_t)k];
          if (next == n - 1) done = true;
          next++;
          break;
        }
        double a;
        const char* e = tovka_scannum(p, nullptr, &a);
        if (e == nullptr) {
          bad = true;
          break;
        }
        const char* q = skipblanks(e);
        if (*q == ':') {
          // The test is made on the double before it is converted: NaN, negative, fractional and
          // too large indices are all refused, so the cast below is defined.
          if (!(a >= 0) || a != std::floor(a) || a > INT_MAX) {
            bad = true;
            break;
          }
          if (a >= n) {
            msg("Colormap index %g exceeds size %d given in header", a, n);
            bad = true;
            break;
          }
          next = (int)a;
          p = q + 1;
          // An index alone, as in "12:", only moves the position; the colour on a following line
          // then goes to entry 12.
          if (rest_blank(p)) break;
          continue;
        }
        // The number already scanned while looking for a colon is the red component, so only green
        // and blue remain to be read after it.
        float c[3];
        c[0] = tovka_narrow(a);
        if (scan_numbers(e, c + 1, 2) != 2) {
          bad = true;
          break;
        }
        // Components start out as fractions and are multiplied by 255. The first value above 2
        // switches this line and all later ones to the 0..255 scale; lines already stored keep
        // their scaling. Before the switch, "1 0.5 0" is stored as 255, 127, 0.
        if (c[0] > 2 || c[1] > 2 || c[2] > 2) bytes = true;
        if (!bytes)
          for (float& x : c) x *= 255;
        int idx = next < n ? next : n - 1;
        raw[(size_t)idx] = pack(c[0], c[1], c[2]);
        ncolors++;
        // Setting the last entry ends the reading, so lines after it are not even parsed.
        if (idx == n - 1) done = true;
        next = idx + 1;
        break;
      }
    }
    if (bad) {
      msg("Trouble reading colormap file %s: bad line %d: %s", fname, lineno,
          trimmed(line).c_str());
      failed = true;
      break;
    }
  }
  fclose(f);
  // A file without a single r g b line also leaves the caller's map as it was.
  if (failed || ncolors == 0) return;
  // A one-entry map is widened to two, with the second entry a copy of the first, so the resulting
  // map has at least two entries.
  int m = n == 1 ? 2 : n;
  cment* map = (cment*)calloc((size_t)m, sizeof(cment));
  if (map == nullptr) {
    msg("Colormap file %s: out of memory for %d entries", fname, m);
    return;
  }
  for (int i = 0; i < m; i++) {
    map[i].raw = raw[(size_t)(i < n ? i : 0)];
    map[i].cooked = dazure_cookcment(st, map[i].raw);
  }
  // The old map is released with free, so on entry *cmap must be null or come from the malloc
  // family.
  free(*cmap);
  *cmap = map;
  *ncmap = m;
}

// Works out one value first, then writes it into each entry named by ranges, in place. Because val
// is a copy, a range that includes the source index does not disturb the result.
void editcmap(stuff* st, int ncmap, cment* cmap, const char* ranges, const char* ctxname,
              const char* value) {
  if (ctxname == nullptr) ctxname = "";
  if (cmap == nullptr || ncmap <= 0 || value == nullptr || ranges == nullptr) return;
  const char* v = skipblanks(value);
  cment val;
  // Accepts ":= 5", "= 5" and ": 5" as a copy of an existing entry; anything else has to be three
  // colour numbers.
  if (*v == ':' || *v == '=') {
    v++;
    while (*v == '=') v++;
    char* e = nullptr;
    long k = strtol(v, &e, 10);
    if (e == v || !rest_blank(e)) {
      msg("%s: expected entrynumber(s) := oldindex, not %s", ctxname, value);
      return;
    }
    if (k < 0 || k >= ncmap) {
      long c = k < 0 ? 0 : ncmap - 1;
      msg("%s: clamping index %d to 0..%d", ctxname,
          (int)(k < INT_MIN   ? INT_MIN
                : k > INT_MAX ? INT_MAX
                              : k),
          ncmap - 1);
      k = c;
    }
    val = cmap[k];
  } else {
    float c[3];
    if (scan_numbers(v, c, 3) != 3) {
      msg("%s: expected entrynumber(s) r g b, not %s", ctxname, value);
      return;
    }
    // Components are always taken as fractions here, unlike in a colour map file, so 0.5 becomes
    // 127 and a value above 1 ends up at 255 through component.
    val.raw = pack(c[0] * 255, c[1] * 255, c[2] * 255);
    val.cooked = dazure_cookcment(st, val.raw);
  }
  // Commas and tabs become spaces so that one separator is enough for the splitting below: "1,4-6
  // >250" yields the items "1", "4-6" and ">250".
  std::string items(ranges);
  for (char& ch : items)
    if (ch == ',' || ch == '\t') ch = ' ';
  const char* p = items.c_str();
  while (*p != '\0') {
    p = skipblanks(p);
    if (*p == '\0') break;
    const char* endp = p;
    while (*endp != '\0' && *endp != ' ') endp++;
    std::string item(p, endp);
    p = endp;
    long lo, hi;
    char* e = nullptr;
    // Both open ranges include the number itself: ">10" runs from 10 to the last entry and "<10"
    // from 0 to 10. An item without a number is skipped and the others still apply.
    if (item[0] == '>' || item[0] == '<') {
      long a = strtol(item.c_str() + 1, &e, 10);
      if (e == item.c_str() + 1) continue;
      lo = item[0] == '>' ? a : 0;
      hi = item[0] == '>' ? ncmap - 1 : a;
    } else {
      lo = strtol(item.c_str(), &e, 10);
      if (e == item.c_str()) continue;
      hi = lo;
      // strtol stops at the dash in "4-6", and the second number becomes the upper end. With
      // nothing readable after the dash, as in "4-", only entry 4 changes.
      if (*e == '-') {
        char* e2 = nullptr;
        long b = strtol(e + 1, &e2, 10);
        if (e2 != e + 1) hi = b;
      }
    }
    // Clamping keeps the writes inside the map, so "250-900" on 256 entries changes 250 to 255. A
    // reversed range such as "6-4" changes nothing.
    if (lo < 0) lo = 0;
    if (hi > ncmap - 1) hi = ncmap - 1;
    for (long i = lo; i <= hi; i++) cmap[i] = val;
  }
}

// [SECTION] boxes

namespace {

// Makes boxes[] cover `need` timesteps; boxtimes never shrinks.
bool grow_boxtimes(stuff* st, long long need) {
  if (need <= st->boxtimes) return true;
  // The array gets 15 zeroed slots beyond the request, but boxtimes records only the timesteps
  // asked for. A null slot means that no box list exists for that time. On a failed allocation the
  // old array stays in place.
  size_t room = (size_t)need + 15;
  AMRbox** nb = (AMRbox**)calloc(room, sizeof(AMRbox*));
  if (nb == nullptr) return false;
  if (st->boxes != nullptr && st->boxtimes > 0)
    memcpy(nb, st->boxes, (size_t)st->boxtimes * sizeof(AMRbox*));
  free(st->boxes);
  st->boxes = nb;
  st->boxtimes = (int)need;
  return true;
}

void raise_levels(stuff* st, int level) {
  // boxlevels is one more than the highest level seen, so level 3 makes it at least 4. The INT_MAX
  // test keeps level + 1 from overflowing.
  if (level >= 0 && level < INT_MAX && level + 1 > st->boxlevels) st->boxlevels = level + 1;
}

bool starts(const char* w, const char* key) {
  return strncmp(w, key, strlen(key)) == 0;
}

}  // namespace

// The lines drive a small state machine: "AMRboxes N" sizes the table, "timestep T COUNT" opens a
// list, "level L" sets the level, and lines of six numbers fill the open list. A bad line is
// reported and skipped, while lists already stored stay.
void dazure_read_boxes(stuff* st, const char* fname, int starttime) {
  if (st == nullptr || fname == nullptr) return;
  // File timesteps are relative to starttime: with a base of 10, "timestep 2 5" fills slot 12. The
  // long long type keeps the sums below from overflowing before they are compared with the limit.
  long long base = starttime < 0 ? 0 : starttime;
  FILE* f = fopen(fname, "r");
  if (f == nullptr) {
    msg("Can't open AMRboxes file %s (as from kelbrix.pl)", fname);
    return;
  }
  char line[1024];
  int lineno = 0, ntimes = -1, level = 0, G = 0, T = -1, used = 0, autono = 1;
  AMRbox* cur = nullptr;
  while (fgets(line, sizeof(line), f) != nullptr) {
    lineno++;
    drop_rest(f, line);
    const char* p = skipblanks(line);
    int a, b;
    if (starts(p, "AMRboxes")) {
      if (!scan_int(p + 8, &a) || a < 0 || a > kMaxCount || base + a > kMaxCount) {
        msg("%s line %d: bad timestep number", fname, lineno);
        continue;
      }
      ntimes = a;
      if (!grow_boxtimes(st, base + a)) {
        msg("%s line %d: out of memory for %lld timesteps", fname, lineno, base + a);
        break;
      }
      continue;
    }
    if (starts(p, "timestep")) {
      const char* q = p + 8;
      char* e = nullptr;
      bool ok = scan_int(q, &a);
      // scan_int does not tell where it stopped, so the first number is parsed again just to find
      // the start of the second.
      if (ok) {
        strtol(q, &e, 10);
        ok = scan_int(e, &b);
      }
      // The open list is closed before the checks. If this timestep line is refused, the boxes
      // below it are refused too instead of landing in the previous timestep's list.
      cur = nullptr;
      if (ntimes < 0) {
        msg("%s line %d: ``AMRboxes N timesteps'' must precede ``timestep'' lines!", fname, lineno);
        continue;
      }
      if (!ok || a < 0 || a >= ntimes || b < 0 || b > kMaxCount) {
        msg("%s line %d: bad timestep number", fname, lineno);
        continue;
      }
      int at = (int)(base + a);
      // One entry more than the announced count is allocated, and all are preset to level -1. The
      // list is therefore ended properly however many boxes actually arrive, which findboxno
      // relies on.
      AMRbox* list = (AMRbox*)calloc((size_t)b + 1, sizeof(AMRbox));
      if (list == nullptr) {
        msg("%s line %d: out of memory for %d boxes", fname, lineno, b);
        continue;
      }
      for (int i = 0; i <= b; i++) {
        list[i].level = -1;
        list[i].boxno = -1;
      }
      if (st->boxes[at] != nullptr) {
        msg("%s line %d: Respecifying timestep %d", fname, lineno, a);
        free(st->boxes[at]);
      }
      st->boxes[at] = list;
      cur = list;
      G = b;
      T = a;
      used = 0;
      autono = 1;
      dazure_ensuretime(st, st->curdata, at);
      continue;
    }
    if (starts(p, "level")) {
      // The level carries over to later timesteps until another level line changes it, and it
      // starts at 0. A negative level causes the following boxes to be refused, because it would
      // read as the end of the list.
      if (!scan_int(p + 5, &a)) continue;
      if (cur == nullptr) {
        msg("%s line %d: Must specify timestep before level", fname, lineno);
        level = -1;
      } else {
        level = a;
        raise_levels(st, a);
      }
      continue;
    }
    float v[6];
    const char* e = nullptr;
    // Lines that match no keyword and do not begin with six numbers, comments among them, are
    // passed over without a message.
    if (scan_numbers(p, v, 6, &e) != 6) continue;
    int boxno = -1;
    const char* q = skipblanks(e);
    // A "#17" after the numbers gives the box its number; without one, boxno stays -1 and the
    // running number is used.
    if (*q == '#') scan_int(q + 1, &boxno);
    if (cur == nullptr || used >= G || level < 0) {
      msg("%s line %d: Excess box (only expected %d at timestep %d)", fname, lineno, G, T);
      continue;
    }
    AMRbox& box = cur[used++];
    for (int k = 0; k < 3; k++) {
      box.p0.x[k] = v[k] * st->spacescale;
      box.p1.x[k] = v[k + 3] * st->spacescale;
    }
    box.level = level;
    box.boxno = boxno >= 0 ? boxno : autono;
    // The running number advances for explicitly numbered boxes as well: three boxes of which the
    // second carries "#17" are numbered 1, 17 and 3.
    autono++;
  }
  fclose(f);
}

int dazure_add_box(stuff* st, const AMRbox* box, int timestep) {
  (void)timestep;  // boxes given by numbers are shown at every time
  if (st == nullptr || box == nullptr) return -1;
  if (box->level < 0) {
    // A negative level is the list's end mark: storing one would hide every later box.
    msg("box: level %d must be >= 0", box->level);
    return -1;
  }
  raise_levels(st, box->level);
  int n = 0;
  while (st->staticboxes != nullptr && n < st->staticboxroom && st->staticboxes[n].level >= 0) n++;
  // A box with a number takes the place of the static box that already has it. The number -1
  // stands for unnumbered, so such boxes are always appended.
  if (box->boxno != -1) {
    for (int i = 0; i < n; i++) {
      if (st->staticboxes[i].boxno == box->boxno) {
        st->staticboxes[i] = *box;
        return ~i;
      }
    }
  }
  // Room is needed for the new box and the end mark. The array starts at 12 entries and doubles:
  // with 11 boxes stored, 13 are needed, so it grows to 24.
  if (n + 2 > st->staticboxroom) {
    int room = st->staticboxroom > 0 ? st->staticboxroom : 12;
    while (room < n + 2) room *= 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid;
    // the existing boxes then remain in use.
    AMRbox* nb = (AMRbox*)realloc(st->staticboxes, (size_t)room * sizeof(AMRbox));
    if (nb == nullptr) {
      msg("box: out of memory for %d boxes", room);
      return -1;
    }
    st->staticboxes = nb;
    st->staticboxroom = room;
  }
  st->staticboxes[n] = *box;
  // The end mark moves up behind the new box, overwriting whatever the slot held. Without it a
  // walk over the list would run into uninitialised memory.
  st->staticboxes[n + 1] = AMRbox{};
  st->staticboxes[n + 1].level = -1;
  st->staticboxes[n + 1].boxno = -1;
  return n;
}

// The counters are added to, not reset, so the caller presets them and can gather figures over
// several lists. They cover a whole list only if the box is not found. The result points into the
// list itself.
AMRbox* findboxno(AMRbox* list, int boxno, int* count, int* minno, int* maxno) {
  if (list == nullptr) return nullptr;
  for (AMRbox* b = list; b->level >= 0; b++) {
    if (b->boxno == boxno) return b;
    if (count != nullptr) (*count)++;
    if (minno != nullptr && b->boxno < *minno) *minno = b->boxno;
    if (maxno != nullptr && b->boxno > *maxno) *maxno = b->boxno;
  }
  return nullptr;
}

int dazure_gobox(stuff* st, int boxno) {
  if (st == nullptr) return 0;
  int count = 0, minno = INT_MAX, maxno = INT_MIN;
  AMRbox* found = nullptr;
  // The current timestep's boxes are searched before the static ones, so a number used in both
  // finds the timed box. Both searches share the counters, and the message below thus covers both
  // lists.
  if (st->boxes != nullptr && st->curtime >= 0 && st->curtime < st->boxtimes)
    found = findboxno(st->boxes[st->curtime], boxno, &count, &minno, &maxno);
  if (found == nullptr) found = findboxno(st->staticboxes, boxno, &count, &minno, &maxno);
  if (found == nullptr) {
    if (count > 0)
      msg("%d AMR boxes (numbered %d..%d) for timestep %d, but no box number %d", count, minno,
          maxno, st->curtime, boxno);
    else
      msg("No AMR boxes for timestep %d", st->curtime);
    return 0;
  }
  float g = st->gscale;
  Point c;
  vcomb(&c, 1 - g / 2, &found->p0, g / 2, &found->p1);
  tovka_center(&c);
  return 1;
}

// [SECTION] meshes

SurfStyle getstyle(const char* s) {
  // A missing or unknown name falls back to solid. Prefixes are matched for many names, so
  // "lines", "wireframe" and "points" work as well.
  if (s == nullptr) return S_SOLID;
  if (strcmp(s, "solid") == 0 || starts(s, "fill") || starts(s, "poly")) return S_SOLID;
  if (starts(s, "wire") || starts(s, "line")) return S_LINE;
  if (starts(s, "plane") || starts(s, "ax")) return S_PLANE;
  if (starts(s, "point")) return S_POINT;
  if (strcmp(s, "off") == 0) return S_OFF;
  msg("Unknown surface style \"%s\": want solid|line|plane|point|off", s);
  return S_SOLID;
}

// Returns the first non-blank character of the next line with content, skipping empty lines and
// '#' comments. The result points into buf, which must hold 2048 bytes and is overwritten by the
// next call. At the end of the file buf is an empty string.
char* get_line(FILE* f, char* buf) {
  while (fgets(buf, 2048, f) != nullptr) {
    drop_rest(f, buf);
    char* p = buf;
    while (blank(*p)) p++;
    if (*p != '\0' && *p != '\n' && *p != '\r' && *p != '#') return p;
  }
  buf[0] = '\0';
  return nullptr;
}

void dazure_read_mesh(stuff* st, FILE* f, int argc, char** argv, char* linebuf) {
  if (st == nullptr || f == nullptr || linebuf == nullptr) return;
  int timestep = st->datatime, txno = -1, cindex = -1;
  bool isstatic = false;
  SurfStyle style = S_SOLID;
  int i = 1;
  while (argc - i >= 2) {
    const char* o = argv[i];
    // Longer names have to be tested first: "-time" would also match the "-t" test, and "-static"
    // the "-s" test further down.
    if (strncmp(o, "-time", 3) == 0) {
      scan_int(argv[i + 1], &timestep);
    } else if (strncmp(o, "-t", 2) == 0) {
      scan_int(argv[i + 1], &txno);
    } else if (strcmp(o, "-static") == 0) {
      isstatic = true;
      i++;
      continue;
    } else if (strncmp(o, "-c", 2) == 0) {
      scan_int(argv[i + 1], &cindex);
    } else if (strncmp(o, "-s", 2) == 0) {
      style = getstyle(argv[i + 1]);
    } else {
      break;
    }
    i += 2;
  }
  bool textured = txno >= 0;
  char* p = get_line(f, linebuf);
  int nu = 0, nv = 0;
  char* e = nullptr;
  bool ok = p != nullptr && scan_int(p, &nu);
  if (ok) {
    strtol(p, &e, 10);
    ok = scan_int(e, &nv);
  }
  // The product is formed in long long so that it cannot wrap, and the limit of 100000000 vertices
  // lets total fit in an int.
  if (!ok || nu <= 0 || nv <= 0 || (long long)nu * nv > kMaxCount * 10) {
    msg("quadmesh: expected nu nv, got %s", p != nullptr ? trimmed(p).c_str() : "end of file");
    return;
  }
  int total = nu * nv;
  std::vector<Point> pts, tx;
  // The reservation is capped at 65536 points, so a huge count in the header takes no memory until
  // that many vertices have really been read.
  pts.reserve((size_t)(total < 65536 ? total : 65536));
  while ((p = get_line(f, linebuf)) != nullptr) {
    if (*p == '{' && rest_blank(p + 1)) continue;
    if (*p == '}') break;
    std::string shown = trimmed(p);
    // One vertex too many abandons the whole mesh. Nothing has been filed at this point, so
    // returning leaves the set unchanged.
    if ((int)pts.size() >= total) {
      msg("Only expected %d*%d=%d vertices; what's %s", nu, nv, total, shown.c_str());
      return;
    }
    float v[6];
    int n = scan_numbers(p, v, 6);
    // A textured vertex needs x y z u v; a sixth number is accepted but not used.
    if (n < (textured ? 5 : 3)) {
      if (textured)
        msg("Expected 5 or 6 numbers per line; what's %s", shown.c_str());
      else
        msg("Expected 3 numbers per line; what's %s", shown.c_str());
      return;
    }
    pts.push_back(Point{{v[0], v[1], v[2]}});
    if (textured) tx.push_back(Point{{v[3], v[4], 0}});
  }
  if ((int)pts.size() < total) {
    msg("Expected %d*%d = %d vertices, only got %d", nu, nv, total, (int)pts.size());
    return;
  }
  // calloc leaves the arrays that a quadrilateral mesh does not set, such as faces and normals, as
  // null, and free_meshes can cope with that.
  mesh* m = (mesh*)calloc(1, sizeof(mesh));
  if (m == nullptr) return;
  m->type = QUADMESH;
  m->style = style;
  m->cindex = cindex;
  m->txno = txno;
  m->nu = nu;
  m->nv = nv;
  m->nverts = total;
  m->pts = copy_array(pts);
  if (textured) {
    m->tx = copy_array(tx);
    m->ntx = total;
  }
  file_mesh(st, m, isstatic, timestep, "quadmesh");
}

// [SECTION] Wavefront

namespace {

// A 1-based index as the 0-based one; an index outside the int range becomes INT_MIN, which
// every later check takes as out of range (a missing vertex).
int corner_index(long long a) {
  // Index 1 becomes 0, and 0 becomes -1, which stands for "none" in texture and normal indices but
  // is out of range for a vertex. INT_MIN itself is excluded because it has no int one below it.
  return a > INT_MIN && a <= INT_MAX ? (int)(a - 1) : INT_MIN;
}

// One "v[/t[/n]]" corner; t and n keep their previous values when absent. Indices become 0-based.

bool parse_corner(const char* s, int* v, int* t, int* n) {
  objcorner c;
  if (!obj_parse_corner(s, &c)) return false;
  *v = corner_index(c.v);
  // In "1/5 2 3" the second and third corners therefore also get texture index 4, the 0-based form
  // of 5.
  if (c.hast) *t = corner_index(c.t);
  if (c.hasn) *n = corner_index(c.n);
  return true;
}

}  // namespace

// Splits one corner without changing the 1-based indices and notes which parts were present.
// "7//3" gives v = 7 and n = 3 with hast false. Numbers too large for long long are held at its
// limits by strtoll and are turned away later by corner_index.
bool obj_parse_corner(const char* s, objcorner* c) {
  c->v = c->t = c->n = 0;
  c->hast = c->hasn = false;
  char* e = nullptr;
  errno = 0;
  long long a = strtoll(s, &e, 10);
  if (e == s) return false;
  c->v = a;
  if (*e == '/') {
    const char* q = e + 1;
    if (*q != '/' && *q != '\0') {
      long long b = strtoll(q, &e, 10);
      if (e == q) return false;
      c->t = b;
      c->hast = true;
    } else {
      // With an empty texture field, e must move past the first slash so that the test below sees
      // the second one.
      e = (char*)q;
    }
    if (*e == '/') {
      q = e + 1;
      if (*q != '\0') {
        long long d = strtoll(q, &e, 10);
        if (e == q) return false;
        c->n = d;
        c->hasn = true;
      } else {
        e = (char*)q;
      }
    }
  }
  // Leftover text, as in "7/2x", makes the corner invalid.
  return *e == '\0';
}

void dazure_read_waveobj(stuff* st, int argc, char** argv, char* linebuf, const char* datafile) {
  (void)linebuf;  // model lines have no length limit, so they are read into a buffer of their own
  if (st == nullptr) return;
  int timestep = st->datatime, txno = -1, cindex = -1;
  bool isstatic = false, bad = false;
  SurfStyle style = S_SOLID;
  const char* file = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* o = argv[i];
    if (o[0] != '-') {
      file = o;
      break;
    }
    if (strcmp(o, "-static") == 0) {
      isstatic = true;
      continue;
    }
    if (i + 1 >= argc) {
      bad = true;
      break;
    }
    // Three characters are enough to tell "-time" from "-texture"; a bare "-t" matches neither and
    // leads to the usage message.
    if (strncmp(o, "-time", 3) == 0)
      scan_int(argv[i + 1], &timestep);
    else if (strncmp(o, "-texture", 3) == 0 || strcmp(o, "-tx") == 0)
      scan_int(argv[i + 1], &txno);
    else if (strncmp(o, "-c", 2) == 0)
      scan_int(argv[i + 1], &cindex);
    else if (strncmp(o, "-s", 2) == 0)
      style = getstyle(argv[i + 1]);
    else {
      bad = true;
      break;
    }
    i++;
  }
  if (bad || file == nullptr) {
    msg("Usage: waveobj [-time T | -static] [-texture TXNO] [-c CINDEX] [-s "
        "solid|line|plane|point] wavefront.obj");
    return;
  }
  const char* found = findfile(datafile, file);
  FILE* f = found != nullptr ? fopen(found, "r") : nullptr;
  if (f == nullptr) {
    msg("waveobj: can't find .obj file %s", file);
    return;
  }
  std::string path(found);

  std::vector<Point> pts, tx, vn;
  std::vector<int> fvn, fv0, fvs;
  std::vector<int> corners;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  int lineno = 0;
  // getline enlarges buf as needed and may move it, so p is set anew from buf for each line and
  // buf is freed once after the loop.
  while ((len = getline(&buf, &cap, f)) >= 0) {
    lineno++;
    char* p = buf;
    while (blank(*p)) p++;
    if (*p == '\0' || *p == '\n' || *p == '\r' || *p == '#') continue;
    char* w = p;
    while (*p != '\0' && !isspace((unsigned char)*p)) p++;
    // The word length separates "v" from "vt" and "vn". Keywords other than these and "f" are
    // ignored.
    size_t wl = (size_t)(p - w);
    float v[3];
    if (wl == 1 && w[0] == 'v') {
      if (scan_numbers(p, v, 3) < 3) {
        msg("waveobj: %s line %d: bad v line %s", path.c_str(), lineno, trimmed(buf).c_str());
        continue;
      }
      pts.push_back(Point{{v[0], v[1], v[2]}});
    } else if (wl == 2 && w[0] == 'v' && w[1] == 't') {
      if (scan_numbers(p, v, 2) < 2) {
        msg("waveobj: %s line %d: bad vt line %s", path.c_str(), lineno, trimmed(buf).c_str());
        continue;
      }
      tx.push_back(Point{{v[0], v[1], 0}});
    } else if (wl == 2 && w[0] == 'v' && w[1] == 'n') {
      if (scan_numbers(p, v, 3) < 3) {
        msg("waveobj: %s line %d: bad vn line %s", path.c_str(), lineno, trimmed(buf).c_str());
        continue;
      }
      vn.push_back(Point{{v[0], v[1], v[2]}});
    } else if (wl == 1 && w[0] == 'f') {
      corners.clear();
      // Reset for each face, so texture and normal indices carry over from corner to corner but
      // not into the next face.
      int t = -1, n = -1;
      bool ok = true;
      while (ok) {
        while (*p != '\0' && isspace((unsigned char)*p)) p++;
        if (*p == '\0') break;
        char* c = p;
        while (*p != '\0' && !isspace((unsigned char)*p)) p++;
        // The corner is cut out in place by a temporary end mark. The saved character is put back
        // even on failure, so that the message can show the whole line.
        char save = *p;
        *p = '\0';
        int vi;
        ok = parse_corner(c, &vi, &t, &n);
        *p = save;
        if (ok) {
          corners.push_back(vi);
          corners.push_back(t);
          corners.push_back(n);
        }
      }
      if (!ok) {
        msg("waveobj: %s line %d: bad f line %s", path.c_str(), lineno, trimmed(buf).c_str());
        continue;
      }
      int nc = (int)corners.size() / 3;
      // A single point is dropped without a message. A face of two corners is kept, but it gets no
      // normal further down.
      if (nc < 2) continue;
      fvn.push_back(nc);
      // fv0 counts corners, not ints. After a triangle and a quadrilateral the next face starts at
      // corner 7, which is element 21 of fvs.
      fv0.push_back((int)fvs.size() / 3);
      fvs.insert(fvs.end(), corners.begin(), corners.end());
    }
  }
  free(buf);
  fclose(f);

  int nverts = (int)pts.size(), ntx = (int)tx.size(), nvn = (int)vn.size();
  // The range check below replaces a bad vertex index with 0, which needs at least one vertex to
  // exist. Without any, the faces must go first.
  if (nverts == 0 && !fvn.empty()) {
    msg("waveobj: %s: no vertices, %d faces dropped", path.c_str(), (int)fvn.size());
    fvn.clear();
    fv0.clear();
    fvs.clear();
  }
  int nfaces = (int)fvn.size();
  bool anypoly = false;
  // Indices are checked only after the whole file is read, because a face may name vertices that
  // are defined further down.
  for (int fi = 0; fi < nfaces; fi++) {
    int* c0 = &fvs[(size_t)fv0[fi] * 3];
    if (fvn[fi] >= 3) anypoly = true;
    for (int k = 0; k < fvn[fi]; k++) {
      int* c = c0 + 3 * k;
      if (c[0] < 0 || c[0] >= nverts) {
        fprintf(stderr, "%s face %d: vert index %ld out of range 1..%d\n", path.c_str(), fi + 1,
                c[0] + 1L, nverts);
        c[0] = 0;
      }
      if (c[1] < -1 || c[1] >= ntx) {
        fprintf(stderr, "%s face %d: texture index %ld out of range 1..%d\n", path.c_str(), fi + 1,
                c[1] + 1L, ntx);
        c[1] = -1;
        // The face's first corner loses its texture index along with the bad one; its other
        // corners keep theirs. Normals are treated the same way.
        c0[1] = -1;
      }
      if (c[2] < -1 || c[2] >= nvn) {
        fprintf(stderr, "%s face %d: vertex-normal index %ld out of range 1..%d\n", path.c_str(),
                fi + 1, c[2] + 1L, nvn);
        c[2] = -1;
        c0[2] = -1;
      }
    }
  }
  std::vector<Point> fn;
  // There is one normal per face, in face order, with zeros for two-corner faces. If no face has
  // three corners, fn stays empty and the mesh gets a null fnorms.
  if (anypoly) {
    fn.assign((size_t)nfaces, Point{{0, 0, 0}});
    for (int fi = 0; fi < nfaces; fi++) {
      if (fvn[fi] < 3) continue;
      const int* c = &fvs[(size_t)fv0[fi] * 3];
      int a = c[0], b = c[3], d = c[6];
      // When the first two corners are the same vertex, the edge between them has no length and
      // the cross product would be zero. Corners 5 5 6 7 therefore use vertices 5, 6 and 7.
      if (fvn[fi] >= 4 && b == a) {
        b = c[6];
        d = c[9];
      }
      Point e1, e2, x;
      vsub(&e1, &pts[(size_t)b], &pts[(size_t)a]);
      vsub(&e2, &pts[(size_t)d], &pts[(size_t)a]);
      vcross(&x, &e1, &e2);
      vunit(&fn[(size_t)fi], &x);
    }
  }
  mesh* m = (mesh*)calloc(1, sizeof(mesh));
  if (m == nullptr) return;
  m->type = POLYMESH;
  m->style = style;
  m->cindex = cindex;
  m->txno = txno;
  m->nverts = nverts;
  m->pts = copy_array(pts);
  m->ntx = ntx;
  m->tx = copy_array(tx);
  m->nvnorms = nvn;
  m->vnorms = copy_array(vn);
  m->nfaces = nfaces;
  m->fvn = copy_array(fvn);
  m->fv0 = copy_array(fv0);
  m->nfv = (int)fvs.size() / 3;
  m->fvs = copy_array(fvs);
  m->fnorms = copy_array(fn);
  file_mesh(st, m, isstatic, timestep, "waveobj");
}

// [SECTION] ellipsoids

void dazure_read_ellipsoid(stuff* st, const speck* sp, int argc, char** argv, const char* comment) {
  if (st == nullptr || sp == nullptr) return;
  // The ellipsoid is built in a local variable, so a bad option can return at any point without
  // having changed the set.
  ellipsoid e{};
  e.pos = sp->p;
  e.size = Point{{1, 1, 1}};
  e.style = S_SOLID;
  e.cindex = -1;
  e.level = -1;
  e.ori = Tidentity;
  int i = 1;
  while (argc - i >= 2) {
    const char* o = argv[i];
    const char* val = argv[i + 1];
    if (strncmp(o, "-c", 2) == 0) {
      scan_int(val, &e.cindex);
    } else if (strncmp(o, "-s", 2) == 0) {
      e.style = getstyle(val);
    } else if (strcmp(o, "-r") == 0) {
      float r[3];
      int n = tovka_scanfloats_sep(val, r, 3);
      // A single number gives all three axes the same length, which makes a sphere.
      if (n == 1) r[1] = r[2] = r[0];
      if (n != 1 && n != 3) {
        msg("ellipsoid -r: expected 1 or 3 comma-separated semimajor axes not %s", val);
        return;
      }
      e.size = Point{{r[0], r[1], r[2]}};
    } else if (strcmp(o, "-n") == 0) {
      char* end = nullptr;
      long nu = strtol(val, &end, 10), nv;
      if (end == val) {
        msg("ellipsoid -n: expected nu or nu,nv but not %s", val);
        return;
      }
      if (*end == '\0') {
        // With only nu given, nv follows from it: 20 gives 20 / 2 + 1 = 11. Zero stays zero for
        // both and passes through the clamping below.
        nv = nu != 0 ? nu / 2 + 1 : 0;
      } else {
        // Whatever single character ends the first number is taken as the separator, so "20x5"
        // reads like "20,5".
        const char* q = end + 1;
        nv = strtol(q, &end, 10);
        if (end == q || *end != '\0') {
          msg("ellipsoid -n: expected nu or nu,nv but not %s", val);
          return;
        }
      }
      long cu = nu == 0 ? 0 : nu < 3 ? 3 : nu > 1024 ? 1024 : nu;
      long cv = nv == 0 ? 0 : nv < 2 ? 2 : nv > 1024 ? 1024 : nv;
      if (cu != nu || cv != nv)
        msg("ellipsoid -n: %s clamped to %ld,%ld (nu 3..1024, nv 2..1024)", val, cu, cv);
      e.nu = (int)cu;
      e.nv = (int)cv;
    } else if (strcmp(o, "-l") == 0) {
      scan_int(val, &e.level);
    } else {
      // The first word that is no known option starts the numbers, which lets a negative angle
      // such as "-30" through.
      break;
    }
    i += 2;
  }
  int left = argc - i;
  float v[16];
  int n = getfloats(v, 16, i, argc, argv);
  // Every remaining argument has to convert, so a misspelt option ends up here as a count mismatch
  // and is reported.
  if (n != left || (n != 0 && n != 3 && n != 9 && n != 16)) {
    msg("ellipsoid: expected 0 or 3 (RxRyRz) or 9 or 16 numbers after options, not %s",
        rejoinargs(i, argc, argv));
    return;
  }
  if (n == 3) {
    // The first two angles change places for xyzaer2tfm: "10 20 30" is handed over as 20, 10, 30.
    float aer[3] = {v[1], v[0], v[2]};
    xyzaer2tfm(&e.ori, nullptr, aer);
  } else if (n == 9) {
    // The nine numbers fill the upper left 3 by 3 part of the matrix row by row; number 5 goes to
    // element 6. The rest keeps its values from Tidentity.
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) e.ori.m[4 * r + c] = v[3 * r + c];
  } else if (n == 16) {
    memcpy(e.ori.m, v, sizeof(v));
  }
  e.hasori = n > 0;
  ellipsoid* el = (ellipsoid*)malloc(sizeof(ellipsoid));
  if (el == nullptr) return;
  *el = e;
  // The title gets its own copy, since comment_text only points into the caller's comment.
  el->title = shmstrdup(comment_text(comment));
  el->next = st->staticellipsoids;
  st->staticellipsoids = el;
}

// [SECTION] coordinates

char* putcoords(char* buf, const Point* p, const Matrix* tfm, int isvector, const char* fmtxyz,
                const char* fmtangles, const char* fmtsexagesimal) {
  // buf must have at least this many bytes; everything written below is cut off to fit. A null
  // format leaves out its part of the text.
  const size_t room = 120;
  Point q = *p;
  if (tfm != nullptr) {
    if (isvector)
      vtfmvector(&q, p, tfm);
    else
      vtfmpoint(&q, p, tfm);
  }
  buf[0] = '\0';
  size_t len = 0;
  double x = q.x[0], y = q.x[1], z = q.x[2];
  double lon = atan2(y, x) * (180.0 / M_PI);
  // atan2 gives -180 to 180 degrees; adding 360 to the negative half turns -90 into 270.
  if (lon < 0) lon += 360;
  // hypot with atan2 avoids a division, so a point on the z axis simply gives 90 or -90.
  double lat = atan2(z, hypot(x, y)) * (180.0 / M_PI);
  double r = sqrt(x * x + y * y + z * z);
  auto sep = [&]() {
    if (len > 0 && len + 1 < room) {
      buf[len++] = ' ';
      buf[len] = '\0';
    }
  };
  if (fmtxyz != nullptr) {
    int k = snprintf(buf + len, room - len, fmtxyz, x, y, z);
    // snprintf returns the length the full text would have had. If that was cut off, len is set to
    // the last usable position: 130 characters at the start give 119, so room - len stays at least
    // 1.
    if (k > 0) len += (size_t)k < room - len ? (size_t)k : room - len - 1;
  }
  if (fmtangles != nullptr) {
    sep();
    int k = snprintf(buf + len, room - len, fmtangles, lon, lat, r);
    if (k > 0) len += (size_t)k < room - len ? (size_t)k : room - len - 1;
  }
  if (fmtsexagesimal != nullptr) {
    sep();
    // One hour is 15 degrees: 187.5 becomes 12.5, printed as 12 hours and 30 minutes.
    double ra = lon / 15;
    int h = (int)ra;
    // The sign is printed separately from the whole degrees, because -0.5 has 0 whole degrees and
    // would otherwise lose its minus.
    double am = fabs(lat);
    int d = (int)am;
    // The format must take an int, a double, a string, an int and two doubles in this order, as
    // the one in whereis does.
    snprintf(buf + len, room - len, fmtsexagesimal, h, (ra - h) * 60, lat < 0 ? "-" : "+", d,
             (am - d) * 60, r);
  }
  return buf;
}

// buf needs 200 bytes. Three "%.7g" float values take at most 41 characters, the name part adds up
// to 13, and putcoords writes no more than 120 bytes after them, 174 in total.
char* whereis(stuff* st, char* buf, const Point* p, int isvector) {
  putcoords(buf, p, nullptr, isvector, "%.7g %.7g %.7g", nullptr, nullptr);
  if (st == nullptr || st->altcoord.name[0] == '\0') return buf;
  const char* name = st->altcoord.name;
  size_t len = strlen(buf);
  snprintf(buf + len, 200 - len, "; %.9s: ", name);
  len = strlen(buf);
  // The name alone decides the notation: one containing "2000", "1950" or "eq" is shown in hours
  // and minutes, any other in decimal degrees.
  bool eq = strstr(name, "2000") != nullptr || strstr(name, "1950") != nullptr ||
            strstr(name, "eq") != nullptr;
  if (eq)
    putcoords(buf + len, p, &st->altcoord.w2coord, isvector, nullptr, nullptr,
              "%02d:%02.0f %s%02d:%02.0f %g");
  else
    putcoords(buf + len, p, &st->altcoord.w2coord, isvector, nullptr, "%.4f %.4f %g", nullptr);
  return buf;
}
