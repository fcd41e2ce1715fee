// Commands that set how the current set is drawn: which elements show, their
// sizes and limits in pixels, fading, clipping, subsampling, gamma and
// brightness, chromadepth, background colour and the AMR box display.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "textures.h"
#include "tovka_auxfiles.h"
#include "tovka_cmds.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovkabrains.h"

using namespace tovka_cmd;

namespace {

// Handlers here turn command words into fields of the stuff object behind stp and then print the
// resulting setting with msg, so a bare command usually acts as a query. The switches built on
// toggle differ: bare, they flip, and boxes steps to its next mode. A parser is normally given the
// stored value as its fallback, or writes into the field itself, so a missing word leaves a
// setting alone. Commands may share fields, such as the chromadepth slide, the two point sizes and
// the box mode.
const char* onoff(int v) {
  return v ? "on" : "off";
}

// The bare command flips the switch; a word sets it.
int toggle(int* field, int argc, char** argv) {
  *field = getbool(arg(argc, argv, 1), !*field);
  return *field;
}

// Start and length of the chromadepth slide from words first and first + 1; reading stops at
// the first word that is no number.
void chromaslide(stuff* st, int first, int argc, char** argv) {
  // The array starts out with the stored pair, so a start given without a length changes the start
  // alone.
  float v[2] = {st->chromaslidestart, st->chromaslidelength};
  getfloats(v, 2, first, argc, argv);
  st->chromaslidestart = v[0];
  st->chromaslidelength = v[1];
}

}  // namespace

// [SECTION] simple settings

int tovka_cmd_depthsort(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) st->depthsort = getbool(argv[1], st->depthsort);
  msg("depthsort %s", onoff(st->depthsort));
  return 1;
}

int tovka_cmd_every(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) scan_d(argv[1], &st->subsample);
  // The floor comes after the scan, so the step is at least 1 whatever was typed: every 5 stores
  // 5, while every 0 and every -3 both store 1.
  if (st->subsample < 1) st->subsample = 1;
  msg("display every %dth particle (of %d)", st->subsample, dazure_count(st->sl));
  return 1;
}

int tovka_cmd_everycomp(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  st->everycomp = getbool(arg(argc, argv, 1), st->everycomp);
  msg("everycomp %d (%s compensate for \"every\" subsampling)", st->everycomp,
      st->everycomp ? "do" : "don't");
  return 1;
}

int tovka_cmd_chromaparams(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  chromaslide(st, 1, argc, argv);
  msg("chromaparams %g %g # (chromadepth Z-start and Z-range for Chromatek display; chromadepth "
      "%s)",
      st->chromaslidestart, st->chromaslidelength, onoff(st->use_chromadepth));
  return 1;
}

int tovka_cmd_chromadepth(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  st->use_chromadepth = getbool(arg(argc, argv, 1), st->use_chromadepth);
  // Word 1 is the switch, so the slide begins at word 2, one later than in chromaparams:
  // chromadepth on 0.5 2 stores start 0.5 and length 2.
  chromaslide(st, 2, argc, argv);
  msg("chromadepth %s # Chromatek chromostereo display; chromaparams %g %g",
      onoff(st->use_chromadepth), st->chromaslidestart, st->chromaslidelength);
  return 1;
}

// The bare command steps through the modes: (0 + 1) % 3 gives 1, (1 + 1) % 3 gives 2 and (2 + 1) %
// 3 gives 0. A stored -1 steps to 0.
int tovka_cmd_boxes(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // Modes are 0 off, 1 on, 2 only (and -1 from "all", drawn as on); any other number is
  // refused, so the stored mode always steps on without overflow.
  int mode = getbool(arg(argc, argv, 1), (st->useboxes + 1) % 3);
  if (mode < -1 || mode > 2) {
    msg("boxes: %s: expected on, off, or 0 (off), 1 (on), 2 (only)", arg(argc, argv, 1));
    return 1;
  }
  st->useboxes = mode;
  msg("boxes %s", st->useboxes == 0 ? "off" : st->useboxes == 2 ? "ONLY" : "ON");
  return 1;
}

int tovka_cmd_boxlabels(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("boxlabels %s", onoff(toggle(&st->boxlabels, argc, argv)));
  return 1;
}

int tovka_cmd_boxaxes(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("boxaxes %s", onoff(toggle(&st->boxaxes, argc, argv)));
  return 1;
}

int tovka_cmd_goboxscale(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  scan_f(arg(argc, argv, 1), &st->goboxscale);
  msg("goboxscale %g  (\"gobox\" sets scale to %g * box diagonal; 0 => leave scale intact)",
      st->goboxscale, st->goboxscale);
  return 1;
}

int tovka_cmd_gobox(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  int n = getbool(arg(argc, argv, 1), -1);
  if (n < 0)
    msg("Usage: gobox <boxnumber> -- sets POI and jumps to view that AMR box");
  else
    dazure_gobox(st, n);
  return 1;
}

int tovka_cmd_psize(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) st->psize = tovka_narrow(getfloat(argv[1], st->psize));
  msg("pointsize %g pixels (times scale-lum value)", st->psize);
  return 1;
}

int tovka_cmd_polysize(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) {
    st->polysize = tovka_narrow(getfloat(argv[1], st->polysize));
    const char* m = arg(argc, argv, 2);
    if (m != nullptr && (m[0] == 'a' || m[0] == 's')) st->polyarea = 1;
    if (m != nullptr && m[0] == 'r') st->polyarea = 0;
  }
  msg("polysize %g%s", st->polysize, st->polyarea ? " area" : "");
  return 1;
}

int tovka_cmd_polylum(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  const char* w = arg(argc, argv, 1);
  if (is(w, "-1") || is(w, "point-size") || is(w, "pointsize"))
    st->polysizevar = -1;
  else if (w != nullptr)
    choose_variable(st, argv[0], w, &st->polysizevar, "polygon sizing");
  // A choice of the constant pseudo-variable is folded into -1, so point-size drawing has one
  // stored form and the report below need not treat it apart.
  if (st->polysizevar == CONSTVAL) st->polysizevar = -1;
  scan_f(arg(argc, argv, 2), &st->polysize);
  // The last word is examined wherever it stands, so the area word may follow the variable
  // directly, with no size in between. For the bare command it is argv[0].
  const char* last = argv[argc - 1];
  switch (last[0]) {
    case 'a':
      st->polyarea = 1;
      break;
    case 'd':
    case 'r':
    case 's':
      st->polyarea = 0;
      break;
  }
  const char* area = st->polyarea ? " area" : "";
  if (st->polysizevar < 0 || st->polysizevar > CONSTVAL)
    msg("polylumvar point-size%s", area);
  else {
    int ds = (st->curdata >= 0 && st->curdata < MAXDSETS) ? st->curdata : 0;
    const valdesc& d = st->vdesc[ds][st->polysizevar];
    // The precision limits printing to VARNAMELEN characters, so a name of that full length needs
    // no closing zero.
    msg("polylumvar %d(%.*s)%s", st->polysizevar, (int)strnlen(d.name, VARNAMELEN), d.name, area);
  }
  return 1;
}

int tovka_cmd_polymin(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) st->polymin = tovka_narrow(getfloat(argv[1], st->polymin));
  if (argc > 2) st->polymax = tovka_narrow(getfloat(argv[2], st->polymax));
  msg("polyminpixels %g %g (minpixels maxpixels)", st->polymin, st->polymax);
  return 1;
}

int tovka_cmd_labelmin(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  st->textmin = tovka_narrow(getfloat(arg(argc, argv, 1), st->textmin));
  msg("labelminpixels %g", st->textmin);
  return 1;
}

int tovka_cmd_labelsize(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  st->textsize = tovka_narrow(getfloat(arg(argc, argv, 1), st->textsize));
  msg("labelsize %g", st->textsize);
  return 1;
}

int tovka_cmd_points(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("points %s", onoff(toggle(&st->usepoint, argc, argv)));
  return 1;
}

int tovka_cmd_polygons(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("polygons %s", onoff(toggle(&st->usepoly, argc, argv)));
  return 1;
}

int tovka_cmd_texture(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  const char* w = arg(argc, argv, 1);
  if (is(w, "preload")) {
    msg("Preloading textures...");
    for (int i = 0; i < st->ntextures; i++)
      if (st->textures != nullptr && st->textures[i] != nullptr) txload(st->textures[i]);
    return 1;
  }
  if (begins(w, "rep")) {
    if (argc <= 2) {
      for (int i = 0; i < st->ntextures; i++)
        if (st->textures != nullptr && st->textures[i] != nullptr) st->textures[i]->report = -1;
    }
    for (int a = 2; a < argc; a++) {
      long n = strtol(argv[a], nullptr, 10);
      if (n >= 0 && n < st->ntextures && st->textures != nullptr && st->textures[n] != nullptr)
        st->textures[n]->report = -1;
    }
    return 1;
  }
  msg("textures %s", onoff(toggle(&st->usetextures, argc, argv)));
  return 1;
}

int tovka_cmd_txscale(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  scan_f(arg(argc, argv, 1), &st->txscale);
  msg("txscale %.3f", st->txscale);
  return 1;
}

int tovka_cmd_polyorivar(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // The fallback is -1 and not the stored value, so an unreadable word returns polygons to
  // screen-parallel. A number names the first of six consecutive variables: 3 means variables 3 to
  // 8.
  if (argc > 1) st->polyorivar0 = getbool(argv[1], -1);
  int v = st->polyorivar0;
  if (v < 0)
    msg("polyorivar %d : polygon orientations parallel to screen", v);
  else
    msg("polyorivar %d : polygon orientations from var %d..%ld", v, v, v + 5L);
  return 1;
}

int tovka_cmd_texturevar(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) st->texturevar = getbool(argv[1], -1);
  msg("texturevar %d", st->texturevar);
  return 1;
}

int tovka_cmd_ellipsoids(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("ellipsoids %s", onoff(toggle(&st->useellipsoids, argc, argv)));
  return 1;
}

int tovka_cmd_meshes(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("meshes %s", onoff(toggle(&st->usemeshes, argc, argv)));
  return 1;
}

int tovka_cmd_mullions(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  st->mullions = tovka_narrow(getfloat(arg(argc, argv, 1), st->mullions));
  msg("mullions %g", st->mullions);
  return 1;
}

int tovka_cmd_labels(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("labels %s", onoff(toggle(&st->usetext, argc, argv)));
  return 1;
}

int tovka_cmd_laxes(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  msg("laxes %s  (axes on each label)", onoff(toggle(&st->usetextaxes, argc, argv)));
  return 1;
}

int tovka_cmd_polysides(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  scan_d(arg(argc, argv, 1), &st->npolygon);
  msg("polysides %d (polygons drawn with %d sides)", st->npolygon, st->npolygon);
  return 1;
}

// This single value in st->gamma is separate from the per-channel rgbgamma that setgamma edits,
// and changing it here does not call dazure_rgbremap.
int tovka_cmd_gamma(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  scan_f(arg(argc, argv, 1), &st->gamma);
  msg("gamma %g", st->gamma);
  return 1;
}

int tovka_cmd_alpha(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) st->alpha = tovka_narrow(getfloat(argv[1], st->alpha));
  msg("alpha %g", st->alpha);
  return 1;
}

int tovka_cmd_fast(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // The first word belongs to the switch, so new point sizes can be given here only after it: fast
  // on 0.5 4 sets pfaint 0.5 and plarge 4. To change the sizes without the switch, use ptsize.
  toggle(&st->fast, argc, argv);
  scan_f(arg(argc, argv, 2), &st->pfaint);
  scan_f(arg(argc, argv, 3), &st->plarge);
  msg("fast %s  (ptsize %.3g %.3g (faintest largest))", st->fast ? "on" : "off (better rendering)",
      st->pfaint, st->plarge);
  return 1;
}

int tovka_cmd_ptsize(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  scan_f(arg(argc, argv, 1), &st->pfaint);
  scan_f(arg(argc, argv, 2), &st->plarge);
  msg("ptsize  %.3g %.3g  (faintest largest)", st->pfaint, st->plarge);
  return 1;
}

int tovka_cmd_fog(stuff** stp, int argc, char** argv) {
  (void)stp;
  (void)argv;
  return argc > 1 ? 1 : 0;
}

int tovka_cmd_menu(stuff** stp, int argc, char** argv) {
  (void)stp;
  (void)argc;
  (void)argv;
  return 1;
}

// [SECTION] fading

int tovka_cmd_fade(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  const char* m = arg(argc, argv, 1);
  if (m != nullptr) {
    // The mode is matched on its first three letters and held in a local, so an unknown word
    // returns -1 before the stored mode or any distance has changed.
    FadeType f;
    if (!strncmp(m, "sph", 3) || !strncmp(m, "rad", 3))
      f = F_SPHERICAL;
    else if (!strncmp(m, "pla", 3))
      f = F_PLANAR;
    else if (!strncmp(m, "con", 3) || !strncmp(m, "ort", 3))
      f = F_CONSTANT;
    else if (!strncmp(m, "kne", 3))
      f = F_KNEE12;
    else if (!strncmp(m, "lin", 3))
      f = F_LINEAR;
    else {
      msg("fade {sph|planar|const|linear|knees}");
      return -1;
    }
    st->fade = f;
    // The order is far distance, steepness, near distance: fade knees 100 2 10 stores fadeknee2
    // 100, knee2steep 2 and fadeknee1 10. The distance of const and linear is also fadeknee2.
    scan_f(arg(argc, argv, 2), &st->fadeknee2);
    scan_f(arg(argc, argv, 3), &st->knee2steep);
    scan_f(arg(argc, argv, 4), &st->fadeknee1);
    // The centre may come as one word such as 1,2,3 or as three words. If word 5 holds fewer than
    // three numbers, it leaves the other coordinates as they were.
    if (argc > 5) {
      float c[3];
      int n = scan_fsep(argv[5], c, 3);
      for (int i = 0; i < n; i++) st->fadecen.x[i] = c[i];
    }
    scan_f(arg(argc, argv, 6), &st->fadecen.x[1]);
    scan_f(arg(argc, argv, 7), &st->fadecen.x[2]);
  }
  const Point& c = st->fadecen;
  switch (st->fade) {
    case F_SPHERICAL:
      msg("fade spherical  (1/r^2 from eyepoint)");
      break;
    case F_PLANAR:
      msg("fade planar     (1/r^2 from eye plane)");
      break;
    case F_CONSTANT:
      msg("fade const %g   (as if seen at given dist)", st->fadeknee2);
      break;
    case F_LINEAR:
      msg("fade linear %g  (1/r, scaled to match planar at dist)", st->fadeknee2);
      break;
    case F_LREGION:
      msg("fade lregion %g  %g %g  %g %g %g (refdist; steepness, Rregion)", st->fadeknee2,
          st->knee2steep, st->fadeknee1, c.x[0], c.x[1], c.x[2]);
      break;
    case F_KNEE12:
      msg("fade knees %g %g  %g (fardist, steepness, neardist)", st->fadeknee2, st->knee2steep,
          st->fadeknee1);
      break;
    default:
      msg("fade what?");
      break;
  }
  return 1;
}

// [SECTION] clipping box

int tovka_cmd_clipbox(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  AMRbox& cb = st->clipbox;
  const char* usage3 = "clipbox: xmin,xmax ymin,ymax zmin,zmax  or cenx,y,z radiusx,y,z";
  // The number of words alone picks the form: one is a switch, two are centre and radius, three
  // are a pair per axis and six are the two corners. The flag records that a complete box was
  // stored.
  bool given = false;
  if (argc == 2) {
    cb.level = getbool(argv[1], cb.level);
    if (is(argv[1], "hide")) cb.level = -1;
  } else if (argc == 3) {
    float cen[3], rad[3];
    int nc = scan_fsep(argv[1], cen, 3);
    int nr = scan_fsep(argv[2], rad, 3);
    if (nc != 3 || nr < 1) {
      msg("%s", usage3);
    } else {
      // With fewer than three radii the first serves each axis: centre 1,2,3 with radius 5 gives
      // p0 = -4,-3,-2 and p1 = 6,7,8.
      if (nr < 3) rad[1] = rad[2] = rad[0];
      for (int i = 0; i < 3; i++) {
        cb.p0.x[i] = cen[i] - rad[i];
        cb.p1.x[i] = cen[i] + rad[i];
      }
      given = true;
    }
  } else if (argc == 4) {
    // The three pairs are read into a local first, so one bad word leaves the stored corners
    // untouched.
    float v[3][2];
    bool ok = true;
    for (int i = 0; i < 3; i++) ok = ok && scan_fsep(argv[1 + i], v[i], 2) == 2;
    if (!ok) {
      msg("%s", usage3);
    } else {
      for (int i = 0; i < 3; i++) cb.p0.x[i] = v[i][0], cb.p1.x[i] = v[i][1];
      given = true;
    }
  } else if (argc == 7) {
    // Read straight into the corners, a pair per axis; a word that is no number stops, the rest
    // stay.
    bool ok = true;
    for (int i = 0; i < 3 && ok; i++)
      ok = scan_f(argv[1 + i], &cb.p0.x[i]) && scan_f(argv[4 + i], &cb.p1.x[i]);
    if (!ok)
      msg("clipbox: xmin ymin zmin  xmax ymax zmax");
    else
      given = true;
  } else if (argc > 1) {
    msg("clipbox: on|off|hide | x0,x1 y0,y1 z0,z1 | Cenx,y,z Rx,y,z | x0 y0 z0 x1 y1 z1");
  }
  // Giving a box also turns clipping on if it was off; a hidden box stays hidden and a positive
  // level is kept.
  if (given && cb.level == 0) cb.level = 1;
  msg("clipbox %s  (%g,%g  %g,%g  %g,%g  or  %g,%g,%g %g,%g,%g)",
      cb.level == 0  ? "off"
      : cb.level < 0 ? "hide"
                     : "on",
      cb.p0.x[0], cb.p1.x[0], cb.p0.x[1], cb.p1.x[1], cb.p0.x[2], cb.p1.x[2],
      (cb.p0.x[0] + cb.p1.x[0]) / 2, (cb.p0.x[1] + cb.p1.x[1]) / 2, (cb.p0.x[2] + cb.p1.x[2]) / 2,
      (cb.p1.x[0] - cb.p0.x[0]) / 2, (cb.p1.x[1] - cb.p0.x[1]) / 2, (cb.p1.x[2] - cb.p0.x[2]) / 2);
  return 1;
}

// [SECTION] background and boxes

int tovka_cmd_bgcolor(stuff** stp, int argc, char** argv) {
  (void)stp;
  char text[40];
  const char* t = nullptr;
  if (argc == 4) {
    // Three separate words are joined with commas into the one-word form. At 10 characters each
    // they need at most 30 + 2 commas + 1 closing zero = 33 bytes, which fits text.
    snprintf(text, sizeof(text), "%.10s,%.10s,%.10s", argv[1], argv[2], argv[3]);
    t = text;
  } else if (argc > 1) {
    t = argv[1];
  }
  msg("bgcolor %s", tovka_bgcolor(t));
  return 1;
}

int tovka_cmd_showhide(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  // One handler serves both commands; the first letter of the command name tells show from hide,
  // so a name meant to show must start with s.
  bool show = argv[0][0] == 's' || argv[0][0] == 'S';
  // Showing sets box drawing to plain on even with no level given, which also ends the ONLY mode;
  // hiding leaves the mode alone.
  if (show) st->useboxes = 1;
  for (int i = 1; i < argc; i++) {
    // The value -1 means all levels, so the fallback for an unreadable word has to be another
    // negative, -2, which is skipped below.
    int n = getbool(argv[i], -2);
    unsigned bits;
    if (n == -1)
      bits = ~0u;
    else if (n >= 0)
      bits = 1u << (n % 32);
    else
      continue;
    // Bit n stands for level n: show 3 ORs in 8 and hide 3 clears it. The work is done in
    // unsigned, where bit 31 is an ordinary bit and not a sign.
    if (show)
      st->boxlevelmask = (int)((unsigned)st->boxlevelmask | bits);
    else
      st->boxlevelmask = (int)((unsigned)st->boxlevelmask & ~bits);
  }
  return 1;
}

int tovka_cmd_boxscale(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1) {
    float s = tovka_narrow(strtod(argv[1], nullptr));
    // After the scale come the first and last level: boxscale 2 3 sets level 3 and up, and
    // boxscale 2 with no more words sets each level. A first level above the last sets nothing.
    int from = getbool(arg(argc, argv, 2), 0);
    int to = getbool(arg(argc, argv, 3), MAXBOXLEVELS - 1);
    if (from < 0) from = 0;
    if (to > MAXBOXLEVELS - 1) to = MAXBOXLEVELS - 1;
    for (int i = from; i <= to; i++) st->boxscale[i] = s;
  }
  // The list ends at the last level whose scale differs from the one below it, because higher
  // levels repeat that value: 1 1 2 2 2 gives k = 2 and prints 1 1 2. At least two values are
  // shown.
  int k = 1;
  for (int i = 1; i < MAXBOXLEVELS; i++)
    if (st->boxscale[i] != st->boxscale[i - 1]) k = i;
  char line[MAXBOXLEVELS * 20 + 16] = "boxscales:";
  size_t len = strlen(line);
  for (int i = 0; i <= k && len < sizeof(line); i++) {
    snprintf(line + len, sizeof(line) - len, " %g", st->boxscale[i]);
    // The length is measured again instead of taken from snprintf, whose result also counts
    // characters that were cut off; len thus stays inside line.
    len = strlen(line);
  }
  msg("%s", line);
  return 1;
}

// [SECTION] colour correction

int tovka_cmd_setgamma(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  bool accepted = false;
  auto value = [&](const char* w, float* dst) {
    float v[3];
    int n = scan_fsep(w, v, 3);
    if (n == 1) {
      dst[0] = dst[1] = dst[2] = v[0];
    } else if (n == 3) {
      dst[0] = v[0], dst[1] = v[1], dst[2] = v[2];
    } else {
      for (int i = 0; i < n; i++) dst[i] = v[i];
      msg("setgamma [-b BRIGHT] [-g GAMMA]: want 1 or 3 floats not %s", w);
      return;
    }
    accepted = true;
  };
  for (int i = 1; i < argc; i++) {
    bool b = is(argv[i], "-b"), g = is(argv[i], "-g");
    if (b || g) {
      // A flag with no value after it names nothing; it is skipped.
      if (i + 1 < argc) value(argv[i + 1], b ? st->rgbright : st->rgbgamma);
      i++;
    } else if (i == argc - 1) {
      // A word without a flag is read as gamma, and only in last place: setgamma -b 1.5 2 sets
      // brightness 1.5 and gamma 2.
      value(argv[i], st->rgbgamma);
    }
  }
  msg("setgamma -b %g,%g,%g  -g %g,%g,%g", st->rgbright[0], st->rgbright[1], st->rgbright[2],
      st->rgbgamma[0], st->rgbgamma[1], st->rgbgamma[2]);
  // The remap runs once, after all words are read, and only if at least one value was accepted, so
  // a plain query does not trigger it.
  if (accepted) dazure_rgbremap(st);
  return 1;
}
