// The constellation plug-in: line figures through 3-D points and flat figure
// drawings, loaded from a list file by the "conste" data command, shown, hidden
// and coloured by name with the "con..." command, drawn in display lists.
#ifndef TOVKA_CONSTE_H
#define TOVKA_CONSTE_H

#include <stddef.h>

#include <string>
#include <vector>

struct stuff;

struct conste {
  char name[64];
  unsigned line_index;
  unsigned fig_index;
  std::string line_filename;
  std::string fig_filename;
  float lnear, lfar;
  int state;  // bit 0 lines shown, bit 1 figure shown
};

struct constestuff {
  std::vector<conste> constes;
  int num_constes;
  float line_color[3];
  float fig_color[3];
};

// A figure file decoded: placement, points and index strips (a negative index separates
// strips; an index at or past the point count ends its strip too).
struct constefig {
  float center[3];
  float size;
  float rotation;
  std::vector<float> pts;  // x, y pairs
  std::vector<int> idx;
};
// False (nothing decoded) when the bytes are not a sound figure file.
bool conste_parse_fig(const unsigned char* data, size_t n, constefig* out);
// The list file's names: at most its count and 100,000, each at most 255 characters.
std::vector<std::string> conste_parse_list(const char* text);

void conste_init();
int conste_read(stuff** stp, int argc, char** argv, char* fname, void* etc);
int conste_read_data(conste* c, const char* path);
int conste_build_line(conste* c);
int conste_build_fig(conste* c);
void conste_draw(stuff* st);
int conste_parse_args(stuff** stp, int argc, char** argv, char* fname, void* etc);
// Releases a set's constellations (the set's conste flag and data are cleared).
void conste_free(stuff* st);

#endif
