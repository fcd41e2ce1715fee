// The command interpreter: offers each command to the registered parsers, drops
// prefix words, asks the set's plug-in, then walks the keyword chain. Also the
// general commands (help, read, include, on/off, echo, add, async, update, version).
//
// [SECTION] keyword chain     [SECTION] dispatch     [SECTION] general commands
#include "tovka_parse.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "findfile.h"
#include "futil.h"
#include "plugins.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovkabrains.h"

// [SECTION] keyword chain

namespace {

// Row builders for the two common rules. EX leaves the compare length at 0 because takes() doesn't
// read it for whole-word rows; PRE needs it, and it may be shorter than the word shown: the row
// "seesel" with n = 3 compares just "see", so "see" and "seesel" both land there.
#define EX(row, w, h) \
  { row, w, TOVKA_EXACT, 0, nullptr, h }
// Keep n within the length of w. A larger n would make strncmp compare the closing NUL as well,
// and the row would then match the exact word alone.
#define PRE(row, w, n, h) \
  { row, w, TOVKA_PREFIX, n, nullptr, h }

// Order matters, since tovka_keyword_for stops at the first row that takes the word: an exact word
// has to stand above a prefix that also covers it. "seedata" (row 44) comes before the prefix
// "see" of row 45, and "textcmap" (row 36) before the prefix "textcm" of row 38. Row 64 sits above
// "texturevar" although its prefix "texture" covers that word, so its except field lets the word
// fall through to row 67.
const tovka_keyword kChain[] = {
    EX(1, "?", tovka_cmd_help),
    EX(1, "help", tovka_cmd_help),
    EX(2, "read", tovka_cmd_read),
    EX(3, "include", tovka_cmd_include),
    EX(4, "on", tovka_cmd_onoff),
    EX(4, "off", tovka_cmd_onoff),
    EX(4, "enable", tovka_cmd_onoff),
    EX(4, "disable", tovka_cmd_onoff),
    EX(5, "echo", tovka_cmd_echo),
    EX(6, "add", tovka_cmd_add),
    EX(7, "async", tovka_cmd_async),
    EX(7, "|", tovka_cmd_async),
    EX(8, "update", tovka_cmd_update),
    EX(9, "hist", tovka_cmd_hist),
    EX(10, "bound", tovka_cmd_bound),
    EX(11, "fspeed", tovka_cmd_fspeed),
    EX(12, "speed", tovka_cmd_speed),
    EX(13, "timealign", tovka_cmd_timealign),
    EX(14, "timebase", tovka_cmd_timebase),
    EX(15, "skipblanktimes", tovka_cmd_skipblanktimes),
    EX(16, "run", tovka_cmd_run),
    EX(17, "depthsort", tovka_cmd_depthsort),
    EX(18, "fade", tovka_cmd_fade),
    EX(19, "clipbox", tovka_cmd_clipbox),
    EX(19, "cb", tovka_cmd_clipbox),
    EX(20, "object", tovka_cmd_object),
    {20, "g", TOVKA_GNUMBER, 0, nullptr, tovka_cmd_object},
    EX(21, "gall", tovka_cmd_gall),
    PRE(21, "allobj", 6, tovka_cmd_gall),
    EX(22, "tfm", tovka_cmd_tfm),
    EX(23, "bgcolor", tovka_cmd_bgcolor),
    EX(24, "move", tovka_cmd_move),
    EX(24, "move-objects", tovka_cmd_move),
    EX(25, "step", tovka_cmd_step),
    EX(26, "trange", tovka_cmd_trange),
    EX(26, "steprange", tovka_cmd_trange),
    EX(27, "fwd", tovka_cmd_fwd),
    EX(28, "gscale", tovka_cmd_gscale),
    EX(29, "clearobj", tovka_cmd_clearobj),
    EX(30, "every", tovka_cmd_every),
    PRE(31, "everycomp", 9, tovka_cmd_everycomp),
    PRE(32, "color", 5, tovka_cmd_color),
    EX(33, "datavar", tovka_cmd_datavar),
    EX(33, "dv", tovka_cmd_datavar),
    EX(34, "datawait", tovka_cmd_datawait),
    PRE(35, "lum", 3, tovka_cmd_lum),
    EX(36, "cmap", tovka_cmd_cmap),
    EX(36, "boxcmap", tovka_cmd_cmap),
    EX(36, "textcmap", tovka_cmd_cmap),
    EX(36, "chromacmap", tovka_cmd_cmap),
    EX(37, "vcmap", tovka_cmd_vcmap),
    PRE(38, "cment", 5, tovka_cmd_cment),
    PRE(38, "boxcment", 8, tovka_cmd_cment),
    PRE(38, "textcment", 6, tovka_cmd_cment),
    EX(39, "chromaparams", tovka_cmd_chromaparams),
    EX(39, "chromadepth", tovka_cmd_chromadepth),
    PRE(40, "only", 4, tovka_cmd_only),
    PRE(41, "thresh", 6, tovka_cmd_thresh),
    EX(42, "rawdump", tovka_cmd_rawdump),
    PRE(43, "slum", 3, tovka_cmd_slum),
    EX(43, "scale-lum", tovka_cmd_slum),
    EX(44, "seedata", tovka_cmd_seedata),
    PRE(45, "seesel", 3, tovka_cmd_see),
    EX(46, "emph", tovka_cmd_emph),
    EX(47, "sel", tovka_cmd_sel),
    EX(48, "pick", tovka_cmd_pick),
    EX(49, "show", tovka_cmd_showhide),
    EX(49, "hide", tovka_cmd_showhide),
    {49, "showbox", TOVKA_PREFIX_NOCASE, 7, nullptr, tovka_cmd_showhide},
    {49, "hidebox", TOVKA_PREFIX_NOCASE, 7, nullptr, tovka_cmd_showhide},
    EX(50, "box", tovka_cmd_boxes),
    EX(50, "boxes", tovka_cmd_boxes),
    PRE(51, "boxlabel", 6, tovka_cmd_boxlabels),
    PRE(52, "boxaxes", 5, tovka_cmd_boxaxes),
    EX(53, "boxscale", tovka_cmd_boxscale),
    EX(54, "go", tovka_cmd_gobox),
    EX(54, "gobox", tovka_cmd_gobox),
    EX(55, "goboxscale", tovka_cmd_goboxscale),
    EX(56, "psize", tovka_cmd_psize),
    EX(56, "pointsize", tovka_cmd_psize),
    EX(57, "polysize", tovka_cmd_polysize),
    PRE(58, "polylum", 7, tovka_cmd_polylum),
    PRE(59, "polyminpixels", 7, tovka_cmd_polymin),
    PRE(60, "labelminpixels", 7, tovka_cmd_labelmin),
    EX(61, "labelsize", tovka_cmd_labelsize),
    EX(61, "lsize", tovka_cmd_labelsize),
    EX(62, "point", tovka_cmd_points),
    EX(62, "points", tovka_cmd_points),
    EX(63, "poly", tovka_cmd_polygons),
    PRE(63, "polygon", 7, tovka_cmd_polygons),
    {64, "texture", TOVKA_PREFIX, 7, "texturevar", tovka_cmd_texture},
    EX(64, "tx", tovka_cmd_texture),
    EX(65, "txscale", tovka_cmd_txscale),
    PRE(66, "polyorivar", 10, tovka_cmd_polyorivar),
    EX(67, "texturevar", tovka_cmd_texturevar),
    PRE(68, "ellipsoids", 5, tovka_cmd_ellipsoids),
    PRE(69, "meshes", 4, tovka_cmd_meshes),
    PRE(70, "mullions", 3, tovka_cmd_mullions),
    EX(71, "label", tovka_cmd_labels),
    EX(71, "labels", tovka_cmd_labels),
    EX(72, "laxes", tovka_cmd_laxes),
    PRE(73, "polyside", 8, tovka_cmd_polysides),
    EX(74, "gamma", tovka_cmd_gamma),
    PRE(75, "cgamma", 4, tovka_cmd_setgamma),
    PRE(75, "setgamma", 6, tovka_cmd_setgamma),
    EX(76, "alpha", tovka_cmd_alpha),
    PRE(77, "fast", 4, tovka_cmd_fast),
    PRE(78, "ptsize", 6, tovka_cmd_ptsize),
    {79, "fog", TOVKA_EXACT_ARGS, 0, nullptr, tovka_cmd_fog},
    EX(80, "menu", tovka_cmd_menu),
    EX(80, "fmenu", tovka_cmd_menu),
    {81, "datascale", TOVKA_EXACT_ARGS, 0, nullptr, tovka_cmd_datascale},
    EX(82, "where", tovka_cmd_where),
    EX(82, "w", tovka_cmd_where),
    EX(83, "version", tovka_cmd_version),
};

#undef EX
#undef PRE

// What the scan "g%d" accepts: a g, optional blanks, an optional sign and a digit.
bool gnumber(const char* w) {
  // The test ends at the first digit, so anything may follow it: "g3", "g-2" and "g3=stars" pass.
  // "gall", "gscale" and a bare "g" have no digit there and fail, which leaves the first two to
  // their own rows further down.
  if (w[0] != 'g') return false;
  const char* p = w + 1;
  while (isspace((unsigned char)*p)) p++;
  // One sign at most: "g+-2" fails, because the character after the sign has to be a digit.
  if (*p == '+' || *p == '-') p++;
  return isdigit((unsigned char)*p) != 0;
}

// Tells whether one row takes the word. argc counts the words of the command with the keyword
// included, so argc > 1 means that at least one argument follows.
bool takes(const tovka_keyword& k, const char* w, int argc) {
  // The exception is tested before the match rule, so it overrides any of them. It names one exact
  // word; longer words with the same beginning are still taken.
  if (k.except != nullptr && strcmp(w, k.except) == 0) return false;
  switch (k.match) {
    case TOVKA_EXACT:
      return strcmp(w, k.word) == 0;
    case TOVKA_PREFIX:
      // A word shorter than n fails, since strncmp meets its NUL first: "colo" isn't taken by the
      // "color" row, while "colors" is.
      return strncmp(w, k.word, (size_t)k.n) == 0;
    case TOVKA_PREFIX_NOCASE:
      return strncasecmp(w, k.word, (size_t)k.n) == 0;
    case TOVKA_GNUMBER:
      return gnumber(w);
    case TOVKA_EXACT_ARGS:
      // A bare "fog" or "datascale" is refused here. No other row covers these words, so
      // dazure_parse_args then returns 0, as for an unknown command.
      return argc > 1 && strcmp(w, k.word) == 0;
  }
  return false;
}

// Noise words in front of a command: "dazure", the prefix tested below, feed and eval.
bool skippable(const char* w) {
  // "spec" and "dazure" are compared as prefixes, so any longer word that starts with them is
  // dropped too; "feed" and "eval" have to match whole.
  return strncmp(w, "spec", 4) == 0 || strncmp(w, "dazure", 6) == 0 || strcmp(w, "feed") == 0 ||
         strcmp(w, "eval") == 0;
}

}  // namespace

// The table is static and belongs to this file: callers read it and don't free it. A null count is
// allowed.
const tovka_keyword* tovka_keywords(int* count) {
  if (count != nullptr) *count = (int)(sizeof(kChain) / sizeof(kChain[0]));
  return kChain;
}

// Walks the rows from the top and gives the first that takes the word. The loop is linear, which
// is cheap enough for one lookup per command; reordering rows changes the result for words that
// two rows cover.
const tovka_keyword* tovka_keyword_for(const char* word, int argc) {
  if (word == nullptr) return nullptr;
  for (const tovka_keyword& k : kChain)
    if (takes(k, word, argc)) return &k;
  return nullptr;
}

// [SECTION] dispatch

int dazure_parse_args(stuff** stp, int argc, char** argv) {
  // Without words there is nothing to run, and the answer is 0, the same as for a word nobody
  // knows.
  if (stp == nullptr || argv == nullptr || argc <= 0) return 0;
  // The registered parsers see the words with any prefix still in front. Only a positive result
  // ends the command here; zero or a negative one lets it go on to the steps below.
  if (tovka_parse_args(stp, argc, argv, nullptr) > 0) return 1;

  // Several prefixes in a row are dropped: "eval feed step 3" becomes "step 3" with argc going
  // from 4 to 2. Just the local argv pointer moves, so the caller's array is left as it was.
  while (argc > 0 && argv[0] != nullptr && skippable(argv[0])) {
    argv++;
    argc--;
  }
  // A command made of prefixes alone, such as "eval", ends up empty and counts as not handled.
  if (argc <= 0 || argv[0] == nullptr) return 0;

  // Read after the registered parsers have run: they get the handle itself, so the current set may
  // no longer be the one the caller came with.
  stuff* st = *stp;
  // The plug-in of the set is asked before the table, so it can take over a word the table also
  // knows. Any nonzero answer means it handled the command.
  if (st != nullptr && st->dyn.enabled && st->dyn.ctlcmd != nullptr &&
      st->dyn.ctlcmd(&st->dyn, st, argc, argv) != 0)
    return 1;

  const tovka_keyword* k = tovka_keyword_for(argv[0], argc);
  if (k == nullptr) return 0;
  // Tested after the lookup on purpose: an unknown word still returns 0 with no set, so the caller
  // can try it elsewhere, while a known one is reported and counts as handled. Handlers reached
  // from here can therefore use *stp without a null test.
  if (st == nullptr) {
    msg("%s: no current object", argv[0]);
    return 1;
  }
  // The handler's result goes back unchanged, so a -1 for a hard argument error reaches the
  // caller.
  return k->handler(stp, argc, argv);
}

// [SECTION] general commands

namespace {

// One line per command (aliases with it); the words of the keyword chain above all appear.
const char* const kHelp[] = {
    "Particle-set commands of the viewer (they act on the current object; [x] is optional):",
    " help, ?                     this list",
    " object [gN|NAME] [CMD...]   name the current object; select one; run CMD on it (also gN)",
    " gN=NAME, gN = NAME          give object N an alias",
    " gall [-v] CMD..., allobj    run CMD on every object",
    " on, off, enable, disable    show or hide the current object",
    " read FILE, include FILE     read a data file",
    " add LINE...                 run LINE as one data-file line",
    " echo TEXT                   print TEXT",
    " async CMD, | CMD            asynchronous commands (refused on this viewer)",
    " update                      (nothing to do on this viewer)",
    " version                     the viewer core's version",
    "Time (data steps; one clock for every object):",
    " step [N|+N|+|-]             go to data step N, or one step forward or back",
    " run [on|off]                play the data steps (toggle)",
    " speed [S]                   data steps per second of play",
    " fspeed [S]                  this object's speed factor",
    " fwd on|off                  play forwards or backwards",
    " trange on|off|MIN [MAX [WRAP]], steprange   limit the range of data steps",
    " timebase [T], timealign     align data steps with play time",
    " skipblanktimes [on|off]     step over timesteps with no particles",
    " datawait [on|off]           wait for data before showing a step",
    "Placement and camera:",
    " tfm [-v] [h|p|r][*][/] [1, 6, 7 or 16 numbers] [=]   place the current object",
    " gscale [S]                  scale of the particles' positions",
    " where, w                    report the camera (with a jump line)",
    " move, move-objects          object dragging (off on this viewer)",
    " clearobj                    empty the current timestep of the object",
    "Colour and brightness:",
    " color VAR [MIN MAX|-|all] [exact|cont]   colour by a variable (name or number)",
    " color const R G B           one colour for every particle",
    " lum VAR [MIN MAX|-|all]     brightness by a variable; lum const LUM",
    " slum [S], scale-lum         brightness scale of the object",
    " psize [S], pointsize        point brightness scale (times slum)",
    " ptsize MIN MAX              point size range in pixels",
    " cmap FILE                   colour map (also boxcmap, textcmap, chromacmap)",
    " vcmap [-v VAR] FILE         a colour map of its own for one variable",
    " cment N R G B               edit a colour-map entry (also boxcment, textcment)",
    " datavar [VAR], dv           list the variables (a data file's datavar N NAME names one)",
    " seedata DATASET             show that dataset",
    " bgcolor [R G B|GREY]        background colour",
    " gamma [G], cgamma, setgamma, alpha [A]   display gamma, colour-map gamma, opacity",
    " chromadepth [on|off], chromaparams   colour by depth",
    " fade [MODE]                 fade particles with distance; fog WORDS (no fog here)",
    "Selection and thresholds:",
    " thresh [VAR] [min|max] N [N]|on|off   threshold on a variable",
    " only[+|-|=] VAR [<N|>N|N-N...]|all|none   show only particles inside the ranges",
    " see [EXPR], seesel          which selection is shown",
    " emph [-f FACTOR] [on|off|EXPR]   which selection is drawn enlarged",
    " sel EXPR                    combine selections",
    " pick                        what picking selects",
    " every N, everycomp [on|off] show every Nth particle; compensate the brightness",
    " clipbox on|off|RANGES, cb   clipping box",
    "Elements:",
    " points [on|off], point      particles as points",
    " polygons [on|off], poly     particles as polygons; polysize S [area|radius]",
    " polylum VAR|point-size      polygon size by a variable",
    " polyminpixels, labelminpixels N   smallest polygon or label drawn",
    " polyside, polyorivar VAR    polygon sides; orientation from variables",
    " texture [on|off], tx, txscale S, texturevar VAR   textures on polygons",
    " labels [on|off], label, labelsize S, lsize, laxes   labels and their axes",
    " ellipsoids [on|off], meshes [on|off], mullions   ellipsoids, meshes, mesh edges",
    " boxes [on|off|only], box    AMR boxes; show|hide LEVEL..., showbox, hidebox",
    " boxlabels, boxaxes, boxscale S   box numbers, box axes, box scale",
    " gobox N, go, goboxscale S   move the centre of interest to box N",
    " depthsort [on|off]          sort polygons by depth",
    " fast [on|off [FAINT [LARGE]]]   faster, coarser point drawing",
    " menu, fmenu                 (no menus on this viewer)",
    "Reports:",
    " datascale S                 scale the particles' positions by S",
    " bound [w]                   bounds of the particles (any word: in world coordinates)",
    " hist [-n N] [-l] VAR [MIN [MAX]]   histogram of a variable",
    " rawdump [-a] FILE           write the particles as text",
    " conste {line|fig} {show|hide} [NAME...|all], conste {line|fig} color R G B   constellations",
};

// The interpreter's identification, as a revision-control system would stamp it.
const char kIdent[] = "$Id: tovka_parse.cpp,v 1.1 2026/12/21 23:00:00 ambrel Exp $";
const char kVersionText[] = "";
const char kNotice[] = "Copyright (c) 2026 the Ambrel project. All rights reserved.";

// Gives null for a missing word, so a handler can test one pointer instead of comparing argc
// itself.
const char* word(int argc, char** argv, int i) {
  return i < argc ? argv[i] : nullptr;
}

}  // namespace

// Gives the same lines that tovka_cmd_help prints, for callers that want the text without printing
// it. The array is static and count may be null.
const char* const* tovka_help_lines(int* count) {
  if (count != nullptr) *count = (int)(sizeof(kHelp) / sizeof(kHelp[0]));
  return kHelp;
}

int tovka_cmd_help(stuff** stp, int, char**) {
  stuff* st = *stp;
  for (const char* line : kHelp) msg("%s", line);
  // An enabled plug-in adds its own help after the general list; both the flag and the function
  // pointer are needed, as a plug-in may leave the help entry null.
  if (st->dyn.enabled && st->dyn.help != nullptr) st->dyn.help(&st->dyn, st, 0);
  return 1;
}

// Looks the name up with findfile, then reads the file into the current set. A missing name is
// quietly accepted and an unfound file is reported; both count as handled, so the caller doesn't
// try the word elsewhere.
int tovka_cmd_read(stuff** stp, int argc, char** argv) {
  const char* name = word(argc, argv, 1);
  if (name == nullptr) return 1;
  const char* found = findfile(nullptr, name);
  if (found == nullptr) {
    msg("read: can't find file %s", name);
    return 1;
  }
  // findfile's buffer is reused by every nested search of the reader.
  std::string path(found);
  stuff* st = *stp;
  // The reader works on a local handle because a data file can switch the current set. The set it
  // ends on is stored in *stp afterwards, when the command has run to its end.
  dazure_read(&st, path.c_str());
  *stp = st;
  return 1;
}

int tovka_cmd_include(stuff**, int, char**) {
  return 1;
}

// With an argument, the argument decides and the keyword doesn't: "on off" hides the set, and an
// unreadable word keeps the present state.
int tovka_cmd_onoff(stuff** stp, int argc, char** argv) {
  stuff* st = *stp;
  if (argc > 1)
    st->useme = getbool(argv[1], st->useme);
  else
    st->useme = argv[0][1] == 'n';
  // Without one, the second letter of the keyword tells the two groups apart: "on" and "enable"
  // have an n there and give 1, "off" has f and "disable" has i and give 0. A new alias for this
  // handler would have to fit that test.
  msg("%s", st->useme ? "enabled" : "disabled");
  return 1;
}

int tovka_cmd_echo(stuff**, int argc, char** argv) {
  msg("%s", rejoinargs(1, argc, argv));
  return 1;
}

// The words run as one data-file line read from memory: nothing lands in a shared directory,
// nothing is left behind, and relative names resolve as for typed commands.
int tovka_cmd_add(stuff** stp, int argc, char** argv) {
  std::string line;
  // Joins the words after the keyword with blanks: "add 1 2 3" becomes "1 2 3 " and, with the
  // newline added below, one particle line for the reader.
  for (int i = 1; i < argc; i++) {
    line += argv[i];
    line += ' ';
  }
  // One line, whatever a caller's words hold.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  // Added after the loop above, which would otherwise turn this newline into a blank as well.
  line += '\n';
  stuff* st = *stp;
  // "add" stands in for the file name, so the reader's messages about this line start with it.
  dazure_read_text(&st, line.c_str(), "add");
  *stp = st;
  return 1;
}

// Passes on the text after the keyword; "|" has to be a word of its own for the chain to match it,
// so starting at word 1 is right for both spellings.
int tovka_cmd_async(stuff** stp, int argc, char** argv) {
  dazure_add_async(*stp, rejoinargs(1, argc, argv));
  return 1;
}

int tovka_cmd_update(stuff**, int, char**) {
  tovka_update();
  return 1;
}

// Finds the revision by position: in "$Id: name.cpp,v 1.1 2026/..." the three characters ",v "
// after the name are stepped over, start is set to "1.1" and the result is 3. The text at start
// isn't terminated there, so callers need the length. start may be null, and a null ident gives
// -1.
int tovka_revision(const char* ident, const char** start) {
  if (ident == nullptr) return -1;
  const char* comma = strchr(ident, ',');
  if (comma == nullptr) return -1;
  const char* p = comma;
  // Stops at the NUL of a string that ends right after the comma; the length is then 0, which is
  // still a valid result.
  for (int i = 0; i < 3 && *p != '\0'; i++) p++;
  const char* end = p;
  while (*end != '\0' && *end != ' ') end++;
  if (start != nullptr) *start = p;
  return (int)(end - p);
}

// Prints nothing at all when the string has no comma, as there is no revision to show.
void tovka_print_version(const char* ident) {
  const char* rev = nullptr;
  int len = tovka_revision(ident, &rev);
  if (len < 0) return;
  // The precision len cuts the output at the end of the revision, since rev points into the middle
  // of ident.
  msg("version %s (brains %.*s)  ", kVersionText, len, rev);
  msg("%s", kNotice);
}

int tovka_cmd_version(stuff**, int, char**) {
  tovka_print_version(kIdent);
  return 1;
}
