// Binary particle files read whole into one batch of the current dataset:
// .pb (id, position and named float attributes, either byte order) and .sdb
// (44-byte big-endian star records mapped to values by the set's sdbvars letters).
#ifndef TOVKA_BINFILES_H
#define TOVKA_BINFILES_H

struct stuff;

// The .pb magic number as it reads in the file's own byte order.
enum { PBH_MAGIC = -104 };

// One .sdb star record as stored (after starswap: host order).
struct sdbstar {
  float x, y, z;
  float dx, dy, dz;
  float magnitude;
  float radius;
  float opacity;
  int number;
  unsigned short color;
  unsigned char group;
  unsigned char type;
};
static_assert(sizeof(sdbstar) == 44, "sdb records are 44 bytes");

void dazure_read_pb(stuff* st, const char* fname, int timestep);
void dazure_read_sdb(stuff* st, const char* fname, int timestep);
// n 32-bit words from src to dst with their bytes reversed; dst may be src.
void swab32(int n, int* dst, const int* src);
// Big-endian star record to host order, in place.
void starswap(sdbstar* s);

#endif
