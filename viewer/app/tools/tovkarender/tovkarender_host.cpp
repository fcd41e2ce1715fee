// Host functions of the render tool (msg, ambrel_time, tovka_getc2w); the scene's object
// functions come from tovka_scene.
#include "tovkarender_host.h"

#include <stdarg.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "futil.h"
#include "tovka_host.h"

namespace {

bool echo = true;
Matrix c2w = Tidentity;
// Set during static initialisation, so ambrel_time() counts from about the program's start. The
// steady clock keeps it from running backwards when the system time is changed.
const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

}  // namespace

int msg(const char* fmt, ...) {
  if (!echo) return 0;
  char buf[10240];
  va_list ap;
  va_start(ap, fmt);
  // Cuts a longer reply to 10239 bytes and a terminator instead of writing past buf.
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  fprintf(stderr, "%s\n", tovka_escape_controls(buf, true).c_str());
  return 0;
}

double ambrel_time() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void tovka_getc2w(Matrix* out) {
  if (out != nullptr) *out = c2w;
}

void renderhost_echo(bool on) {
  echo = on;
}

void renderhost_setc2w(const Matrix& m) {
  c2w = m;
}
