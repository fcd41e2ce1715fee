/*
 * Switches the frame lock of the graphics driver on and off through two function pointers found at
 * run time. All state sits in one shared object, and each entry point holds its lock for the whole
 * call, including calls into the driver. The expected order is to allow use, look up the
 * functions, activate and later deactivate.
 */
#include "arFramelock.h"

#include "arLogStream.h"
#include "arThread.h"

namespace {

struct arWildcatNamespace {
  arLock lock;
  bool fUseFramelock = false;
  bool fActive = false;
  arFramelockFunction __wglEnableFrameLockI3D = nullptr;
  arFramelockFunction __wglDisableFrameLockI3D = nullptr;
  arFramelockLookup lookup = ar_x11FindFramelock;
};

// Built on the first call, so callers in other files do not depend on static initialization order.
arWildcatNamespace& module() {
  static arWildcatNamespace m;
  return m;
}

}  // namespace

void ar_useWildcatFramelock(bool use) {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_useWildcatFramelock");
  m.fUseFramelock = use;
}

void ar_findWildcatFramelock() {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_findWildcatFramelock");
  // Use must be allowed before this call, or the pointers stay as they are.
  if (!m.fUseFramelock) return;
  m.lookup(m.__wglEnableFrameLockI3D, m.__wglDisableFrameLockI3D);
  if (!m.__wglEnableFrameLockI3D) ar_log_error() << "No wglEnableFrameLockI3D.\n";
  if (!m.__wglDisableFrameLockI3D) ar_log_error() << "No wglDisableFrameLockI3D.\n";
}

void ar_activateWildcatFramelock() {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_activateWildcatFramelock");
  if (m.fActive) {
    ar_log_error() << "Ignoring duplicate ar_activateWildcatFramelock.\n";
    return;
  }
  // Set before the driver is called and kept if that call fails or is skipped, so a later
  // deactivate still counts as the matching one.
  m.fActive = true;
  if (m.__wglEnableFrameLockI3D && m.fUseFramelock) {
    if (m.__wglEnableFrameLockI3D())
      ar_log_debug() << "wglEnableFrameLockI3D ok.\n";
    else
      ar_log_error() << "wglEnableFrameLockI3D failed.\n";
  }
}

void ar_deactivateWildcatFramelock() {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_deactivateWildcatFramelock");
  if (!m.fActive) {
    ar_log_error() << "Ignoring duplicate ar_deactivateWildcatFramelock.\n";
    return;
  }
  m.fActive = false;
  // Disallowing use while active makes this skip the driver call, though fActive is already
  // cleared.
  if (m.__wglDisableFrameLockI3D && m.fUseFramelock) {
    if (m.__wglDisableFrameLockI3D())
      ar_log_debug() << "wglDisableFrameLockI3D ok.\n";
    else
      ar_log_error() << "wglDisableFrameLockI3D failed.\n";
  }
}

void ar_setWildcatFramelockLookup(arFramelockLookup lookup) {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_setWildcatFramelockLookup");
  // Null restores the default lookup.
  m.lookup = lookup ? lookup : ar_x11FindFramelock;
}

void ar_setWildcatFramelockFunctions(arFramelockFunction enable, arFramelockFunction disable) {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_setWildcatFramelockFunctions");
  m.__wglEnableFrameLockI3D = enable;
  m.__wglDisableFrameLockI3D = disable;
}

bool ar_wildcatFramelockActive() {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_wildcatFramelockActive");
  return m.fActive;
}

// Forgets the state without calling the driver's disable function.
void ar_resetWildcatFramelock() {
  arWildcatNamespace& m = module();
  arGuard g(m.lock, "ar_resetWildcatFramelock");
  m.fUseFramelock = false;
  m.fActive = false;
  m.__wglEnableFrameLockI3D = nullptr;
  m.__wglDisableFrameLockI3D = nullptr;
  m.lookup = ar_x11FindFramelock;
}
