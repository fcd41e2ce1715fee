// Fuzz target: environment expansion and the file search on hostile names. The environment
// holds only HOME and TREE, both the scratch tree, and names that could lead out of it (an
// absolute path, "..", "~user") are skipped, so no file outside the scratch tree is opened.
// The tree is made once per process and removed at its exit.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"

namespace {

std::string tree;

void removetree() {
  std::error_code ignored;
  if (!tree.empty()) std::filesystem::remove_all(tree, ignored);
}

void maketree() {
  if (!tree.empty()) return;
  char dir[] = "/tmp/fuzz_findfile_XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  tree = dir;
  atexit(removetree);
  std::filesystem::create_directories(tree + "/sub/deeper");
  for (const char* name : {"/a.dat", "/sub/b.cmap", "/sub/deeper/c.obj"}) {
    FILE* f = fopen((tree + name).c_str(), "w");
    if (f != nullptr) fclose(f);
  }
  clearenv();
  setenv("HOME", tree.c_str(), 1);
  setenv("TREE", (tree + "/sub").c_str(), 1);
  if (chdir(tree.c_str()) != 0) abort();
  std::string sub = tree + "/sub", deeper = "$TREE/deeper";
  char* dirs[] = {&sub[0], &deeper[0], nullptr};
  filedirs(dirs);
}

bool inside(const std::string& path) {
  if (path.find("..") != std::string::npos) return false;
  return path.empty() || path[0] != '/' || path.compare(0, tree.size(), tree) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  maketree();
  std::string name((const char*)data, size);
  name = name.c_str();
  // "~user" reaches another home; anything expanding out of the tree is not tried.
  if (name.find('~') != std::string::npos && name.rfind("~/", 0) != 0 && name != "~") return 0;
  std::string expanded = tovka_envexpand(name.c_str());
  if (!inside(expanded) || name.find("..") != std::string::npos) return 0;
  for (size_t room : {(size_t)8, (size_t)64, name.size() + 1, (size_t)4096}) {
    std::vector<char> buf(room > name.size() ? room : name.size() + 1);
    memcpy(buf.data(), name.c_str(), name.size() + 1);
    envexpand(buf.data(), room > name.size() ? room : name.size() + 1);
  }
  std::string super = tree + "/sub/deeper/c.obj";
  findfile(super.c_str(), name.c_str());
  findfile(nullptr, name.c_str());
  findfile("relative.dat", name.c_str());
  return 0;
}
