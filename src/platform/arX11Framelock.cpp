/*
 * Finds the driver's swap-group entry points and wraps them as functions without arguments. The
 * lookup must run first, with a GLX context current: it stores the addresses in two process-wide
 * atomics, which the wrappers read at each call along with the calling thread's current display. A
 * wrapper returns 0 when something it needs is missing.
 */
#include "arX11Framelock.h"

#include <GL/glx.h>

#include <atomic>
#include <cstring>

namespace {

typedef Bool (*JoinSwapGroup)(Display*, GLXDrawable, GLuint);
typedef Bool (*BindSwapBarrier)(Display*, GLuint, GLuint);

std::atomic<JoinSwapGroup> joinSwapGroup{nullptr};
std::atomic<BindSwapBarrier> bindSwapBarrier{nullptr};

int enableSwapBarrier() {
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  JoinSwapGroup join = joinSwapGroup.load();
  BindSwapBarrier bind = bindSwapBarrier.load();
  if (!display || !drawable || !join || !bind) return 0;
  // The barrier is bound only once the join has succeeded.
  return join(display, drawable, 1) && bind(display, 1, 1) ? 1 : 0;
}

// Only the barrier is released; the drawable stays in swap group 1.
int disableSwapBarrier() {
  Display* display = glXGetCurrentDisplay();
  BindSwapBarrier bind = bindSwapBarrier.load();
  if (!display || !bind) return 0;
  return bind(display, 1, 0) ? 1 : 0;
}

// Matches whole space-separated names: in "GLX_NV_swap_group2" the name is followed by "2", so the
// search moves on.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + n, name))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

}  // namespace

void ar_x11FindFramelock(arFramelockFunction& enable, arFramelockFunction& disable) {
  enable = nullptr;
  disable = nullptr;
  Display* display = glXGetCurrentDisplay();
  if (!display) return;
  // A non-null address alone proves nothing: GLX hands out stubs for names it does not know.
  if (!hasExtension(glXQueryExtensionsString(display, DefaultScreen(display)), "GLX_NV_swap_group"))
    return;
  auto join = reinterpret_cast<JoinSwapGroup>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXJoinSwapGroupNV")));
  auto bind = reinterpret_cast<BindSwapBarrier>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXBindSwapBarrierNV")));
  joinSwapGroup = join;
  bindSwapBarrier = bind;
  if (join && bind) enable = enableSwapBarrier;
  if (bind) disable = disableSwapBarrier;
}
