// Plug-in loading. Library names can arrive in records from peers, so a name is
// only ever a bare file name, and a search path confines what may be loaded.

#include "arSharedLib.h"

#include <stdlib.h>

#include <cstring>

#include "arDynLib.h"
#include "arFileUtilities.h"
#include "arLogStream.h"

namespace {

bool isBareName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos;
}

std::string realPath(const std::string& name) {
  char* resolved = realpath(name.c_str(), nullptr);
  if (!resolved) return "";
  std::string result = resolved;
  free(resolved);
  return result;
}

// The resolved absolute name of file in the first entry of path that holds it
// (entries as in the search walk: the first empty one ends the list), or "".
// A file whose real location is outside its entry (a symbolic link out) does
// not count.
std::string findUnderPath(const std::string& file, const std::string& path) {
  int position = 0;
  for (;;) {
    std::string entry = ar_pathToken(path, position);
    if (entry.empty()) return "";
    ar_fixPathDelimiter(entry);
    std::string candidate = entry;
    ar_pathAddSlash(candidate);
    candidate += file;
    if (!ar_isFile(candidate.c_str())) continue;
    const std::string dir = realPath(entry);
    const std::string real = realPath(candidate);
    if (dir.empty() || real.empty()) continue;
    const std::string prefix = dir == "/" ? dir : dir + "/";
    if (real.compare(0, prefix.length(), prefix) == 0) return real;
  }
}

}  // namespace

void ar_addSharedLibExtension(std::string& name) {
  name += ar_dynLibExtension();
}

arSharedLib::arSharedLib()
    : _handle(nullptr), _factory(nullptr), _baseType(nullptr), _fLoaded(false) {}

arSharedLib::~arSharedLib() {}

bool arSharedLib::open(const std::string& name, const std::string& path) {
  if (!isBareName(name)) {
    ar_log_error() << "arSharedLib refusing library name '" << name
                   << "': only a bare name without directories may be loaded.\n";
    return false;
  }
  std::string file = name;
  ar_addSharedLibExtension(file);
  if (!path.empty() && path != "NULL") {
    const std::string found = findUnderPath(file, path);
    if (found.empty()) {
      ar_log_error() << "arSharedLib: no shared lib '" << file << "' on path '" << path << "'.\n";
      return false;
    }
    file = found;
  }
  ar_log_remark() << "arSharedLib loading " << file << ".\n";
  _handle = ar_dynLibOpen(file);
  if (!_handle) {
    ar_log_error() << "arSharedLib failed to load '" << file << "'.\n";
    ar_log_remark() << "arSharedLib: " << ar_dynLibError() << ar_endl;
    return false;
  }
  _fLoaded = true;
  ar_log_critical() << "arSharedLib loaded '" << file << "'.\n";
  return true;
}

void* arSharedLib::sym(const std::string& symbol) {
  if (!_fLoaded) {
    ar_log_error() << "arSharedLib: no library loaded.\n";
    return nullptr;
  }
  void* address = ar_dynLibSymbol(_handle, symbol);
  if (!address) ar_log_error() << error() << ar_endl;
  return address;
}

std::string arSharedLib::error() {
  return "GetLastError() = " + ar_dynLibError();
}

bool arSharedLib::close() {
  const bool ok = _fLoaded && ar_dynLibClose(_handle);
  _handle = nullptr;
  _fLoaded = false;
  _factory = nullptr;
  _baseType = nullptr;
  return ok;
}

bool arSharedLib::createFactory(const std::string& name, const std::string& path,
                                const std::string& expectedBaseType, std::string& error) {
  if (_fLoaded) {
    error = "arSharedLib: library already loaded.\n";
    return false;
  }
  const std::string searchPath = path == "NULL" ? "" : path;
  if (!open(name, searchPath)) {
    error = "arSharedLib failed to load '" + name + "' on path '" + searchPath + "'.\n";
    return false;
  }
  _baseType = reinterpret_cast<void (*)(char*, int)>(sym("baseType"));
  if (!_baseType) {
    error = "arSharedLib: no baseType function in '" + name + "'.\n";
    return false;
  }
  char type[256];
  memset(type, 0, sizeof(type));
  _baseType(type, sizeof(type));
  // Whatever the plug-in wrote, the text ends inside the buffer.
  type[sizeof(type) - 1] = '\0';
  if (expectedBaseType != type) {
    error = "arSharedLib: wrong type '" + std::string(type) + "' in '" + name + "'.\n";
    return false;
  }
  _factory = reinterpret_cast<void* (*)()>(sym("factory"));
  if (!_factory) {
    error = "arSharedLib: no factory function in '" + name + "'.\n";
    return false;
  }
  return true;
}

void* arSharedLib::createObject() {
  if (!_factory) {
    ar_log_error() << "arSharedLib: unmapped factory.\n";
    return nullptr;
  }
  return _factory();
}
