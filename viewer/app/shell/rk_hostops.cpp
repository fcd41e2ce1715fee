// Host operations of the shell for the viewer core and its own commands: camera through the
// navigation matrix, clip distances, marker size, focal length, snapshot names, the displays
// this host does not offer, and start-up. Object bookkeeping comes from tovka_scene.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "arNavigationUtilities.h"
#include "findfile.h"
#include "futil.h"
#include "plugins.h"
#include "rk_shell.h"
#include "tovka_host.h"
#include "tovka_parse.h"
#include "tovka_scene.h"
#include "tovka_timectl.h"
#include "tovkabrains.h"

// [SECTION] framework link and state

namespace {

// Keeps the shell's values in the one RkState behind rk() and the camera in the library's
// navigation matrix. Calls that need the framework go through link, which points at a built-in
// default until rk_setlink replaces it. rk_shell_start sets up the clock, commands and readers,
// default values, first set, start-up files and command line in that order, so later steps can
// change what earlier ones set. tovka_clip and tovka_focal leave a value alone when its text is
// null or does not parse.
const std::chrono::steady_clock::time_point processstart = std::chrono::steady_clock::now();
RkFrameworkLink defaultlink;
RkFrameworkLink* link = &defaultlink;

}  // namespace

arMatrix4 RkFrameworkLink::headMatrix() {
  return arMatrix4();
}
void RkFrameworkLink::setClipPlanes(float, float) {}
double RkFrameworkLink::timeMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - processstart)
      .count();
}

// The link is borrowed and must outlive its use here; null brings the default back, so rk_link has
// something to dereference even then.
void rk_setlink(RkFrameworkLink* l) {
  link = l != nullptr ? l : &defaultlink;
}
RkFrameworkLink& rk_link() {
  return *link;
}

RkState& rk() {
  static RkState state;
  return state;
}

SClock* rk_shell_clock() {
  RkState& s = rk();
  if (s.clk == nullptr) {
    s.clk = (SClock*)calloc(1, sizeof(SClock));
    clock_init(s.clk);
    clock_set_speed(s.clk, 1.0);
    s.clk->continuous = 1;
    s.clk->walltimed = 1;
    tovka_scene_setclock(s.clk);
  }
  return s.clk;
}

void rk_shell_reset() {
  RkState& s = rk();
  SClock* clk = s.clk;
  delete[] s.path.frames;
  delete[] s.path.focallens;
  // Assigned in place, so the address of st that rk_register gave the scene stays good.
  s = RkState();
  // The scene was given this clock's address by rk_shell_clock, so the same clock is kept and
  // started afresh below, not replaced.
  s.clk = clk;
  if (clk != nullptr) {
    clock_init(clk);
    clock_set_speed(clk, 1.0);
    clk->continuous = 1;
    clk->walltimed = 1;
  }
  ar_setNavMatrix(arMatrix4());
}

// [SECTION] operations the core calls

double ambrel_time() {
  return rk_link().timeMs() * 0.001;
}

void tovka_getc2w(Matrix* out) {
  if (out == nullptr) return;
  arMatrix4 nav = ar_getNavMatrix();
  memcpy(out->m, nav.v, sizeof(out->m));
}

// [SECTION] camera

namespace {

void printmatrix(const char* prefix, const float* m) {
  msg("%s%.3f %.3f %.3f %.3f  %.3f %.3f %.3f %.3f  %.3f %.3f %.3f %.3f  %.3f %.3f %.3f %.3f",
      prefix, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
      m[13], m[14], m[15]);
}

}  // namespace

// Sets the navigation matrix so that the head's position put on top of it gives c2w. With the head
// at (0, 5, 0) and an unturned pose at (10, 0, 0), the matrix gets the translation (10, -5, 0),
// and the jump command's camera adds the 5 back. Only the head's position is taken off, not its
// rotation.
void tovka_setc2w(const Matrix* c2w) {
  if (c2w == nullptr) return;
  arMatrix4 head = rk_link().headMatrix();
  Matrix t, n;
  mtranslation(&t, -head.v[12], -head.v[13], -head.v[14]);
  mmmul(&n, &t, c2w);
  arMatrix4 was = ar_getNavMatrix();
  ar_setNavMatrix(arMatrix4(n.m));
  arMatrix4 now = ar_getNavMatrix();
  head = rk_link().headMatrix();
  printmatrix("head:   ", head.v);
  printmatrix("navwas: ", was.v);
  printmatrix("setc2w: ", c2w->m);
  printmatrix("navnow: ", now.v);
}

// Sets the matrix as given, without taking off the head position and without the log lines of
// tovka_setc2w.
void rk_setnav(const Matrix& c2w) {
  ar_setNavMatrix(arMatrix4(c2w.m));
}

void tovka_nudge_camera(const Point* d) {
  if (d == nullptr) return;
  Matrix c2w, t, moved;
  tovka_getc2w(&c2w);
  mtranslation(&t, d->x[0], d->x[1], d->x[2]);
  mmmul(&moved, &c2w, &t);
  tovka_setc2w(&moved);
}

// [SECTION] clip, centre, focal length and the displays this host lacks

const char* tovka_clip(const char* nearText, const char* farText) {
  static char reply[96];
  RkState& s = rk();
  float v;
  bool changed = false;
  if (nearText != nullptr && sscanf(nearText, "%f", &v) == 1) s.clipnear = v, changed = true;
  if (farText != nullptr && sscanf(farText, "%f", &v) == 1) s.clipfar = v, changed = true;
  // Both planes are sent even if only one changed, and nothing is sent for a plain report. From
  // 0.1 and 2500, "clip 0.5" sends 0.5 and 2500.
  if (changed) rk_link().setClipPlanes(s.clipnear, s.clipfar);
  snprintf(reply, sizeof(reply), "clip %.4g %.4g", s.clipnear, s.clipfar);
  return reply;
}

void tovka_censize(float size) {
  rk().censize = size;
}
float tovka_getcensize() {
  return rk().censize;
}
void tovka_getcenter(Point* out) {
  if (out != nullptr) *out = *tovka_scene_center();
}

float tovka_focal(const char* text) {
  float v;
  if (text != nullptr && sscanf(text, "%f", &v) == 1) rk().focallen = v;
  return rk().focallen;
}

float tovka_fovy(const char*) {
  return 42;
}
// Returns 0 with the outputs untouched, so a caller that prints them must set them beforehand, as
// cmd_focalpoint does.
int tovka_focalpoint(int, char**, float*, float*) {
  return 0;
}
const char* tovka_stereo(const char*) {
  return "nevermind";
}
const char* tovka_winsize(const char*) {
  static char size[16];
  snprintf(size, sizeof(size), "314x159");
  return size;
}
float tovka_pickrange(const char*) {
  return 0;
}
void tovka_redraw() {}

void tovka_asyncfd(int fd) {
  msg("IGNORING tovka_asyncfd(%d)", fd);
}
void tovka_unasyncfd() {}
void tovka_detachview() {}
void tovka_set_fwd() {}
void tovka_set_timebase(stuff*, double t) {
  rk().timebase = t;
}

void rk_ui_postinit() {
  stuff* st = rk().st;
  tovka_set_timebase(st, 0);
  tovka_set_timestep(st, 0);
  tovka_set_running(st, 0);
  tovka_set_fwd();
}

void rk_stepper() {
  stuff* st = rk().st;
  if (st == nullptr) return;
  clock_tick(st->clk);
  dazure_set_timestep(st);
}

void clearBuffer(char* buf, int n) {
  if (buf != nullptr && n > 0) memset(buf, 0, (size_t)n);
}

// Returns 1 for a blank line, 0 without a set, and otherwise what dazure_parse_args returns; a
// line that is not taken is reported. Text past 1023 characters is cut off.
int dazure_commandfmt(stuff** set, const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  if (line[strspn(line, " \t\n")] == '\0') return 1;
  if (set == nullptr || *set == nullptr) {
    msg("Unrecognized control command: %s", line);
    return 0;
  }
  char words[sizeof(line)];
  memcpy(words, line, sizeof(line));
  char* argv[128];
  int argc = 0;
  char* save = nullptr;
  // Stops at 127 words so that the closing null still fits in argv; further words are dropped.
  for (char* w = strtok_r(words, " \t\n", &save); w != nullptr && argc < 127;
       w = strtok_r(nullptr, " \t\n", &save))
    argv[argc++] = w;
  argv[argc] = nullptr;
  int r = dazure_parse_args(set, argc, argv);
  if (r != 0) {
    tovka_redraw();
    return r;
  }
  msg("Unrecognized control command: %s", line);
  return r;
}

// [SECTION] snapshots

namespace {

bool endswith(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// At most one integer conversion (flags and width allowed) besides "%%".
bool safeformat(const std::string& f) {
  // tovka_snapshot passes this text to snprintf with a single int, so a second conversion or one
  // of another type would read an argument that is not there. "%03d" passes: 0 is a flag, 3 the
  // width, d the conversion. "%s", "%.3d" and a lone "%" at the end fail.
  int conversions = 0;
  for (size_t i = 0; i < f.size(); i++) {
    if (f[i] != '%') continue;
    i++;
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && strchr("-+ #0", f[i]) != nullptr) i++;
    int width = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9' && width < 4) i++, width++;
    if (i >= f.size() || strchr("diuxXo", f[i]) == nullptr) return false;
    if (++conversions > 1) return false;
  }
  return true;
}

}  // namespace

void tovka_snapset(const char* format, const char* number) {
  RkState& s = rk();
  if (format != nullptr) {
    std::string f = format;
    static const char* const kinds[] = {".tif",  ".tiff", ".sgi", ".png",
                                        ".jpeg", ".jpg",  ".ppm", ".gz"};
    // A name with a %, a leading | or a known ending is kept as it is. "view" becomes
    // view.%03d.ppm, while view.png has no number and names each snapshot alike.
    bool asgiven = f.find('%') != std::string::npos || (!f.empty() && f[0] == '|');
    for (const char* k : kinds) asgiven = asgiven || endswith(f, k);
    if (!asgiven) f += ".%03d.ppm";
    if (safeformat(f))
      s.snapfmt = f;
    else
      msg("snapset: %s: a snapshot name takes one number (%%d, %%03d, ...) and no other %% "
          "conversion; keeping %s",
          f.c_str(), s.snapfmt.empty() ? "snap.%03d.ppm" : s.snapfmt.c_str());
  }
  // Done even when the name was refused; text that is no number leaves the counter alone.
  if (number != nullptr) sscanf(number, "%d", &s.snapfno);
}

int tovka_snapshot(char* name, int size) {
  RkState& s = rk();
  if (s.snapfmt.empty()) s.snapfmt = "snap.%03d.ppm";
  int used = s.snapfno++;
  if (name != nullptr && size > 0) snprintf(name, (size_t)size, s.snapfmt.c_str(), used);
  return used;
}

// [SECTION] start-up

void rk_register() {
  static bool done = false;
  if (done) return;
  done = true;
  tovka_scene_bindcurrent(&rk().st);
  tovka_add_commands(rk_parse_args, "tovkalens", nullptr);
  tovka_add_reader(rk_read, "tovkalens", nullptr);
  plugin_init();
}

void rk_readrc(stuff** set) {
  // The home file is read first, so the one in the working directory can override it; a file that
  // is not found is skipped.
  for (const char* rc : {"~/.tovkalensrc", "./.tovkalensrc"}) {
    char* path = findfile(nullptr, rc);
    if (path == nullptr) continue;
    std::string copy = path;  // findfile's buffer is reused by the reader
    dazure_read(set, copy.c_str());
  }
}

int rk_run_line(const char* line) {
  if (line == nullptr) return 0;
  size_t len = strlen(line);
  std::string text(line);
  // Room for every word and the closing null; the scratch holds the words and expansions.
  std::vector<char*> words(len / 2 + 2);
  std::vector<char> scratch(2 * len + 1024);
  int n = tokenize(&text[0], scratch.data(), (int)words.size(), words.data(), nullptr);
  if (n <= 0) return 0;
  return dazure_parse_args(&rk().st, n, words.data());
}

// Arguments take effect from left to right, so a -c command runs after the data files named before
// it are read and ahead of those after it. A -c with nothing behind it is read as a file name.
void rk_startup_args(int first, int argc, char** argv) {
  for (int i = first; i < argc; i++) {
    const char* w = argv[i];
    if (strcmp(w, "-c") == 0 && i + 1 < argc) {
      i++;
      if (rk_run_line(argv[i]) == 0) msg("-c: Unrecognized control command: %s", argv[i]);
    } else if (strcmp(w, "-plog") == 0) {
      tovkaLog++;
    } else {
      dazure_read(&rk().st, w);
    }
  }
}

void rk_shell_start(int argc, char** argv) {
  rk_shell_clock();
  tovka_bgcolor("0 0 0");
  rk_register();
  tovka_clip("0.1", "2500");
  tovka_censize(1.0f);
  // Object 1 is the first set; object 0 stays an empty slot.
  tovka_object("g1", &rk().st, 1);
  // The commands, the reader and the set must exist by now, as the files are read into that set.
  rk_readrc(&rk().st);
  rk_startup_args(1, argc, argv);
}
