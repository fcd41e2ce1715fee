#include "arPlatformVersion.h"

const char* ar_versionString() { return "0.1.0"; }
