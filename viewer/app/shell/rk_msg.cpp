// Message output of the shell: every reply and diagnostic of the viewer core and the shell goes
// to standard error, to the framework's log (msg at REMARK, warn at WARNING) and, after "-plog",
// to a log file opened and closed per message (or per frame's held messages), each time with
// one write of whole lines, so processes sharing a folder interleave whole lines. Only the main
// thread writes messages.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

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

namespace {

struct Held {
  std::string text;
  int level;
};
bool holding = false;
std::vector<Held> held;
size_t heldBytes = 0;
size_t heldBase = 0;  // messages of this hold already written
// Beyond this much text the held messages are written at once, in order, and holding goes on:
// a frame of many clients' lines keeps bounded memory.
const size_t kHoldBytes = 1u << 20;

void logFileName(char* name, size_t size) {
  if (tovkaLog == 1)
    snprintf(name, size, "tovka.log");
  else
    snprintf(name, size, "tovka.%04d.log", processid);
}

// The framework log of one message; the observer and standard error are the caller's.
void logOnly(const std::string& text, int level) {
  if (level == 0)
    ar_log_remark() << text << "\n";
  else if (level == 1)
    ar_log_warning() << text << "\n";
  else
    ar_log_error() << text << "\n";
}

void fileLine(std::string* out, const std::string& text) {
  char tag[32];
  snprintf(tag, sizeof(tag), "[%d]: ", processid);
  (*out += tag) += text;
  *out += '\n';
}

// Whole lines to the log file in one write: with O_APPEND each write lands at the end as one
// piece, so processes sharing the file never split each other's lines (a stdio buffer would
// cut a long line, or a frame's lines, into several writes).
void toLogFile(const std::string& lines) {
  if (tovkaLog == 0 || lines.empty()) return;
  char name[64];
  logFileName(name, sizeof(name));
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;  // a file that cannot be opened is skipped
  ssize_t n;
  do {
    n = write(fd, lines.data(), lines.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
}

void writeHeld() {
  if (held.empty()) return;
  // Kept, capacity and all, for the next frame; nothing written here calls back into vmsg.
  static std::vector<Held> out;
  out.swap(held);
  heldBase += out.size();
  heldBytes = 0;
  if (observer != nullptr)
    for (const Held& h : out) observer(h.text.c_str(), h.level, observeretc);
  if (echo) {
    std::string all;
    for (const Held& h : out) (all += h.text) += '\n';
    fwrite(all.data(), 1, all.size(), stderr);
    fflush(stderr);
  }
  std::string lines;
  for (const Held& h : out) {
    logOnly(h.text, h.level);
    if (tovkaLog != 0) fileLine(&lines, h.text);
  }
  toLogFile(lines);
  out.clear();
}

}  // namespace

void rk_msg_hold() {
  holding = true;
  heldBase = 0;
}

size_t rk_msg_held() {
  return heldBase + held.size();
}

void rk_msg_drop(size_t from) {
  // Messages already written (a hold over kHoldBytes) stay written.
  size_t keep = from > heldBase ? from - heldBase : 0;
  while (held.size() > keep) {
    heldBytes -= held.back().text.size() + 1;
    held.pop_back();
  }
}

void rk_msg_release() {
  holding = false;
  writeHeld();
}

int vmsg(const char* fmt, va_list args) {
  char buf[10240];
  vsnprintf(buf, sizeof(buf), fmt, args);
  // Control bytes from files or the port must not drive the terminal; layout stays.
  std::string text = tovka_escape_controls(buf, true);
  if (holding) {
    heldBytes += text.size() + 1;
    held.push_back({std::move(text), msglevel});
    if (heldBytes > kHoldBytes) writeHeld();
    return 0;
  }
  if (observer != nullptr) observer(text.c_str(), msglevel, observeretc);
  if (echo) fprintf(stderr, "%s\n", text.c_str());
  logOnly(text, msglevel);
  if (tovkaLog != 0) {
    std::string line;
    fileLine(&line, text);
    toLogFile(line);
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

int rk_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msglevel = 2;
  vmsg(fmt, ap);
  msglevel = 0;
  va_end(ap);
  return 0;
}
