// The data-file reader: batches particle lines into the current set and runs
// the data commands (include, object, pb/sdb, boxes, meshes, transforms, ...).
// Each call owns its line and batch buffers on the heap, so nesting is cheap on the stack.
//
// [SECTION] number scanning        [SECTION] argument readers
// [SECTION] per-call state         [SECTION] data commands
// [SECTION] particle lines         [SECTION] dazure_read
#include "tovka_reader.h"

#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"
#include "geometry.h"
#include "textures.h"
#include "tovka_auxfiles.h"
#include "tovka_binfiles.h"
#include "tovka_host.h"
#include "tovkabrains.h"

// [SECTION] number scanning

namespace {

// Made on the first call and kept for the life of the process, so number reading doesn't follow
// the locale the program runs in: a decimal comma there would otherwise make "1.5" stop after the
// 1.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return loc;
}

// The same six characters the C locale calls white space, tested directly so that a changed locale
// can't add others.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// strtod in "C" numerics on a possibly unterminated range: copy when bounded.
const char* slow_scan(const char* s, const char* end, double* out) {
  // Holds up to 127 characters and a NUL. A longer range is cut to that, which limits the number
  // to what those characters hold.
  char tmp[128];
  const char* src = s;
  if (end != nullptr) {
    size_t n = (size_t)(end - s);
    if (n >= sizeof(tmp)) n = sizeof(tmp) - 1;
    memcpy(tmp, s, n);
    tmp[n] = '\0';
    src = tmp;
  }
  char* stop = nullptr;
  // strtod_l skips leading blanks and a plus sign itself, so s may still include them.
  double v = strtod_l(src, &stop, c_locale());
  if (stop == src) return nullptr;
  *out = v;
  // The copy starts at s, so an offset into it is also the offset into the caller's text.
  return s + (stop - src);
}

}  // namespace

namespace {

// Powers of ten a double holds exactly.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number forms data files are made of, read without a library call: "-"? digits
// ("." digits)? ([eE] [+-]? digits)? with at most 19 digits in all. When the digits make
// an integer w <= 2^53 and the decimal exponent e lies in -22..22, both w and 10^|e| are
// exact doubles, so w * 10^e (or w / 10^-e) is one correctly rounded operation: the value
// std::from_chars gives, to the last bit, and it ends where std::from_chars ends. Every
// other form (".5", "1.", "1e", inf, nan, long or far numbers) returns null and is left
// to std::from_chars. Bounded stops at end, otherwise at the terminating NUL.
template <bool Bounded>
const char* quick_decimal(const char* p, const char* end, double* out) {
#if FLT_EVAL_METHOD == 0
  // Reads past the end as 0, which is neither a digit nor a point nor an e, so the loops below
  // stop there without bounds tests of their own.
  auto at = [end](const char* x) -> unsigned {
    return (!Bounded || x < end) ? (unsigned char)*x : 0u;
  };
  const bool neg = at(p) == '-';
  if (neg) p++;
  const char* first = p;
  uint64_t w = 0;  // wraps on long numbers, which are refused below
  unsigned d;
  // The subtraction is unsigned: a character below '0' wraps to a huge value, and one comparison
  // with 10 rejects both sides of the digit range.
  while ((d = at(p) - '0') < 10) {
    w = w * 10 + d;
    p++;
  }
  if (p == first) return nullptr;
  size_t ndigits = (size_t)(p - first);
  int exp10 = 0;
  if (at(p) == '.') {
    const char* f = p + 1;
    while ((d = at(f) - '0') < 10) {
      w = w * 10 + d;
      f++;
    }
    const size_t nfrac = (size_t)(f - (p + 1));
    // "1." has no digits after the point and is refused. The upper limit also keeps the count
    // small enough for the cast to int below.
    if (nfrac == 0 || nfrac > 19) return nullptr;
    ndigits += nfrac;
    // Each digit after the point was folded into w, so the exponent drops by one for it: "0.25"
    // gives w = 25 and exp10 = -2, and 25 / 100 is the result.
    exp10 = -(int)nfrac;
    p = f;
  }
  // Up to 19 digits fit in 64 bits without wrapping, so from here on w is known to be the true
  // integer.
  if (ndigits > 19) return nullptr;
  // Setting bit 0x20 folds E to e. In "1.5e3", w is 15 and exp10 goes from -1 to 2, which gives 15
  // * 100 = 1500.
  if ((at(p) | 0x20) == 'e') {
    const char* x = p + 1;
    const bool eneg = at(x) == '-';
    if (eneg || at(x) == '+') x++;
    const char* efirst = x;
    int ev = 0;
    // At most five exponent digits are taken, so ev can't overflow. d is set before the count is
    // tested, so after five digits it holds the next character.
    while ((d = at(x) - '0') < 10 && x - efirst < 5) {
      ev = ev * 10 + (int)d;
      x++;
    }
    // No digit after the e, or a sixth digit still waiting, leaves the number to the library.
    if (x == efirst || d < 10) return nullptr;
    exp10 += eneg ? -ev : ev;
    p = x;
  }
  if (w > (uint64_t(1) << 53) || exp10 < -22 || exp10 > 22) return nullptr;
  double v = (double)w;
  if (exp10 < 0)
    v /= kExactPow10[-exp10];
  else
    v *= kExactPow10[exp10];
  *out = neg ? -v : v;
  // The sign is applied to the finished value rather than to w, so "-0" comes out as negative
  // zero.
  return p;
#else
  (void)p;
  (void)end;
  (void)out;
  return nullptr;
#endif
}

// tovka_scannum on a bounded range (Bounded) or on a NUL-terminated string, whose length
// is only taken when a library call needs it.
template <bool Bounded>
const char* scan_number(const char* s, const char* end, double* out) {
  // Asks whether a character is left at x: by the bound in one mode, by the NUL in the other.
  auto more = [end](const char* x) { return Bounded ? x < end : *x != '\0'; };
  const char* p = s;
  while (more(p) && is_space(*p)) p++;
  if (!more(p)) return nullptr;
  const char* q = p;
  // std::from_chars doesn't take a leading plus, so it is stepped over here; "+-5" has to be
  // refused by hand, or the minus would then be read as the sign.
  if (*q == '+') {
    q++;
    if (more(q) && *q == '-') return nullptr;
  }
  const char* h = (more(q) && *q == '-') ? q + 1 : q;
  // Hex has to be spotted before the decimal readers: both would read "0x10" as 0 and stop at the
  // x. strtod takes it as 16.
  const bool hex = more(h) && h[0] == '0' && more(h + 1) && (h[1] == 'x' || h[1] == 'X');
  if (!hex) {
    const char* e = quick_decimal<Bounded>(q, end, out);
    if (e != nullptr) return e;
  }
  // The library calls need an end; the fast path above has usually returned by now, so the string
  // is rarely measured.
  if (!Bounded) end = p + strlen(p);
  if (hex) return slow_scan(s, end, out);
  double v = 0;
  auto r = std::from_chars(q, end, v, std::chars_format::general);
  if (r.ec == std::errc()) {
    *out = v;
    return r.ptr;
  }
  // std::from_chars leaves v alone when the number is too large or too small for a double. strtod
  // gives infinity or a value at or near zero instead, so "1e999" still counts as a number.
  if (r.ec == std::errc::result_out_of_range) return slow_scan(s, end, out);
  return nullptr;
}

}  // namespace

// Returns the position just after the number, or null when none starts there. *out is written only
// on success, so callers can keep an old value in it. A null end means that s is NUL-terminated.
const char* tovka_scannum(const char* s, const char* end, double* out) {
  if (s == nullptr) return nullptr;
  if (end == nullptr) return scan_number<false>(s, nullptr, out);
  return scan_number<true>(s, end, out);
}

// Reads numbers parted by one character of any kind, plus blanks: "1,2,3" and "1, 2, 3" both give
// 3. An empty place ends the list, so "1,,2" gives 1. At most max values are written.
int tovka_scanfloats_sep(const char* s, float* out, int max) {
  int n = 0;
  if (s == nullptr) return 0;
  while (n < max) {
    double v;
    const char* e = tovka_scannum(s, nullptr, &v);
    if (e == nullptr) break;
    out[n++] = tovka_narrow(v);
    if (*e == '\0') break;
    // Steps over exactly one separator, whatever it is; the NUL was tested just before, so this
    // can't run past the string.
    s = e + 1;
  }
  return n;
}

namespace {

// A leading integer as "%d" would read it (base 10) or as strtol base 0; false when none.
bool scan_int(const char* s, int* out, int base = 10) {
  if (s == nullptr) return false;
  char* stop = nullptr;
  errno = 0;
  long v = strtol(s, &stop, base);
  if (stop == s) return false;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = (int)v;
  return true;
}

// The whole word is one integer.
bool whole_int(const char* s, int* out) {
  if (s == nullptr || *s == '\0') return false;
  char* stop = nullptr;
  long v = strtol(s, &stop, 10);
  if (*stop != '\0' || v > INT_MAX || v < INT_MIN) return false;
  *out = (int)v;
  return true;
}

bool scan_float(const char* s, float* out) {
  double v;
  if (tovka_scannum(s, nullptr, &v) == nullptr) return false;
  *out = tovka_narrow(v);
  return true;
}

// Timesteps from files become array lengths (2t + 15): past this the request is refused.
constexpr double kMaxTimestep = 1e7;

// Truncates toward zero; -1 for NaN, negative or out-of-range values.
int to_timestep(double v) {
  // Written as !(v > -1.0) so that NaN fails too. -0.5 truncates to 0 and is accepted. A value of
  // 1e7 or more comes back as INT_MAX, so callers have to test for that as well as for a negative
  // result.
  if (!(v > -1.0) || v >= kMaxTimestep) return v >= kMaxTimestep ? INT_MAX : -1;
  return (int)v;
}

}  // namespace

// [SECTION] argument readers

int getfloats(float* out, int max, int first, int argc, char** argv) {
  // Stops at the first word that isn't a number and returns how many were read; words after it
  // aren't looked at. first + n is then the index of the word that stopped it, which cmd_coord
  // quotes in its message.
  int n = 0;
  for (int i = first; i < argc && n < max; i++) {
    if (argv[i] == nullptr || !scan_float(argv[i], &out[n])) break;
    n++;
  }
  return n;
}

// A number or a change to the old value. With old = 10, "*2" gives 20, "+3" gives 13, "/4" gives
// 2.5 and "-=3" gives 7, while "-3" is simply -3. To set a positive number, write it without the
// plus. Anything unreadable, and a null word, keeps old.
double getfloat(const char* s, double old) {
  if (s == nullptr) return old;
  double v;
  if (s[0] == '-' && (s[1] == '=' || s[1] == '-')) {
    const char* p = s + 1;
    if (*p == '=') p++;
    return tovka_scannum(p, nullptr, &v) ? old - v : old;
  }
  char op = s[0];
  if (op == '*' || op == '+' || op == '/' || op == 'x') {
    const char* p = s + 1;
    if (*p == '=') p++;
    if (tovka_scannum(p, nullptr, &v) == nullptr) return old;
    switch (op) {
      case '*':
        return old * v;
      case '+':
        return old + v;
      case '/':
        // Dividing by zero gives 0 rather than infinity.
        return v == 0 ? 0 : old / v;
      default:
        return v;
    }
  }
  const char* p = s;
  if (*p == '=') p++;
  return tovka_scannum(p, nullptr, &v) ? v : old;
}

// Besides the words it takes any integer, with 0x for hex, and returns its value unchanged; "all"
// gives -1, so a result can be true without being 1. An unknown word or null keeps old.
int getbool(const char* s, int old) {
  if (s == nullptr) return old;
  if (strcasecmp(s, "on") == 0) return 1;
  if (strcasecmp(s, "off") == 0) return 0;
  if (strcasecmp(s, "toggle") == 0) return !old;
  if (strcasecmp(s, "all") == 0) return -1;
  int v;
  return scan_int(s, &v, 0) ? v : old;
}

// Returns 1 for a variable, -1 for the constant words and 0 when nothing fits, in which case *out
// is untouched. Names are tried before numbers, so a variable whose name starts with "2" is found
// by "2" ahead of variable number 2.
int dazure_set_byvariable(stuff* st, const char* name, int* out) {
  if (st == nullptr || name == nullptr || name[0] == '\0') return 0;
  if (strcasecmp(name, "const") == 0 || strcasecmp(name, "constant") == 0 ||
      strcasecmp(name, "rgb") == 0) {
    *out = CONSTVAL;
    return -1;
  }
  int d = st->curdata;
  // A current dataset outside the table falls back to the first one.
  if (d < 0 || d >= MAXDSETS) d = 0;
  size_t len = strlen(name);
  int cand = -1;
  for (int i = 0; i < MAXVAL; i++) {
    const char* vn = st->vdesc[d][i].name;
    if (strncasecmp(vn, name, len) != 0) continue;
    // A name matches by its beginning, ignoring case, and the last such variable wins unless an
    // earlier one is equal in full. With variables "v", "vx" and "vy", asking for "v" stops at the
    // first, but "V" goes on to "vy".
    cand = i;
    if (strncmp(vn, name, VARNAMELEN) == 0) break;
  }
  if (cand >= 0) {
    *out = cand;
    return 1;
  }
  char* stop = nullptr;
  long v = strtol(name, &stop, 0);
  // A number may be followed by "(", so "3(temp)" is taken as 3. CONSTVAL itself is inside the
  // range.
  if (stop != name && v >= 0 && v <= CONSTVAL && (*stop == '\0' || *stop == '(')) {
    *out = (int)v;
    return 1;
  }
  return 0;
}

// Gives text such as "0 temp, 1 rho, 3": number and name, or just the number for a variable that
// has samples but no name. Variables with neither are left out, and an empty list reads "none".
std::string tovka_variable_list(const stuff* st) {
  std::string list;
  if (st == nullptr) return "none";
  int d = st->curdata;
  if (d < 0 || d >= MAXDSETS) d = 0;
  for (int i = 0; i < MAXVAL; i++) {
    const valdesc& v = st->vdesc[d][i];
    size_t len = strnlen(v.name, VARNAMELEN);
    if (len == 0 && v.nsamples == 0) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(i);
    if (len > 0) list += " " + std::string(v.name, len);
  }
  return list.empty() ? "none" : list;
}

// [SECTION] per-call state

namespace {

// Size of the line buffer with its NUL, and the most words taken from a line. ReadCall::argv has
// one slot more for the null after the last word.
constexpr int kLineBytes = 2048;
constexpr int kMaxArgs = 48;

// cmd_include puts the old value back after the nested file, so a "scale" there ends with it; one
// in the outermost file stays in force for the next read. file_pending applies the value in force
// when a batch is filed, not when its lines were read.
float g_scale = 1.0f;  // the "scale" in force; persists across calls
// Number of streams now inside read_stream; depth_ok compares it with the limit before another is
// opened.
int g_depth = 0;

// State of one read_stream call. Particle lines are built in tmpl and copied into batch;
// file_pending hands the batch to st. The records in it lie bps bytes apart, so bps has to stay
// fixed while npending isn't 0. maxvals is the largest value count in the batch, or MAXVAL + 1
// once a record has a comment.
struct ReadCall {
  const char* path = nullptr;
  std::string pathbuf;  // writable copy for plug-in readers
  stuff* st = nullptr;
  FILE* f = nullptr;
  int lineno = 0;
  std::unique_ptr<char[]> line;
  size_t len = 0;  // of line
  std::unique_ptr<char[]> tbuf;
  char* argv[kMaxArgs + 1] = {};
  int argc = 0;
  char* comment = nullptr;
  std::unique_ptr<char[]> batch;  // READBUFBYTES of full records
  std::unique_ptr<char[]> tmpl;   // the particle template, one full record of the largest size
  size_t titledirty = 0;          // leading bytes of the template's title that may be non-zero
  int npending = 0;
  int maxvals = 0;
  int bps = SPECKLEN(DEFAULTMAXCOMMENT);
  int capacity = READBUFBYTES / SPECKLEN(DEFAULTMAXCOMMENT);
  int maxcomment = DEFAULTMAXCOMMENT;

  speck* tp() { return (speck*)tmpl.get(); }
};

// Sized for the longest comment allowed, so the template never has to grow when maxcomment does,
// and copying bps bytes from it stays inside it.
constexpr size_t kTmplBytes = SPECKLEN(MAXCOMMENT_LIMIT);

std::string trimmed(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Files the batch and empties it. With no comments and fewer than MAXVAL values in any record, the
// shorter length is passed along with the full stride. Doing nothing on an empty batch makes it
// cheap to call before any change of state.
void file_pending(ReadCall& r) {
  if (r.npending > 0) {
    int len = r.maxvals < MAXVAL ? SMALLSPECKLEN(r.maxvals) : r.bps;
    addchunk(r.st, r.npending, r.bps, g_scale, r.batch.get(), nullptr, len);
  }
  r.npending = 0;
  r.maxvals = 0;
}

// The record length follows the set's maxcomment; only an empty batch may change it.
void size_batch(ReadCall& r) {
  // maxcomment may have been set to any number, so it is held between 0 and MAXCOMMENT_LIMIT,
  // which is what the template was sized for.
  int mc = r.st->maxcomment;
  if (mc < 0) mc = 0;
  if (mc > MAXCOMMENT_LIMIT) mc = MAXCOMMENT_LIMIT;
  r.maxcomment = mc;
  r.bps = SPECKLEN(mc);
  r.capacity = READBUFBYTES / r.bps;
}

// Words from i on that hold a timestep option "-t T" for pb/sdb; returns the file word index or -1.
int timestep_option(ReadCall& r, const char* what, int* timestep) {
  *timestep = r.st->datatime;
  // More than three words are needed: keyword, "-t", the time and a file. With fewer, "-t" itself
  // is taken as the file name.
  if (r.argc > 3 && strcmp(r.argv[1], "-t") == 0) {
    // getfloat works from the current time, so with datatime 10 "-t +5" means timestep 15.
    int t = to_timestep(getfloat(r.argv[2], r.st->datatime));
    if (t < 0 || t == INT_MAX) {
      msg("%s -t: expected timestepnumber(0-based), not %s", what, r.argv[2]);
      return -1;
    }
    *timestep = t;
    return 3;
  }
  return 1;
}

// [SECTION] data commands

void cmd_include(ReadCall& r) {
  float saved = g_scale;
  // The file asking is passed to findfile, so names are looked up with regard to it.
  const char* found = r.argc > 1 ? findfile(r.path, r.argv[1]) : nullptr;
  if (found == nullptr) {
    msg("%s: Can't find include-file %s", r.path, r.argc > 1 ? r.argv[1] : "");
  } else {
    std::string name(found);
    // The nested read gets the handle of this call: if the included file switches sets, the lines
    // after the include go to the new one. The batch is already empty, because read_stream files
    // it before any line that starts with a letter.
    dazure_read(&r.st, name.c_str());
  }
  g_scale = saved;
}

void cmd_object(ReadCall& r) {
  const char* word = r.argv[1];
  // May change r.st, so the alias below goes to the selected set and not to the one that was
  // current before.
  int id = tovka_object(word, &r.st, 1);
  if (id == TOVKA_NOOBJ) return;
  const char* eq = strchr(word, '=');
  if (eq != nullptr)
    tovka_set_alias(r.st, eq + 1);
  else if (r.argc > 2 && strcmp(r.argv[2], "=") == 0)
    tovka_set_alias(r.st, r.argv[3]);
}

void cmd_binfile(ReadCall& r, bool pb) {
  const char* what = pb ? "pb" : "sdb";
  int t;
  int fi = timestep_option(r, what, &t);
  if (fi < 0) return;
  const char* found = findfile(r.path, r.argv[fi]);
  if (found == nullptr) {
    msg("%s: %s: can't find file %s", r.path, what, r.argv[fi]);
    return;
  }
  // Copied because the result of findfile lives in a buffer that later searches reuse.
  std::string name(found);
  if (pb)
    dazure_read_pb(r.st, name.c_str(), t);
  else
    dazure_read_sdb(r.st, name.c_str(), t);
}

void cmd_sdbvars(ReadCall& r) {
  if (r.argc < 2) {
    msg("sdbvars %s", r.st->sdbvars != nullptr ? r.st->sdbvars : "");
    return;
  }
  const char* pat = r.argv[1];
  size_t len = strlen(pat);
  // strspn counts the leading characters from the allowed set, so it equals the length only when
  // every character is allowed. One letter stands for one variable, hence the limit of MAXVAL.
  if (len > MAXVAL || strspn(pat, "mMcrogtxyzSn") != len) {
    msg("sdbvars: pattern must contain only chars from: mMcrogtxyzSn, not %s", pat);
    return;
  }
  // The set owns this string; the old one is released before the new copy takes its place.
  free(r.st->sdbvars);
  r.st->sdbvars = shmstrdup(pat);
}

void box_usage() {
  msg("usage: box [-t timestep] AMRboxfile  -or-");
  msg("  box [-t time] [-n boxno] [-l level] xcen,ycen,zcen  xradius,yradius,zradius  -or-");
  msg("  box [options]  xmin ymin zmin  xmax ymax zmax");
  msg(" options: -n <boxno>  box number, for \"gobox\" and \"boxlabel\" cmds (dflt -1)");
  msg("   -l <boxlevel>      level-number (0..31) for \"showboxlevel\" cmds (dflt 0)");
  msg("   -t <time>\t\ttimestep, if animated; default eternal,");
  msg("\t\t\tor (for animated AMRboxfile) start time 0");
}

void cmd_box(ReadCall& r) {
  AMRbox box{};
  box.boxno = -1;
  box.level = 0;
  int timestep = -1;
  int i = 1;
  // An option needs its value and at least one word after it. A coordinate such as "-1" also
  // starts with a minus: it matches no option, so the loop ends and the word is counted with the
  // numbers.
  while (r.argc - i >= 3 && r.argv[i][0] == '-') {
    const char* opt = r.argv[i];
    int v;
    if (strncmp(opt, "-n", 2) == 0 && scan_int(r.argv[i + 1], &v)) {
      box.boxno = v;
    } else if (strncmp(opt, "-l", 2) == 0 && scan_int(r.argv[i + 1], &v)) {
      box.level = v;
    } else if (strncmp(opt, "-t", 2) == 0) {
      int t = to_timestep(getfloat(r.argv[i + 1], r.st->datatime));
      if (t < 0 || t == INT_MAX) break;
      timestep = t;
    } else {
      break;
    }
    i += 2;
  }
  int left = r.argc - i;
  char** w = r.argv + i;
  float a[3], b[3];
  // The number of words left picks the form: 2 is centre and radius, 3 is a min,max pair per axis,
  // 6 is two corners and 1 is a file of boxes.
  if (left == 2) {
    int nc = tovka_scanfloats_sep(w[0], a, 3);
    int nr = tovka_scanfloats_sep(w[1], b, 3);
    if (nc != 3 || nr < 1) {
      box_usage();
      return;
    }
    // One radius serves all three axes: "0,0,0 2" gives a box from -2 to 2 on each. With two radii
    // the first is used for all.
    if (nr < 3) b[1] = b[2] = b[0];
    for (int k = 0; k < 3; k++) {
      box.p0.x[k] = a[k] - b[k];
      box.p1.x[k] = a[k] + b[k];
    }
  } else if (left == 3) {
    for (int k = 0; k < 3; k++) {
      float e[2];
      if (tovka_scanfloats_sep(w[k], e, 2) != 2) {
        box_usage();
        return;
      }
      box.p0.x[k] = e[0];
      box.p1.x[k] = e[1];
    }
  } else if (left == 6) {
    float v[6];
    if (getfloats(v, 6, i, r.argc, r.argv) < 6) {
      msg("box: expected xmin ymin zmin  xmax ymax zmax  -or- xmin,xmax ymin,ymax zmin,zmax -or- "
          "xcen,ycen,zcen xrad,yrad,zrad");
      return;
    }
    for (int k = 0; k < 3; k++) {
      box.p0.x[k] = v[k];
      box.p1.x[k] = v[k + 3];
    }
  } else if (left == 1) {
    const char* found = findfile(r.path, w[0]);
    if (found == nullptr) {
      msg("%s: boxes: can't find file %s", r.path, w[0]);
      return;
    }
    std::string name(found);
    dazure_read_boxes(r.st, name.c_str(), timestep);
    return;
  } else {
    box_usage();
    return;
  }
  // The file form has returned above, so this adds the one box just filled in. timestep is still
  // -1 when no "-t" was given.
  dazure_add_box(r.st, &box, timestep);
}

void cmd_annot(ReadCall& r) {
  int t = r.st->datatime;
  int i = 1;
  if (r.argc > 1 && strcmp(r.argv[1], "-t") == 0) {
    // If "-t" is the last word, argv[2] is the closing null and getfloat returns -1, which leads
    // to the usage message below.
    t = to_timestep(getfloat(r.argv[2], -1));
    i = 3;
  }
  if (i >= r.argc || t < 0 || t == INT_MAX) {
    msg("Usage: annot [-t timestep]  string...");
    return;
  }
  dazure_add_annotation(r.st, rejoinargs(i, r.argc, r.argv), t);
}

void cmd_tfm(ReadCall& r) {
  bool inv = false, mul = false, hpr = false;
  int parent = -2;
  for (const char* c = r.argv[1]; *c; c++) {
    if (*c == '/')
      inv = true;
    else if (*c == '*')
      mul = true;
    else if (*c == 'h' || *c == 'p' || *c == 'r')
      hpr = true;
    else {
      if (*c == 'c') parent = -1;
      if (*c == 'w') parent = 0;
      break;
    }
  }
  int first = 1;
  // A first word holding c or w names the parent, and the numbers then start one word later. With
  // no numbers after it, setting the parent is the whole command.
  if (parent != -2) {
    first = 2;
    tovka_parent(r.st, parent);
  }
  int id = tovka_idof(r.st);
  Matrix cur = Tidentity;
  tovka_geto2w(r.st, id, &cur);
  float v[16];
  int n = getfloats(v, 16, first, r.argc, r.argv);
  Matrix m = Tidentity;
  switch (n) {
    case 0:
      if (parent != -2) return;
      msg("Usage: tfm: expected 1 or 6 or 9 or 16 numbers not %s", trimmed(r.line.get()).c_str());
      return;
    case 1:
      // One number is a uniform scale, put on the first three places of the diagonal.
      m.m[0] = m.m[5] = m.m[10] = v[0];
      break;
    case 6:
    case 7: {
      Point xyz = {{v[0], v[1], v[2]}};
      // The angles are handed over with the first two swapped, unless one of the letters h, p or r
      // asked for them in the order written.
      float aer[3] = {v[4], v[3], v[5]};
      if (hpr) {
        aer[0] = v[3];
        aer[1] = v[4];
      }
      xyzaer2tfm(&m, &xyz, aer);
      if (n == 7)
        for (int k = 0; k < 12; k++) m.m[k] *= v[6];
      break;
    }
    case 9:
      for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) m.m[4 * row + col] = v[3 * row + col];
      break;
    case 16:
      memcpy(m.m, v, sizeof(m.m));
      break;
    default:
      msg("Usage: tfm: expected 1 or 6 or 9 or 16 numbers not %s", trimmed(r.line.get()).c_str());
      return;
  }
  // The inverse is taken before the product, so it applies to the numbers given and not to the
  // current transform.
  if (inv) eucinv(&m, &m);
  if (mul) mmmul(&m, &m, &cur);
  tovka_seto2w(r.st, id, &m);
}

void cmd_filepath(ReadCall& r) {
  std::vector<std::string> dirs;
  for (int i = 1; i < r.argc; i++) {
    std::string word(r.argv[i]);
    size_t start = 0;
    // Splits the word at colons. "data:+:maps" gives data, then the directories now in force, then
    // maps, so "+" extends the path where a list without it replaces the path. Empty pieces are
    // skipped.
    while (start <= word.size()) {
      size_t colon = word.find(':', start);
      if (colon == std::string::npos) colon = word.size();
      std::string piece = word.substr(start, colon - start);
      start = colon + 1;
      if (piece.empty()) continue;
      if (piece == "+") {
        char** cur = getfiledirs();
        // Copied into strings, so the new list doesn't point into the old one when filedirs
        // replaces it.
        for (int k = 0; cur != nullptr && cur[k] != nullptr; k++) dirs.push_back(cur[k]);
      } else {
        dirs.push_back(piece);
      }
    }
  }
  if (dirs.size() > 127) dirs.resize(127);
  if (dirs.empty()) return;
  std::vector<char*> list;
  // The pointers refer to the strings in dirs, so they are taken once dirs has stopped growing;
  // adding to it later would leave them dangling.
  for (auto& d : dirs) list.push_back(&d[0]);
  list.push_back(nullptr);
  filedirs(list.data());
}

void cmd_texture(ReadCall& r) {
  int txno = -1, apply = 2, qual = 7;
  unsigned flags = 0x83;
  bool have_no = false;
  int i = 1;
  // The texture number may stand before or after the options. It is tried first, so "-1" here is a
  // number and not an option.
  if (i < r.argc && whole_int(r.argv[i], &txno)) {
    have_no = true;
    i++;
  }
  for (; i < r.argc && (r.argv[i][0] == '-' || r.argv[i][0] == '+'); i++) {
    const char* w = r.argv[i];
    int bits = 0;
    if (strchr(w, 'm')) bits |= 4;
    if (strchr(w, 'l')) bits |= 2;
    if (strchr(w, 'n')) bits |= 1;
    if (w[0] == '-')
      qual &= ~bits;
    else
      qual |= bits;
    if (strchr(w, 'a')) flags |= 0x20;
    if (strchr(w, 'i')) flags |= 0x40;
    if (strchr(w, 'A')) flags |= 0x80;
    if (strchr(w, 'O')) flags = (flags & ~0x80u) | 0x100;
    if (strchr(w, 'M')) apply = 0;
    if (strchr(w, 'D')) apply = 2;
    if (strchr(w, 'B')) apply = 1;
  }
  bool ok = true;
  if (!have_no) {
    if (i < r.argc && whole_int(r.argv[i], &txno))
      i++;
    else
      ok = false;
  }
  if (!ok || i >= r.argc) {
    msg("Expected ``texture [-lmnaMDB] txno file.sgi'', got %s", trimmed(r.line.get()).c_str());
    msg(" opts: -l(inear) -m(ipmap) -n(earest) -i(intensity) -a(lpha) -A(dd) -O(ver(notAdd)) "
        "-M(odulate)|-D(ecal)|-B(lend))");
    return;
  }
  txaddentry(&r.st->textures, &r.st->ntextures, r.path, txno, r.argv[i], apply, flags, qual);
}

void cmd_byvariable(ReadCall& r, int* field, const char* what) {
  int v;
  // The result has to be exactly 1: "const" returns -1 and is refused, since these fields need a
  // real variable.
  if (dazure_set_byvariable(r.st, r.argv[1], &v) != 1) {
    msg("%s: unknown field %s", what, r.argv[1]);
    return;
  }
  *field = v;
}

void cmd_coord(ReadCall& r) {
  coordsys& cs = r.st->altcoord;
  if (r.argc == 1) {
    const float* m = cs.w2coord.m;
    msg("coord %s  %g %g %g %g  %g %g %g %g  %g %g %g %g  %g %g %g %g", cs.name, m[0], m[1], m[2],
        m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
  } else if (r.argc == 18) {
    float v[16];
    int n = getfloats(v, 16, 2, r.argc, r.argv);
    if (n < 16) {
      msg("%s: expected 16 numbers; what's %s", r.argv[0], r.argv[2 + n]);
      return;
    }
    snprintf(cs.name, sizeof(cs.name), "%.9s", r.argv[1]);
    memcpy(cs.w2coord.m, v, sizeof(v));
  } else {
    msg("expected \"coord\" name  ... 16 world-to-coord tfm floats (GL order) ...");
  }
}

void cmd_dataset(ReadCall& r) {
  int d;
  if (!scan_int(r.argv[1], &d) || d < 0 || d >= MAXDSETS) {
    msg("%s: expected ``dataset <indexno> <datasetname>'' with 0<=indexno<=%d", r.path,
        MAXDSETS - 1);
    return;
  }
  snprintf(r.st->dataname[d], DATANAMELEN, "%s", r.argv[2]);
  // Values and variable names on later lines belong to this dataset.
  r.st->curdata = d;
}

void cmd_datavar(ReadCall& r) {
  int v;
  float lim[2];
  bool ok = scan_int(r.argv[1], &v) && v >= 0 && v < MAXVAL;
  if (ok && r.argc == 5) ok = getfloats(lim, 2, 3, r.argc, r.argv) == 2;
  if (!ok) {
    msg("%s: expected ``datavar <indexno> <variablename> [minval maxval]'' with 0<=indexno<=%d",
        trimmed(r.line.get()).c_str(), MAXVAL - 1);
    return;
  }
  int d = r.st->curdata;
  valdesc& vd = r.st->vdesc[d][v];
  snprintf(vd.name, VARNAMELEN, "%s", r.argv[2]);
  if (r.argc == 5) {
    vd.min = lim[0];
    vd.max = lim[1];
  }
}

void cmd_datatime(ReadCall& r) {
  int t;
  if (!scan_int(r.argv[1], &t) || t < 0 || t >= (int)kMaxTimestep) {
    msg("%s: datatime %s: timestep must be >= 0 and below %d", r.path, r.argv[1],
        (int)kMaxTimestep);
    return;
  }
  if (t != r.st->datatime) {
    // The particles read so far belong to the old timestep, so they are filed before the time
    // changes.
    file_pending(r);
    r.st->datatime = t;
  }
}

void cmd_maxcomment(ReadCall& r) {
  int v;
  if (!scan_int(r.argv[1], &v)) v = 0;
  if (v != r.st->maxcomment) {
    // The waiting records have the old length, so they are filed first; the order of these three
    // calls has to stay as it is. A word that isn't a number counts as 0.
    file_pending(r);
    dazure_set_maxcomment(r.st, v);
    size_batch(r);
  }
}

// [SECTION] particle lines

// Statistics cover finite values only; a non-finite value still sits in its particle.
void add_stats(valdesc& vd, float v) {
  // One NaN or infinity would spoil sum and mean for good, as both are running totals.
  if (!std::isfinite(v)) return;
  // The first sample sets both limits; starting from 0 would be wrong for data that are all
  // positive or all negative. Samples 2 and then 4 give min 2, max 4, sum 6 and mean 3.
  if (vd.nsamples++ == 0) {
    vd.min = vd.max = v;
  } else if (v < vd.min) {
    vd.min = v;
  } else if (v > vd.max) {
    vd.max = v;
  }
  vd.sum += v;
  vd.mean = vd.sum / vd.nsamples;
}

// scan_float on a word of a line: a word that starts as a plain decimal goes straight to
// quick_decimal, which would be scan_float's first step too.
bool scan_word(const char* w, float* out) {
  const unsigned char c = (unsigned char)w[0];
  const unsigned char h = c == '-' ? (unsigned char)w[1] : c;
  // h is the first character after an optional minus. A 0 followed by x is left out, because
  // quick_decimal would read just the 0 and not the hex number.
  if ((unsigned)(h - '0') < 10u && !(h == '0' && (w[c == '-' ? 2 : 1] | 0x20) == 'x')) {
    double v;
    if (quick_decimal<false>(w, nullptr, &v) != nullptr) {
      *out = tovka_narrow(v);
      return true;
    }
  }
  return scan_float(w, out);
}

// Returns false when the line is not a particle line (fewer than three leading numbers).
bool particle_line(ReadCall& r) {
  float num[3 + MAXVAL];
  int k = 0;
  while (k < r.argc && k < 3 + MAXVAL && scan_word(r.argv[k], &num[k])) k++;
  if (k < 3) return false;
  speck* tp = r.tp();
  for (int j = 0; j < 3; j++) tp->p.x[j] = num[j];
  int n = k - 3;
  int d = r.st->curdata;
  if (d < 0 || d >= MAXDSETS) d = 0;
  for (int i = 0; i < n; i++) {
    tp->val[i] = num[3 + i];
    add_stats(r.st->vdesc[d][i], num[3 + i]);
  }
  char* title = SPECKTITLE(tp);
  if (r.titledirty > 0) {
    // Clears just the bytes the last comment wrote, which saves wiping the whole title for every
    // particle. It depends on titledirty being set wherever the title is written.
    memset(title, 0, r.titledirty);  // the rest of the title is still zero
    r.titledirty = 0;
  }

  if (k < r.argc) {
    const char* w = r.argv[k];
    if (strcmp(w, "text") == 0) {
      if (r.npending == 0) size_batch(r);
      if (n > r.maxvals) r.maxvals = n;
      tp->size = 1.0f;
      int j = k + 1;
      if (r.argc - j >= 2 && strcmp(r.argv[j], "-size") == 0) {
        scan_float(r.argv[j + 1], &tp->size);
        j += 2;
      }
      // A text goes to the set at once as a chunk of one, with its string beside it, and doesn't
      // enter the batch.
      addchunk(r.st, 1, SMALLSPECKLEN(0), g_scale, tp, rejoinargs(j, r.argc, r.argv),
               SMALLSPECKLEN(0));
      return true;
    }
    if (strcmp(w, "ellipsoid") == 0) {
      // An ellipsoid gets the template with position and values filled in, then the words from
      // "ellipsoid" on; it isn't batched either.
      dazure_read_ellipsoid(r.st, tp, r.argc - k, r.argv + k, r.comment);
      return true;
    }
  }
  if (r.npending == 0) size_batch(r);
  if (n > r.maxvals) r.maxvals = n;
  if (r.comment != nullptr) {
    const char* c = r.comment;
    if (*c == '#') c++;
    if (*c == ' ') c++;
    size_t len = strlen(c);
    // Clipped to the length the current records were sized for, so the copy below takes the whole
    // comment along.
    if (len > (size_t)r.maxcomment) len = (size_t)r.maxcomment;
    memcpy(title, c, len);
    r.titledirty = len;
    // Above MAXVAL, so file_pending passes the full record length; the shorter one would lose the
    // titles.
    r.maxvals = MAXVAL + 1;
  }
  // There is room for this record: read_stream files a full batch before it hands over the next
  // line.
  memcpy(r.batch.get() + (size_t)r.npending * r.bps, tp, (size_t)r.bps);
  r.npending++;
  return true;
}

// Reads one line into r.line; false at end of file.
bool read_line(ReadCall& r) {
  char* buf = r.line.get();
  if (fgets(buf, kLineBytes, r.f) == nullptr) return false;
  r.lineno++;
  size_t len = strlen(buf);
  // fgets stores at most 2047 characters, so this length means the buffer is full. The rest of the
  // line is read and dropped, or it would come back as a line of its own; what is kept is cut to
  // 2046 characters.
  if (len >= kLineBytes - 1) {
    if (buf[len - 1] != '\n') {
      int c;
      while ((c = getc(r.f)) != EOF && c != '\n') {
      }
    }
    buf[kLineBytes - 2] = '\0';
    len = kLineBytes - 2;
    msg("%s line %d: truncated (>%d chars long!)", r.path, r.lineno, kLineBytes - 2);
  }
  r.len = len;
  return true;
}

// A line that is no command: a particle line, or reported.
void other_line(ReadCall& r) {
  if (!particle_line(r)) {
    // The line is quoted as read (with its newline), its control bytes escaped.
    std::string line = r.line.get();
    bool nl = !line.empty() && line.back() == '\n';
    if (nl) line.pop_back();
    std::string where = r.path != nullptr && r.path[0] != '\0' ? r.path : "line";
    msg("%s:%d: Unrecognized datacmd: %s%s", where.c_str(), r.lineno,
        tovka_escape_controls(line.c_str()).c_str(), nl ? "\n" : "");
  }
}

// Used for keywords that may be written longer, so "annotation" works like "annot".
bool starts(const char* w, const char* key) {
  return strncmp(w, key, strlen(key)) == 0;
}

void dispatch(ReadCall& r) {
  char** argv = r.argv;
  int argc = r.argc;
  const char* w = argv[0];
  // A first letter is checked first: the bulk of a file is lines of numbers.
  if ((w[0] == 'i' && strcmp(w, "include") == 0) || (w[0] == 'r' && strcmp(w, "read") == 0))
    return cmd_include(r);
  if (w[0] == 'o' && strcmp(w, "object") == 0 && argc > 1) return cmd_object(r);
  // Readers registered by plug-ins see every line except include, read and object with a word
  // after it, lines of numbers too. A nonzero answer means the line is used up. They get the
  // writable copy of the path.
  if (tovka_read(&r.st, argc, argv, &r.pathbuf[0]) != 0) return;
  // Every keyword below starts with a letter; a line of numbers goes straight on.
  const unsigned char c0 = (unsigned char)w[0];
  if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z'))) return other_line(r);
  if (strcmp(w, "pb") == 0 && argc > 1) return cmd_binfile(r, true);
  if (strcmp(w, "sdb") == 0 && argc > 1) return cmd_binfile(r, false);
  if (strcmp(w, "sdbvars") == 0) return cmd_sdbvars(r);
  if (strcmp(w, "box") == 0 || strcmp(w, "boxes") == 0) return cmd_box(r);
  if (starts(w, "annot")) return cmd_annot(r);
  if (strcmp(w, "cment") == 0 || strcmp(w, "textcment") == 0 || strcmp(w, "boxcment") == 0) {
    dazure_parse_args(&r.st, argc, argv);
    return;
  }
  if (strcmp(w, "size") == 0 && argc > 1) {
    // Changes the template, so the size holds for the particles that follow until something sets
    // it again.
    scan_float(argv[1], &r.tp()->size);
    return;
  }
  if (strcmp(w, "scale") == 0 && argc > 1) {
    float s;
    // Zero is refused and keeps the old scale. Particles above this line have already been filed
    // with that one.
    if (scan_float(argv[1], &s) && s != 0) {
      g_scale = s;
      r.st->spacescale = s;
    }
    return;
  }
  if (strcmp(w, "echo") == 0) {
    msg("%s", rejoinargs(1, argc, argv));
    return;
  }
  if (strcmp(w, "tfm") == 0 && argc > 1) return cmd_tfm(r);
  if ((strcmp(w, "eval") == 0 || strcmp(w, "feed") == 0 || strcasecmp(w, "Halmek") == 0) &&
      argc > 1) {
    // Drops the first word and runs the rest as an interactive command, which may change r.st
    // through the handle.
    dazure_parse_args(&r.st, argc - 1, argv + 1);
    return;
  }
  if (strcmp(w, "filepath") == 0) return cmd_filepath(r);
  if (strcmp(w, "setenv") == 0 && argc == 3 && strchr(argv[1], '=') == nullptr) {
    setenv(argv[1], argv[2], 1);
    return;
  }
  if (strcmp(w, "texture") == 0) return cmd_texture(r);
  if (strcmp(w, "polyorivar") == 0 && argc == 2)
    return cmd_byvariable(r, &r.st->polyorivar0, "polyorivar");
  if (strcmp(w, "texturevar") == 0 && argc == 2)
    return cmd_byvariable(r, &r.st->texturevar, "texturevar");
  if (starts(w, "coord") || starts(w, "altcoord")) return cmd_coord(r);
  if (starts(w, "dataset") && argc == 3) return cmd_dataset(r);
  if (starts(w, "datavar") && argc > 2) return cmd_datavar(r);
  if (strcmp(w, "datatime") == 0 && argc == 2) return cmd_datatime(r);
  if (strcmp(w, "mesh") == 0 || strcmp(w, "tstrip") == 0 || strcmp(w, "tfan") == 0) {
    // The mesh reader gets the stream itself, so it can take the lines that follow; reading goes
    // on after the last one it used.
    dazure_read_mesh(r.st, r.f, argc, argv, r.line.get());
    return;
  }
  if (strcmp(w, "waveobj") == 0) {
    dazure_read_waveobj(r.st, argc, argv, r.line.get(), r.path);
    return;
  }
  if (strcmp(w, "textcolor") == 0 && argc == 2) {
    scan_int(argv[1], &r.tp()->rgba);
    return;
  }
  if (strcmp(w, "maxcomment") == 0 && argc == 2) return cmd_maxcomment(r);
  // A keyword with the wrong number of words also ends up here, and is reported as unrecognized.
  other_line(r);
}

}  // namespace

// [SECTION] dazure_read

namespace {

// Reads every line of an open stream as data-file lines; fname names it in messages and is
// the file relative names are taken against. Closes the stream.
const char* g_reading = nullptr;

stuff* read_stream(stuff** stp, FILE* f, const char* fname) {
  // Kept and put back at the end, so tovka_reading_file names the outer file again once a nested
  // one is done.
  const char* outer = g_reading;
  g_reading = fname;
  ReadCall r;
  r.path = fname;
  r.pathbuf = fname;
  r.st = *stp;
  r.f = f;
  // tokenize copies every word with its NUL and may expand "$" references in place.
  r.line.reset(new char[kLineBytes]());
  r.tbuf.reset(new char[2 * kLineBytes + kMaxArgs + 8]());
  r.batch.reset(new char[READBUFBYTES]);
  // Zeroed, unlike the batch: particle_line counts on title bytes it hasn't written being zero.
  r.tmpl.reset(new char[kTmplBytes]());
  r.tp()->size = 1.0f;
  size_batch(r);
  g_depth++;

  while (read_line(r)) {
    r.comment = nullptr;
    // The quick tokenizer comes first. A negative result means it left the line to the full one,
    // which is also the one that fills in the comment.
    r.argc = tokenize_plain(r.line.get(), r.len, r.tbuf.get(), kMaxArgs, r.argv);
    if (r.argc < 0) r.argc = tokenize(r.line.get(), r.tbuf.get(), kMaxArgs, r.argv, &r.comment);
    char** first = r.argv;
    // A data file may hold lines written as for the command line, so leading "add" words are
    // dropped: "add 1 2 3" reads as "1 2 3".
    while (r.argc > 0 && first[0][0] == 'a' && strcmp(first[0], "add") == 0) {
      first++;
      r.argc--;
    }
    // argc + 1 entries are moved to bring the closing null along; code below reads one word past
    // the end and counts on finding it.
    if (first != r.argv) memmove(r.argv, first, sizeof(char*) * (r.argc + 1));
    if (r.argc <= 0 || r.argv[0][0] == '\0') continue;
    unsigned char c0 = (unsigned char)r.argv[0][0];
    // Filing before any line that starts with a letter means that commands find an empty batch, so
    // they can change set, time, scale or dataset without touching the particles above them. Lines
    // of numbers keep filling the batch until it is full.
    if (r.npending >= r.capacity || ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')))
      file_pending(r);
    dispatch(r);
    // Without a current set there is nowhere to put more lines.
    if (r.st == nullptr) break;
  }
  fclose(f);
  g_depth--;
  if (r.st != nullptr) file_pending(r);
  g_reading = outer;
  *stp = r.st;
  return r.st;
}

// A stream that gives the bytes already read from rest, then the rest of it; closing it
// closes rest.
struct Prefixed {
  std::string head;
  size_t at = 0;
  FILE* rest = nullptr;
};

ssize_t prefixed_read(void* cookie, char* buf, size_t size) {
  Prefixed* p = static_cast<Prefixed*>(cookie);
  // Returns just what is left of the first bytes, even if more was asked for; a short read is
  // allowed, and the next call goes on with rest.
  if (p->at < p->head.size()) {
    size_t n = std::min(size, p->head.size() - p->at);
    memcpy(buf, p->head.data() + p->at, n);
    p->at += n;
    return (ssize_t)n;
  }
  size_t n = fread(buf, 1, size, p->rest);
  // Zero bytes mean the end of the file unless the stream has an error, which has to be reported
  // as -1.
  return n == 0 && ferror(p->rest) ? -1 : (ssize_t)n;
}

// Runs from fclose on the outer stream, so read_stream closes both streams with one call, and the
// state is freed here.
int prefixed_close(void* cookie) {
  Prefixed* p = static_cast<Prefixed*>(cookie);
  int r = fclose(p->rest);
  delete p;
  return r;
}

FILE* prefixed_stream(std::string head, FILE* rest) {
  Prefixed* p = new Prefixed;
  p->head = std::move(head);
  p->rest = rest;
  cookie_io_functions_t io = {prefixed_read, nullptr, nullptr, prefixed_close};
  FILE* f = fopencookie(p, "r", io);
  if (f == nullptr) {
    // On failure rest is closed here too, so the caller has nothing left to close on either path.
    fclose(rest);
    delete p;
  }
  return f;
}

bool depth_ok(const char* fname) {
  // Stops a file that includes itself, directly or through others, before it uses up memory or
  // open files.
  if (g_depth < TOVKA_READ_MAXDEPTH) return true;
  msg("%s: include files nested more than %d deep; not reading it", fname,
      (int)TOVKA_READ_MAXDEPTH);
  return false;
}

}  // namespace

// Null when no read is going on.
const char* tovka_reading_file() {
  return g_reading;
}

// Opens the file, checks that it looks like text and runs its lines on the set. Returns the set
// that is current at the end, also stored in *stp; when the file can't be used, that is the set it
// came with.
stuff* dazure_read(stuff** stp, const char* fname) {
  if (stp == nullptr) return nullptr;
  if (fname == nullptr || *stp == nullptr) return *stp;
  if (!depth_ok(fname)) return *stp;
  FILE* f = fopen(fname, "rb");
  if (f == nullptr) {
    msg("%s: can't open: %s", fname, strerror(errno));
    return *stp;
  }
  // A data file is read once from front to back: in big reads, not the default few KB. The
  // buffer outlives the stream, which read_stream closes.
  constexpr size_t kReadBuffer = 128 * 1024;
  std::unique_ptr<char[]> iobuf(new (std::nothrow) char[kReadBuffer]);
  // setvbuf has to come before the first read of the stream. If the memory isn't there, the stream
  // keeps its default buffer and just reads in smaller pieces.
  if (iobuf != nullptr) setvbuf(f, iobuf.get(), _IOFBF, kReadBuffer);
  // A program or an image given as a data file would come out as lines of raw bytes.
  std::string head(TOVKA_TEXT_PROBE, '\0');
  // Cut to what was really read, so a file shorter than the probe isn't judged by the zeros behind
  // it.
  head.resize(fread(&head[0], 1, head.size(), f));
  if (!tovka_looks_text((const unsigned char*)head.data(), head.size())) {
    msg("%s: not a text data file", fname);
    fclose(f);
    return *stp;
  }
  if (fseek(f, 0, SEEK_SET) != 0) {
    // A pipe can't go back: its first bytes are read again from the probe.
    clearerr(f);
    // The new stream takes over f and closes it with itself; iobuf, still used by the old stream,
    // stays alive until this function returns.
    f = prefixed_stream(std::move(head), f);
    if (f == nullptr) {
      msg("%s: can't read: %s", fname, strerror(errno));
      return *stp;
    }
  }
  return read_stream(stp, f, fname);
}

// Runs text in memory just like a file, with the same depth limit. name is used in messages and as
// the place relative names are taken from; null counts as an empty name.
stuff* dazure_read_text(stuff** stp, const char* text, const char* name) {
  if (stp == nullptr) return nullptr;
  if (text == nullptr || *stp == nullptr) return *stp;
  if (name == nullptr) name = "";
  if (!depth_ok(name)) return *stp;
  size_t len = strlen(text);
  // An empty text still reads as a stream with no lines.
  FILE* f = len > 0 ? fmemopen(const_cast<char*>(text), len, "r") : fmemopen(nullptr, 1, "r");
  if (f == nullptr) {
    msg("%s: can't read from memory: %s", name, strerror(errno));
    return *stp;
  }
  return read_stream(stp, f, name);
}
