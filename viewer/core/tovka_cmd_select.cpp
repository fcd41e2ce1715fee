// Commands that decide which particles of the current set are shown and which
// are emphasised: the data threshold, "only" ranges, the visibility and
// emphasis tests, and assignments between named selections.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "futil.h"
#include "tovka_cmds.h"
#include "tovka_host.h"
#include "tovka_mapping.h"
#include "tovka_reader.h"
#include "tovka_select.h"
#include "tovka_timectl.h"
#include "tovkabrains.h"

using namespace tovka_cmd;

namespace {

// Particles carry a bit mask each in their batch's sel array, and visibility and emphasis are
// tests on those masks, held in seesel and emphsel. The thresh command stores limits and calls
// dazure_reupdate, while only and sel write the masks themselves, batch by batch. Both thresh and
// only can turn threshsel, a destination, into the test in seesel; see and emph set a test
// directly. The counter selseq is raised before masks are rewritten. Selections are numbered from
// 1, so number SEL_THRESH is bit SEL_THRESH - 1.
const unsigned kThreshBit = 1u << (SEL_THRESH - 1);

// The bits to test are in wanted and the values they must have in wanton. With wanted 6 and wanton
// 2, mask 3 passes, since (3 ^ 2) & 6 is 0, but mask 6 fails, since (6 ^ 2) & 6 is 4.
bool passes(unsigned mask, const SelOp& op) {
  return op.use != SEL_NONE && ((mask ^ op.wanton) & op.wanted) == 0;
}

// Batches whose masks may be written: particles, a mask each, and no label text.
bool plain(const specklist* sl) {
  return sl->ndazure > 0 && sl->dazure != nullptr && sl->sel != nullptr && sl->text == nullptr &&
         sl->nsel >= sl->ndazure;
}

// Each value takes 4 bytes after the head, so variable 2 needs SPECK_HEAD + 12 bytes; testing this
// first keeps a read of val[var] inside the record.
bool holds(const specklist* sl, int var) {
  return var >= 0 && var < MAXVAL && sl->bytesperspeck >= SPECK_HEAD + 4 * (var + 1);
}

// The result lives in one static buffer that the next call overwrites. An index out of range falls
// back to set 0 or to CONSTVAL.
const char* varname(stuff* st, int var) {
  static char buf[VARNAMELEN + 1];
  int d = (st->curdata >= 0 && st->curdata < MAXDSETS) ? st->curdata : 0;
  if (var < 0 || var > CONSTVAL) var = CONSTVAL;
  strncpyt(buf, st->vdesc[d][var].name, sizeof(buf));
  return buf;
}

}  // namespace

// [SECTION] threshold

int tovka_cmd_thresh(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // Tells which limit the next number sets: 0 the minimum, 1 the maximum, 2 both, and -1 that no
  // variable or sign has been read yet. After a variable, 10 20 sets minimum 10, moves side to 1
  // and sets maximum 20.
  int side = -1;
  bool changed = false;
  const char* name = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* w = argv[i];
    float x;
    int v = st->threshvar;
    if (is(w, "-s")) {
      name = arg(argc, argv, ++i);
    } else if (is(w, "off")) {
      // Only the visibility test is reset; the limits and threshsel stay, so a later on can
      // rebuild the test from threshsel.
      selinit(&st->seesel);
      side = -1;
    } else if (is(w, "on")) {
      seldest2src(st, &st->threshsel, &st->seesel);
      if (st->usethresh == 0) msg("thresh on -- but no threshold active?");
    } else if (side == -1 && dazure_set_byvariable(st, w, &v)) {
      // The constant pseudo-variable is held by no record: there is nothing to compare.
      if (v == CONSTVAL) {
        msg("thresh %s: a constant has no values to threshold", w);
        return 1;
      }
      st->threshvar = v;
      // In usethresh, 1 marks a minimum, 2 a maximum and 4 an active threshold. Storing plain 4
      // drops the limits set for the previous variable.
      st->usethresh = 4;
      side = 0;
      changed = true;
    } else if (is(w, "min") || is(w, ">")) {
      side = 0;
    } else if (is(w, "max") || is(w, "<")) {
      side = 1;
    } else if (is(w, "=")) {
      side = 2;
    } else if (is(w, "-")) {
      st->usethresh &= side == 0 ? ~1 : ~2;
      side = 1;
    } else if (scan_f(w, &x)) {
      if (side != 1) st->thresh[0] = x, st->usethresh |= 1 | 4;
      if (side > 0) st->thresh[1] = x, st->usethresh |= 2 | 4;
      changed = true;
      side = 1;
    } else if (w[0] == '>' && scan_f(w + 1, &x)) {
      st->thresh[0] = x, st->usethresh |= 1 | 4;
      changed = true;
    } else if (w[0] == '<' && scan_f(w + 1, &x)) {
      st->thresh[1] = x, st->usethresh |= 2 | 4;
      changed = true;
    } else if (w[0] == '=' && scan_f(w + 1, &x)) {
      st->thresh[0] = st->thresh[1] = x, st->usethresh |= 1 | 2 | 4;
      changed = true;
    }
  }
  if (changed) {
    st->threshseq++;
    st->selseq++;
    if (!parse_selexpr(st, name != nullptr ? name : "thresh", &st->threshsel, nullptr, nullptr)) {
      msg("thresh -s %s: expected selection variable name", name != nullptr ? name : "");
      return 1;
    }
    // A see test already in force is kept; the threshold takes over visibility only when seesel
    // tests no bits and no -s name was given.
    if (name == nullptr && st->seesel.wanted == 0) seldest2src(st, &st->threshsel, &st->seesel);
    dazure_reupdate(st, st->sl);
  }
  if (st->usethresh == 0) {
    msg("thresh off");
    return 1;
  }
  char lo[32] = "-", hi[32] = "-";
  if (st->usethresh & 1) snprintf(lo, sizeof(lo), "%g", st->thresh[0]);
  if (st->usethresh & 2) snprintf(hi, sizeof(hi), "%g", st->thresh[1]);
  std::string counts = selcounts(st, st->sl, &st->threshsel);
  msg("thresh%s%s%s %d(%s) min %s max %s (%s selected)", name != nullptr ? " -s " : "",
      name != nullptr ? name : "", (st->usethresh & 4) ? "" : " off ", st->threshvar,
      varname(st, st->threshvar), lo, hi, counts.c_str());
  return 1;
}

// [SECTION] only

int tovka_cmd_only(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  const char* cmd = argv[0];
  bool plus = is(cmd, "only+"), minus = is(cmd, "only-"), equal = is(cmd, "only=");
  std::vector<const char*> w(argv, argv + argc);
  if (w.size() >= 3 && is(w[1], "-s")) w.erase(w.begin() + 1, w.begin() + 3);
  int n = (int)w.size();
  const char* w1 = n > 1 ? w[1] : nullptr;
  int var = -1, all = 0;
  if (is(w1, "all") || is(w1, "*")) {
    all = 1;
  } else if (is(w1, "none")) {
    all = -1;
  } else if (!((plus || minus || equal) && w1 != nullptr && dazure_set_byvariable(st, w1, &var))) {
    msg("only+/only-/only=  \"all\"|\"none\"|varname value minvalue-maxvalue ...");
  }

  st->selseq++;
  // With only= the threshold bit is cleared in the writable batches before the ranges below set it
  // again, whereas only+ and only- with a variable work on the bits already there.
  if (equal || all != 0) {
    bool set = !plus && !equal && all != -1;
    for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
      if (!plain(sl)) continue;
      for (int i = 0; i < sl->ndazure; i++)
        sl->sel[i] = set ? (sl->sel[i] | kThreshBit) : (sl->sel[i] & ~kThreshBit);
    }
  }
  bool setbit = plus || equal;
  for (int a = 2; a < n; a++) {
    const char* r = w[a];
    // An end that is not given stays open, so <5 covers -1e38 to 5. Each range is applied to the
    // masks in turn, so several add up.
    float lo = -1e38f, hi = 1e38f;
    if (r[0] == '<' || r[0] == '>') {
      const char* num = r + 1;
      if (r[1] == '\0' && a + 1 < n) num = w[++a];
      float v = tovka_narrow(strtod(num, nullptr));
      if (r[0] == '<')
        hi = v;
      else
        lo = v;
    } else {
      float v[2];
      int k = scan_fsep(r, v, 2);
      if (k == 1) {
        lo = hi = v[0];
      } else if (k == 2) {
        lo = v[0], hi = v[1];
      } else {
        msg("%s: \"%s\": expected N or <N or >N or N-M", cmd, r);
        return -1;
      }
    }
    for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
      if (!plain(sl) || !holds(sl, var)) continue;
      for (int i = 0; i < sl->ndazure; i++) {
        float x = NthS(sl->dazure, i, sl->bytesperspeck)->val[var];
        // Both ends belong to the range, so a single number matches values equal to it. A NaN
        // fails the comparison and keeps its bit as it was.
        if (lo <= x && x <= hi)
          sl->sel[i] = setbit ? (sl->sel[i] | kThreshBit) : (sl->sel[i] & ~kThreshBit);
      }
      sl->selseq = st->selseq;
    }
  }
  parse_selexpr(st, "thresh", &st->threshsel, nullptr, nullptr);
  seldest2src(st, &st->threshsel, &st->seesel);
  std::string counts = selcounts(st, st->sl, &st->threshsel);
  msg("only %s (selecting \"see %s\")", counts.c_str(), show_selexpr(st, nullptr, &st->seesel));
  return 1;
}

// [SECTION] visibility, emphasis and selection assignments

int tovka_cmd_see(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) parse_selexpr(st, rejoinargs(1, argc, argv), nullptr, &st->seesel, "see");
  std::string shown = show_selexpr(st, nullptr, &st->seesel);
  msg("see %s (%s)", shown.c_str(), selcounts(st, st->sl, &st->seesel));
  return 1;
}

int tovka_cmd_emph(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  int first = 1;
  if (argc >= 3 && is(argv[1], "-f")) {
    st->emphfactor = tovka_narrow(getfloat(argv[2], st->emphfactor));
    first = 3;
  }
  if (first < argc) {
    if (is(argv[first], "on")) {
      st->useemph = 1;
    } else if (is(argv[first], "off")) {
      st->useemph = 0;
    } else {
      parse_selexpr(st, rejoinargs(first, argc, argv), nullptr, &st->emphsel, "emph");
      // A new expression also switches emphasis on, while -f by itself changes the factor alone.
      st->useemph = 1;
    }
  }
  if (!st->useemph) {
    msg("emph off");
    return 1;
  }
  st->sizeseq++;
  std::string shown = show_selexpr(st, nullptr, &st->emphsel);
  msg("emph -f %g  %s (%s emphasized)", st->emphfactor, shown.c_str(),
      selcounts(st, st->sl, &st->emphsel));
  return 1;
}

int tovka_cmd_sel(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  std::string expr = rejoinargs(1, argc, argv);
  SelOp src = {0, 0, SEL_NONE}, dest = {0, 0, SEL_NONE};
  if (expr.find('=') == std::string::npos) {
    if (parse_selexpr(st, expr.c_str(), nullptr, &src, "sel") == 0) return 1;
    std::string shown = show_selexpr(st, nullptr, &src);
    msg("sel %s : %s matched", shown.c_str(), selcounts(st, st->sl, &src));
    return 1;
  }
  if (parse_selexpr(st, expr.c_str(), &dest, &src, "sel") == 0) return 1;
  st->selseq++;
  int count = 0;
  for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
    if (!plain(sl)) continue;
    for (int i = 0; i < sl->ndazure; i++) {
      if (!passes(sl->sel[i], src)) continue;
      count++;
      // In a destination, wanted holds the bits to keep and wanton those to flip afterwards. To
      // set the bit of value 2 in mask 5, wanted is ~2 and wanton is 2: (5 & ~2) ^ 2 gives 7.
      sl->sel[i] = (sl->sel[i] & dest.wanted) ^ dest.wanton;
    }
    // Emphasis depends on the masks, so sizes are worked out again once this batch has changed.
    if (st->useemph) dazure_resize(st, sl, sl->sizedby);
    sl->selseq = st->selseq;
  }
  msg("sel %s : %d of %d selected", show_selexpr(st, &dest, &src), count, dazure_count(st->sl));
  return 1;
}

int tovka_cmd_pick(stuff** stp, int argc, char** argv) {
  (void)stp;
  (void)argc;
  (void)argv;
  msg("pick not yet implemented XXX");
  return 1;
}
