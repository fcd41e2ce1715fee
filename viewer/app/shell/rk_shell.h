// The viewer shell's state and its host operations, free of the cluster framework: what the
// application object keeps for the viewer core (clip distances, focal length, snapshot names,
// home pose, the shared clock, the camera path and the sub-cameras, the frame's command packet
// and the quit flag) and the operations on it. The framework reaches in only through
// RkFrameworkLink, so the render tool and the tests run the same code without it.
#ifndef RK_SHELL_H
#define RK_SHELL_H

#include <stdarg.h>

#include <string>
#include <vector>

#include "arMath.h"
#include "geometry.h"
#include "sclock.h"

struct stuff;

// One camera-path frame: position, rotation angles (degrees about x, y, z) and field of view.
struct wfframe {
  float tx, ty, tz;
  float rx, ry, rz;
  float fovy;
};

struct wfpath {
  wfpath* next;
  int nframes;
  int frame0;
  int curframe;
  float fps;
  wfframe* frames;
  float* focallens;
};

// A named off-axis view: direction and the half-angles of its frustum, degrees.
struct subcam {
  char name[8];
  float azim, elev, roll;
  float nleft, right, ndown, up;
};

// What the host operations need of the framework. The default (no framework): the head at the
// origin, clip planes kept nowhere, time since the process started.
class RkFrameworkLink {
 public:
  virtual ~RkFrameworkLink() {}
  // The head matrix with unit conversion (input matrix 0).
  virtual arMatrix4 headMatrix();
  virtual void setClipPlanes(float nearClip, float farClip);
  // Milliseconds of the frame clock (on a slave the master's).
  virtual double timeMs();
};
void rk_setlink(RkFrameworkLink* link);  // null restores the default
RkFrameworkLink& rk_link();

struct RkState {
  stuff* st = nullptr;  // the current particle set; every command runs on it
  float censize = 1.0f;
  float clipnear = 0.1f, clipfar = 2500.0f;
  float focallen = 3.0f;
  std::string cmdbuf;  // the command packet of this frame
  int quitnow = 0;
  std::string snapfmt;  // empty: "snap.%03d.ppm"
  int snapfno = 0;
  float home[6] = {0, 0, 0, 0, 0, 0};
  SClock* clk = nullptr;
  wfpath path = {nullptr, 0, 0, 0, 0.0f, nullptr, nullptr};
  std::vector<subcam> sc;
  double timebase = 0;
};
RkState& rk();

// Makes the shared clock (stopped, forward, speed 1, continuous and wall-timed) and hands it to
// the scene, once; the clock.
SClock* rk_shell_clock();
// Every setting back to its start value; the path and sub-cameras go (for tests).
void rk_shell_reset();

// [SECTION] host operations the shell's commands use
void tovka_setc2w(const Matrix* c2w);
const char* tovka_clip(const char* nearText, const char* farText);
void tovka_censize(float size);
float tovka_getcensize();
void tovka_getcenter(Point* out);
float tovka_focal(const char* text);
float tovka_fovy(const char* text);
int tovka_focalpoint(int argc, char** argv, float point[3], float* minfocallen);
const char* tovka_stereo(const char* text);
const char* tovka_winsize(const char* text);
float tovka_pickrange(const char* text);
void tovka_redraw();
void tovka_nudge_camera(const Point* d);
void tovka_asyncfd(int fd);
void tovka_unasyncfd();
void tovka_detachview();
void tovka_set_fwd();
void tovka_set_timebase(stuff* set, double t);
void rk_ui_postinit();
void rk_stepper();
void clearBuffer(char* buf, int n);
int dazure_commandfmt(stuff** set, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sets the navigation matrix from a camera-to-world matrix without the head offset or the
// report lines (the render tool's fixed camera).
void rk_setnav(const Matrix& c2w);

// [SECTION] snapshots
// A format replaces the current one (".%03d.ppm" appended unless it holds "%", starts with "|"
// or ends with an image suffix); refused with a reply, the old one kept, when it holds any
// conversion but one integer conversion and "%%". A number text sets the next number.
void tovka_snapset(const char* format, const char* number);
// The next snapshot name into name (size bytes); the number used.
int tovka_snapshot(char* name, int size);

// [SECTION] messages
int warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same at the framework log's ERROR level.
int rk_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vmsg(const char* fmt, va_list args);
extern int processid;  // 42 until the start, -1 standalone
extern int tovkaLog;   // 0 no log file, 1 "tovka.log", 2 and more "tovka.%04d.log"
// Off keeps messages off standard error (the render tool's --quiet); the log still gets them.
void rk_msg_echo(bool on);
// Sees every message text and its level (0 msg, 1 warn) before it is written; null ends it.
typedef void (*RkMsgObserver)(const char* text, int level, void* etc);
void rk_msg_observe(RkMsgObserver observer, void* etc);
// Holding (the command port's frame): from rk_msg_hold() to rk_msg_release() messages are kept
// in order and then written together, standard error in one write, the log file opened once;
// the observer sees them at the release. rk_msg_held() counts the messages kept so far;
// rk_msg_drop(from) forgets those from that count on (replies a caller chose not to write).
void rk_msg_hold();
size_t rk_msg_held();
void rk_msg_drop(size_t from);
void rk_msg_release();

// [SECTION] start-up
// Registers the shell's command set and reader with the core, then the built-in plug-ins.
void rk_register();
// Reads ~/.tovkalensrc and ./.tovkalensrc when they exist.
void rk_readrc(stuff** set);
// Runs one command line: split, run on the current set; 0 when nothing took it.
int rk_run_line(const char* line);
// The command-line words first .. argc-1 as the viewer reads them: "-c CMD" runs CMD, "-plog"
// raises the log level, anything else is a data file.
void rk_startup_args(int first, int argc, char** argv);
// The viewer's start after the framework's part: black background, the shell's commands and
// the plug-ins, clip 0.1 2500, marker size 1, object 1 current, the start-up files, then the
// words 1 .. argc-1.
void rk_shell_start(int argc, char** argv);

#endif
