// The dlopen back end of plug-in loading.

#include "arDynLib.h"

#include <dlfcn.h>

namespace {

// dlerror() is cleared by reading it, so each failure is copied here at once.
thread_local std::string lastError;

void noteError(const char* fallback) {
  const char* text = dlerror();
  lastError = text ? text : fallback;
}

}  // namespace

const char* ar_dynLibExtension() {
  return ".so";
}

void* ar_dynLibOpen(const std::string& file) {
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) noteError("dlopen failed");
  return handle;
}

void* ar_dynLibSymbol(void* handle, const std::string& symbol) {
  if (!handle) {
    lastError = "no library";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle, symbol.c_str());
  if (!address) noteError(("undefined symbol: " + symbol).c_str());
  return address;
}

bool ar_dynLibClose(void* handle) {
  if (!handle) {
    lastError = "no library";
    return false;
  }
  dlerror();
  if (dlclose(handle) == 0) return true;
  noteError("dlclose failed");
  return false;
}

std::string ar_dynLibError() {
  return lastError;
}
