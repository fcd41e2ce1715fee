// What the command families (time, animation and objects; display; colour,
// data variables and reports; selections and thresholds) share beyond their
// handlers, which tovka_parse.h declares for the keyword table.
#ifndef TOVKA_CMDS_H
#define TOVKA_CMDS_H

#include "tovka_parse.h"

struct stuff;
struct specklist;

// The histogram's counts, apart from its replies so they can be measured:
// bucket b of nb gets the particles whose value x (ln x with uselog) has
// (int)(scale * (x - lo)) == b. counts holds nb + 5 ints: the buckets, then
// below, above, undefined, clipped, threshed. Returns the particles seen.
struct tovka_histopts {
  int var, nb, uselog, clip, thr;
  float lo, scale;
};
int tovka_hist_count(stuff* st, specklist* chain, const tovka_histopts* o, int* counts);

// Argument scanning shared by the families.
namespace tovka_cmd {
// Word i, or null past the end.
inline const char* arg(int argc, char** argv, int i) {
  return (i >= 0 && i < argc) ? argv[i] : nullptr;
}
// Whole-word comparison; a null word matches nothing.
bool is(const char* w, const char* kw);
bool begins(const char* w, const char* prefix);
// A "%f" scan: blanks, then a number; false (out untouched) when there is none.
bool scan_f(const char* w, float* out);
// A "%d" scan: blanks, an optionally signed decimal integer, saturating.
bool scan_d(const char* w, int* out);
// The "%f%*c%f%*c%f" scan: how many of up to max numbers were read.
int scan_fsep(const char* w, float* out, int max);
// dazure_set_byvariable for a command's variable word; a word that names no variable is
// reported with the set's variables ("WHAT unchanged") and false is returned, *out untouched.
bool choose_variable(stuff* st, const char* cmd, const char* word, int* out, const char* what);
// The last word choose_variable refused ("" when none was), for hints of the render tool.
const char* unknown_variable();
}  // namespace tovka_cmd

#endif
