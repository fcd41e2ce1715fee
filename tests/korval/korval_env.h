// A test's own cluster folders: KVH_CONF, KVH_LOGIN and HOME point into one scratch directory for
// the life of the object, and KVHCONTEXT / KVHUSER are cleared.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../viewer_core/scratch_dir.h"

class KorvalEnv {
 public:
  KorvalEnv() : _dir("korval") {
    setenv("KVH_CONF", conf().c_str(), 1);
    setenv("KVH_LOGIN", login().c_str(), 1);
    setenv("HOME", _dir.path().c_str(), 1);
    unsetenv("KVHCONTEXT");
    unsetenv("KVHUSER");
  }
  std::string conf() const { return _dir.path() + "/conf"; }
  std::string login() const { return _dir.path() + "/login"; }
  const ScratchDir& dir() const { return _dir; }

 private:
  ScratchDir _dir;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
