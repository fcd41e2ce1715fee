// A GLX window for system tests: cleared to one colour, redrawn on expose, and
// reporting the input it receives on standard output, one line per event:
//   ready WINDOW-ID | key down NAME | key up NAME | button down N X Y |
//   button up N X Y | motion X Y
// Usage: harness_window_helper [--title T] [--geometry WxH+X+Y] [--color R,G,B]
// It runs until it is signalled (or its display goes away).
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Returns the exit status as well as printing, so main can leave a bad command line with one
// return. The status is 2 here, while a display or visual that can't be had gives 1.
int usage() {
  fputs("usage: harness_window_helper [--title T] [--geometry WxH+X+Y] [--color R,G,B]\n", stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  const char* title = "harness window";
  int w = 320, h = 240, x = 0, y = 0, r = 255, g = 0, b = 0;
  for (int i = 1; i < argc; i++) {
    const bool more = i + 1 < argc;
    char tail;
    if (strcmp(argv[i], "--title") == 0 && more) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--geometry") == 0 && more) {
      // The trailing %c catches leftover text: 320x240+0+0 converts four items, but 320x240+0+0z
      // converts five and is refused. The plus signs are literal, so a negative offset is written
      // +-5.
      if (sscanf(argv[++i], "%dx%d+%d+%d%c", &w, &h, &x, &y, &tail) != 4 || w < 1 || h < 1 ||
          w > 8192 || h > 8192)
        return usage();
    } else if (strcmp(argv[i], "--color") == 0 && more) {
      if (sscanf(argv[++i], "%d,%d,%d%c", &r, &g, &b, &tail) != 3 || r < 0 || r > 255 || g < 0 ||
          g > 255 || b < 0 || b > 255)
        return usage();
    } else {
      return usage();
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    fprintf(stderr, "harness_window_helper: can't open display '%s'\n",
            getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 1;
  }
  int attr[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                None};
  XVisualInfo* vi = glXChooseVisual(d, DefaultScreen(d), attr);
  if (vi == nullptr) {
    fputs("harness_window_helper: no double-buffered RGB visual\n", stderr);
    return 1;
  }
  Window root = RootWindow(d, vi->screen);
  XSetWindowAttributes swa{};
  // The chosen visual may differ from the root window's, and X refuses a window whose colormap
  // belongs to another visual, so one is made to match.
  swa.colormap = XCreateColormap(d, root, vi->visual, AllocNone);
  swa.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                   ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  Window win = XCreateWindow(d, root, x, y, w, h, 0, vi->depth, InputOutput, vi->visual,
                             CWColormap | CWEventMask, &swa);
  XStoreName(d, win, title);
  XSizeHints hints{};
  hints.flags = PPosition | PSize;
  hints.x = x, hints.y = y, hints.width = w, hints.height = h;
  XSetWMNormalHints(d, win, &hints);
  GLXContext ctx = glXCreateContext(d, vi, nullptr, True);
  XMapWindow(d, win);
  glXMakeCurrent(d, win, ctx);
  // Relies on the context made current above. Colour parts are scaled from 0..255 to the 0..1 that
  // GL takes, so 255,0,0 clears to 1,0,0.
  auto draw = [&]() {
    glViewport(0, 0, w, h);
    glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glXSwapBuffers(d, win);
    glFinish();
  };
  bool ready = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case MapNotify:
      case Expose:
        draw();
        // Waits until the server has handled the requests sent so far, so the ready line is not
        // printed ahead of them.
        XSync(d, False);
        if (!ready) {
          ready = true;
          // Focus is asked for only after the first map or expose event, because X reports an
          // error for a window that is not viewable.
          XSetInputFocus(d, win, RevertToParent, CurrentTime);
          printf("ready %lu\n", (unsigned long)win);
        }
        break;
      case KeyPress:
      case KeyRelease: {
        // Index 0 is the unshifted symbol, so Shift with the A key still reports "a". A symbol
        // without a name gives null and is printed as "?".
        KeySym ks = XLookupKeysym(&e.xkey, 0);
        const char* name = XKeysymToString(ks);
        printf("key %s %s\n", e.type == KeyPress ? "down" : "up", name ? name : "?");
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        printf("button %s %u %d %d\n", e.type == ButtonPress ? "down" : "up", e.xbutton.button,
               e.xbutton.x, e.xbutton.y);
        break;
      case MotionNotify:
        printf("motion %d %d\n", e.xmotion.x, e.xmotion.y);
        break;
      default:
        break;
    }
    // Output to a pipe is block buffered, so without this flush a reader would wait for lines
    // already printed while XNextEvent blocks.
    fflush(stdout);
  }
}
