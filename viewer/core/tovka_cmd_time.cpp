// Commands that move a set through time (speed, stepping, play, time range,
// alignment of data steps with animation time), pick and address scene objects,
// place them in the world and report the camera.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "tovka_auxfiles.h"
#include "tovka_cmds.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovka_timectl.h"
#include "tovkabrains.h"

// [SECTION] argument scanning shared by the families

namespace tovka_cmd {

bool is(const char* w, const char* kw) {
  return w != nullptr && strcmp(w, kw) == 0;
}

// An empty prefix matches any word that is not null, since a comparison of zero characters
// succeeds.
bool begins(const char* w, const char* prefix) {
  return w != nullptr && strncmp(w, prefix, strlen(prefix)) == 0;
}

// The number is scanned as a double and narrowed afterwards. A null return from the scanner is the
// sole sign of failure; text behind the number is not looked at here, so a caller that cares must
// check it itself.
bool scan_f(const char* w, float* out) {
  if (w == nullptr) return false;
  while (isspace((unsigned char)*w)) w++;
  double v;
  if (tovka_scannum(w, nullptr, &v) == nullptr) return false;
  *out = tovka_narrow(v);
  return true;
}

bool scan_d(const char* w, int* out) {
  if (w == nullptr) return false;
  while (isspace((unsigned char)*w)) w++;
  const char* p = w;
  if (*p == '+' || *p == '-') p++;
  // strtoll returns 0 both for "0" and for a word without digits, so the first digit is checked by
  // hand. "-x" fails here, while "12abc" passes and yields 12.
  if (!isdigit((unsigned char)*p)) return false;
  char* stop = nullptr;
  long long v = strtoll(w, &stop, 10);
  // Clamped before the cast, because a long long outside int's range would not survive it:
  // "99999999999" becomes 2147483647.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = (int)v;
  return true;
}

int scan_fsep(const char* w, float* out, int max) {
  if (w == nullptr) return 0;
  while (isspace((unsigned char)*w)) w++;
  return tovka_scanfloats_sep(w, out, max);
}

}  // namespace tovka_cmd

using namespace tovka_cmd;

// [SECTION] time and animation

namespace {

// The time commands need the set's clock; a set without one says so.
SClock* clockof(stuff* st, const char* cmd) {
  if (st != nullptr && st->clk != nullptr) return st->clk;
  // Callers return right after a null, so this message is the user's whole reply.
  msg("%s: no animation clock", cmd);
  return nullptr;
}

}  // namespace

int tovka_cmd_fspeed(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) {
    // A new speed also ends any playnext state, as run does; a bare fspeed just reports.
    st->fspeed = tovka_narrow(getfloat(argv[1], st->fspeed));
    st->playnext = 0;
  }
  msg("fspeed %g steps per real-time second", st->fspeed);
  return 1;
}

int tovka_cmd_speed(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  SClock* clk = clockof(st, argv[0]);
  if (clk == nullptr) return 1;
  if (argc > 1) dazure_set_speed(st, getfloat(argv[1], clock_speed(clk)));
  // The reply reads the speed back from the clock instead of echoing the word, so it shows what
  // dazure_set_speed really left there.
  msg("speed %g steps per anim second", clock_speed(clk));
  return 1;
}

// Solves datastep = timebase + rate * realtime for the timebase, where rate is the clock's speed
// times its fwd. With rate 2, "timealign 10 3" sets the timebase to 10 - 2 * 3 = 4, and the report
// then turns it round: (10 - 4) / 2 = realtime 3.
int tovka_cmd_timealign(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  SClock* clk = clockof(st, argv[0]);
  if (clk == nullptr) return 1;
  double rate = clock_speed(clk) * clk->fwd;
  float datatime = 0, realtime = 0;
  int nd = argc > 1 ? getfloats(&datatime, 1, 1, argc, argv) : 0;
  int nr = argc > 2 ? getfloats(&realtime, 1, 2, argc, argv) : 0;
  // Both numbers are needed to move the timebase; anything less prints the usage and goes on to
  // the report with the timebase unchanged.
  if (nd == 1 && nr == 1) {
    dazure_set_timebase(st, datatime - rate * realtime);
    msg("Aligning datastep %g at realtime %g", datatime, realtime);
  } else if (argc > 1) {
    msg("Usage: timealign <datatime> <realtime>");
  }
  double tb = clock_timebase(clk);
  // A rate of 0 has no realtime at which a given datastep is reached, and the division below would
  // be by zero.
  if (rate != 0)
    msg("timebase %g (datastep at realtime 0), or datastep %g at realtime %g", tb, datatime,
        (datatime - tb) / rate);
  else
    msg("timebase %g (always at that datastep since speed=0)", tb);
  return 1;
}

int tovka_cmd_timebase(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  SClock* clk = clockof(st, argv[0]);
  if (clk == nullptr) return 1;
  if (argc > 1) dazure_set_timebase(st, getfloat(argv[1], clock_timebase(clk)));
  msg("timebase %g (datastep at time 0)", clock_timebase(clk));
  return 1;
}

int tovka_cmd_skipblanktimes(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) st->skipblanktimes = getbool(argv[1], st->skipblanktimes);
  msg("blanktimes %s",
      st->skipblanktimes ? "on (skip blank timesteps)" : "off (show blankness at blank timesteps)");
  return 1;
}

int tovka_cmd_run(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  tovka_set_running(st, getbool(arg(argc, argv, 1), 1));
  // Cleared for "run off" as well as for "run on".
  st->playnext = 0;
  return 1;
}

// A word starting with "+" steps forward, and "+0.5" first makes 0.5 the clock's step size. A lone
// "-" steps back by the present step size. Everything else is an absolute time, so "step -5" goes
// to time -5 and not five steps back.
int tovka_cmd_step(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  SClock* clk = clockof(st, argv[0]);
  if (clk == nullptr) return 1;
  const char* w = arg(argc, argv, 1);
  if (w != nullptr) {
    if (w[0] == '+') {
      if (w[1] != '\0') clock_set_step(clk, getfloat(w + 1, 0));
      clock_step(clk, +1);
    } else if (is(w, "-")) {
      clock_step(clk, -1);
    } else {
      clock_set_time(clk, getfloat(w, 0));
    }
  }
  // A bare step arrives here too: it stops the running and applies the clock's present time again.
  // The set must be brought to the clock's time before the reply, which prints the set's
  // currealtime.
  tovka_set_running(st, 0);
  dazure_set_timestep(st);
  msg("step %g", st->currealtime);
  return 1;
}

// "on" and "off" switch the range without touching its stored limits. Numbers are stored in the
// order tmin, tmax, twrap, and they switch the range on when tmin or tmax changed; giving the old
// limits with a new twrap leaves the switch as it was.
int tovka_cmd_trange(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  double oldmin = st->utmin, oldmax = st->utmax;
  const char* w = arg(argc, argv, 1);
  if (is(w, "on")) {
    st->usertrange = 1;
  } else if (is(w, "off")) {
    st->usertrange = 0;
  } else if (w != nullptr) {
    st->utmin = getfloat(w, st->utmin);
    if (argc > 2) st->utmax = getfloat(argv[2], st->utmax);
    if (argc > 3) st->utwrap = getfloat(argv[3], st->utwrap);
    // Written as "not equal" so that a NaN counts as a change.
    if (!(st->utmin == oldmin) || !(st->utmax == oldmax)) st->usertrange = 1;
  }
  if (st->usertrange)
    msg("trange %lg %lg  %lg (tmin tmax twrap)", st->utmin, st->utmax, st->utwrap);
  else
    msg("trange off   (%lg %lg  %lg  tmin tmax twrap)", st->utmin, st->utmax, st->utwrap);
  return 1;
}

int tovka_cmd_fwd(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) {
    SClock* clk = clockof(st, argv[0]);
    if (clk != nullptr) clock_set_fwd(clk, getbool(argv[1], 1));
  }
  return 1;
}

int tovka_cmd_datawait(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) {
    // The fallback -1 is neither on nor off, so it fails the test below and datasync keeps its
    // value; the reply then shows the old setting.
    int b = getbool(argv[1], -1);
    if (b == 0 || b == 1) st->datasync = b;
    msg("datawait %s", st->datasync ? "on" : "off");
  }
  return 1;
}

// [SECTION] objects

int tovka_cmd_object(stuff** stp, int argc, char** argv) {
  // The object's name may follow the word "object" or be the command word itself, as in "g2 ...".
  // off is the index of the name in either case.
  int off = is(argv[0], "object") ? 1 : 0;
  const char* name = arg(argc, argv, off);
  stuff* set = *stp;
  // The lookup works on the local pointer, so naming another object does not yet change the
  // caller's current one.
  int id = tovka_object(name, &set, 0);
  if (off == 1 && argc <= 1) {
    if (set != nullptr && set->alias != nullptr && set->alias[0] != '\0')
      msg("object g%d=%s", id, set->alias);
    else
      msg("object g%d", id);
    return 1;
  }
  // From here on name is not null: it is either argv[0] or a word that argc has shown to exist.
  if (id < 0 || set == nullptr) return 1;
  const char* eq = strchr(name, '=');
  if (eq != nullptr) {
    tovka_set_alias(set, eq + 1);
    msg("g%d = %s", id, eq + 1);
    return 1;
  }
  int first = off + 1;  // the first word after the name
  if (first < argc && argv[first][0] == '=') {
    // "g2 =stars" and "g2 = stars": the alias is the rest of the word or the next word.
    const char* alias = argv[first][1] != '\0' ? argv[first] + 1 : arg(argc, argv, first + 1);
    if (alias == nullptr) {
      msg("g%d =: expected an alias after \"=\"", id);
      return 1;
    }
    tovka_set_alias(set, alias);
    msg("g%d = %s", id, alias);
    return 1;
  }
  // A name with nothing behind it selects the object; this is the one path that writes the
  // caller's pointer.
  if (first >= argc) {
    *stp = set;
    const char* alias = tovka_get_alias(set);
    if (alias != nullptr && alias[0] != '\0')
      msg("object g%d=%s selected (%d particles)", id, alias, dazure_count(set->sl));
    else
      msg("object g%d%.0s selected (%d particles)", id, "", dazure_count(set->sl));
    return 1;
  }
  // The remaining words run as a command on the named object. It gets the address of the local
  // pointer, so the caller's selection stays as it was even if that command selects something
  // else.
  return dazure_parse_args(&set, argc - first, argv + first);
}

int tovka_cmd_gall(stuff** stp, int argc, char** argv) {
  (void)stp;
  int first = 1;
  int verbose = 0;
  if (is(arg(argc, argv, 1), "-v")) verbose = 1, first = 2;
  if (first >= argc) return 1;
  tovka_allobjs(argc - first, argv + first, verbose);
  return 1;
}

namespace {

// tfm2xyzaer gives the angles with the y rotation first. The "h p r" form prints them in that
// order, the "rx ry rz" form swaps the first two; either line can be typed back to tfm in the
// matching mode, with the scale as seventh number.
void tfm_report(const char* what, const Matrix& M, int hpr) {
  Point xyz;
  float aer[3];
  float s = tfm2xyzaer(&xyz, aer, &M);
  if (hpr)
    msg("%s:  x y z %s   %g %g %g  %g %g %g  %g", what, "h p r", xyz.x[0], xyz.x[1], xyz.x[2],
        aer[0], aer[1], aer[2], s);
  else
    msg("%s:  x y z %s   %g %g %g  %g %g %g  %g", what, "rx ry rz", xyz.x[0], xyz.x[1], xyz.x[2],
        aer[1], aer[0], aer[2], s);
}

void tfm_rows(const Matrix& M, bool fixed3) {
  for (int r = 0; r < 4; r++) {
    const float* m = &M.m[4 * r];
    if (fixed3 && r < 3)
      msg(" %10.7f %10.7f %10.7f %10.7f", m[0], m[1], m[2], m[3]);
    else
      msg(" %10.7g %10.7g %10.7g %10.7g", m[0], m[1], m[2], m[3]);
  }
}

}  // namespace

int tovka_cmd_tfm(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  int k = 1;
  bool verbose = false;
  if (is(arg(argc, argv, 1), "-v")) verbose = true, k = 2;
  int hpr = 0;
  bool premul = false, invert = false, postmul = false, query = false;
  // Options may stand in front of the first number in the same word, or as words of their own.
  const char* wk = nullptr;
  // At the end wk is the text where the first number should stand and k is its word. For "*hpr1 2
  // 3 4 5 6" the scan stops at the 1, so wk is "1", k stays put, and the numbers after it come
  // from words k+1 onward.
  for (;;) {
    const char* w = arg(argc, argv, k);
    if (w == nullptr) {
      wk = "";
      break;
    }
    const char* c = w;
    for (; *c != '\0'; c++) {
      if (*c == 'h' || *c == 'p' || *c == 'r')
        hpr = 1;
      else if (*c == '*')
        premul = true;
      else if (*c == '/')
        invert = true;
      else if (*c == '=' || *c == ' ' || *c == '\t')
        ;
      else
        break;
    }
    // The last word is kept even when it is all options, so k stays inside argv; wk is then empty
    // and no number is read.
    if (*c != '\0' || k + 1 >= argc) {
      wk = c;
      break;
    }
    // The word was all options: the numbers begin with the next word.
    if (strchr(w, '=') != nullptr) query = true;
    k++;
  }
  Matrix O2W = Tidentity;
  tovka_geto2w(st, tovka_idof(st), &O2W);

  float num[16];
  int j = 0;
  while (j < 16) {
    const char* w = j == 0 ? wk : arg(argc, argv, k + j);
    if (w == nullptr || !scan_f(w, &num[j])) break;
    j++;
  }
  Matrix M = Tidentity;
  switch (j) {
    case 0:
      M = O2W;
      break;
    case 1:
      M.m[0] = M.m[5] = M.m[10] = num[0];
      break;
    case 6:
    case 7: {
      Point xyz = {{num[0], num[1], num[2]}};
      float aer[3] = {num[3], num[4], num[5]};
      // xyzaer2tfm wants the y rotation first. Typed angles 10 20 30 mean rx ry rz and go in as 20
      // 10 30; with "hpr" they go in as typed.
      if (!hpr) aer[0] = num[4], aer[1] = num[3];
      xyzaer2tfm(&M, &xyz, aer);
      // The scale applies to the first three rows and leaves the translation in the last row
      // alone.
      if (j == 7)
        for (int i = 0; i < 12; i++) M.m[i] *= num[6];
      break;
    }
    case 16:
      for (int i = 0; i < 16; i++) M.m[i] = num[i];
      break;
    default:
      msg("Usage: tfm [*] [/] [\"hpr\"] [16 numbers or 6 or 7 numbers] [=]");
      return -1;
  }
  // Starts at the last number's word, so that a sign glued to it counts, as in "2*". For word k
  // the text in wk is used, because argv[k] still holds the leading options and a "*" in front
  // would also be taken for one behind.
  for (int i = k + j - 1; i < argc; i++) {
    if (i < 1) continue;
    const char* w = i == k ? wk : argv[i];
    if (strchr(w, '=') != nullptr) query = true;
    if (strchr(w, '*') != nullptr) postmul = true;
  }
  if (j != 0) {
    Matrix t;
    // The inverse comes first, so "/" turns round the typed transform alone. mmmul applies its
    // first operand first: a leading "*" puts the current placement before M, a trailing one puts
    // it after. With both, the placement is applied on each side. "=" computes and reports the
    // result without storing it.
    if (invert) eucinv(&t, &M), M = t;
    if (premul) mmmul(&t, &O2W, &M), M = t;
    if (postmul) mmmul(&t, &M, &O2W), M = t;
    if (!query) tovka_seto2w(st, tovka_idof(st), &M);
  }
  tfm_report("obj2w", M, hpr);
  if (verbose) {
    tfm_rows(M, false);
    Matrix inv;
    eucinv(&inv, &M);
    tfm_report("w2obj", inv, hpr);
    tfm_rows(inv, true);
  }
  return 1;
}

int tovka_cmd_move(stuff** stp, int argc, char** argv) {
  stuff* set = *stp;
  int n = tovka_move(arg(argc, argv, 1), &set);
  *stp = set;
  if (n < 0)
    msg("move-objects off");
  else
    msg("move-objects on ; g%d selected", n);
  return 1;
}

int tovka_cmd_where(stuff** stp, int argc, char** argv) {
  (void)argc;
  (void)argv;
  stuff* st = *stp;
  Matrix C2W = Tidentity, O2W = Tidentity, W2O;
  tovka_getc2w(&C2W);
  int id = tovka_idof(st);
  tovka_geto2w(st, id, &O2W);
  eucinv(&W2O, &O2W);
  Point P, Po, L, Lw, Lo;
  float aer[3];
  float s = tfm2xyzaer(&P, aer, &C2W);
  vtfmpoint(&Po, &P, &W2O);
  // The camera looks down its own negative z axis. Directions go through vtfmvector, which leaves
  // the translation out, and the object-space one is made unit length again because the object's
  // scale may have stretched it.
  Point minusz = {{0, 0, -1}};
  vtfmvector(&L, &minusz, &C2W);
  vtfmvector(&Lw, &L, &W2O);
  vunit(&Lo, &Lw);
  char a[200] = "", b[200] = "";
  msg("camera at %s (w) %s (g%d)", whereis(st, a, &P, 0), whereis(st, b, &Po, 0), id);
  a[0] = b[0] = '\0';
  msg("looking to %s (w) %s (g%d)", whereis(st, a, &L, 1), whereis(st, b, &Lo, 1), id);
  // Same order as tfm's default form: position, rx ry rz, scale.
  msg("jump %g %g %g  %g %g %g  %g", P.x[0], P.x[1], P.x[2], aer[1], aer[0], aer[2], s);
  const float* c = C2W.m;
  msg("c2w: %g %g %g %g  %g %g %g %g  %g %g %g %g  %g %g %g %g", c[0], c[1], c[2], c[3], c[4], c[5],
      c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
  Matrix C2O;
  mmmul(&C2O, &C2W, &W2O);
  c = C2O.m;
  msg("c2obj: %g %g %g %g  %g %g %g %g  %g %g %g %g  %g %g %g %g", c[0], c[1], c[2], c[3], c[4],
      c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
  return 1;
}

int tovka_cmd_gscale(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // A word that is not a number leaves gscale untouched, and the reply shows the old value.
  if (argc > 1) scan_f(argv[1], &st->gscale);
  msg("gscale %g (scaling particles), then translating by %g %g %g", st->gscale, st->gtrans.x[0],
      st->gtrans.x[1], st->gtrans.x[2]);
  return 1;
}

int tovka_cmd_clearobj(stuff** stp, int argc, char** argv) {
  (void)argc;
  (void)argv;
  stuff* st = *stp;
  dazure_cleardazure(st, st->curdata, st->curtime);
  st->sl = nullptr;
  // The records own their arrays; freeing only the records would leak them.
  free_meshes(st->staticmeshes);
  st->staticmeshes = nullptr;
  for (ellipsoid* e = st->staticellipsoids; e != nullptr;) {
    // The link is read before the record holding it is freed.
    ellipsoid* next = e->next;
    free(e->title);
    free(e);
    e = next;
  }
  st->staticellipsoids = nullptr;
  return 1;
}
