// Finding a sound file on disk.
#include "arSoundFile.h"

#include <sys/stat.h>

#include <cstdio>

bool arSoundFile::read(const char* path, bool, int) {
  if (!path) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  struct stat st;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  fclose(f);
  if (!regular) return false;
  _name = path;
  return true;
}
