// Host functions for the viewer core's tests: msg lines captured (and echoed to
// stderr), ambrel_time from a settable clock, a settable camera matrix.
#include "tovka_testhost.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "futil.h"
#include "tovka_host.h"
#include "tovka_scene.h"
#include "tovkabrains.h"

namespace {

// Keeps the host's answers in file-scope variables that the testhost_ setters change and the
// core's callbacks read, so a test sets the state first and then runs the code that asks for it.
// Output flows the other way: msg appends to the captured lines, which the query functions return
// or search. The GL context is set up separately and its outcome remembered for the process, while
// the scene calls pass straight on to tovka_scene.
std::vector<std::string> lines;
bool echo = true;
double now = 0;
Matrix c2w = Tidentity;

}  // namespace

// Text longer than the buffer is cut to 10239 characters. The escaped form is what is stored, so
// testhost_saw and testhost_last work on that, not on the raw text.
int msg(const char* fmt, ...) {
  char buf[10240];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  lines.emplace_back(tovka_escape_controls(buf, true));
  if (echo) fprintf(stderr, "%s\n", lines.back().c_str());
  return 0;
}

double ambrel_time() {
  return now;
}

void tovka_getc2w(Matrix* out) {
  if (out != nullptr) *out = c2w;
}

// Hands out the live vector, so later msg calls and testhost_clear show through the reference.
const std::vector<std::string>& testhost_lines() {
  return lines;
}
std::string testhost_last() {
  return lines.empty() ? std::string() : lines.back();
}
void testhost_clear() {
  lines.clear();
}
void testhost_echo(bool on) {
  echo = on;
}

bool testhost_saw(const std::string& text) {
  // Each line is searched by itself: text that spans two msg calls isn't found.
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void testhost_settime(double seconds) {
  now = seconds;
}
void testhost_advance(double seconds) {
  now += seconds;
}
void testhost_setc2w(const Matrix& m) {
  c2w = m;
}

bool testhost_glcontext() {
  static int state = 0;  // 0 untried, 1 current, -1 unavailable
  if (state != 0) return state > 0;
  // Counts as unavailable until the last step succeeds, so an early return below is remembered and
  // later calls don't try again.
  state = -1;
  auto getplatform = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
  if (getplatform == nullptr) return false;
  EGLDisplay d = getplatform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint maj, min, n = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &maj, &min)) return false;
  const EGLint ca[] = {EGL_SURFACE_TYPE,
                       EGL_PBUFFER_BIT,
                       EGL_RED_SIZE,
                       8,
                       EGL_GREEN_SIZE,
                       8,
                       EGL_BLUE_SIZE,
                       8,
                       EGL_ALPHA_SIZE,
                       8,
                       EGL_DEPTH_SIZE,
                       24,
                       EGL_RENDERABLE_TYPE,
                       EGL_OPENGL_BIT,
                       EGL_NONE};
  EGLConfig cfg;
  // eglChooseConfig can succeed with no match, hence the test of n. The API is bound before
  // eglCreateContext because EGL otherwise makes an OpenGL ES context.
  if (!eglChooseConfig(d, ca, &cfg, 1, &n) || n < 1 || !eglBindAPI(EGL_OPENGL_API)) return false;
  const EGLint ctxa[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(d, cfg, EGL_NO_CONTEXT, ctxa);
  const EGLint pa[] = {EGL_WIDTH, 256, EGL_HEIGHT, 256, EGL_NONE};
  EGLSurface s = c != EGL_NO_CONTEXT ? eglCreatePbufferSurface(d, cfg, pa) : EGL_NO_SURFACE;
  if (s == EGL_NO_SURFACE || !eglMakeCurrent(d, s, s, c)) return false;
  state = 1;
  return true;
}

void testhost_freeset(stuff* st, bool ownclock) {
  tovka_scene_freeset(st, ownclock);
}

void testhost_resetscene() {
  tovka_scene_release();
}
