// File search: a name is looked for next to the file being read, then along
// the search list, then as given. Candidates are built as strings; one longer
// than the system's path limit is treated as not found.
#include "findfile.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "futil.h"
#include "plugins.h"

namespace {

// A null-terminated array whose strings are owned here; filedirs replaces it as a whole.
char** searchdirs = nullptr;
char* result = nullptr;

void freedirs(char** dirs) {
  if (dirs == nullptr) return;
  for (char** d = dirs; *d != nullptr; d++) free(*d);
  free(dirs);
}

bool readable(const std::string& path) {
  // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
  if (path.empty() || path.size() >= PATH_MAX) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

char* accept(const std::string& path) {
  result = shmstrdup(path.c_str());
  return result;
}

}  // namespace

// The returned string belongs to this function and is freed at the start of the next call, even
// one that fails. Callers must copy it to keep it, and must not pass it back in as an argument.
char* findfile(const char* superfile, const char* name) {
  free(result);
  result = nullptr;
  if (name == nullptr) return nullptr;

  // Names that state their own location are tried once, without any search.
  if (name[0] == '/' || name[0] == '$' || name[0] == '~' || strncmp(name, "./", 2) == 0) {
    std::string c = tovka_envexpand(name);
    return readable(c) ? accept(c) : nullptr;
  }

  bool baretried = false;
  if (superfile != nullptr) {
    const char* slash = strrchr(superfile, '/');
    std::string dir = slash != nullptr ? std::string(superfile, slash + 1) : std::string();
    // Without a directory part the candidate is the bare name itself, so baretried spares the last
    // step a second attempt. For "data/a.cf" the candidate is "data/" plus the name.
    if (dir.empty()) baretried = true;
    std::string c = tovka_envexpand((dir + name).c_str());
    if (readable(c)) return accept(c);
  }

  for (char** d = searchdirs; d != nullptr && *d != nullptr; d++) {
    if (strcmp(*d, ".") == 0) baretried = true;
    std::string c = tovka_envexpand((std::string(*d) + "/" + name).c_str());
    if (readable(c)) return accept(c);
  }

  if (!baretried && readable(name)) return accept(name);
  return nullptr;
}

void filedirs(char** dirs) {
  size_t n = 0;
  while (dirs != nullptr && dirs[n] != nullptr) n++;
  char** fresh = (char**)calloc(n + 1, sizeof(char*));
  if (fresh == nullptr) return;
  // The new list is complete before the old one is freed, so dirs may be the array from
  // getfiledirs. A null dirs gives an empty list.
  for (size_t i = 0; i < n; i++) fresh[i] = shmstrdup(tovka_envexpand(dirs[i]).c_str());
  freedirs(searchdirs);
  searchdirs = fresh;
}

// Hands out the live array, not a copy: it is null until filedirs has succeeded once, and the next
// successful call frees it.
char** getfiledirs() {
  return searchdirs;
}
