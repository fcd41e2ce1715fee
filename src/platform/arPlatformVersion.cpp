#include "arPlatformVersion.h"

std::string ar_versionString() {
  // Built on first use (thread-safe static), returned as a copy.
  static const std::string version = std::to_string(1) + "." + std::to_string(3) + "." + std::to_string(0);
  return version;
}
