// X11/GLX window back end (see the header for what it covers).
// Threads: one Display shared by every thread (XInitThreads). The registry mutex guards the
// window registry, the live contexts and their serials, each window's per-window event state and
// its inbox; no Xlib lock is ever waited for while it is held by an X error handler. A message is
// handed to the handler only on the thread that opened its window, with no lock of this file
// held. The saver mutex orders the screen-saver hold of windows opened and closed on different
// threads.
// [SECTION] process set-up  [SECTION] keys  [SECTION] screen saver  [SECTION] window
// [SECTION] pump
#include "arX11Window.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// [SECTION] process set-up

namespace {

std::atomic<long> g_errors{0};
std::atomic<int> g_lastError{0};
std::atomic<long> g_makeCurrent{0};

int recordError(Display*, XErrorEvent* e) {
  g_lastError = e->error_code;
  ++g_errors;
  return 0;
}

struct ProcessSetUp {
  ProcessSetUp() {
    XInitThreads();
    XSetErrorHandler(recordError);
  }
};
const ProcessSetUp g_setUp;

std::mutex g_displayMutex;
Display* g_display = nullptr;

// The one connection, opened on first use and kept for the life of the process.
Display* display() {
  std::lock_guard<std::mutex> g(g_displayMutex);
  if (!g_display) {
    g_display = XOpenDisplay(nullptr);
    if (g_display) {
      Bool supported = False;
      XkbSetDetectableAutoRepeat(g_display, True, &supported);
    }
  }
  return g_display;
}

Atom atom(Display* d, const char* name) {
  return XInternAtom(d, name, False);
}

bool windowManagerRunning(Display* d) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int r = XGetWindowProperty(d, DefaultRootWindow(d), atom(d, "_NET_SUPPORTING_WM_CHECK"), 0,
                                   1, False, XA_WINDOW, &type, &format, &n, &after, &data);
  const bool found = r == Success && data && n == 1;
  if (data) XFree(data);
  return found;
}

// [SECTION] keys

// Key codes of the keys that give no printable character.
struct KeyCode_ {
  KeySym sym;
  unsigned code;
};
const KeyCode_ kKeyTable[] = {
    {XK_BackSpace, 8},  {XK_Tab, 9},         {XK_ISO_Left_Tab, 9}, {XK_Return, 13},
    {XK_KP_Enter, 13},  {XK_Shift_L, 16},    {XK_Shift_R, 16},     {XK_Control_L, 17},
    {XK_Control_R, 17}, {XK_Alt_L, 18},      {XK_Alt_R, 18},       {XK_Meta_L, 18},
    {XK_Meta_R, 18},    {XK_Pause, 19},      {XK_Caps_Lock, 20},   {XK_Escape, 27},
    {XK_Page_Up, 33},   {XK_KP_Page_Up, 33}, {XK_Page_Down, 34},   {XK_KP_Page_Down, 34},
    {XK_End, 35},       {XK_KP_End, 35},     {XK_Home, 36},        {XK_KP_Home, 36},
    {XK_Left, 37},      {XK_KP_Left, 37},    {XK_Up, 38},          {XK_KP_Up, 38},
    {XK_Right, 39},     {XK_KP_Right, 39},   {XK_Down, 40},        {XK_KP_Down, 40},
    {XK_Print, 44},     {XK_Insert, 45},     {XK_KP_Insert, 45},   {XK_Delete, 46},
    {XK_KP_Delete, 46}, {XK_Num_Lock, 144},  {XK_Scroll_Lock, 145}};

// The key value of a key event: the printable character it gives (Control left out, so that
// Control+a is 'a'), else the key code; 0 for a key the table does not know.
unsigned translateKey(XKeyEvent ev) {
  ev.state &= ~ControlMask;
  char text[8] = {0};
  KeySym sym = NoSymbol;
  const int n = XLookupString(&ev, text, sizeof text, &sym, nullptr);
  if (n >= 1) {
    const unsigned char c = (unsigned char)text[0];
    if (c >= 32 && c <= 126) return c;
  }
  if (sym >= XK_F1 && sym <= XK_F12) return 112 + unsigned(sym - XK_F1);
  for (const KeyCode_& k : kKeyTable)
    if (k.sym == sym) return k.code;
  return 0;
}

}  // namespace

// [SECTION] screen saver

namespace {

// While any window of the process is open the screen saver and the monitor's power-down are
// held off: an installation driven by trackers alone sends the X server no input, and would
// otherwise blank in mid-show. The server's extension suspends both until released (or until
// this connection closes); without it the idle timer is reset at every swap.
std::mutex g_saverMutex;
int g_saverHolders = 0;
bool g_saverSuspended = false;
std::atomic<bool> g_saverResetEachSwap{false};

void holdScreenSaver(Display* d) {
  std::lock_guard<std::mutex> g(g_saverMutex);
  if (g_saverHolders++ > 0) return;
  // A saver already on goes off, as after input.
  XResetScreenSaver(d);
  int event = 0, error = 0, major = 0, minor = 0;
  // Suspension came with version 1.1 of the extension.
  if (XScreenSaverQueryExtension(d, &event, &error) &&
      XScreenSaverQueryVersion(d, &major, &minor) && (major > 1 || (major == 1 && minor >= 1))) {
    XScreenSaverSuspend(d, True);
    g_saverSuspended = true;
  } else {
    g_saverResetEachSwap = true;
  }
  XFlush(d);
}

void releaseScreenSaver(Display* d) {
  std::lock_guard<std::mutex> g(g_saverMutex);
  if (g_saverHolders == 0 || --g_saverHolders > 0) return;
  if (g_saverSuspended) XScreenSaverSuspend(d, False);
  g_saverSuspended = false;
  g_saverResetEachSwap = false;
  XFlush(d);
}

}  // namespace

// [SECTION] window

struct arX11Window::State {
  Display* d = nullptr;
  GLXContext context = nullptr;
  Colormap colormap = 0;
  Cursor cursors[4] = {0, 0, 0, 0};
  Atom deleteWindow = 0;
  std::thread::id owner;
  // This window counts towards the screen-saver hold.
  bool holdsSaver = false;
  // Event state, under the registry mutex.
  int lastWidth = 0, lastHeight = 0, lastX = 0, lastY = 0;
  std::set<unsigned> keysDown;
  std::deque<arWindowMessage> inbox;
};

namespace {

std::mutex g_registryMutex;
std::map<Window, arX11Window*> g_registry;
// Live contexts, in creation order: a new context shares objects with the first of them.
std::vector<GLXContext> g_contexts;
// The serial of each live context. A destroyed context's handle may come back for a new one;
// its serial never does.
std::map<GLXContext, uint64_t> g_contextSerials;
uint64_t g_lastContextSerial = 0;

}  // namespace

arX11Window::arX11Window() : _s(new State) {}

arX11Window::~arX11Window() {
  close();
  delete _s;
}

std::string arX11Window::displayName() {
  const char* name = XDisplayName(nullptr);
  return name ? name : "";
}

arX11Window::Failure arX11Window::open(const arX11WindowSetup& setup) {
  if (isOpen()) close();
  Display* d = display();
  if (!d) return Failure::display;
  _s->d = d;
  _stereoFellBack = false;
  const int screen = DefaultScreen(d);

  std::vector<int> attr = {
      GLX_X_RENDERABLE, True,         GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
      GLX_RENDER_TYPE,  GLX_RGBA_BIT, GLX_DOUBLEBUFFER,  True,
      GLX_DEPTH_SIZE,   16,           GLX_BUFFER_SIZE,   setup.bpp > 0 ? setup.bpp : 0};
  if (setup.stereo) attr.insert(attr.end(), {GLX_STEREO, True});
  attr.push_back(None);
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, screen, attr.data(), &n);
  if ((!configs || n == 0) && setup.stereo) {
    if (configs) XFree(configs);
    attr.resize(attr.size() - 3);
    attr.push_back(None);
    configs = glXChooseFBConfig(d, screen, attr.data(), &n);
    _stereoFellBack = true;
  }
  if (!configs || n == 0) {
    if (configs) XFree(configs);
    return Failure::fbconfig;
  }
  GLXFBConfig config = nullptr;
  XVisualInfo* visual = nullptr;
  for (int i = 0; i < n && !visual; ++i) {
    visual = glXGetVisualFromFBConfig(d, configs[i]);
    if (visual) config = configs[i];
  }
  XFree(configs);
  if (!visual) return Failure::visual;

  const Window root = RootWindow(d, screen);
  XSetWindowAttributes wa{};
  _s->colormap = XCreateColormap(d, root, visual->visual, AllocNone);
  wa.colormap = _s->colormap;
  wa.border_pixel = 0;
  wa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                  PointerMotionMask | StructureNotifyMask | EnterWindowMask | FocusChangeMask |
                  ExposureMask;
  const int width = setup.width < 1 ? 1 : setup.width;
  const int height = setup.height < 1 ? 1 : setup.height;
  const long errorsBefore = g_errors;
  const Window w =
      XCreateWindow(d, root, setup.x, setup.y, unsigned(width), unsigned(height), 0, visual->depth,
                    InputOutput, visual->visual, CWColormap | CWBorderPixel | CWEventMask, &wa);
  XFree(visual);
  XSync(d, False);
  if (!w || g_errors != errorsBefore) {
    XFreeColormap(d, _s->colormap);
    _s->colormap = 0;
    return Failure::window;
  }
  _window = w;
  _s->owner = std::this_thread::get_id();
  _s->lastWidth = width;
  _s->lastHeight = height;
  _s->lastX = setup.x;
  _s->lastY = setup.y;

  XStoreName(d, w, setup.title.c_str());
  XClassHint hint;
  std::string resName = setup.title, resClass = setup.className;
  hint.res_name = &resName[0];
  hint.res_class = &resClass[0];
  XSetClassHint(d, w, &hint);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = setup.x;
  size.y = setup.y;
  size.width = width;
  size.height = height;
  XSetWMNormalHints(d, w, &size);
  _s->deleteWindow = atom(d, "WM_DELETE_WINDOW");
  XSetWMProtocols(d, w, &_s->deleteWindow, 1);
  if (!setup.decorate) decorate(false);

  char zero = 0;
  const Pixmap blank = XCreateBitmapFromData(d, w, &zero, 1, 1);
  XColor black{};
  _s->cursors[3] = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
  XFreePixmap(d, blank);
  _s->cursors[0] = XCreateFontCursor(d, XC_left_ptr);
  _s->cursors[1] = XCreateFontCursor(d, XC_question_arrow);
  _s->cursors[2] = XCreateFontCursor(d, XC_watch);

  {
    std::lock_guard<std::mutex> g(g_registryMutex);
    GLXContext share = g_contexts.empty() ? nullptr : g_contexts.front();
    _s->context = glXCreateNewContext(d, config, GLX_RGBA_TYPE, share, True);
    if (_s->context) {
      g_contexts.push_back(_s->context);
      g_contextSerials[_s->context] = ++g_lastContextSerial;
    }
    g_registry[w] = this;
  }
  if (!_s->context) {
    close();
    return Failure::context;
  }
  ++g_makeCurrent;
  if (!glXMakeCurrent(d, w, _s->context)) {
    close();
    return Failure::makeCurrent;
  }

  XMapRaised(d, w);
  // Focus needs a viewable window: wait (briefly) for the map.
  XEvent ev;
  for (int i = 0; i < 200; ++i) {
    if (XCheckTypedWindowEvent(d, w, MapNotify, &ev)) break;
    XSync(d, False);
    if (XCheckTypedWindowEvent(d, w, MapNotify, &ev)) break;
    poll(nullptr, 0, 10);
  }
  focus();
  XSync(d, False);
  holdScreenSaver(d);
  _s->holdsSaver = true;
  return Failure::none;
}

void arX11Window::close() {
  if (!_window) return;
  Display* d = _s->d;
  {
    std::lock_guard<std::mutex> g(g_registryMutex);
    g_registry.erase(_window);
    _s->inbox.clear();
    _s->keysDown.clear();
    if (_s->context) {
      for (auto i = g_contexts.begin(); i != g_contexts.end(); ++i)
        if (*i == _s->context) {
          g_contexts.erase(i);
          break;
        }
      g_contextSerials.erase(_s->context);
    }
  }
  if (_s->context) {
    if (glXGetCurrentContext() == _s->context) {
      ++g_makeCurrent;
      glXMakeCurrent(d, None, nullptr);
    }
    glXDestroyContext(d, _s->context);
    _s->context = nullptr;
  }
  for (Cursor& c : _s->cursors) {
    if (c) XFreeCursor(d, c);
    c = 0;
  }
  XDestroyWindow(d, _window);
  if (_s->colormap) XFreeColormap(d, _s->colormap);
  _s->colormap = 0;
  XSync(d, False);
  if (_s->holdsSaver) releaseScreenSaver(d);
  _s->holdsSaver = false;
  _window = 0;
  _fullscreen = false;
}

bool arX11Window::geometry(int& x, int& y, int& width, int& height) const {
  if (!_window) return false;
  Display* d = _s->d;
  Window root, child;
  int gx, gy;
  unsigned w, h, border, depth;
  if (!XGetGeometry(d, _window, &root, &gx, &gy, &w, &h, &border, &depth)) return false;
  int ox = 0, oy = 0;
  if (!XTranslateCoordinates(d, _window, root, 0, 0, &ox, &oy, &child)) return false;
  // The frame a window manager puts around the client area (none without one).
  long left = 0, top = 0;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, _window, atom(d, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                         &format, &n, &after, &data) == Success &&
      data && n == 4 && format == 32) {
    const long* e = reinterpret_cast<const long*>(data);
    left = e[0];
    top = e[2];
  }
  if (data) XFree(data);
  x = ox - int(left);
  y = oy - int(top);
  width = int(w);
  height = int(h);
  return true;
}

bool arX11Window::move(int x, int y) {
  if (!_window) return false;
  XMoveWindow(_s->d, _window, x, y);
  XFlush(_s->d);
  return true;
}

bool arX11Window::resize(int width, int height) {
  if (!_window) return false;
  XResizeWindow(_s->d, _window, unsigned(width < 1 ? 1 : width), unsigned(height < 1 ? 1 : height));
  XSync(_s->d, False);
  return true;
}

bool arX11Window::screenSize(int& width, int& height) const {
  Display* d = _s->d ? _s->d : display();
  if (!d) return false;
  width = DisplayWidth(d, DefaultScreen(d));
  height = DisplayHeight(d, DefaultScreen(d));
  return true;
}

namespace {

// Adds (1) or removes (0) one _NET_WM_STATE of a mapped window through the window manager.
void netState(Display* d, Window w, long add, const char* state) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = add;
  e.xclient.data.l[1] = long(atom(d, state));
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

bool arX11Window::enterFullscreen() {
  if (!_window) return false;
  Display* d = _s->d;
  if (windowManagerRunning(d)) {
    netState(d, _window, 1, "_NET_WM_STATE_FULLSCREEN");
  } else {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(d, _window, CWOverrideRedirect, &a);
    int w = 0, h = 0;
    screenSize(w, h);
    XMoveResizeWindow(d, _window, 0, 0, unsigned(w), unsigned(h));
    XRaiseWindow(d, _window);
    XSetInputFocus(d, _window, RevertToParent, CurrentTime);
  }
  XSync(d, False);
  _fullscreen = true;
  return true;
}

bool arX11Window::leaveFullscreen(int x, int y) {
  if (!_window) return false;
  Display* d = _s->d;
  if (windowManagerRunning(d)) {
    netState(d, _window, 0, "_NET_WM_STATE_FULLSCREEN");
  } else {
    XSetWindowAttributes a{};
    a.override_redirect = False;
    XChangeWindowAttributes(d, _window, CWOverrideRedirect, &a);
  }
  XMoveWindow(d, _window, x, y);
  XSync(d, False);
  _fullscreen = false;
  return true;
}

void arX11Window::decorate(bool on) {
  if (!_window) return;
  // The decoration hint window managers read: flags = decorations given, then the decorations.
  long hints[5] = {2, 0, on ? 1 : 0, 0, 0};
  Atom a = atom(_s->d, "_MOTIF_WM_HINTS");
  XChangeProperty(_s->d, _window, a, a, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  XFlush(_s->d);
}

void arX11Window::raise(unsigned zorder) {
  if (!_window) return;
  Display* d = _s->d;
  const bool wm = windowManagerRunning(d);
  if (wm) netState(d, _window, zorder > 1 ? 1 : 0, "_NET_WM_STATE_ABOVE");
  if (zorder >= 1) XRaiseWindow(d, _window);
  XFlush(d);
}

void arX11Window::lower() {
  if (!_window) return;
  XLowerWindow(_s->d, _window);
  XFlush(_s->d);
}

void arX11Window::minimize() {
  if (!_window) return;
  XIconifyWindow(_s->d, _window, DefaultScreen(_s->d));
  XFlush(_s->d);
}

void arX11Window::restore() {
  if (!_window) return;
  XMapRaised(_s->d, _window);
  XFlush(_s->d);
}

bool arX11Window::setCursor(unsigned cursor) {
  if (!_window || cursor > 3) return false;
  XDefineCursor(_s->d, _window, _s->cursors[cursor]);
  XFlush(_s->d);
  return true;
}

void arX11Window::setTitle(const std::string& title) {
  if (!_window) return;
  XStoreName(_s->d, _window, title.c_str());
  XFlush(_s->d);
}

void arX11Window::focus() {
  if (!_window) return;
  XRaiseWindow(_s->d, _window);
  XWindowAttributes a;
  if (XGetWindowAttributes(_s->d, _window, &a) && a.map_state == IsViewable)
    XSetInputFocus(_s->d, _window, RevertToParent, CurrentTime);
  XFlush(_s->d);
}

bool arX11Window::makeCurrent(bool releaseFirst) {
  if (!_window || !_s->context) return false;
  if (releaseFirst) {
    ++g_makeCurrent;
    if (!glXMakeCurrent(_s->d, None, nullptr)) return false;
  } else if (glXGetCurrentContext() == _s->context && glXGetCurrentDrawable() == _window) {
    return true;
  }
  ++g_makeCurrent;
  return glXMakeCurrent(_s->d, _window, _s->context) == True;
}

void arX11Window::swap() {
  if (!_window) return;
  glXSwapBuffers(_s->d, _window);
  if (g_saverResetEachSwap) XResetScreenSaver(_s->d);
}

uint64_t ar_currentGLContextSerial() {
  const GLXContext current = glXGetCurrentContext();
  if (!current) return 0;
  std::lock_guard<std::mutex> g(g_registryMutex);
  const auto found = g_contextSerials.find(current);
  return found == g_contextSerials.end() ? 0 : found->second;
}

bool arX11Window::changeResolution(int width, int height, std::string& why) {
  if (!_window) {
    why = "no window";
    return false;
  }
  Display* d = _s->d;
  const Window root = DefaultRootWindow(d);
  XRRScreenConfiguration* conf = XRRGetScreenInfo(d, root);
  if (!conf) {
    why = "XRandR unavailable";
    return false;
  }
  int n = 0;
  XRRScreenSize* sizes = XRRConfigSizes(conf, &n);
  int index = -1;
  for (int i = 0; i < n; ++i)
    if (sizes[i].width == width && sizes[i].height == height) index = i;
  bool ok = false;
  if (index < 0) {
    why = "size not offered";
  } else {
    Rotation rotation;
    XRRConfigCurrentConfiguration(conf, &rotation);
    ok = XRRSetScreenConfig(d, conf, root, index, rotation, CurrentTime) == Success;
    if (!ok) why = "XRRSetScreenConfig refused";
  }
  XRRFreeScreenConfigInfo(conf);
  return ok;
}

long arX11Window::errorCount() {
  return g_errors;
}
int arX11Window::lastErrorCode() {
  return g_lastError;
}
long arX11Window::makeCurrentCount() {
  return g_makeCurrent;
}

void arX11Window::sync() {
  if (Display* d = display()) XSync(d, False);
}

// [SECTION] pump

namespace {

// Turns one X event of a registered window into messages (none for events of no interest).
// Called with the registry mutex held.
void translate(const XEvent& ev, arX11Window::State& s, Window w,
               std::vector<arWindowMessage>& out) {
  arWindowMessage m;
  switch (ev.type) {
    case ConfigureNotify: {
      const int width = ev.xconfigure.width, height = ev.xconfigure.height;
      if (width != s.lastWidth || height != s.lastHeight) {
        s.lastWidth = width;
        s.lastHeight = height;
        m.kind = arWindowMessage::size;
        m.width = width;
        m.height = height;
        out.push_back(m);
      }
      int x = 0, y = 0;
      Window child;
      if (XTranslateCoordinates(s.d, w, DefaultRootWindow(s.d), 0, 0, &x, &y, &child) &&
          (x != s.lastX || y != s.lastY)) {
        s.lastX = x;
        s.lastY = y;
        m = arWindowMessage();
        m.kind = arWindowMessage::move;
        m.x = x;
        m.y = y;
        out.push_back(m);
      }
      break;
    }
    case ClientMessage:
      if (ev.xclient.format == 32 && Atom(ev.xclient.data.l[0]) == s.deleteWindow) {
        m.kind = arWindowMessage::close;
        out.push_back(m);
      }
      break;
    case FocusIn:
      m.kind = arWindowMessage::activate;
      out.push_back(m);
      break;
    case EnterNotify:
      m.kind = arWindowMessage::enter;
      out.push_back(m);
      break;
    case KeyPress:
    case KeyRelease: {
      const unsigned key = translateKey(ev.xkey);
      const bool down = ev.type == KeyPress;
      if (down) {
        m.repeat = !s.keysDown.insert(ev.xkey.keycode).second;
      } else {
        s.keysDown.erase(ev.xkey.keycode);
      }
      if (key == 0) break;
      m.kind = down ? arWindowMessage::keyDown : arWindowMessage::keyUp;
      m.key = key;
      m.ctrl = (ev.xkey.state & ControlMask) != 0;
      m.alt = (ev.xkey.state & Mod1Mask) != 0;
      out.push_back(m);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      static const unsigned kButtons[4] = {0, 0x1, 0x10, 0x100};
      // The wheel (buttons 4 and up) gives no events.
      if (ev.xbutton.button < 1 || ev.xbutton.button > 3) break;
      m.kind = ev.type == ButtonPress ? arWindowMessage::buttonDown : arWindowMessage::buttonUp;
      m.button = kButtons[ev.xbutton.button];
      m.x = ev.xbutton.x;
      m.y = ev.xbutton.y;
      out.push_back(m);
      break;
    }
    case MotionNotify:
      m.kind = arWindowMessage::motion;
      m.x = ev.xmotion.x;
      m.y = ev.xmotion.y;
      out.push_back(m);
      break;
    default:
      break;
  }
}

struct Delivery {
  arWindowMessage message;
  Window window;
};

}  // namespace

int arX11Window::pump(bool blocking, Handler handler) {
  Display* d = display();
  if (!d) return -1;
  const std::thread::id self = std::this_thread::get_id();
  auto mineWaiting = [&]() {
    std::lock_guard<std::mutex> g(g_registryMutex);
    for (auto& r : g_registry)
      if (r.second->_s->owner == self && !r.second->_s->inbox.empty()) return true;
    return false;
  };
  if (blocking) {
    while (!XPending(d) && !mineWaiting()) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 20);
    }
  }
  std::vector<Delivery> todo;
  {
    std::lock_guard<std::mutex> g(g_registryMutex);
    for (auto& r : g_registry) {
      State& s = *r.second->_s;
      if (s.owner != self) continue;
      for (const arWindowMessage& m : s.inbox) todo.push_back({m, r.first});
      s.inbox.clear();
    }
  }
  std::vector<arWindowMessage> out;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    out.clear();
    std::lock_guard<std::mutex> g(g_registryMutex);
    auto r = g_registry.find(ev.xany.window);
    if (r == g_registry.end()) continue;
    State& s = *r->second->_s;
    translate(ev, s, r->first, out);
    for (const arWindowMessage& m : out) {
      if (s.owner == self)
        todo.push_back({m, r->first});
      else
        s.inbox.push_back(m);
    }
  }
  // Windows are opened and closed by their own thread only, so a window of ours that was in
  // the registry above is still there unless a handler closed it: look each one up again.
  for (const Delivery& t : todo) {
    void* target = nullptr;
    {
      std::lock_guard<std::mutex> g(g_registryMutex);
      auto r = g_registry.find(t.window);
      if (r == g_registry.end()) continue;
      target = r->second->_target;
    }
    if (handler) handler(t.message, target);
  }
  return 0;
}

bool ar_glutInitOnce() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // A server that resets when its last client leaves (an Xvfb without -noreset) turns
    // connections away for a moment; a few tries span that.
    const char* named = std::getenv("DISPLAY");
    const int tries = named && *named ? 20 : 1;
    Display* probe = nullptr;
    for (int i = 0; i < tries && !probe; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      probe = XOpenDisplay(nullptr);
    }
    if (!probe) return;
    static char name[] = "ambrel";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    // The probe stays open until glutInit has its own connection: a connection opened right
    // after this process closed one is now and then turned away by the server, and glutInit
    // ends the process when its connection fails.
    glutInit(&argc, argv);
    XCloseDisplay(probe);
    ready = true;
  });
  return ready;
}
