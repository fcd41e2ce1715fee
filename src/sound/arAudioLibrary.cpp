// The process's audio system and the check of library results.
#include "arAudioLibrary.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "arLogStream.h"

namespace {

FMOD_SYSTEM* __system = nullptr;
bool __failed = false;
const unsigned int minimumVersion = 0x40305;

// The source tree's "src/" folder as this build names its sources (set by the build), so that a
// message names a file by its path below it, "sound/arSoundFileNode.cpp".
#ifndef AMBREL_SOURCE_ROOT
#define AMBREL_SOURCE_ROOT ""
#endif

const char* belowSourceRoot(const char* file) {
  const size_t rootLength = strlen(AMBREL_SOURCE_ROOT);
  if (rootLength > 0 && strncmp(file, AMBREL_SOURCE_ROOT, rootLength) == 0)
    return file + rootLength;
  // A build that names its sources relative to its own folder: "../../src/sound/x.cpp".
  while (*file == '.' || *file == '/') ++file;
  if (strncmp(file, "src/", 4) == 0) file += 4;
  return file;
}

}  // namespace

FMOD_SYSTEM* ar_fmod() {
  if (__system || __failed) return __system;
  FMOD_SYSTEM* system = nullptr;
  const FMOD_RESULT created = FMOD_System_Create(&system);
  if (created != FMOD_OK || !system) {
    __failed = true;
    std::cerr << "arSoundClient failed to create fmod: " << FMOD_ErrorString(created) << ".\n";
    return nullptr;
  }
  unsigned int version = 0;
  if (!ar_fmodcheck3(FMOD_System_GetVersion(system, &version), __FILE__, __LINE__)) {
    std::cerr << "arSoundClient failed to verify fmod version.\n";
    // Released, or every retry would leave a system behind.
    (void)FMOD_System_Release(system);
    return nullptr;
  }
  char digits[16];
  snprintf(digits, sizeof digits, "%x", version);
  if (version < minimumVersion) {
    ar_log_error() << "fmod dll has version " << digits << ", expected at least " << minimumVersion
                   << ".\n";
    (void)FMOD_System_Release(system);
    return nullptr;
  }
  ar_log_debug() << "fmod version: " << digits << "\n";
  __system = system;
  return __system;
}

bool ar_fmodcheck3(FMOD_RESULT result, const char* file, int line) {
  if (result == FMOD_OK) return true;
  ar_log_error() << belowSourceRoot(file ? file : "") << ":" << line
                 << " fmod: " << FMOD_ErrorString(result) << "\n";
  return false;
}

void ar_fmodRelease() {
  if (__system) (void)FMOD_System_Release(__system);
  __system = nullptr;
}

void ar_fmodResetForTesting() {
  __system = nullptr;
  __failed = false;
}
