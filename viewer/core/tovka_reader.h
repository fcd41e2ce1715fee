// The data-file reader (particle lines and data commands into particle sets)
// and the argument readers it shares with the command interpreter. Numbers are
// always read with "C" numerics, whatever locale the host has set.
#ifndef TOVKA_READER_H
#define TOVKA_READER_H

#include <string>

struct stuff;
struct Texture;

// Declared in tovkabrains.h as well; repeated so this header stands alone.
stuff* dazure_read(stuff** stp, const char* fname);
// Reads the text (any number of lines) as a data file named `name` in messages; relative
// names in it resolve as for typed commands. Nothing touches the disk.
stuff* dazure_read_text(stuff** stp, const char* text, const char* name);

// Words first.. as numbers into out (at most max); stops at the first word not
// beginning with a number ("1.5x" counts as 1.5). Returns how many were stored.
int getfloats(float* out, int max, int first, int argc, char** argv);
// A number, or an update of old: "*=3", "+2", "/4", "-=1", "--2", "=7", "x5".
double getfloat(const char* s, double old);
// "on"/"off"/"toggle"/"all" or a leading integer; anything else keeps old.
int getbool(const char* s, int old);
// 1: variable of the current dataset stored in *out; -1: "const" (29 stored); 0: unknown.
int dazure_set_byvariable(stuff* st, const char* name, int* out);
// The variables of the current dataset that have a name or values, as "0 mass, 1 age"; "none"
// when there are none.
std::string tovka_variable_list(const stuff* st);

// The data file being read (the innermost when files nest), null when none is: commands a
// data file runs find the files it names next to it first.
const char* tovka_reading_file();

// Nested include/read files stop at this depth with a message.
enum { TOVKA_READ_MAXDEPTH = 32 };

// The leading number of s (strtod's grammar, "C" numerics); returns the end of
// the number, or null when s does not begin with one. end may be null (s is
// then NUL-terminated) or bound the text.
const char* tovka_scannum(const char* s, const char* end, double* out);
// Up to max numbers, each separated from the next by exactly one character of
// any kind (the "%f%*c%f%*c%f" form); returns how many were read.
int tovka_scanfloats_sep(const char* s, float* out, int max);
// A double narrowed to float, out-of-range values becoming infinities (never an undefined
// conversion).
inline float tovka_narrow(double v) {
  const double big = 3.4028234663852886e38;  // FLT_MAX
  if (v > big) return __builtin_inff();
  if (v < -big) return -__builtin_inff();
  return (float)v;
}

// Called by the reader, defined with the interpreter and time control.
// The command interpreter: 1 handled, 0 not a command, -1 hard argument error.
int dazure_parse_args(stuff** stp, int argc, char** argv);
// Annotation of (curdata, timestep); a negative timestep means curtime.
void dazure_add_annotation(stuff* st, const char* text, int timestep);

#endif
