// Readers of texture image files: SGI images (verbatim or run-length) and PNM
// P1-P6 plus the 3-D variant P7-P9, into bottom-up rows padded to 4 bytes.
// Every size read from a file is checked before memory is sized by it.
#ifndef TOVKA_MGTEXTURE_H
#define TOVKA_MGTEXTURE_H

#include <stddef.h>
#include <stdio.h>

struct Texture;

enum _format { TF_BYTE = 0, TF_BIT = 1, TF_ASCII = 2, TF_SGIRLE = 3, TF_SGIRAW = 4 };

// Limits on what one image may ask for: dimensions and the pixel buffer.
enum { MG_MAXDIM = 32768 };
constexpr size_t MG_MAXBYTES = (size_t)1 << 28;

struct xyc {
  int xsize, ysize, zsize;
  int channels;
  _format format;
  int maxval;
  int* rleoff;  // ysize x channels starts, then as many lengths
  unsigned char* rledata;
  size_t rledatalen;
  long filesize;  // -1 when the stream cannot seek
};

// Bytes of one padded row and of the whole buffer for these sizes; 0 when a
// size is not positive or the total would pass MG_MAXBYTES.
size_t mg_rowsize(int xsize, int channels);
size_t mg_bufsize(int xsize, int ysize, int zsize, int channels);

// Reads the header at the stream's position; 1 when it is a readable image,
// else 0 with the message printed (name used in messages) and h zeroed. A
// seekable file too short for the pixels its header announces is refused.
int mg_readheader(FILE* f, const char* name, xyc* h);
// Fills data (mg_bufsize(h->xsize, ..., stride) bytes) at byte offset within
// each pixel of stride bytes; 1 on success, 0 with the message on a read error.
int mg_readrows(FILE* f, const char* name, xyc* h, unsigned char* data, int stride, int offset);
void mg_freexyc(xyc* h);

int mg_inhaletexture(Texture* tx, int rgba);

#endif
