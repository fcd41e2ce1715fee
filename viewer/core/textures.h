// Texture descriptors of a particle set's texture table: creation from the
// "texture" data command, once-only loading, and binding into OpenGL with one
// texture name per display context. Diagnostics go to the standard error stream.
#ifndef TOVKA_TEXTURES_H
#define TOVKA_TEXTURES_H

#include "geometry.h"

enum { TX_MAXCONTEXTS = 18, TX_MAXINDEX = 65535 };

// Bit values of Texture::flags.
enum {
  TXF_SCLAMP = 0x01,
  TXF_TCLAMP = 0x02,
  TXF_LOADED = 0x04,  // loading has been attempted
  TXF_RGBA = 0x08,    // pixel bytes in R, G, B, A order
  TXF_ALPHA = 0x20,   // a one-channel image is alpha
  TXF_INTENSITY = 0x40,
  TXF_ADD = 0x80,
  TXF_OVER = 0x100,
  TXF_3D = 0x200,
};

struct Texture {
  char* filename;
  char* alphafilename;
  unsigned char* data;
  int xsize, ysize, zsize;
  int channels;
  unsigned flags;
  int apply;   // 0 modulate, 1 blend, 2 decal
  int loaded;  // 0 not tried, 2 loading, 1 loaded, -1 failed
  int coords;
  int qualflags;
  int report;
  float background[4];
  Matrix tfm;
  int txid[TX_MAXCONTEXTS];
  Texture* next;
};

Texture* txmake(char* filename, int apply, unsigned flags, int qualflags);
int txaddentry(Texture*** table, int* count, const char* fromfile, int txno, const char* filename,
               int apply, unsigned flags, int qualflags);
int txload(Texture* tx);
int txbind(Texture* tx, int* enabled);
int set_dsp_context(int c);
int get_dsp_context();
int mg_same_file(const char* a, const char* b);
int mg_same_texture(Texture* a, Texture* b);

// Releases a descriptor with its names and pixels (not its GL names).
void txfree(Texture* tx);
// Releases every descriptor of a table and the table; *count becomes 0.
void txfreetable(Texture*** table, int* count);

#endif
