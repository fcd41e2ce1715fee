// Commands that choose the variables and ranges colouring and sizing the
// particles, load and edit colour maps, choose the dataset shown, rescale
// positions, and report on the data: variables, bounds, histogram, raw dump.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"
#include "tovka_auxfiles.h"
#include "tovka_cmds.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovkabrains.h"

using namespace tovka_cmd;

namespace {

// Each command receives its words in argv, changes fields of the shared state or of a variable's
// descriptor in st->vdesc, and reports the result with msg; several only report when given no
// arguments. Variable words are resolved by dazure_set_byvariable, directly or through
// choose_variable. Particles are not recoloured or resized here: commands raise st->colorseq or
// st->sizeseq to record that the settings changed. Positions change in datascale alone, while
// bound, rawdump and the histogram just walk the batch chains. The helpers at the top guard the
// indexes, so a current dataset out of range is read as dataset 0.
int cur_dataset(const stuff* st) {
  return (st->curdata >= 0 && st->curdata < MAXDSETS) ? st->curdata : 0;
}

// The returned reference is valid for any var: an index outside 0..CONSTVAL lands on the
// constant's descriptor. Since it refers to the live descriptor, writing through it changes the
// dataset's settings.
valdesc& vd(stuff* st, int var) {
  if (var < 0 || var > CONSTVAL) var = CONSTVAL;
  return st->vdesc[cur_dataset(st)][var];
}

// Names are fixed-size fields; these copies always end.
std::string varname(const valdesc& d) {
  return std::string(d.name, strnlen(d.name, VARNAMELEN));
}

// An index out of range yields an empty string, so callers can pass st->curdata unchecked.
std::string dsname(const stuff* st, int ds) {
  if (ds < 0 || ds >= MAXDSETS) return "";
  return std::string(st->dataname[ds], strnlen(st->dataname[ds], DATANAMELEN));
}

// Whether a batch's records reach value var.
bool holds(const specklist* sl, int var) {
  // Batches may have records of different lengths. Value 2, for example, needs SPECK_HEAD + 12
  // bytes; reading it from a shorter record would run into the next one.
  return var >= 0 && var < MAXVAL && sl->bytesperspeck >= SPECK_HEAD + 4 * (var + 1);
}

// Word list that allows dropping a word.
struct Words {
  // Holds the pointers from argv, not copies of the text. Dropping a word shifts the later ones
  // down, and asking for a word past the end gives null.
  std::vector<const char*> w;
  Words(int argc, char** argv) : w(argv, argv + argc) {}
  int n() const { return (int)w.size(); }
  const char* operator[](int i) const { return i < n() ? w[i] : nullptr; }
  void drop(int i) { w.erase(w.begin() + i); }
};

bool wholly_number(const char* s, double* v) {
  char* end = nullptr;
  *v = strtod(s, &end);
  // The first test rejects an empty or non-numeric word, the second one with trailing text: "5"
  // passes, "5x" does not. *v is written in either case, so callers must look at the result first.
  return end != s && *end == '\0';
}

}  // namespace

namespace {
// Keeps the last refused word after choose_variable returns. A later success does not clear it,
// and the pointer from unknown_variable holds until the next refusal.
std::string refused_variable;
}  // namespace

const char* tovka_cmd::unknown_variable() {
  return refused_variable.c_str();
}

// Returns true when the word named a variable. Otherwise it remembers the word, lists the valid
// names and returns false, and the callers then stop before touching any range.
bool tovka_cmd::choose_variable(stuff* st, const char* cmd, const char* word, int* out,
                                const char* what) {
  if (dazure_set_byvariable(st, word, out) != 0) return true;
  refused_variable = word;
  msg("%s %s: no such variable (this set's variables: %s); %s unchanged", cmd, word,
      tovka_variable_list(st).c_str(), what);
  return false;
}

// [SECTION] colour and size variables

int tovka_cmd_color(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  Words w(argc, argv);
  if (w.n() > 1 && !choose_variable(st, w[0], w[1], &st->coloredby, "colouring")) return 1;
  // Bound after the variable is chosen, so the range words that follow apply to the new variable
  // and not to the previous one.
  valdesc& d = vd(st, st->coloredby);
  if (w.n() >= 3 && (begins(w[2], "int") || begins(w[2], "exact"))) {
    // In exact mode cmin is an offset added to the data to get the colour index, hence the reset
    // to 0. Dropping the word moves an optional number into its place: with "exact 5" the 5
    // becomes w[2] and is read as cmin below, so data value 3 maps to index 8.
    d.call = 0, d.cexact = 1, d.cmin = 0;
    w.drop(2);
  }
  if (w.n() >= 3 && (begins(w[2], "cont") || is(w[2], "-exact"))) {
    d.cexact = 0;
    w.drop(2);
  }
  // A number given for either end turns off call, the flag for using the whole data range.
  if (w.n() >= 3 && scan_f(w[2], &d.cmin)) d.call = 0;
  if (w.n() >= 4 && scan_f(w[3], &d.cmax)) d.call = 0;
  // Both ends at zero count as no range chosen, as do "-" and "all"; the limits are then copied
  // from the data's range at this moment.
  if ((d.cmin == 0 && d.cmax == 0) || (w.n() >= 3 && (is(w[2], "-") || is(w[2], "all")))) {
    d.call = 1;
    d.cmin = d.min;
    d.cmax = d.max;
  }
  // For the constant, cmin, cmax and mean hold red, green and blue, so words 2, 3 and 4 are the
  // three components.
  if (w.n() >= 5 && st->coloredby == CONSTVAL) scan_f(w[4], &d.mean);

  int v = st->coloredby;
  std::string name = varname(d);
  if (v == CONSTVAL)
    msg("coloring-by rgb %.3f %.3f %.3f", d.cmin, d.cmax, d.mean);
  else if (d.cexact)
    msg("coloring-by %d(%s) exactly (cindex=data+%g; data %g..%g, cmap 0..%d)", v, name.c_str(),
        d.cmin, d.min, d.max, st->ncmap - 1);
  else if ((d.min == d.cmin && d.max == d.cmax) || d.nsamples == 0)
    msg("coloring-by %d(%s) %g.. %g mean %.3g]", v, name.c_str(), d.cmin, d.cmax, d.mean);
  else
    msg("coloring-by %d(%s) %g.. %g (data %g..%g mean %.3g)", v, name.c_str(), d.cmin, d.cmax,
        d.min, d.max, d.mean);
  // Tests the original argc, since w may have lost words. A bare query leaves the counter alone.
  if (argc > 1) st->colorseq++;
  return 1;
}

int tovka_cmd_lum(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1 && !choose_variable(st, argv[0], argv[1], &st->sizedby, "brightness")) return 1;
  valdesc& d = vd(st, st->sizedby);
  // What the next number means: 1 is the minimum, 2 the maximum, 3 the base, and 0 means no number
  // is expected. Words "2 5 10 abs 3" choose variable 2, set the range 5..10 and then the base 3.
  int state = 1;
  for (int i = 2; i < argc; i++) {
    const char* w = argv[i];
    double x;
    if (wholly_number(w, &x)) {
      float f = tovka_narrow(x);
      if (state == 1) {
        // A lone minimum runs up to the data's maximum; a second number then replaces that upper
        // end.
        d.lmin = f, d.lmax = d.max, d.lall = 0, state = 2;
      } else if (state == 2) {
        d.lmax = f, d.lall = 0, state = 0;
      } else if (state == 3) {
        d.lbase = f, state = 0;
      } else {
        msg("What's \"%s\" in command \"%s\"?", w, rejoinargs(0, argc, argv));
        break;
      }
    } else if (is(w, "-") || is(w, "all")) {
      d.lall = 1;
    } else if (begins(w, "abs")) {
      // Naming an operation resets its base to 0 and makes the next number the base. A range
      // therefore has to come before this word: after the base, a further number is reported as
      // not understood.
      d.lop = L_ABS, d.lbase = 0, state = 3;
    } else if (is(w, "base") || begins(w, "lin")) {
      d.lop = L_LIN, d.lbase = 0, state = 3;
    } else if (w[0] == '[') {
      // The report below opens its data range with '[', and parsing ends at a word of that form.
      break;
    }
  }
  // Equal ends leave no interval to map over, so the whole data range is used instead.
  if (argc > 1 && d.lmin == d.lmax) d.lall = 1;

  char abs[48] = "";
  if (d.lop == L_ABS) snprintf(abs, sizeof(abs), " abs %g", d.lbase);
  int v = st->sizedby;
  std::string name = varname(d);
  if (v == CONSTVAL)
    msg("lum-by constant %g", d.lmin);
  else if (d.lall)
    msg("lum-by %d(%s) all%s [%g..%g mean %.3g over %d]", v, name.c_str(), abs, d.min, d.max,
        d.mean, d.nsamples);
  else
    msg("lum-by %d(%s) %g %g%s [%g..%g mean %.3g over %d]", v, name.c_str(), d.lmin, d.lmax, abs,
        d.min, d.max, d.mean, d.nsamples);
  if (argc > 1) st->sizeseq++;
  return 1;
}

int tovka_cmd_slum(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // Works on local copies: naming another variable or dataset here edits that descriptor without
  // changing what is displayed or sized by.
  int v = st->sizedby, ds = st->curdata;
  if (v < 0 || v > CONSTVAL) v = CONSTVAL;
  if (ds < 0 || ds >= MAXDSETS) ds = 0;
  if (argc > 1) {
    if (argc > 2) dazure_set_byvariable(st, argv[2], &v);
    if (argc > 3) {
      scan_d(argv[3], &ds);
      if (ds < 0 || ds >= MAXDSETS) ds = 0;
    }
    valdesc& d = st->vdesc[ds][v];
    // A stored lum of 0 counts as unset, and 1 is handed to getfloat in its place.
    d.lum = tovka_narrow(getfloat(argv[1], d.lum == 0 ? 1 : d.lum));
  }
  const valdesc& d = st->vdesc[ds][v];
  msg("slum %g (var %d %s dataset %s (%d))", d.lum, v, varname(d).c_str(), dsname(st, ds).c_str(),
      ds);
  return 1;
}

int tovka_cmd_datavar(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  int lo = 0, hi = MAXVAL - 1, v;
  // A word that names no variable leaves lo and hi alone, so the full list is shown. A recognised
  // one narrows the loop to a single pass.
  if (argc > 1 && dazure_set_byvariable(st, argv[1], &v)) lo = hi = v;
  if (st->ndata >= 2) msg("In dataset %d %s:", st->curdata, dsname(st, st->curdata).c_str());
  for (v = lo; v <= hi; v++) {
    const valdesc& d = vd(st, v);
    std::string name = varname(d);
    // In the full list, unnamed slots whose minimum equals their maximum are skipped as empty. A
    // variable asked for by itself is shown regardless.
    if (lo < hi && name.empty() && d.max == d.min) continue;
    msg("datavar %d %s  %g.. %g mean %g%s%s", v, name.empty() ? "\"\"" : name.c_str(), d.min, d.max,
        d.mean, v == st->sizedby ? "[lum]" : "", v == st->coloredby ? "[color]" : "");
  }
  return 1;
}

// [SECTION] colour maps

namespace {

// FILE, then FILE.cmap, as findfile locates them (next to the data file running the command
// first); empty when neither exists.
std::string find_cmap(const char* file) {
  const char* p = findfile(tovka_reading_file(), file);
  if (p != nullptr) return p;
  std::string withext = std::string(file) + ".cmap";
  p = findfile(tovka_reading_file(), withext.c_str());
  return p != nullptr ? p : "";
}

}  // namespace

// One handler serves several command names, and the letters of argv[0] select the map: a leading
// 'b' is the box map, 't' the text map, a second letter 'h' the chroma map, and anything else the
// particle map. A new command name routed here must fit that scheme. The particle map is the one
// that raises colorseq.
int tovka_cmd_cmap(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc != 2) {
    msg("Usage: %s <ascii-file-of-RGB-triples>", argv[0]);
    return 1;
  }
  std::string path = find_cmap(argv[1]);
  if (path.empty()) {
    msg("%s: can't find \"%s\" nor ....cmap", argv[0], argv[1]);
    return 1;
  }
  const char* c = argv[0];
  if (c[0] == 'b') {
    dazure_read_cmap(st, path.c_str(), &st->boxncmap, &st->boxcmap);
  } else if (c[0] == 't') {
    dazure_read_cmap(st, path.c_str(), &st->textncmap, &st->textcmap);
  } else if (c[0] != '\0' && c[1] == 'h') {
    dazure_read_cmap(st, path.c_str(), &st->nchromacm, &st->chromacm);
  } else {
    dazure_read_cmap(st, path.c_str(), &st->ncmap, &st->cmap);
    st->colorseq++;
  }
  return 1;
}

int tovka_cmd_vcmap(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  int v = st->coloredby;
  // Index of the file word: 1 normally, 3 after "-v name". It must also be the last word, which
  // catches both a missing file and extra words.
  int fw = 1;
  if (argc >= 4 && is(argv[1], "-v")) {
    if (!dazure_set_byvariable(st, argv[2], &v)) {
      msg("vcmap -v %s: unknown colorby-variable", argv[2]);
      return -1;
    }
    fw = 3;
  }
  // Stricter than vd(): the constant pseudo-variable is refused as well, so a map is attached to
  // real data variables alone.
  if (v < 0 || v >= MAXVAL) {
    msg("vcmap: bad colorby-variable %d", v);
    return -1;
  }
  if (fw != argc - 1) {
    msg("Usage: vcmap [-v varname] <ascii-file-of-RGB-triples>");
    return 1;
  }
  std::string path = find_cmap(argv[fw]);
  if (path.empty()) {
    msg("vcmap: can't find \"%s\" nor ....cmap", argv[fw]);
    return 1;
  }
  valdesc& d = vd(st, v);
  dazure_read_cmap(st, path.c_str(), &d.vncmap, &d.vcmap);
  st->colorseq++;
  return 1;
}

int tovka_cmd_cment(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  const char* prefix = "";
  int* len = &st->ncmap;
  cment** map = &st->cmap;
  // The first letter of the command name selects the map; prefix puts the same word back into the
  // messages.
  if (argv[0][0] == 'b') {
    prefix = "box", len = &st->boxncmap, map = &st->boxcmap;
  } else if (argv[0][0] == 't') {
    prefix = "text", len = &st->textncmap, map = &st->textcmap;
  }
  if (argc < 2 || argv[1][0] == '?') {
    msg("Usage: %scment colorindex [r g b]  -or-  c1-c2,c3,c4  r g b -or- c1-c2,... = cindex",
        prefix);
    msg(" (no blanks around commas for color ranges)");
    return 1;
  }
  // Reads the leading number of the range text, so "0-2,5" gives 0. A form such as ">8" has no
  // leading digits and also gives 0. That entry must exist, because it is the one reported at the
  // end; editcmap interprets the full range text.
  long n = strtol(argv[1], nullptr, 10);
  if (n < 0 || n >= *len || *map == nullptr) {
    msg("cment: %ld out of range (must be 0..%d)", n, *len - 1);
    return 1;
  }
  if (argc > 2) {
    editcmap(st, *len, *map, argv[1], argv[0], rejoinargs(2, argc, argv));
    if (st->sl != nullptr) st->colorseq++;
  }
  // Read after the edit, so the report shows the new colour. Red is in the lowest byte: 0x0080ff
  // prints as 1.000 0.502 0.000.
  int raw = (*map)[n].raw;
  msg("%scment %ld  %.3f %.3f %.3f  (of cmap 0..%d", prefix, n, (raw & 0xff) / 255.0,
      ((raw >> 8) & 0xff) / 255.0, ((raw >> 16) & 0xff) / 255.0, *len - 1);
  return 1;
}

// [SECTION] datasets and positions

int tovka_cmd_seedata(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // Limits the loops to the size of the name table, whatever ndata says.
  int nd = st->ndata < MAXDSETS ? st->ndata : MAXDSETS;
  if (argc > 1) {
    const char* w = argv[1];
    int n;
    if (scan_d(w, &n)) {
      // A number out of range is ignored without a message of its own; the closing report shows
      // the dataset still selected.
      if (n >= 0 && n < nd) st->curdata = n;
    } else {
      size_t len = strlen(w);
      int hit = -1;
      // Matches a prefix without regard to case, searching from the last dataset down, so the
      // highest index wins: with "gas1" at 0 and "Gas2" at 1, the word "gas" selects 1.
      for (int i = nd - 1; i >= 0 && hit < 0; i--) {
        std::string name = dsname(st, i);
        if (len <= name.size() && strncasecmp(w, name.c_str(), len) == 0) hit = i;
      }
      if (hit >= 0) {
        st->curdata = hit;
      } else {
        char head[200];
        snprintf(head, sizeof(head), "Never heard of dataset \"%s\"; we have these %d:", w,
                 st->ndata);
        std::string line = head;
        for (int i = 0; i < nd; i++) {
          char part[64];
          snprintf(part, sizeof(part), " \"%s\"(%d) ", dsname(st, i).c_str(), i);
          line += part;
        }
        msg("%s", line.c_str());
      }
    }
  }
  msg("showing dataset %d (%s)", st->curdata, dsname(st, st->curdata).c_str());
  return 1;
}

int tovka_cmd_datascale(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc < 2) return 0;
  double s = strtod(argv[1], nullptr);
  // Text that is not a number also reads as 0. A zero scale would collapse all positions to the
  // origin, and no later scale could bring them back.
  if (s == 0 || !isfinite(s)) return 1;
  for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
    // A batch with no usable recorded scale counts as unscaled, so positions stay finite.
    double by = (sl->scaledby != 0 && isfinite(sl->scaledby)) ? sl->scaledby : 1.0;
    // The scale is absolute, so positions are multiplied by the ratio to the old one: a batch at
    // scale 2 asked for 10 is multiplied by 5. Giving the same scale twice changes nothing the
    // second time.
    float f = tovka_narrow(s / by);
    if (sl->dazure != nullptr)
      for (int i = 0; i < sl->ndazure; i++) {
        speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
        for (int k = 0; k < 3; k++) sp->p.x[k] *= f;
      }
    // Has to follow the loop's use of the old value; from here on the batch's positions correspond
    // to s.
    sl->scaledby = tovka_narrow(s);
  }
  return 1;
}

int tovka_cmd_bound(stuff** stp, int argc, char** argv) {
  (void)argv;
  stuff* st = *stp;
  // Any extra word, whatever it says, selects world coordinates.
  bool world = argc > 1;
  Matrix O2W = Tidentity;
  if (world) tovka_geto2w(st, tovka_idof(st), &O2W);
  // The limits start inverted so that the first particle replaces them. Sums are in double to stay
  // accurate over many particles.
  double lo[3] = {1e38, 1e38, 1e38}, hi[3] = {-1e38, -1e38, -1e38}, sum[3] = {0, 0, 0};
  long n = 0;
  for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
    if (sl->dazure == nullptr) continue;
    for (int i = 0; i < sl->ndazure; i++) {
      // p is a copy, so the world transform leaves the stored positions as they are.
      Point p = NthS(sl->dazure, i, sl->bytesperspeck)->p;
      if (world) {
        Point q;
        vtfmpoint(&q, &p, &O2W);
        p = q;
      }
      for (int k = 0; k < 3; k++) {
        if (p.x[k] < lo[k]) lo[k] = p.x[k];
        if (p.x[k] > hi[k]) hi[k] = p.x[k];
        sum[k] += p.x[k];
      }
      n++;
    }
  }
  // Without particles the limits would still be inverted and the mean would divide by zero.
  if (n == 0) {
    msg("No dazure loaded yet");
    return 1;
  }
  const char* sys = world ? " (world)" : " (object)";
  msg("%ld dazure in range %g %g %g .. %g %g %g%s", n, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2],
      sys);
  // Centre and half-size of the box on each axis: a range of 2..10 gives centre 6 and radius 4.
  msg("midbbox %g %g %g  boxradius %g %g %g%s", (lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2,
      (lo[2] + hi[2]) / 2, (hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2, sys);
  msg("mean %g %g %g%s", sum[0] / n, sum[1] / n, sum[2] / n, sys);
  return 1;
}

// [SECTION] raw dump

int tovka_cmd_rawdump(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  Words w(argc, argv);
  bool all = false;
  // Dropping the option puts the file name at w[1] with or without "-a". With no name at all, the
  // file counts as one that could not be created.
  if (is(w[1], "-a")) all = true, w.drop(1);
  const char* file = w[1];
  FILE* f = file != nullptr ? fopen(file, "w") : nullptr;
  if (f == nullptr) {
    msg("%s: can't create", file != nullptr ? file : "");
    return 1;
  }
  int ds = cur_dataset(st);
  const char* fname = "";
  // The time index is checked against both ends and each pointer against null before use;
  // otherwise the header shows an empty name.
  if (st->curtime >= 0 && st->curtime < st->ntimes && st->fname[ds] != nullptr &&
      st->fname[ds][st->curtime] != nullptr)
    fname = st->fname[ds][st->curtime];
  fprintf(f, "# from dataset %d \"%s\" timestep %d  time %g\n", st->curdata, fname, st->curtime,
          st->currealtime);
  if (all) fputs("x y z\txRGB\tSize\t", f);
  int nf = 0;
  // The columns end at the first unnamed variable, so a named one after a gap is not written. nf
  // also fixes the number of fields in each row, which keeps rows and header aligned.
  while (nf < MAXVAL && st->vdesc[ds][nf].name[0] != '\0') {
    fprintf(f, "%s\t", varname(st->vdesc[ds][nf]).c_str());
    nf++;
  }
  fputc('\n', f);

  specklist* chain = dazure_timedazure(st, st->curdata, st->curtime);
  // With at most one timestep, an empty lookup falls back to the chain on display.
  if (chain == nullptr && st->ntimes <= 1) chain = st->sl;
  long count = 0;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    if (sl->dazure == nullptr) continue;
    for (int i = 0; i < sl->ndazure; i++) {
      const speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
      if (all) {
        // The packed colour has red in its low byte, and the bytes are printed red first: 0x0080ff
        // is written as ff8000.
        unsigned c = (unsigned)sp->rgba;
        fprintf(f, "%.8g %.8g %.8g\t%02x%02x%02x\t%g", sp->p.x[0], sp->p.x[1], sp->p.x[2], c & 0xff,
                (c >> 8) & 0xff, (c >> 16) & 0xff, sp->size);
        if (nf > 0) fputc('\t', f);
      }
      for (int k = 0; k < nf; k++) {
        if (k > 0) fputc('\t', f);
        // A short record ends before value k: there is nothing to write but "nan".
        if (holds(sl, k))
          fprintf(f, "%g", sp->val[k]);
        else
          fputs("nan", f);
      }
      fputc('\n', f);
      count++;
    }
  }
  // The error flag has to be read before fclose destroys the stream. fclose itself can fail too,
  // when the last buffered data does not reach the disk.
  bool bad = ferror(f) != 0;
  if (fclose(f) != 0 || bad) {
    msg("%s: write failed", file);
    return 1;
  }
  msg("Wrote %ld particles (%d fields each) to %s", count, nf, file);
  return 1;
}

// [SECTION] histogram

int tovka_hist_count(stuff* st, specklist* chain, const tovka_histopts* o, int* counts) {
  int nb = o->nb;
  int* below = &counts[nb];
  int* above = below + 1;
  int* undef = below + 2;
  int* clipped = below + 3;
  int* threshed = below + 4;
  for (int i = 0; i < nb + 5; i++) counts[i] = 0;
  const AMRbox& cb = st->clipbox;
  SelMask wanted = st->seesel.wanted, wanton = st->seesel.wanton;
  int total = 0;
  for (specklist* sl = chain; sl != nullptr; sl = sl->next) {
    // Batches with text are left out entirely, even from the total.
    if (sl->dazure == nullptr || sl->text != nullptr) continue;
    total += sl->ndazure;
    // The constant pseudo-variable lives in no record (its slot would be title bytes).
    if (o->var >= MAXVAL || !holds(sl, o->var)) {
      *undef += sl->ndazure;
      continue;
    }
    int stride = sl->bytesperspeck;
    const char* base = (const char*)sl->dazure;
    const unsigned* sel = sl->sel;
    int nsel = sel != nullptr ? sl->nsel : 0;
    for (int i = 0; i < sl->ndazure; i++) {
      const speck* sp = (const speck*)(base + (size_t)i * stride);
      if (o->clip) {
        const float* p = sp->p.x;
        // The box includes its faces. Clipping is tested before selection, so a particle that
        // fails both is counted as clipped.
        if (p[0] < cb.p0.x[0] || p[0] > cb.p1.x[0] || p[1] < cb.p0.x[1] || p[1] > cb.p1.x[1] ||
            p[2] < cb.p0.x[2] || p[2] > cb.p1.x[2]) {
          (*clipped)++;
          continue;
        }
      }
      // Particles beyond the selection array, or in a batch without one, are treated as having no
      // bits set.
      unsigned mask = i < nsel ? sel[i] : 0;
      // Every bit set in wanted must match the same bit of wanton. With wanted 3 and wanton 1,
      // mask 1 passes and mask 3 does not; with wanted 0 everything passes.
      if (((mask ^ wanton) & wanted) != 0) {
        (*threshed)++;
        continue;
      }
      float x = sp->val[o->var];
      if (o->uselog) {
        // Written as a negation so that NaN is caught together with zero and negative values, none
        // of which has a usable logarithm.
        if (!(x > 0)) {
          (*undef)++;
          continue;
        }
        x = logf(x);
      }
      // Position in units of buckets, counted from lo. With lo 0 and scale 1, the value 3.7 goes
      // to bucket 3. When uselog is set, lo must already be a logarithm.
      float b = o->scale * (x - o->lo);
      // NaN has to be tested first: it fails both comparisons that follow and would be counted as
      // above the range.
      if (b != b) {
        (*undef)++;  // a NaN value has no bucket
      } else if (b <= -1) {
        (*below)++;
      } else if (b < nb) {
        counts[(int)b]++;
      } else {
        (*above)++;
      }
    }
  }
  return total;
}

int tovka_cmd_hist(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  tovka_histopts o;
  // Clipping starts out on when a clip box is active; the options can override it.
  o.clip = st->clipbox.level > 0;
  o.thr = (st->usethresh & 4) != 0 && st->seesel.wanted != 0;
  o.nb = 11;
  o.uselog = 0;
  int i = 1;
  bool options = true;
  // The last word is not taken as an option, so a variable word remains even if it starts with '-'
  // or '+'. A leading '-' turns a setting on and '+' turns it off, and letters can be combined, as
  // in "-lc".
  while (options && i + 1 < argc && (argv[i][0] == '-' || argv[i][0] == '+')) {
    int on = argv[i][0] == '-';
    const char* c = argv[i] + 1;
    bool next = false;
    for (; !next && options; c++) {
      switch (*c) {
        case 'l':
          o.uselog = on;
          break;
        case 'b':
        case 'c':
          o.clip = on;
          break;
        case 't':
          o.thr = on;
          break;
        case 'n':
          // Accepts both "-n20" and "-n 20". The second form skips one word more, and either way
          // the rest of the word is finished.
          if (c[1] != '\0') {
            scan_d(c + 1, &o.nb);
          } else if (i + 1 < argc) {
            scan_d(argv[i + 1], &o.nb);
            i++;
          }
          next = true;
          break;
        case '\0':
          next = true;
          break;
        default:
          // An unknown letter ends the options without advancing i, so this same word is then
          // looked up as the variable.
          options = false;
          break;
      }
    }
    if (next) i++;
  }
  if (i >= argc) {
    msg("Usage: hist [-t|+t(threshed)] [-c|+c(clipped)] [-n nbuckets] [-l(logscale)]  datavar "
        "[min max]");
    return 1;
  }
  int var;
  if (!dazure_set_byvariable(st, argv[i], &var)) {
    msg("hist %s: expected name/index of data variable", argv[i]);
    return 1;
  }
  o.var = var;
  const valdesc& d = vd(st, var);
  // The data's own range is the default, and each limit given replaces one end. Reversed limits
  // are exchanged below, since the scale needs lo <= hi.
  float lo = d.min, hi = d.max;
  scan_f(arg(argc, argv, i + 1), &lo);
  scan_f(arg(argc, argv, i + 2), &hi);
  if (hi < lo) {
    float t = lo;
    lo = hi, hi = t;
  }
  if (o.uselog) {
    // Both ends must be positive for a logarithm. If not, the histogram is still made, on a linear
    // scale.
    if (!(lo > 0) || !(hi > 0)) {
      msg("hist: can't take logs (-l) if range includes zero!");
      o.uselog = 0;
    } else {
      lo = logf(lo), hi = logf(hi);
    }
  }
  // Dividing by the span puts lo at bucket 0 and hi at the start of the last one: 11 buckets over
  // 0..5 give scale 2, so bucket 10 starts at 5. For lo == hi the division is skipped, which
  // avoids dividing by zero.
  float scale = o.nb - 1;
  if (lo < hi) scale /= (hi - lo);
  // Must come before counts is sized from o.nb.
  if (o.nb < 1 || o.nb > 20000) {
    msg("hist -n %d: Incredible number of histogram buckets", o.nb);
    return -1;
  }
  o.lo = lo;
  o.scale = scale;
  // The five extra entries are the ones tovka_hist_count fills after the buckets; the report below
  // reads them at nb to nb + 4.
  std::vector<int> counts(o.nb + 5);
  int total = tovka_hist_count(st, st->sl, &o, counts.data());
  if (total == 0) {
    msg("No dazure loaded yet");
    return 1;
  }
  // With logarithms, lo and hi are logs by now; this converts edges back to data units for
  // printing.
  auto data = [&](double x) { return o.uselog ? exp(x) : x; };
  int nb = o.nb;
  msg("hist -n %d %s%s%s%d(%s) %g %g => ", nb, o.uselog ? "-l " : "", o.clip ? "-c " : "",
      o.thr ? "-t " : "", var, varname(d).c_str(), data(lo), data(hi));
  msg("Total %d, %d < min, %d > max, %d undefined, %d clipped, %d threshed", total, counts[nb],
      counts[nb + 1], counts[nb + 2], counts[nb + 3], counts[nb + 4]);
  msg("%d\t< %g", counts[nb], data(lo));
  // Prints each bucket's lower edge, undoing the mapping: j / scale + lo. A single bucket makes
  // scale 0, so its edge is lo without a division.
  for (int j = 0; j < nb; j++) msg("%d\t>= %g", counts[j], data(scale > 0 ? lo + j / scale : lo));
  msg("%d\t> %g", counts[nb + 1], data(hi));
  return 1;
}
