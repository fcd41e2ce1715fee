// The master/slave framework object: construction with the frame template, the application
// callbacks and their guard, the default hooks, the built-in keys and mouse of every window, the
// callback objects that tie each graphics window to the framework, and the display switches.
#include "arMasterSlaveFramework.h"

#include <GL/gl.h>

#include "arGUIWindowManager.h"
#include "arGUIXMLParser.h"
#include "arGraphicsWindow.h"
#include "arLogStream.h"

// [SECTION] Construction

namespace {

// Pairs a field name with its data type. The constructor passes these pairs on to the frame
// template one by one, so the table's order becomes the order of the template's fields.
struct FixedField {
  const char* name;
  arDataType type;
};

// The frame template's own fields, in field-ID order; transfer fields follow them.
const FixedField kFrameFields[] = {
    {"harmony_ready", AR_INT},    {"time", AR_DOUBLE},           {"lastFrameTime", AR_DOUBLE},
    {"navMatrix", AR_FLOAT},      {"signature", AR_INT},         {"types", AR_INT},
    {"indices", AR_INT},          {"matrices", AR_FLOAT},        {"buttons", AR_INT},
    {"axes", AR_FLOAT},           {"eye_spacing", AR_FLOAT},     {"mid_eye_offset", AR_FLOAT},
    {"eye_direction", AR_FLOAT},  {"head_matrix", AR_FLOAT},     {"near_clip", AR_FLOAT},
    {"far_clip", AR_FLOAT},       {"unit_conversion", AR_FLOAT}, {"fixed_head_mode", AR_INT},
    {"kvh_data_router", AR_CHAR}, {"randSeedSet", AR_INT},       {"randSeed", AR_LONG},
    {"numRandCalls", AR_LONG},    {"randVal", AR_FLOAT},
};

// Turns an event's untyped user data back into the framework. The cast is valid because the
// constructor stored exactly an arMasterSlaveFramework pointer there. A null event or null user
// data gives null, which the callers take as nothing to do.
arMasterSlaveFramework* frameworkOf(const arGUIInfo* info) {
  return info ? static_cast<arMasterSlaveFramework*>(info->getUserData()) : nullptr;
}

}  // namespace

// Leaves the pointers to the role's network objects null and the receive buffer absent, since the
// host's role is not settled here. The fill colour starts with -1, which means windows draw
// normally, and the last frame time starts at 0.1 rather than zero.
arMasterSlaveFramework::arMasterSlaveFramework()
    : arKVHAppFramework(),
      _barrierServer(nullptr),
      _stateServer(nullptr),
      _barrierClient(nullptr),
      _stateClient(""),
      _soundClient(nullptr),
      _soundNavMatrixID(-1),
      _serviceName("NULL"),
      _serviceNameBarrier("NULL"),
      _networks("NULL"),
      _master(true),
      _stateClientConnected(false),
      _inputActive(false),
      _soundActive(false),
      _inBuffer(nullptr),
      _inBufferSize(-1),
      _numSlavesConnected(0),
      _harmonyInUse(false),
      _harmonyReady(0),
      _texturePath(""),
      _textPath{0},
      _connectionThreadRunning(false),
      _useWindowing(false),
      _masterPort{-1},
      _transferTemplate("data", -1),
      _transferData(nullptr),
      _startCallback(nullptr),
      _preExchangeCallback(nullptr),
      _postExchangeCallback(nullptr),
      _windowCallback(nullptr),
      _drawCallback(nullptr),
      _oldDrawCallback(nullptr),
      _disconnectDrawCallback(nullptr),
      _playCallback(nullptr),
      _windowEventCallback(nullptr),
      _windowStartGLCallback(nullptr),
      _exitCallback(nullptr),
      _userMessageCallback(nullptr),
      _oldUserMessageCallback(nullptr),
      _overlayCallback(nullptr),
      _keyboardCallback(nullptr),
      _arGUIKeyboardCallback(nullptr),
      _mouseCallback(nullptr),
      _time(0.0),
      _lastFrameTime(0.1),
      _lastComputeTime(0.0),
      _lastSyncTime(0.0),
      _firstTimePoll(true),
      _randSeedSet(1),
      _randomSeed(-1),
      _newSeed(-1),
      _numRandCalls(0),
      _lastRandVal(0.0f),
      _randSynchError(0),
      _firstTransfer(1),
      _framerateThrottle(false),
      _screenshotFlag(false),
      _screenshotStartX(0),
      _screenshotStartY(0),
      _screenshotWidth(640),
      _screenshotHeight(480),
      _whichScreenshot(0),
      _pauseFlag(false),
      _pauseVar("arMasterSlaveFramework-pause"),
      _noDrawFillColor(-1, -1, -1),
      _requestReload(false) {
  // The master hands the frame's events from the callback filter to the frame record.
  _callbackFilter.setSaveEvents(true);
  // Runs inside the constructor so that the fixed fields are in the template before an application
  // can register a transfer field. Hosts that register the same fields in the same order therefore
  // build the same template.
  for (const FixedField& f : kFrameFields) _transferTemplate.add(f.name, f.type);
  // This member belongs to a base class, so it cannot stand in the initialiser list above.
  _showPerformance = false;
  // The window manager takes plain functions, which carry no object. Each of these four recovers
  // the framework from the event's user data.
  _windowManager = new arGUIWindowManager(
      ar_masterSlaveFrameworkWindowEventFunction, ar_masterSlaveFrameworkKeyboardFunction,
      ar_masterSlaveFrameworkMouseFunction, ar_masterSlaveFrameworkWindowInitGLFunction, false);
  // Without this pointer frameworkOf returns null and the window-system functions ignore their
  // events.
  _windowManager->setUserData(static_cast<void*>(this));
  _displayParser = new arGUIXMLParser(&_clusterClient, "");
}

// [SECTION] Callback setters

void arMasterSlaveFramework::setStartCallback(StartCallback callback) {
  _startCallback = callback;
}
void arMasterSlaveFramework::setPreExchangeCallback(FrameworkCallback callback) {
  _preExchangeCallback = callback;
}
void arMasterSlaveFramework::setPostExchangeCallback(FrameworkCallback callback) {
  _postExchangeCallback = callback;
}
void arMasterSlaveFramework::setWindowCallback(FrameworkCallback callback) {
  _windowCallback = callback;
}
void arMasterSlaveFramework::setWindowEventCallback(WindowInfoCallback callback) {
  _windowEventCallback = callback;
}
void arMasterSlaveFramework::setWindowStartGLCallback(WindowInfoCallback callback) {
  _windowStartGLCallback = callback;
}
// Setting one style of draw callback leaves the other in place. While both are set, onDraw runs
// this one and ignores the old-style one.
void arMasterSlaveFramework::setDrawCallback(DrawCallback callback) {
  ar_log_remark() << "set draw callback.\n";
  _drawCallback = callback;
}
// Takes effect only while no new-style callback is set. To switch back to this style, the
// new-style callback has to be removed with a null argument.
void arMasterSlaveFramework::setDrawCallback(FrameworkCallback callback) {
  ar_log_remark() << "set old-style draw callback.\n";
  _oldDrawCallback = callback;
}
void arMasterSlaveFramework::setDisconnectDrawCallback(FrameworkCallback callback) {
  _disconnectDrawCallback = callback;
}
void arMasterSlaveFramework::setPlayCallback(FrameworkCallback callback) {
  _playCallback = callback;
}
void arMasterSlaveFramework::setExitCallback(FrameworkCallback callback) {
  _exitCallback = callback;
}
// Unlike the two draw callbacks, the two user message callbacks exclude each other: the last
// setter called wins, and a null argument to either setter removes both.
void arMasterSlaveFramework::setUserMessageCallback(UserMessageCallback callback) {
  _userMessageCallback = callback;
  _oldUserMessageCallback = nullptr;
}
void arMasterSlaveFramework::setUserMessageCallback(OldUserMessageCallback callback) {
  _oldUserMessageCallback = callback;
  _userMessageCallback = nullptr;
}
void arMasterSlaveFramework::setOverlayCallback(FrameworkCallback callback) {
  _overlayCallback = callback;
}
void arMasterSlaveFramework::setKeyboardCallback(KeyboardCallback callback) {
  _keyboardCallback = callback;
}
// Kept beside the plain keyboard callback, not instead of it. While this one is set, key events go
// to it alone, and the plain one is passed over.
void arMasterSlaveFramework::setKeyboardCallback(GUIKeyboardCallback callback) {
  _arGUIKeyboardCallback = callback;
}
void arMasterSlaveFramework::setMouseCallback(MouseCallback callback) {
  _mouseCallback = callback;
}
void arMasterSlaveFramework::setEventQueueCallback(arFrameworkEventQueueCallback callback) {
  // Event saving in the callback filter stays on: the frame record needs the events.
  ar_log_remark() << "set event queue callback.\n";
  _eventQueueCallback = callback;
}

// [SECTION] Default hooks

void arMasterSlaveFramework::_stop(const char* name, const arCallbackException& exception) {
  ar_log_error() << "arMasterSlaveFramework " << name << " callback:\n\t" << exception.message
                 << "\n";
  // The argument tells stop not to block until the display has exited. The hook that failed then
  // returns to its caller as usual.
  stop(false);
}

// Runs an application callback; an arCallbackException it throws stops the framework in order
// and the hook returns normally.
#define AR_GUARDED(name, call)        \
  try {                               \
    call;                             \
  } catch (arCallbackException & e) { \
    _stop(name, e);                   \
  }

void arMasterSlaveFramework::onUserMessage(int messageID, const std::string& messageBody) {
  if (_userMessageCallback) {
    // The braces around the guarded call are needed: the macro expands to a whole try block, so
    // the semicolon after it would be a statement of its own and cut off the else.
    AR_GUARDED("userMessage", _userMessageCallback(*this, messageID, messageBody));
  } else if (_oldUserMessageCallback) {
    // The old-style callback receives the text only; the message ID is dropped.
    AR_GUARDED("userMessage", _oldUserMessageCallback(*this, messageBody));
  }
}

// Failure travels as the return value: a callback that returns false makes the hook log an error
// and return false. Having no callback counts as success.
bool arMasterSlaveFramework::onStart(arKVHClient& client) {
  if (_startCallback && !_startCallback(*this, client)) {
    ar_log_error() << "user-defined start callback failed.\n";
    return false;
  }
  return true;
}

void arMasterSlaveFramework::onWindowStartGL(arGUIWindowInfo* windowInfo) {
  if (windowInfo && _windowStartGLCallback)
    AR_GUARDED("windowStartGL", _windowStartGLCallback(*this, windowInfo));
}

void arMasterSlaveFramework::onPreExchange() {
  if (_preExchangeCallback) AR_GUARDED("preExchange", _preExchangeCallback(*this));
}

void arMasterSlaveFramework::onPostExchange() {
  if (_postExchangeCallback) AR_GUARDED("postExchange", _postExchangeCallback(*this));
}

void arMasterSlaveFramework::onWindowInit() {
  if (_windowCallback) {
    AR_GUARDED("windowInit", _windowCallback(*this));
  } else {
    // Runs only when the application has set no window callback. A callback replaces this default
    // set-up completely and has to do for itself whatever it needs from it.
    ar_defaultWindowInitCallback();
  }
}

void arMasterSlaveFramework::onDraw(arGraphicsWindow& window, arViewport& viewport) {
  // The new-style callback is told which window and viewport it draws, the old-style one only gets
  // the framework. At most one of them runs per call.
  if (_drawCallback) {
    AR_GUARDED("draw", _drawCallback(*this, window, viewport));
  } else if (_oldDrawCallback) {
    AR_GUARDED("draw", _oldDrawCallback(*this));
  } else {
    // Logged on every call, so a missing draw callback shows up repeatedly while windows are
    // drawn.
    ar_log_error() << "forgot to setDrawCallback().\n";
  }
}

void arMasterSlaveFramework::onDisconnectDraw() {
  if (_disconnectDrawCallback) {
    AR_GUARDED("disconnectDraw", _disconnectDrawCallback(*this));
  } else {
    // The default picture while disconnected is plain black.
    _fillWindow(arVector3(0, 0, 0));
  }
}

void arMasterSlaveFramework::onPlay() {
  // Comes before the callback, and also runs when there is none, so an application's play callback
  // can count on this call having been made.
  setPlayTransform();
  if (_playCallback) AR_GUARDED("play", _playCallback(*this));
}

void arMasterSlaveFramework::onWindowEvent(arGUIWindowInfo* windowInfo) {
  if (!windowInfo) return;
  // An application callback takes over window events entirely. The resize and close handling below
  // is then skipped, so the callback must adjust the viewport and stop the framework itself.
  if (_windowEventCallback) {
    AR_GUARDED("windowEvent", _windowEventCallback(*this, windowInfo));
    return;
  }
  arMasterSlaveFramework* fw = frameworkOf(windowInfo);
  if (!fw) return;
  switch (windowInfo->getState()) {
    case AR_WINDOW_RESIZE:
      // Stretches the viewport over the whole resized window. After a resize to 800 by 600 the
      // call passes origin 0, 0 and size 800, 600.
      if (fw->_windowManager)
        fw->_windowManager->setWindowViewport(windowInfo->getWindowID(), 0, 0,
                                              windowInfo->getSizeX(), windowInfo->getSizeY());
      break;
    case AR_WINDOW_CLOSE:
      // Closing any one window stops the whole framework, not just that window.
      fw->stop(false);
      break;
    default:
      break;
  }
}

void arMasterSlaveFramework::onCleanup() {
  if (!_exitCallback) return;
  // Uses a plain try block instead of the guard, because the guard would answer an exception by
  // calling stop again during the clean-up.
  try {
    _exitCallback(*this);
  } catch (arCallbackException&) {
    // The process is ending already.
  }
}

void arMasterSlaveFramework::onOverlay() {
  if (_overlayCallback) AR_GUARDED("overlay", _overlayCallback(*this));
}

void arMasterSlaveFramework::onKey(unsigned char key, int x, int y) {
  if (_keyboardCallback) AR_GUARDED("keyboard", _keyboardCallback(*this, key, x, y));
}

// Handles the full key event. Without a GUI callback it falls back to the plain overload, which is
// virtual, so a subclass that overrides only that one still gets its keys.
void arMasterSlaveFramework::onKey(arGUIKeyInfo* keyInfo) {
  if (!keyInfo) return;
  if (_arGUIKeyboardCallback) {
    AR_GUARDED("keyboard", _arGUIKeyboardCallback(*this, keyInfo));
  } else if (keyInfo->getState() == AR_KEY_DOWN) {
    // The mask keeps the low byte so that the code fits an unsigned char: 0x141 would arrive as
    // 0x41, the letter A. The position is passed as 0, 0.
    onKey(static_cast<unsigned char>(keyInfo->getKey() & 0xff), 0, 0);
  }
}

void arMasterSlaveFramework::onMouse(arGUIMouseInfo* mouseInfo) {
  if (mouseInfo && _mouseCallback) AR_GUARDED("mouse", _mouseCallback(*this, mouseInfo));
}

#undef AR_GUARDED

// [SECTION] Window-system functions

void arMasterSlaveFramework::_keyboardFunction(arGUIKeyInfo* keyInfo) {
  // Once a stop has been requested, keys do nothing more, neither the built-in ones nor the
  // application's.
  if (!keyInfo || _stopRequested) return;
  // The built-in keys act on the press alone. If releases counted too, the toggles below would
  // flip back as soon as the key was let go.
  if (keyInfo->getState() == AR_KEY_DOWN) {
    const int window = keyInfo->getWindowID();
    switch (keyInfo->getKey()) {
      case 27:
        stop(false);
        break;
      // Case matters here: a capital F gives the event's window a size of 600 by 600, while a
      // small f makes it full screen.
      case 'F':
        if (_windowManager) _windowManager->resizeWindow(window, 600, 600);
        break;
      case 'P':
        _showPerformance = !_showPerformance;
        break;
      case 'S':
        _showSimulator = !_showSimulator;
        break;
      case 'f':
        if (_windowManager) _windowManager->fullscreenWindow(window);
        break;
      case 't':
        ar_log_critical() << "arMasterSlaveFramework frame time = " << _lastFrameTime << " msec\n";
        break;
      default:
        break;
    }
    // The simulator gets the press in addition to the built-in action, so S both toggles the
    // simulator display and is passed on to the simulator.
    if (_standalone && _standaloneInputConfig == "simulator" && _activeSimulator)
      _activeSimulator->keyboard(static_cast<unsigned char>(keyInfo->getKey() & 0xff), 1, 0, 0);
  }
  // Only the master passes keys to the application, in any state and including those with a
  // built-in meaning. On a slave just the built-in keys work. A key that stops the framework above
  // still gets here for that one event.
  if (getMaster()) onKey(keyInfo);
}

void arMasterSlaveFramework::_mouseFunction(arGUIMouseInfo* mouseInfo) {
  if (!mouseInfo) return;
  // The simulator takes mouse input only in standalone mode with the input configuration set to
  // "simulator". The application's hook at the end of the method is called either way.
  if (_standalone && _standaloneInputConfig == "simulator" && _activeSimulator) {
    const arGUIState state = mouseInfo->getState();
    if (state == AR_MOUSE_DOWN || state == AR_MOUSE_UP) {
      // Buttons are numbered 0 for left, 1 for middle and 2 for right. Releasing the right button
      // at 120, 45 becomes mouseButton(2, 0, 120, 45).
      int button = 0;
      switch (mouseInfo->getButton()) {
        case AR_MBUTTON:
          button = 1;
          break;
        case AR_RBUTTON:
          button = 2;
          break;
        default:  // the left button and any other code
          break;
      }
      _activeSimulator->mouseButton(button, state == AR_MOUSE_DOWN ? 1 : 0, mouseInfo->getPosX(),
                                    mouseInfo->getPosY());
    } else {
      // Every state other than a press or a release is treated as movement and passes on just the
      // position.
      _activeSimulator->mousePosition(mouseInfo->getPosX(), mouseInfo->getPosY());
    }
  }
  // As with keys, a slave's mouse events never reach the application from here.
  if (getMaster()) onMouse(mouseInfo);
}

void ar_masterSlaveFrameworkWindowEventFunction(arGUIWindowInfo* windowInfo) {
  if (arMasterSlaveFramework* fw = frameworkOf(windowInfo)) fw->onWindowEvent(windowInfo);
}

void ar_masterSlaveFrameworkWindowInitGLFunction(arGUIWindowInfo* windowInfo) {
  if (arMasterSlaveFramework* fw = frameworkOf(windowInfo)) fw->onWindowStartGL(windowInfo);
}

// Keys and mouse events enter through the underscore methods and not through onKey or onMouse, so
// built-in keys and the simulator are served before the application.
void ar_masterSlaveFrameworkKeyboardFunction(arGUIKeyInfo* keyInfo) {
  if (arMasterSlaveFramework* fw = frameworkOf(keyInfo)) fw->_keyboardFunction(keyInfo);
}

void ar_masterSlaveFrameworkMouseFunction(arGUIMouseInfo* mouseInfo) {
  if (arMasterSlaveFramework* fw = frameworkOf(mouseInfo)) fw->_mouseFunction(mouseInfo);
}

// [SECTION] Window callbacks

void arMasterSlaveWindowInitCallback::operator()(arGraphicsWindow&) {
  // A callback object built without a framework holds null and quietly does nothing; the same
  // holds for the two render operators below.
  if (_framework) _framework->onWindowInit();
}

void arMasterSlaveRenderCallback::operator()(arGraphicsWindow& window, arViewport& viewport) {
  if (_framework) _framework->onDraw(window, viewport);
}

// This overload hands a whole native window to _drawWindow, whereas the one above draws the
// contents of a single viewport through onDraw.
void arMasterSlaveRenderCallback::operator()(arGUIWindowInfo* windowInfo,
                                             arGraphicsWindow* graphicsWindow) {
  if (_framework) _framework->_drawWindow(windowInfo, graphicsWindow);
}

// [SECTION] Display switches

void arMasterSlaveFramework::_fillWindow(const arVector3& color) {
  // Replaces both matrices without saving them, since the attribute push below does not cover
  // matrix contents. Whoever draws afterwards has to load its own projection and modelview. The
  // matrix mode is left at modelview.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // With identity modelview this volume shows z from 0 down to -1. The quad at -0.5 lies in the
  // middle of it, and its corners at plus and minus 1 touch the viewport's edges.
  glOrtho(-1, 1, -1, 1, 0, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  // With lighting on, OpenGL would normally compute the colour from the material and ignore
  // glColor. The surrounding push and pop restore the caller's setting.
  glDisable(GL_LIGHTING);
  glColor3f(color[0], color[1], color[2]);
  glBegin(GL_QUADS);
  glVertex3f(1, 1, -0.5f);
  glVertex3f(-1, 1, -0.5f);
  glVertex3f(-1, -1, -0.5f);
  glVertex3f(1, -1, -0.5f);
  glEnd();
  glPopAttrib();
}

void arMasterSlaveFramework::requestScreenshot(const int* region) {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  // The array holds start x, start y, width and height, in that order. After a request with 100,
  // 50, 320, 240 a later null request uses those four numbers again.
  if (region) {
    _screenshotStartX = region[0];
    _screenshotStartY = region[1];
    _screenshotWidth = region[2];
    _screenshotHeight = region[3];
  }
  // A single flag and not a counter: two requests made before the frame loop takes one yield one
  // screenshot, with the region set last.
  _screenshotFlag = true;
}

bool arMasterSlaveFramework::_takeScreenshotRequest(int& startX, int& startY, int& width,
                                                    int& height) {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  // Without a pending request the four outputs stay untouched, so the caller must check the result
  // before using them.
  if (!_screenshotFlag) return false;
  // Cleared under the same lock that reads the region, so each request is taken once and a request
  // arriving meanwhile waits and sets the flag anew.
  _screenshotFlag = false;
  startX = _screenshotStartX;
  startY = _screenshotStartY;
  width = _screenshotWidth;
  height = _screenshotHeight;
  return true;
}

void arMasterSlaveFramework::setNoDrawFillColor(const arVector3& color) {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  // A colour has three components, so a reader without the lock could see a mix of the old and the
  // new one.
  _noDrawFillColor = color;
}

arVector3 arMasterSlaveFramework::getNoDrawFillColor() const {
  std::lock_guard<std::mutex> g(_displaySwitchLock);
  // The copy is made before the guard releases the lock, so the caller gets a whole colour that
  // later changes don't affect.
  return _noDrawFillColor;
}
