// The command interpreter: the one entry point for every text command of the
// viewer core, its keyword chain kept as a table, and the general commands.
//
// Handler slots. Every row of the keyword chain names a handler of type
// tovka_cmdfunc: it gets the caller's set handle stp (write *stp only when the
// command ends normally and changes which set is current), the words with
// argv[0] the keyword and argv[argc] null, and returns what dazure_parse_args
// returns (1 handled, -1 hard argument error). The rows of the time, display,
// colour and selection families point at the tovka_cmd_* functions declared
// below. Until a family's own file defines them, tovka_cmd_stubs.cpp gives weak
// definitions that answer "<word>: not available yet" and return 1.
//
// To fill a family: define its functions (same names and signature) in the
// family's own .cpp file, and delete that family's block from
// tovka_cmd_stubs.cpp (the whole file once every family is in). Deleting
// matters: tovka_core is a static archive, and the linker may settle a call on
// a weak stub without ever pulling in an object file nothing else refers to.
// The table itself needs no change; tovka_keywords() lists it for tests.
#ifndef TOVKA_PARSE_H
#define TOVKA_PARSE_H

struct stuff;

// Runs one command on the set behind stp: 1 handled (also when only a usage
// message was printed), 0 empty or not a command of the core, -1 a hard
// argument error. Registered command parsers see the words first.
int dazure_parse_args(stuff** stp, int argc, char** argv);

typedef int (*tovka_cmdfunc)(stuff** stp, int argc, char** argv);

enum tovka_match {
  TOVKA_EXACT,          // the whole word
  TOVKA_PREFIX,         // the first n characters; longer words match too
  TOVKA_PREFIX_NOCASE,  // the same, ignoring case
  TOVKA_GNUMBER,        // "g" and an optionally signed integer, anything after it
  TOVKA_EXACT_ARGS,     // the whole word, and only when at least one more word follows
};

struct tovka_keyword {
  int row;  // place in the chain, from 1
  const char* word;
  tovka_match match;
  int n;               // characters compared by the prefix rules
  const char* except;  // a word the row never takes, or null
  tovka_cmdfunc handler;
};

// The chain in trial order.
const tovka_keyword* tovka_keywords(int* count);
// The first row taking word with argc words in the command, or null.
const tovka_keyword* tovka_keyword_for(const char* word, int argc);

// The revision in an identification string of the form
// "$Id: file,v REV date time user state $": *start points at it and its length is
// returned; -1 when the string holds no comma.
int tovka_revision(const char* ident, const char** start);
// The "version" reply for an identification string.
void tovka_print_version(const char* ident);

// [SECTION] general commands (tovka_parse.cpp)
// The lines "help" prints for the particle-set commands; *count gets their number.
const char* const* tovka_help_lines(int* count);
int tovka_cmd_help(stuff** stp, int argc, char** argv);
int tovka_cmd_read(stuff** stp, int argc, char** argv);
int tovka_cmd_include(stuff** stp, int argc, char** argv);
int tovka_cmd_onoff(stuff** stp, int argc, char** argv);
int tovka_cmd_echo(stuff** stp, int argc, char** argv);
int tovka_cmd_add(stuff** stp, int argc, char** argv);
int tovka_cmd_async(stuff** stp, int argc, char** argv);
int tovka_cmd_update(stuff** stp, int argc, char** argv);
int tovka_cmd_version(stuff** stp, int argc, char** argv);

// [SECTION] time, animation and objects
int tovka_cmd_fspeed(stuff** stp, int argc, char** argv);
int tovka_cmd_speed(stuff** stp, int argc, char** argv);
int tovka_cmd_timealign(stuff** stp, int argc, char** argv);
int tovka_cmd_timebase(stuff** stp, int argc, char** argv);
int tovka_cmd_skipblanktimes(stuff** stp, int argc, char** argv);
int tovka_cmd_run(stuff** stp, int argc, char** argv);
int tovka_cmd_object(stuff** stp, int argc, char** argv);
int tovka_cmd_gall(stuff** stp, int argc, char** argv);
int tovka_cmd_tfm(stuff** stp, int argc, char** argv);
int tovka_cmd_move(stuff** stp, int argc, char** argv);
int tovka_cmd_step(stuff** stp, int argc, char** argv);
int tovka_cmd_trange(stuff** stp, int argc, char** argv);
int tovka_cmd_fwd(stuff** stp, int argc, char** argv);
int tovka_cmd_gscale(stuff** stp, int argc, char** argv);
int tovka_cmd_clearobj(stuff** stp, int argc, char** argv);
int tovka_cmd_datawait(stuff** stp, int argc, char** argv);
int tovka_cmd_where(stuff** stp, int argc, char** argv);

// [SECTION] display
int tovka_cmd_depthsort(stuff** stp, int argc, char** argv);
int tovka_cmd_fade(stuff** stp, int argc, char** argv);
int tovka_cmd_clipbox(stuff** stp, int argc, char** argv);
int tovka_cmd_bgcolor(stuff** stp, int argc, char** argv);
int tovka_cmd_every(stuff** stp, int argc, char** argv);
int tovka_cmd_everycomp(stuff** stp, int argc, char** argv);
int tovka_cmd_chromaparams(stuff** stp, int argc, char** argv);
int tovka_cmd_chromadepth(stuff** stp, int argc, char** argv);
int tovka_cmd_showhide(stuff** stp, int argc, char** argv);
int tovka_cmd_boxes(stuff** stp, int argc, char** argv);
int tovka_cmd_boxlabels(stuff** stp, int argc, char** argv);
int tovka_cmd_boxaxes(stuff** stp, int argc, char** argv);
int tovka_cmd_boxscale(stuff** stp, int argc, char** argv);
int tovka_cmd_gobox(stuff** stp, int argc, char** argv);
int tovka_cmd_goboxscale(stuff** stp, int argc, char** argv);
int tovka_cmd_psize(stuff** stp, int argc, char** argv);
int tovka_cmd_polysize(stuff** stp, int argc, char** argv);
int tovka_cmd_polylum(stuff** stp, int argc, char** argv);
int tovka_cmd_polymin(stuff** stp, int argc, char** argv);
int tovka_cmd_labelmin(stuff** stp, int argc, char** argv);
int tovka_cmd_labelsize(stuff** stp, int argc, char** argv);
int tovka_cmd_points(stuff** stp, int argc, char** argv);
int tovka_cmd_polygons(stuff** stp, int argc, char** argv);
int tovka_cmd_texture(stuff** stp, int argc, char** argv);
int tovka_cmd_txscale(stuff** stp, int argc, char** argv);
int tovka_cmd_polyorivar(stuff** stp, int argc, char** argv);
int tovka_cmd_texturevar(stuff** stp, int argc, char** argv);
int tovka_cmd_ellipsoids(stuff** stp, int argc, char** argv);
int tovka_cmd_meshes(stuff** stp, int argc, char** argv);
int tovka_cmd_mullions(stuff** stp, int argc, char** argv);
int tovka_cmd_labels(stuff** stp, int argc, char** argv);
int tovka_cmd_laxes(stuff** stp, int argc, char** argv);
int tovka_cmd_polysides(stuff** stp, int argc, char** argv);
int tovka_cmd_gamma(stuff** stp, int argc, char** argv);
int tovka_cmd_setgamma(stuff** stp, int argc, char** argv);
int tovka_cmd_alpha(stuff** stp, int argc, char** argv);
int tovka_cmd_fast(stuff** stp, int argc, char** argv);
int tovka_cmd_ptsize(stuff** stp, int argc, char** argv);
int tovka_cmd_fog(stuff** stp, int argc, char** argv);
int tovka_cmd_menu(stuff** stp, int argc, char** argv);

// [SECTION] colour, data variables and data reports
int tovka_cmd_hist(stuff** stp, int argc, char** argv);
int tovka_cmd_bound(stuff** stp, int argc, char** argv);
int tovka_cmd_color(stuff** stp, int argc, char** argv);
int tovka_cmd_datavar(stuff** stp, int argc, char** argv);
int tovka_cmd_lum(stuff** stp, int argc, char** argv);
int tovka_cmd_cmap(stuff** stp, int argc, char** argv);
int tovka_cmd_vcmap(stuff** stp, int argc, char** argv);
int tovka_cmd_cment(stuff** stp, int argc, char** argv);
int tovka_cmd_rawdump(stuff** stp, int argc, char** argv);
int tovka_cmd_slum(stuff** stp, int argc, char** argv);
int tovka_cmd_seedata(stuff** stp, int argc, char** argv);
int tovka_cmd_datascale(stuff** stp, int argc, char** argv);

// [SECTION] selections and thresholds
int tovka_cmd_only(stuff** stp, int argc, char** argv);
int tovka_cmd_thresh(stuff** stp, int argc, char** argv);
int tovka_cmd_see(stuff** stp, int argc, char** argv);
int tovka_cmd_emph(stuff** stp, int argc, char** argv);
int tovka_cmd_sel(stuff** stp, int argc, char** argv);
int tovka_cmd_pick(stuff** stp, int argc, char** argv);

#endif
