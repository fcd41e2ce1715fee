// Message output of the shell: every reply and diagnostic of the viewer core and the shell goes
// to standard error, to the framework's log (msg at REMARK, warn at WARNING) and, after "-plog",
// to a log file opened and closed per message so processes sharing a folder interleave whole
// lines. Only the main thread writes messages.
#include <stdarg.h>
#include <stdio.h>

#include "arLogStream.h"
#include "futil.h"
#include "rk_shell.h"
#include "tovka_host.h"

int processid = 42;
int tovkaLog = 0;

namespace {

int msglevel = 0;
bool echo = true;
RkMsgObserver observer = nullptr;
void* observeretc = nullptr;

}  // namespace

void rk_msg_echo(bool on) {
  echo = on;
}

void rk_msg_observe(RkMsgObserver o, void* etc) {
  observer = o;
  observeretc = etc;
}

int vmsg(const char* fmt, va_list args) {
  char buf[10240];
  vsnprintf(buf, sizeof(buf), fmt, args);
  // Control bytes from files or the port must not drive the terminal; layout stays.
  std::string text = tovka_escape_controls(buf, true);
  if (observer != nullptr) observer(text.c_str(), msglevel, observeretc);
  if (echo) fprintf(stderr, "%s\n", text.c_str());
  if (msglevel == 0)
    ar_log_remark() << text << "\n";
  else
    ar_log_warning() << text << "\n";
  if (tovkaLog != 0) {
    char name[64];
    if (tovkaLog == 1)
      snprintf(name, sizeof(name), "tovka.log");
    else
      snprintf(name, sizeof(name), "tovka.%04d.log", processid);
    FILE* f = fopen(name, "a");
    if (f != nullptr) {
      fprintf(f, "[%d]: %s\n", processid, text.c_str());
      fclose(f);
    }
  }
  return 0;
}

int msg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msglevel = 0;
  vmsg(fmt, ap);
  va_end(ap);
  return 0;
}

int warn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msglevel = 1;
  vmsg(fmt, ap);
  msglevel = 0;
  va_end(ap);
  return 0;
}
