// One native window. Creation, the window operations, drawing and _killWindow run on the
// thread that owns the native window; the window manager's thread only takes events out,
// reads geometry and the atomic states, and registers callbacks and graphics windows.
// The window lock guards the creation flag, the draw callback, graphics-window replacement
// and every draw; the graphics-window lock is taken inside it.
#include "arGUIWindow.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "arGUIEventManager.h"
#include "arGraphicsWindow.h"
#include "arLogStream.h"
#include "arStringUtilities.h"
#include "arWMEvent.h"
#include "arX11Window.h"

// Requests come in through addWMEvent, wait in _WMEvents and are carried out by _processWMEvents
// on the window's own thread; user input goes the other way, through the event manager to
// getNextGUIEvent. A threaded window does both in _mainLoop until a close clears _running, after
// which the operations refuse to act. beginEventThread starts that thread and, under the creation
// lock, settles who frees a window whose creation fails or takes too long.
int arGUIWindowBuffer::swapBuffer(const arGUIWindowHandle& handle, bool) const {
  if (handle.native) handle.native->swap();
  return 0;
}

// Only sets up the helpers; the native window is opened later by _performWindowCreation. The ID is
// appended to the title to form the class name, so title "view" with ID 2 gives "view2".
arGUIWindow::arGUIWindow(int ID, arGUIWindowConfig config,
                         void (*windowInitGLCallback)(arGUIWindowInfo*), void* userData)
    : _ID(ID),
      _className(config.getTitle() + ar_intToString(ID)),
      _windowConfig(config),
      _windowInitGLCallback(windowInitGLCallback),
      _GUIEventManager(new arGUIEventManager(userData)),
      _windowBuffer(new arGUIWindowBuffer(true)),
      _creationCond("arGUIWindow-create, ID = " + ar_intToString(ID)),
      _creationLock("arGUIWindow"),
      _userData(userData),
      _graphicsWindowLock("arGUIWindow graphicsWindow"),
      _WMEventsLock("arGUIWindow WMEvents"),
      _WMEventsVar("arGUIWindow-events, ID = " + ar_intToString(ID)),
      _usableEventsLock("arGUIWindow usableEvents"),
      _native(new arX11Window()) {
  _windowHandle.native = _native;
  // The message pump hands this pointer back to arGUIEventManager::windowProc, which casts it to
  // arGUIWindow.
  _native->setTarget(this);
}

arGUIWindow::~arGUIWindow() {
  // The owner destroys a threaded window only after its event thread has ended (or the
  // thread destroys it as its last action), so nothing uses the pool any more.
  for (arWMEvent* e : _usableEvents) delete e;
  delete _GUIEventManager;
  delete _windowBuffer;
  delete _drawCallback;
  // The owner has closed the window already; an open one is closed here so that no X
  // window or context outlives its object.
  delete _native;
}

// Takes ownership of the callback and deletes the one before it. _drawHandler holds the same lock
// for the whole draw, so a callback is never deleted while it is drawing.
void arGUIWindow::registerDrawCallback(arGUIRenderCallback* drawCallback) {
  arGuard g(_creationLock, "arGUIWindow::registerDrawCallback");
  delete _drawCallback;
  _drawCallback = drawCallback;
}

void arGUIWindow::setGraphicsWindow(arGraphicsWindow* graphicsWindow) {
  arGuard g(_creationLock, "arGUIWindow::setGraphicsWindow creation");
  arGuard h(_graphicsWindowLock, "arGUIWindow::setGraphicsWindow graphicsWindow");
  // Setting the window already held must not delete it. Both locks are needed: the creation lock
  // keeps draws out, the graphics-window lock keeps out whoever is between getGraphicsWindow and
  // returnGraphicsWindow.
  if (_graphicsWindow != graphicsWindow) delete _graphicsWindow;
  _graphicsWindow = graphicsWindow;
}

// Returns with the graphics-window lock still held, so each call needs a matching
// returnGraphicsWindow, even when the result is null. Between the two, call nothing that takes the
// creation lock: setGraphicsWindow on another thread may hold that one while it waits for this
// one.
arGraphicsWindow* arGUIWindow::getGraphicsWindow() {
  _graphicsWindowLock.lock("arGUIWindow::getGraphicsWindow");
  return _graphicsWindow;
}

void arGUIWindow::returnGraphicsWindow() {
  _graphicsWindowLock.unlock();
}

// Good for comparing or testing for null only: once the lock is released the callback can be
// replaced and deleted.
const void* arGUIWindow::peekDrawCallback() {
  arGuard g(_creationLock, "arGUIWindow::peekDrawCallback");
  return _drawCallback;
}

const void* arGUIWindow::peekGraphicsWindow() {
  arGuard g(_graphicsWindowLock, "arGUIWindow::peekGraphicsWindow");
  return _graphicsWindow;
}

// Ownership passes to the caller. The member becomes null, so the destructor deletes nothing and
// _drawHandler skips its draws.
arGUIRenderCallback* arGUIWindow::releaseDrawCallback() {
  arGuard g(_creationLock, "arGUIWindow::releaseDrawCallback");
  arGUIRenderCallback* c = _drawCallback;
  _drawCallback = nullptr;
  return c;
}

arGraphicsWindow* arGUIWindow::releaseGraphicsWindow() {
  arGuard g(_creationLock, "arGUIWindow::releaseGraphicsWindow creation");
  arGuard h(_graphicsWindowLock, "arGUIWindow::releaseGraphicsWindow graphicsWindow");
  arGraphicsWindow* w = _graphicsWindow;
  _graphicsWindow = nullptr;
  return w;
}

bool arGUIWindow::isCreated() {
  arGuard g(_creationLock, "arGUIWindow::isCreated");
  return _creationFlag;
}

// The flag is set last, after the init callback has run, so isCreated and beginEventThread report
// a window that is ready for use. Flag and signal share the creation lock, so a waiter cannot miss
// the change between its test and its wait.
int arGUIWindow::_performWindowCreation() {
  if (_setupWindowCreation() < 0) {
    ar_log_error() << "arGUIWindow: _setupWindowCreation failed.\n";
    return -1;
  }
  if (_windowCreation() < 0) return -1;
  if (_tearDownWindowCreation() < 0) {
    ar_log_error() << "arGUIWindow: _tearDownWindowCreation failed.\n";
    return -1;
  }
  arGuard g(_creationLock, "arGUIWindow::_performWindowCreation");
  _creationFlag = true;
  _creationCond.signal();
  return 0;
}

int arGUIWindow::_setupWindowCreation() {
  // X needs no class registration: the class name becomes the window's WM_CLASS.
  return 0;
}

int arGUIWindow::_windowCreation() {
  const bool stereo = _windowConfig.getStereo();
  ar_log_debug() << (stereo ? "Creating a stereo arGUIWindow.\n"
                            : "Creating a mono arGUIWindow.\n");
  arX11WindowSetup setup;
  setup.x = _windowConfig.getPosX();
  setup.y = _windowConfig.getPosY();
  setup.width = _windowConfig.getWidth();
  setup.height = _windowConfig.getHeight();
  setup.bpp = _windowConfig.getBpp();
  setup.decorate = _windowConfig.getDecorate();
  setup.stereo = stereo;
  setup.title = _windowConfig.getTitle();
  setup.className = _className;
  const char* failure = nullptr;
  // Declared outside the switch because failure points into its text until it is logged below.
  std::string displayFailure;
  switch (_native->open(setup)) {
    case arX11Window::Failure::none:
      break;
    case arX11Window::Failure::display: {
      const std::string name = arX11Window::displayName();
      displayFailure = "_windowCreation: cannot open the X display '" + name + "'" +
                       (name.empty() ? " (DISPLAY is not set)" : "") + ".\n";
      failure = displayFailure.c_str();
      break;
    }
    case arX11Window::Failure::window:
      failure = "_windowCreation: CreateWindowEx failed.\n";
      break;
    case arX11Window::Failure::fbconfig:
      failure = "_windowCreation: ChoosePixelFormat failed.\n";
      break;
    case arX11Window::Failure::visual:
      failure = "_windowCreation: SetPixelFormat failed.\n";
      break;
    case arX11Window::Failure::context:
      failure = "_windowCreation: wglCreateContext failed.\n";
      break;
    case arX11Window::Failure::makeCurrent:
      failure = "_windowCreation: wglMakeCurrent failed.\n";
      break;
  }
  if (failure) {
    ar_log_error() << failure;
    // Brings a half-opened window into the same state as a closed one: manager inactive, _running
    // false.
    _killWindow();
    return -1;
  }
  if (_native->stereoFellBack())
    ar_log_warning() << "arGUIWindow: no stereo visual on this display, window " << _ID
                     << " opens mono.\n";
  // Must come before the calls below: fullscreen, raise and setCursor do nothing while _running is
  // false.
  _running = true;
  if (_windowConfig.getFullscreen()) fullscreen();
  _decorate = _windowConfig.getDecorate();
  _native->focus();
  // At creation any z order other than 0 counts as 1, and a fullscreen window is not raised here.
  if (!_fullscreen) raise(_windowConfig.getZOrder() != 0 ? 1 : 0);
  setCursor(_windowConfig.getCursor());
  return 0;
}

// Runs the application's OpenGL setup on the thread that made the window. The info object lives on
// the stack, so the callback must not keep its address.
int arGUIWindow::_tearDownWindowCreation() {
  if (_windowInitGLCallback) {
    arGUIWindowInfo info(AR_WINDOW_EVENT, AR_WINDOW_INITGL, _ID, 0, getPosX(), getPosY(),
                         getWidth(), getHeight());
    info.setUserData(_userData);
    _windowInitGLCallback(&info);
  }
  return 0;
}

arGUIInfo* arGUIWindow::getNextGUIEvent() {
  // Once the window has closed this gives null even if events are still queued.
  if (!_running) return nullptr;
  arGUIInfo* event = _GUIEventManager->getNextEvent();
  if (event) {
    // Event records carry integers only, so the two pointers are filled in on the way out.
    event->setWindowManager(_windowManager);
    event->setUserData(_userData);
  }
  return event;
}

bool arGUIWindow::eventsPending() const {
  return _running && _GUIEventManager->eventsPending();
}

// Asks the X server on each call instead of keeping a copy. -1 stands for a window that is not
// running or a failed query, which is logged. The three getters below work alike.
int arGUIWindow::getPosX() const {
  int x, y, w, h;
  if (!_running) return -1;
  if (!_native->geometry(x, y, w, h)) {
    ar_log_error() << "getPosX: GetWindowRect failed.\n";
    return -1;
  }
  return x;
}

int arGUIWindow::getPosY() const {
  int x, y, w, h;
  if (!_running) return -1;
  if (!_native->geometry(x, y, w, h)) {
    ar_log_error() << "getPosY: GetWindowRect failed.\n";
    return -1;
  }
  return y;
}

int arGUIWindow::getWidth() const {
  int x, y, w, h;
  if (!_running) return -1;
  if (!_native->geometry(x, y, w, h)) {
    ar_log_error() << "getWidth: GetWindowRect failed.\n";
    return -1;
  }
  return w;
}

int arGUIWindow::getHeight() const {
  int x, y, w, h;
  if (!_running) return -1;
  if (!_native->geometry(x, y, w, h)) {
    ar_log_error() << "getHeight: GetWindowRect failed.\n";
    return -1;
  }
  return h;
}

// A fullscreen window refuses to move, and its position stays as it is.
int arGUIWindow::move(int x, int y) {
  if (!_running || _fullscreen) return -1;
  return _native->move(x, y) ? 0 : -1;
}

// Also the way out of fullscreen: the window goes back to its configured position and then takes
// the new size. That path queues a resize event itself, with the geometry read back after the
// change.
int arGUIWindow::resize(int width, int height) {
  if (!_running) return -1;
  // A zero height would break a later width / height ratio.
  if (height == 0) height = 1;
  if (_fullscreen) {
    _native->leaveFullscreen(_windowConfig.getPosX(), _windowConfig.getPosY());
    _fullscreen = false;
    _native->resize(width, height);
    _GUIEventManager->addEvent(arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_RESIZE, _ID, 0, getPosX(),
                                               getPosY(), getWidth(), getHeight()));
    return 0;
  }
  _native->resize(width, height);
  return 0;
}

// Refused when already fullscreen, so the resize event is queued once per switch. The event
// reports position 0, 0 and the screen size queried before the switch.
int arGUIWindow::fullscreen() {
  if (!_running || _fullscreen) return -1;
  int width = 0, height = 0;
  _native->screenSize(width, height);
  _native->enterFullscreen();
  _GUIEventManager->addEvent(
      arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_RESIZE, _ID, 0, 0, 0, width, height));
  _fullscreen = true;
  return 0;
}

void arGUIWindow::decorate(bool decorate) {
  if (!_running || _fullscreen) return;
  _native->decorate(decorate);
  _decorate = decorate;
}

// _zorder records the last value requested while running; lower does not change it.
void arGUIWindow::raise(unsigned zorder) {
  if (!_running) return;
  _native->raise(zorder);
  _zorder = zorder;
}

void arGUIWindow::lower() {
  if (_running) _native->lower();
}

void arGUIWindow::minimize() {
  if (_running) _native->minimize();
}

void arGUIWindow::restore() {
  if (_running) _native->restore();
}

// Returns the cursor in force afterwards, so a caller sees a refusal as an unchanged value.
unsigned arGUIWindow::setCursor(unsigned cursor) {
  if (!_running) {
    ar_log_remark() << "arGUIWindow ignoring setCursor while not running.\n";
    return _cursor;
  }
  // Valid values are 0 to 3. A request flag of -1 arrives here as 4294967295 and is ignored.
  if (cursor > 3) {
    ar_log_remark() << "arGUIWindow ignoring invalid cursor type.\n";
    return _cursor;
  }
  // Remembered only when the native window accepted it, so that _cursor matches what is shown.
  if (_native->setCursor(cursor)) _cursor = cursor;
  return _cursor;
}

void arGUIWindow::setTitle(const std::string& title) {
  if (_running) _native->setTitle(title);
}

int arGUIWindow::_changeScreenResolution() {
  if (!_running) return -1;
  std::string why;
  if (!_native->changeResolution(_windowConfig.getWidth(), _windowConfig.getHeight(), why)) {
    ar_log_error() << "_changeScreenResolution: ChangeDisplaySettinges failed.\n";
    return -1;
  }
  return 0;
}

int arGUIWindow::makeCurrent(bool release) {
  if (!_running) return -1;
  return _native->makeCurrent(release) ? 0 : -1;
}

int arGUIWindow::setViewport(int x, int y, int width, int height) {
  if (!_running) return -1;
  // Windows without a thread of their own can share one thread, and a thread has one current
  // context, so the right one is selected before each use. A threaded window skips this.
  if (!_threaded && makeCurrent(false) < 0)
    ar_log_error() << "setviewport: failed to make context current.\n";
  glViewport(x, y, width, height);
  return 0;
}

int arGUIWindow::swap() {
  if (!_running) return -1;
  if (!_threaded && makeCurrent(false) < 0)
    ar_log_error() << "swap failed to make context current.\n";
  _windowBuffer->swapBuffer(_windowHandle, _windowConfig.getStereo());
  return 0;
}

// Holds the creation lock for the whole draw, so another thread that calls isCreated or
// registerDrawCallback waits until the callback returns. The graphics window cannot be swapped
// meanwhile either, since replacing or releasing it needs this lock too.
void arGUIWindow::_drawHandler() {
  arGuard g(_creationLock, "arGUIWindow::_drawHandler");
  if (!_running || !_drawCallback) return;
  if (!_threaded && makeCurrent(false) < 0)
    ar_log_error() << "_drawHandler failed to make context current.\n";
  // The callback gets -1 for position and size; the real geometry goes to the graphics window
  // below.
  arGUIWindowInfo info(AR_WINDOW_EVENT, AR_WINDOW_DRAW, _ID, 0, -1, -1, -1, -1);
  if (_graphicsWindow) {
    // One geometry query per draw: each is several synchronous round trips to the X server.
    int x, y, w, h;
    if (!_native->geometry(x, y, w, h)) {
      // As the four getters report a failed query.
      ar_log_error() << "getPosX: GetWindowRect failed.\n";
      ar_log_error() << "getPosY: GetWindowRect failed.\n";
      ar_log_error() << "getWidth: GetWindowRect failed.\n";
      ar_log_error() << "getHeight: GetWindowRect failed.\n";
      x = y = w = h = -1;
    }
    _graphicsWindow->setPixelDimensions(x, y, w, h);
  }
  (*_drawCallback)(&info, _graphicsWindow);
}

// The common end for a close request, a failed creation and an abandoned window. The inactive
// manager refuses further events, and the cleared _running ends the loop in _mainLoop.
int arGUIWindow::_killWindow() {
  _native->close();
  _GUIEventManager->setActive(false);
  _running = false;
  _fullscreen = false;
  return 0;
}

// Queues a request for the window's thread and returns the object the caller can wait on, or null
// when the window is not running. A request without user data gets the window's own.
arWMEvent* arGUIWindow::addWMEvent(arGUIWindowInfo& request) {
  if (!_running) return nullptr;
  if (!request.getUserData()) request.setUserData(_userData);
  arWMEvent* event = nullptr;
  {
    arGuard g(_usableEventsLock, "arGUIWindow::addWMEvent usableEvents");
    for (arWMEvent* e : _usableEvents) {
      // Objects are reused only at a usage count of 2. The test and the reset share one hold of
      // the pool lock, so no other caller can come between them. If none is free the pool grows;
      // its objects are deleted with the window.
      if (e->getUsageCount() == 2) {
        event = e;
        event->reset(request);
        break;
      }
    }
    if (!event) {
      event = new arWMEvent(request);
      _usableEvents.push_back(event);
    }
  }
  // _processWMEvents holds this lock while it carries out a close, so the second test of _running
  // cannot change before the push.
  arGuard g(_WMEventsLock, "arGUIWindow::addWMEvent WMEvents");
  // A close carried out since the test above ended the event thread's loop: nobody would
  // carry this request out, so it is not queued and the object is released at once.
  if (!_running) {
    event->signal();
    event->wait(false);
    return nullptr;
  }
  _WMEvents.push_back(event);
  _WMEventsVar.signal();
  return event;
}

// Drains the queue in order under the events lock, so addWMEvent on another thread blocks until
// the batch, draws included, is finished.
int arGUIWindow::_processWMEvents() {
  arGuard g(_WMEventsLock, "arGUIWindow::_processWMEvents");
  while (!_WMEvents.empty()) {
    arWMEvent* event = _WMEvents.front();
    _WMEvents.pop_front();
    const arGUIWindowInfo& r = event->getEvent();
    switch (r.getState()) {
      case AR_WINDOW_MOVE:
        if (move(r.getPosX(), r.getPosY()) < 0)
          ar_log_error() << "_processWMEvents: move failed.\n";
        break;
      case AR_WINDOW_RESIZE:
        if (resize(r.getSizeX(), r.getSizeY()) < 0)
          ar_log_error() << "_processWMEvents: resize failed.\n";
        break;
      case AR_WINDOW_CLOSE:
        // The loop goes on after a close: the requests behind it are refused by their operations
        // but are still taken out and signalled.
        if (_running) _killWindow();
        break;
      case AR_WINDOW_FULLSCREEN:
        fullscreen();
        break;
      case AR_WINDOW_DECORATE:
        decorate(r.getFlag() == 1);
        break;
      case AR_WINDOW_RAISE:
        raise(unsigned(r.getFlag()));
        break;
      case AR_WINDOW_CURSOR:
        setCursor(unsigned(r.getFlag()));
        break;
      case AR_WINDOW_DRAW:
        _drawHandler();
        break;
      case AR_WINDOW_SWAP:
        if (swap() < 0) ar_log_error() << "_processWMEvents: swap failed.\n";
        break;
      case AR_WINDOW_VIEWPORT:
        if (setViewport(r.getPosX(), r.getPosY(), r.getSizeX(), r.getSizeY()) < 0)
          ar_log_error() << "_processWMEvents: setViewport failed.\n";
        break;
      default:
        break;
    }
    // Signalled for each request, failed and unknown ones too; otherwise a caller waiting on it
    // would stay blocked.
    event->signal();
  }
  return 0;
}

// One round of the window's work: native messages first, without blocking, then the queued
// requests.
int arGUIWindow::_consumeWindowEvents() {
  if (!_running) return -1;
  if (_GUIEventManager->consumeEvents(this, false) < 0) return -1;
  {
    arGuard g(_WMEventsLock, "arGUIWindow::_consumeWindowEvents");
    // Waits only when no request is queued, and with a limit, so that native messages are pumped
    // again even if no request arrives. The wait gives up the lock, which lets addWMEvent push and
    // signal.
    if (_threaded && _WMEvents.empty()) _WMEventsVar.wait(_WMEventsLock, 100);
  }
  _processWMEvents();
  return 0;
}

// Body of the event thread: create, serve until closed, then end. Who deletes the window is
// decided by _handedToThread, read under the creation lock both after creation and at the end.
void arGUIWindow::_mainLoop() {
  if (_performWindowCreation() == 0) {
    bool abandoned;
    {
      arGuard g(_creationLock, "arGUIWindow::_mainLoop created");
      abandoned = _handedToThread;
    }
    if (abandoned)
      _killWindow();  // nobody waits for this window any more
    else
      while (_running) _consumeWindowEvents();
  }
  // Kept in a local because the guard has to release the lock before the window, and the lock with
  // it, is deleted.
  bool deleteSelf;
  {
    arGuard g(_creationLock, "arGUIWindow::_mainLoop end");
    _eventThreadEnded = true;
    deleteSelf = _handedToThread;
  }
  if (deleteSelf) delete this;  // the owner gave the window to this thread
}

void arGUIWindow::mainLoop(void* window) {
  if (window) static_cast<arGUIWindow*>(window)->_mainLoop();
}

// Returns 0 once the window is created. A failed creation sends no signal, so it is noticed when
// the wait runs out: if the thread has ended it is joined here and the window stays with the
// owner, otherwise the window is given to the thread, which deletes it.
int arGUIWindow::beginEventThread() {
  // Set before the thread starts, because _consumeWindowEvents and the drawing methods read it
  // there.
  _threaded = true;
  if (!_windowEventThread.beginJoinable(mainLoop, this)) {
    ar_log_error() << "beginEventThread: beginThread failed.\n";
    return -1;
  }
  bool ended = false;
  {
    arGuard g(_creationLock, "arGUIWindow::beginEventThread");
    while (!_creationFlag) {
      // The flag is tested again after a timeout, since creation may have finished just as the
      // wait ran out; that counts as success.
      if (!_creationCond.wait(_creationLock, 5000) && !_creationFlag) {
        // Either the thread has given up already (the owner frees the window once it has
        // joined it) or it is still busy and frees the window itself when it ends.
        ended = _eventThreadEnded;
        if (!ended) _handedToThread = true;
        break;
      }
    }
    if (_creationFlag) return 0;
  }
  // Uses the local result: after a handover the thread may delete the window as soon as the lock
  // is released, so members are touched only when the thread has ended.
  if (ended) _windowEventThread.join();
  return -1;
}

bool arGUIWindow::handedToThread() {
  arGuard g(_creationLock, "arGUIWindow::handedToThread");
  return _handedToThread;
}

bool arGUIWindow::joinEventThread() {
  return _windowEventThread.join();
}

size_t arGUIWindow::getWMEventPoolSize() {
  arGuard g(_usableEventsLock, "arGUIWindow::getWMEventPoolSize");
  return _usableEvents.size();
}

// Sets up depth-tested smooth shading and a default perspective for the current context, and
// leaves the modelview matrix selected.
void InitGL(int width, int height) {
  glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
  glClearDepth(1.0);
  // Works with the clear depth of 1.0, the farthest value; a fragment at equal depth replaces the
  // earlier one.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The ratio is computed in floating point: 800 by 600 gives 1.333, where integers would give 1.
  // A zero height falls back to 1.0 instead of dividing by zero.
  gluPerspective(45.0, height != 0 ? double(width) / double(height) : 1.0, 0.1, 100.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}
