// Finding a file next to the file being read, along the search list, or as
// given; the search list is owned here.
#ifndef TOVKA_FINDFILE_H
#define TOVKA_FINDFILE_H

// The first readable candidate, in a buffer owned here and valid until the next call; null if none.
char* findfile(const char* superfile, const char* name);
// Replaces the search list by expanded copies of the null-terminated dirs.
void filedirs(char** dirs);
// The current null-terminated list, or null when none was ever set.
char** getfiledirs();

#endif
