// Dynamic libraries through the system loader (dlopen/dlsym/dlclose).
// Covers: loading a library by file name, symbol lookup, unloading, the last
// failure text. Limits: no search of its own; a bare file name follows the
// loader's rules, a name with "/" is used as it is. Depends on libdl.
#pragma once

#include <string>

// Library extension of this platform, ".so" (no "lib" prefix is implied).
const char* ar_dynLibExtension();
// Null on failure; ar_dynLibError() then says why.
void* ar_dynLibOpen(const std::string& file);
void* ar_dynLibSymbol(void* handle, const std::string& symbol);
bool ar_dynLibClose(void* handle);
// The loader's text for the last failure of the calls above on this thread.
std::string ar_dynLibError();
