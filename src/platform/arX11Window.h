// X11/GLX window back end: one native window with its OpenGL context on the process's one
// connection to $DISPLAY (opened by XOpenDisplay(NULL)), and the message pump that turns
// X events into arWindowMessage values.
// Limits: no stereo visual on Mesa (a stereo request falls back to mono, see stereoFellBack());
// every context shares objects with the process's other live contexts; full screen is an
// override-redirect window without a window manager and _NET_WM_STATE_FULLSCREEN with one;
// display-mode changes only to sizes XRandR offers. While any window is open the X screen saver
// and DPMS power-down are suspended (XScreenSaver extension 1.1), or, on a server without it,
// the saver's idle timer is reset at every swap.
// Dependencies: Xlib (XInitThreads runs in a static initialiser of this file), GLX, Xkb,
// XRandR, XScreenSaver (libXss), freeglut (glutInit once, through ar_glutInitOnce()).
#pragma once

#include <cstdint>
#include <string>

#include "arWindowMessage.h"

struct arX11WindowSetup {
  int x = 50;
  int y = 50;
  int width = 640;
  int height = 480;
  int bpp = 16;
  bool decorate = true;
  bool stereo = false;
  std::string title;
  // Becomes the window's WM_CLASS class.
  std::string className;
};

class arX11Window {
 public:
  // Which step of open() failed.
  enum class Failure { none, display, window, fbconfig, visual, context, makeCurrent };

  arX11Window();
  // Closes the window if it is still open (on the calling thread).
  ~arX11Window();
  arX11Window(const arX11Window&) = delete;
  arX11Window& operator=(const arX11Window&) = delete;

  // Creates the window and its context, maps it, gives it the focus and makes the context
  // current on the calling thread. The calling thread owns the window: its pump() serves it.
  Failure open(const arX11WindowSetup& setup);
  bool isOpen() const { return _window != 0; }
  // The setup asked for stereo and the window was opened mono.
  bool stereoFellBack() const { return _stereoFellBack; }
  void close();

  // What pump() passes with this window's messages (the GUI window object).
  void setTarget(void* target) { _target = target; }

  // Outer top-left corner (frame included) and client size; false when the window is gone.
  bool geometry(int& x, int& y, int& width, int& height) const;
  bool move(int x, int y);
  // Client size; sizes below 1 become 1.
  bool resize(int width, int height);
  bool screenSize(int& width, int& height) const;
  bool enterFullscreen();
  bool leaveFullscreen(int x, int y);
  void decorate(bool on);
  // 0 normal, 1 top, anything else topmost.
  void raise(unsigned zorder);
  void lower();
  void minimize();
  void restore();
  // 0 arrow, 1 help, 2 wait, 3 none; false for another value.
  bool setCursor(unsigned cursor);
  void setTitle(const std::string& title);
  // Gives the window the keyboard focus and puts it on top.
  void focus();

  // releaseFirst: let go of the thread's current context first. Without it, nothing happens
  // when this window's context is current on the calling thread already.
  bool makeCurrent(bool releaseFirst);
  void swap();
  // Switches the screen to width x height when XRandR offers that size.
  bool changeResolution(int width, int height, std::string& why);

  unsigned long nativeWindow() const { return _window; }
  // The display open() connects to ($DISPLAY as Xlib reads it; empty when unset).
  static std::string displayName();

  typedef void (*Handler)(const arWindowMessage& message, void* target);
  // Hands every waiting message of the calling thread's windows to handler; with blocking,
  // first waits until there is one. Messages of windows owned by other threads are kept for
  // those threads' pumps. -1 when there is no display connection.
  static int pump(bool blocking, Handler handler);

  // Process-wide counters for tests: X protocol errors seen (the handler records them instead
  // of ending the process), and glXMakeCurrent calls made.
  static long errorCount();
  static int lastErrorCode();
  static long makeCurrentCount();
  // Waits until the server has handled every request sent so far.
  static void sync();

  // Per-window X state; defined in the source file only.
  struct State;

 private:
  State* _s;
  unsigned long _window = 0;
  void* _target = nullptr;
  bool _stereoFellBack = false;
  bool _fullscreen = false;
};

// A number for the OpenGL context current on the calling thread that no other context of the
// process ever gets, also when a later context reuses a closed one's handle: what GL objects
// made per context are keyed by. 0 when no context of this back end is current.
uint64_t ar_currentGLContextSerial();

// Runs glutInit once per process with a private argument list; false when no display can be
// opened (glutInit would end the process then). Later calls return the first result.
bool ar_glutInitOnce();
