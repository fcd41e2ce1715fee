// A private directory under /tmp for one test's files, removed with everything in it when the
// test ends, so parallel tests never share a name and nothing is left behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string name = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(&name[0]) != nullptr) _path = name;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !_path.empty(); }
  const std::string& path() const { return _path; }

  // Writes the bytes to `name` inside the directory and gives the file's path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = _path + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string write(const std::string& name, const std::vector<char>& bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::string _path;
};
