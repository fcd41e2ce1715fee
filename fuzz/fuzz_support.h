// What the fuzz targets share: an input as a file that lives only in memory (so a crashing
// input leaves nothing on disk), a working directory that holds nothing and takes nothing
// (so commands that write files write nowhere, even as root), and the input as lines.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// The bytes as a file named by path(): an anonymous memory file, gone with its descriptor.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) {
    _fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (_fd < 0) return;
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(_fd, data + done, size - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    if (done == size) _path = "/proc/self/fd/" + std::to_string(_fd);
  }
  ~MemFile() {
    if (_fd >= 0) close(_fd);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  bool ok() const { return !_path.empty(); }
  const std::string& path() const { return _path; }

 private:
  int _fd = -1;
  std::string _path;
};

// Makes the working directory an empty directory that no longer exists: relative names then
// open nothing and create nothing, and no temporary directory outlives the process.
inline void emptycwd() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/fuzz_cwd_XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0 || rmdir(dir) != 0) {
    fprintf(stderr, "fuzz: cannot make an empty working directory\n");
    abort();
  }
}

// Points the C library's stderr stream at /dev/null unless FUZZ_VERBOSE is set, so the messages
// the system prints there stay quiet. Descriptor 2 stays as it was, and libFuzzer and the
// sanitizers keep writing their own output to it.
inline void quietstderr() {
  static bool done = false;
  if (done) return;
  done = true;
  if (getenv("FUZZ_VERBOSE") != nullptr) return;
  FILE* null = fopen("/dev/null", "w");
  if (null != nullptr) stderr = null;
}

// The same for the C library's stdout stream, where some of the system's messages go; libFuzzer
// writes nothing there.
inline void quietstdout() {
  static bool done = false;
  if (done) return;
  done = true;
  if (getenv("FUZZ_VERBOSE") != nullptr) return;
  FILE* null = fopen("/dev/null", "w");
  if (null != nullptr) stdout = null;
}

// True when the text could name a file outside the working directory: an absolute or
// home-relative name, an environment reference, or a device or process file.
inline bool namesoutside(const std::string& text) {
  return text.find_first_of("/~$") != std::string::npos;
}

inline std::vector<std::string> lines(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < size && out.size() < most; i++) {
    if (data[i] == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += (char)data[i];
    }
  }
  if (!cur.empty() && out.size() < most) out.push_back(cur);
  return out;
}

}  // namespace fuzz
