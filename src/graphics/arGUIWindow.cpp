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
#include "arX11Window.h"

int arGUIWindowBuffer::swapBuffer(const arGUIWindowHandle& handle, bool) const {
  if (handle.native) handle.native->swap();
  return 0;
}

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
      _native(new arX11Window()) {
  _windowHandle.native = _native;
  _native->setTarget(this);
}

arGUIWindow::~arGUIWindow() {
  delete _GUIEventManager;
  delete _windowBuffer;
  delete _drawCallback;
  // The owner has closed the window already; an open one is closed here so that no X
  // window or context outlives its object.
  delete _native;
}

void arGUIWindow::registerDrawCallback(arGUIRenderCallback* drawCallback) {
  arGuard g(_creationLock, "arGUIWindow::registerDrawCallback");
  delete _drawCallback;
  _drawCallback = drawCallback;
}

void arGUIWindow::setGraphicsWindow(arGraphicsWindow* graphicsWindow) {
  arGuard g(_creationLock, "arGUIWindow::setGraphicsWindow creation");
  arGuard h(_graphicsWindowLock, "arGUIWindow::setGraphicsWindow graphicsWindow");
  if (_graphicsWindow != graphicsWindow) delete _graphicsWindow;
  _graphicsWindow = graphicsWindow;
}

arGraphicsWindow* arGUIWindow::getGraphicsWindow() {
  _graphicsWindowLock.lock("arGUIWindow::getGraphicsWindow");
  return _graphicsWindow;
}

void arGUIWindow::returnGraphicsWindow() {
  _graphicsWindowLock.unlock();
}

bool arGUIWindow::isCreated() {
  arGuard g(_creationLock, "arGUIWindow::isCreated");
  return _creationFlag;
}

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
  switch (_native->open(setup)) {
    case arX11Window::Failure::none:
      break;
    case arX11Window::Failure::display:
      failure = "_windowCreation: GetDC failed.\n";
      break;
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
    _killWindow();
    return -1;
  }
  if (_native->stereoFellBack())
    ar_log_warning() << "arGUIWindow: no stereo visual on this display, window " << _ID
                     << " opens mono.\n";
  _running = true;
  if (_windowConfig.getFullscreen()) fullscreen();
  _decorate = _windowConfig.getDecorate();
  _native->focus();
  if (!_fullscreen) raise(_windowConfig.getZOrder() != 0 ? 1 : 0);
  setCursor(_windowConfig.getCursor());
  return 0;
}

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
  if (!_running) return nullptr;
  arGUIInfo* event = _GUIEventManager->getNextEvent();
  if (event) {
    event->setWindowManager(_windowManager);
    event->setUserData(_userData);
  }
  return event;
}

bool arGUIWindow::eventsPending() const {
  return _running && _GUIEventManager->eventsPending();
}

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

int arGUIWindow::move(int x, int y) {
  if (!_running || _fullscreen) return -1;
  return _native->move(x, y) ? 0 : -1;
}

int arGUIWindow::resize(int width, int height) {
  if (!_running) return -1;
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

unsigned arGUIWindow::setCursor(unsigned cursor) {
  if (!_running) {
    ar_log_remark() << "arGUIWindow ignoring setCursor while not running.\n";
    return _cursor;
  }
  if (cursor > 3) {
    ar_log_remark() << "arGUIWindow ignoring invalid cursor type.\n";
    return _cursor;
  }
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

void arGUIWindow::_drawHandler() {
  arGuard g(_creationLock, "arGUIWindow::_drawHandler");
  if (!_running || !_drawCallback) return;
  if (!_threaded && makeCurrent(false) < 0)
    ar_log_error() << "_drawHandler failed to make context current.\n";
  arGUIWindowInfo info(AR_WINDOW_EVENT, AR_WINDOW_DRAW, _ID, 0, -1, -1, -1, -1);
  if (_graphicsWindow)
    _graphicsWindow->setPixelDimensions(getPosX(), getPosY(), getWidth(), getHeight());
  (*_drawCallback)(&info, _graphicsWindow);
}

int arGUIWindow::_killWindow() {
  _native->close();
  _GUIEventManager->setActive(false);
  _running = false;
  _fullscreen = false;
  return 0;
}

void InitGL(int width, int height) {
  glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
  glClearDepth(1.0);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, height != 0 ? double(width) / double(height) : 1.0, 0.1, 100.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}
