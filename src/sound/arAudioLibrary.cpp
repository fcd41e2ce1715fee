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
  const char* f = file ? file : "";
  while (*f == '.' || *f == '/') ++f;
  if (strncmp(f, "src/", 4) == 0) f += 4;
  ar_log_error() << f << ":" << line << " fmod: " << FMOD_ErrorString(result) << "\n";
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
