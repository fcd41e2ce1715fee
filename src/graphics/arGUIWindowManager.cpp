/*
 * Keeps a table of windows by ID and turns operations such as moving, drawing and swapping into
 * requests. A threaded manager queues a request for the window's event thread and gets a
 * completion object to wait on; a single-threaded one carries it out at once in the caller's
 * thread. Events travel the other way: processWindowEvents takes them from the windows' queues and
 * hands them to the registered callbacks in its caller's thread. Those callbacks may delete
 * windows, so an entry leaves the table before its window is freed, and event loops walk copied
 * IDs.
 */
#include "arGUIWindowManager.h"

#include <atomic>
#include <set>

#include "arFramelock.h"
#include "arGUIEventManager.h"
#include "arGUIRenderCallback.h"
#include "arGUIWindow.h"
#include "arGUIWindowConfig.h"
#include "arGUIXMLParser.h"
#include "arGraphicsWindow.h"
#include "arLogStream.h"
#include "arWMEvent.h"

// Stands in when the constructor gets no keyboard callback. It acts on the press only, so the
// release that follows does not ask for a second deletion.
void ar_windowManagerDefaultKeyboardFunction(arGUIKeyInfo* keyInfo) {
  if (!keyInfo || !keyInfo->getWindowManager()) return;
  if (keyInfo->getState() == AR_KEY_DOWN && keyInfo->getKey() == 27)  // Escape
    keyInfo->getWindowManager()->deleteWindow(keyInfo->getWindowID());
}

void ar_windowManagerDefaultWindowFunction(arGUIWindowInfo* windowInfo) {
  if (!windowInfo || !windowInfo->getWindowManager()) return;
  arGUIWindowManager* wm = windowInfo->getWindowManager();
  switch (windowInfo->getState()) {
    case AR_WINDOW_RESIZE:
      // The viewport follows the new size from the origin: a resize to 800 by 600 asks for 0, 0,
      // 800, 600. It goes through the manager because a threaded window's context belongs to its
      // event thread.
      wm->setWindowViewport(windowInfo->getWindowID(), 0, 0, windowInfo->getSizeX(),
                            windowInfo->getSizeY());
      break;
    case AR_WINDOW_CLOSE:
      // This frees the window whose event is being handled. The event itself stays valid, because
      // processWindowEvents owns it and deletes it after the callback returns.
      wm->deleteWindow(windowInfo->getWindowID());
      break;
    default:
      break;
  }
}

// A null window or keyboard callback is replaced by the default above, while a null mouse or GL
// callback stays null; mouse events are then dropped unhandled.
arGUIWindowManager::arGUIWindowManager(WindowCallback windowCallback,
                                       KeyboardCallback keyboardCallback,
                                       MouseCallback mouseCallback,
                                       WindowCallback windowInitGLCallback, bool threaded)
    : _keyboardCallback(keyboardCallback ? keyboardCallback
                                         : ar_windowManagerDefaultKeyboardFunction),
      _mouseCallback(mouseCallback),
      _windowCallback(windowCallback ? windowCallback : ar_windowManagerDefaultWindowFunction),
      _windowInitGLCallback(windowInitGLCallback),
      _threaded(threaded) {}

arGUIWindowManager::~arGUIWindowManager() {
  // No window object may outlive the manager, and none may be freed while its event thread
  // still runs: close each one and wait for its thread.
  deleteAllWindows();
}

// Null is stored as it is and does not bring the default back: window events are then discarded,
// so resizes no longer set the viewport and close events no longer delete the window.
void arGUIWindowManager::registerWindowCallback(WindowCallback f) {
  if (_windowCallback) ar_log_debug() << "arGUIWindowManager installing new window callback.\n";
  _windowCallback = f;
}

void arGUIWindowManager::registerKeyboardCallback(KeyboardCallback f) {
  if (_keyboardCallback) ar_log_debug() << "arGUIWindowManager installing new keyboard callback.\n";
  _keyboardCallback = f;
}

void arGUIWindowManager::registerMouseCallback(MouseCallback f) {
  if (_mouseCallback) ar_log_debug() << "arGUIWindowManager installing new mouse callback.\n";
  _mouseCallback = f;
}

// Each window receives this pointer when addWindow constructs it, so a change here reaches only
// windows added later.
void arGUIWindowManager::registerWindowInitGLCallback(WindowCallback f) {
  if (_windowInitGLCallback)
    ar_log_debug() << "arGUIWindowManager installing new window init GL callback.\n";
  _windowInitGLCallback = f;
}

void arGUIWindowManager::_keyboardHandler(arGUIKeyInfo* keyInfo) {
  if (_keyboardCallback) _keyboardCallback(keyInfo);
}

void arGUIWindowManager::_mouseHandler(arGUIMouseInfo* mouseInfo) {
  if (_mouseCallback) _mouseCallback(mouseInfo);
}

void arGUIWindowManager::_windowHandler(arGUIWindowInfo* windowInfo) {
  if (_windowCallback) _windowCallback(windowInfo);
}

// Ignored while the table holds a window. addWMEvent picks queueing or a direct call by this flag,
// so it must keep matching the way the existing windows were created.
void arGUIWindowManager::setThreaded(bool threaded) {
  if (_windows.empty()) _threaded = threaded;
}

arGUIWindow* arGUIWindowManager::getWindow(int ID) const {
  auto it = _windows.find(ID);
  return it == _windows.end() ? nullptr : it->second;
}

// Returns a copy, so callers can add or delete windows while walking it; they must look each ID up
// again, since its window may be gone.
std::vector<int> arGUIWindowManager::getWindowIDs() const {
  std::vector<int> ids;
  for (auto& w : _windows) ids.push_back(w.first);
  return ids;
}

// Returns the new ID, or -1 with the table as it was before. With create false the object is only
// recorded and no native window is opened.
int arGUIWindowManager::addWindow(const arGUIWindowConfig& config, bool create) {
  const int ID = _nextWindowID;
  auto* window = new arGUIWindow(ID, config, _windowInitGLCallback, _userData);
  window->setWindowManager(this);
  _windows[ID] = window;
  if (create) {
    // A threaded window must be created on its own event thread, which then owns the context;
    // beginEventThread waits for the outcome. Otherwise the native window belongs to the calling
    // thread.
    const int result = _threaded ? window->beginEventThread() : window->_performWindowCreation();
    if (result < 0) {
      _windows.erase(ID);
      // A window still being created on its thread belongs to that thread now.
      if (!(_threaded && window->handedToThread())) delete window;
      return -1;
    }
  }
  // Reached on success only: if creation fails while the counter is 4, the next window added gets
  // 4 again.
  ++_nextWindowID;
  return ID;
}

// Expects a window already taken out of the table. The order matters: the native window is closed
// first, its thread has ended next, and only then are the graphics window and the object freed, so
// no drawing can still be using them.
void arGUIWindowManager::_closeAndFree(arGUIWindow* window) {
  if (window->isThreaded()) {
    arGUIWindowInfo close = _request(AR_WINDOW_CLOSE);
    // addWMEvent gives null when the window is no longer running. There is nothing to wait for
    // then, but the thread may still be finishing, so the join below happens in either case.
    if (arWMEvent* e = window->addWMEvent(close)) e->wait(true);
    window->joinEventThread();
  } else if (window->running()) {
    window->_killWindow();
  }
  // The window took over its graphics window from the manager's caller but does not delete
  // its current one itself.
  delete window->releaseGraphicsWindow();
  delete window;
}

// Returns -1 for an unknown ID, so deleting the same window twice does no harm: the second call
// finds no entry.
int arGUIWindowManager::deleteWindow(int ID) {
  auto it = _windows.find(ID);
  if (it == _windows.end()) return -1;
  arGUIWindow* window = it->second;
  // The entry goes first, so that a walk over the table never meets a window being freed.
  _windows.erase(it);
  _closeAndFree(window);
  return 0;
}

int arGUIWindowManager::deleteAllWindows() {
  // Takes the first entry afresh on each pass instead of keeping an iterator, which stays correct
  // if the table changes while a window is being closed.
  while (!_windows.empty()) {
    arGUIWindow* window = _windows.begin()->second;
    _windows.erase(_windows.begin());
    _closeAndFree(window);
  }
  return 0;
}

// Fits the open windows to the constructs, pairing them by position: a matching window is
// adjusted, a differing one is replaced, surplus ones are deleted and absent ones added. A missing
// construct list counts as empty, which closes every window. Returns -1 at the first window that
// cannot be added, before any draw callback or graphics window is handed out.
int arGUIWindowManager::createWindows(const arGUIWindowingConstruct* construct, bool create) {
  if (!construct) return -1;
  static const std::vector<arGUIXMLWindowConstruct*> none;
  const std::vector<arGUIXMLWindowConstruct*>& constructs =
      construct->getWindowConstructs() ? *construct->getWindowConstructs() : none;

  // More than one construct means threads unless the description says otherwise; -1 stands for not
  // specified. Neither call has an effect while windows from an earlier set are open.
  setThreaded(constructs.size() > 1);
  if (construct->getThreaded() != -1) setThreaded(construct->getThreaded() != 0);
  useFramelock(construct->getUseFramelock() != -1 && construct->getUseFramelock() != 0);

  // The constructs hand their graphics windows and draw callbacks to the windows again below.
  // A window that holds one of them lets go of it first, so that deleting or re-creating that
  // window cannot free an object a construct is about to hand out.
  std::set<const void*> handed;
  // Null pointers are left out, so a window without a graphics window or draw callback never
  // matches in the loop below.
  for (arGUIXMLWindowConstruct* c : constructs) {
    if (!c) continue;
    if (c->getGraphicsWindow()) handed.insert(c->getGraphicsWindow());
    if (c->getGUIDrawCallback()) handed.insert(c->getGUIDrawCallback());
  }
  for (auto& w : _windows) {
    if (handed.count(w.second->peekGraphicsWindow())) w.second->releaseGraphicsWindow();
    if (handed.count(w.second->peekDrawCallback())) w.second->releaseDrawCallback();
  }

  const arGUIWindowConfig defaultConfig;
  // Returns a reference, so defaultConfig has to live as long as the lambda is used. A null
  // construct, or one without a config, gets the default window of 640 by 480.
  auto configOf = [&](size_t i) -> const arGUIWindowConfig& {
    const arGUIXMLWindowConstruct* c = constructs[i];
    return c && c->getWindowConfig() ? *c->getWindowConfig() : defaultConfig;
  };

  // The ID made or kept for each construct, so that each construct's objects reach its own
  // window even when a window in the middle of the set is re-created with a higher ID.
  std::vector<int> made(constructs.size(), -1);
  // Taken before the loop changes anything, so windows added on the way are not mistaken for old
  // ones.
  const std::vector<int> existing = getWindowIDs();
  size_t i = 0;
  for (; i < constructs.size() && i < existing.size(); ++i) {
    const int ID = existing[i];
    const arGUIWindowConfig& config = configOf(i);
    // These five properties decide between keeping and re-creating. Size, position, title, cursor
    // and z-order can differ, because they are applied to the open window below.
    const bool keep = isStereo(ID) == config.getStereo() && getBpp(ID) == config.getBpp() &&
                      getXDisplay(ID) == config.getXDisplay() &&
                      isDecorated(ID) == config.getDecorate() &&
                      isFullscreen(ID) == config.getFullscreen();
    if (keep) {
      resizeWindow(ID, config.getWidth(), config.getHeight());
      resizeWindow(ID, config.getWidth(), config.getHeight());
      moveWindow(ID, config.getPosX(), config.getPosY());
      setTitle(ID, config.getTitle());
      setWindowCursor(ID, config.getCursor());
      // Any non-zero z-order is passed on as 1, so a configured 5 raises the window with 1 and
      // only 0 stays 0.
      raiseWindow(ID, config.getZOrder() != 0 ? 1 : 0);
      made[i] = ID;
    } else {
      deactivateFramelock();
      deleteWindow(ID);
      const int newID = addWindow(config, create);
      if (newID < 0) return -1;
      // With windows 0, 1 and 2 open and 3 as the next ID, replacing the middle one makes the list
      // 0, 3, 2. Pairing by ID order afterwards would give the second construct's objects to the
      // third window.
      made[i] = newID;
    }
  }
  // After the loop above, i is the smaller of the two counts, so at most one of the next two loops
  // does any work.
  for (size_t j = i; j < existing.size(); ++j) {
    if (deleteWindow(existing[j]) < 0)
      ar_log_error() << "arGUIWindowManager failed to delete window: " << existing[j] << "\n";
  }
  for (; i < constructs.size(); ++i) {
    const int newID = addWindow(configOf(i), create);
    if (newID < 0) return -1;
    made[i] = newID;
  }
  // Runs last, when every construct has its window. The windows take ownership of both objects
  // here.
  for (size_t k = 0; k < constructs.size(); ++k) {
    if (!constructs[k]) continue;
    registerDrawCallback(made[k], constructs[k]->getGUIDrawCallback());
    setGraphicsWindow(made[k], constructs[k]->getGraphicsWindow());
  }
  return 0;
}

// Leaves the numbers at neutral values; the operations below fill in the position, size or flag
// that addWMEvent or the window reads for that state.
arGUIWindowInfo arGUIWindowManager::_request(arGUIState state) {
  return arGUIWindowInfo(AR_WINDOW_EVENT, state, -1, 0, -1, -1, -1, -1);
}

// Returns null for an unknown ID, for a window that is not running, and in single-threaded mode,
// where the work is already done on return. The request is taken by value because the window may
// put its own user data into it; addAllWMEvent thus gives each window a fresh copy.
arWMEvent* arGUIWindowManager::addWMEvent(int ID, arGUIWindowInfo request) {
  arGUIWindow* window = getWindow(ID);
  if (!window) return nullptr;
  if (_threaded) return window->addWMEvent(request);
  switch (request.getState()) {
    case AR_WINDOW_MOVE:
      window->move(request.getPosX(), request.getPosY());
      break;
    case AR_WINDOW_RESIZE:
      window->resize(request.getSizeX(), request.getSizeY());
      break;
    case AR_WINDOW_CLOSE:
      if (window->running()) window->_killWindow();
      break;
    case AR_WINDOW_FULLSCREEN:
      window->fullscreen();
      break;
    case AR_WINDOW_DECORATE:
      // Only a flag of 1 means decorated, matching the 1 or 0 that decorateWindow sends.
      window->decorate(request.getFlag() == 1);
      break;
    case AR_WINDOW_RAISE:
      window->raise(unsigned(request.getFlag()));
      break;
    case AR_WINDOW_CURSOR:
      window->setCursor(unsigned(request.getFlag()));
      break;
    case AR_WINDOW_DRAW:
      window->_drawHandler();
      break;
    case AR_WINDOW_SWAP:
      window->swap();
      break;
    case AR_WINDOW_VIEWPORT:
      window->setViewport(request.getPosX(), request.getPosY(), request.getSizeX(),
                          request.getSizeY());
      break;
    default:
      break;
  }
  return nullptr;
}

namespace {

// Even a non-blocking caller passes the completion object to wait, because each one must be waited
// on exactly once. The result is 0 in all cases, also for an unknown ID, so it says nothing about
// the operation itself.
int postAndWait(arGUIWindowManager& wm, int ID, const arGUIWindowInfo& request, bool blocking) {
  if (arWMEvent* e = wm.addWMEvent(ID, request)) e->wait(blocking);
  return 0;
}

}  // namespace

int arGUIWindowManager::moveWindow(int ID, int x, int y) {
  arGUIWindowInfo r = _request(AR_WINDOW_MOVE);
  r.setPos(x, y);
  return postAndWait(*this, ID, r, false);
}

int arGUIWindowManager::resizeWindow(int ID, int width, int height) {
  arGUIWindowInfo r = _request(AR_WINDOW_RESIZE);
  r.setSize(width, height);
  return postAndWait(*this, ID, r, false);
}

int arGUIWindowManager::fullscreenWindow(int ID) {
  return postAndWait(*this, ID, _request(AR_WINDOW_FULLSCREEN), false);
}

int arGUIWindowManager::decorateWindow(int ID, bool decorate) {
  arGUIWindowInfo r = _request(AR_WINDOW_DECORATE);
  r.setFlag(decorate ? 1 : 0);
  return postAndWait(*this, ID, r, false);
}

int arGUIWindowManager::raiseWindow(int ID, unsigned zorder) {
  arGUIWindowInfo r = _request(AR_WINDOW_RAISE);
  r.setFlag(int(zorder));
  return postAndWait(*this, ID, r, false);
}

int arGUIWindowManager::setWindowCursor(int ID, unsigned cursor) {
  arGUIWindowInfo r = _request(AR_WINDOW_CURSOR);
  r.setFlag(int(cursor));
  return postAndWait(*this, ID, r, false);
}

// Blocking matters only with threads, where the call then waits for the window's thread to finish
// drawing; without threads the drawing is over when this returns.
int arGUIWindowManager::drawWindow(int ID, bool blocking) {
  return postAndWait(*this, ID, _request(AR_WINDOW_DRAW), blocking);
}

int arGUIWindowManager::swapWindowBuffer(int ID, bool blocking) {
  return postAndWait(*this, ID, _request(AR_WINDOW_SWAP), blocking);
}

int arGUIWindowManager::setWindowViewport(int ID, int x, int y, int width, int height) {
  arGUIWindowInfo r = _request(AR_WINDOW_VIEWPORT);
  r.setPos(x, y);
  r.setSize(width, height);
  return postAndWait(*this, ID, r, false);
}

// Posts to all windows before waiting for any, so threaded windows work side by side instead of
// one after the other. Without threads each window is served in turn in the first loop and the
// list stays empty.
int arGUIWindowManager::addAllWMEvent(arGUIWindowInfo request, bool blocking) {
  static std::atomic<bool> warned{false};
  // The exchange comes last in the condition, so the flag is used up only by a call that really
  // logs, and the message appears once per process.
  if (blocking && !_threaded && !warned.exchange(true))
    ar_log_debug() << "arGUIWindowManager: addAllWMEvent blocking while singlethreaded.\n";
  std::vector<arWMEvent*> events;
  events.reserve(_windows.size());
  for (auto& w : _windows)
    if (arWMEvent* e = addWMEvent(w.second->getID(), request)) events.push_back(e);
  for (arWMEvent* e : events) e->wait(blocking);
  return 0;
}

int arGUIWindowManager::drawAllWindows(bool blocking) {
  return addAllWMEvent(_request(AR_WINDOW_DRAW), blocking);
}

int arGUIWindowManager::swapAllWindowBuffers(bool blocking) {
  return addAllWMEvent(_request(AR_WINDOW_SWAP), blocking);
}

// Call this regularly from the thread that should run the callbacks. Threaded windows pump their
// own messages, so only the single-threaded case pumps here first; a failure there is logged and
// the events already queued are still delivered.
int arGUIWindowManager::processWindowEvents() {
  if (!_threaded && consumeAllWindowEvents(false) < 0)
    ar_log_error() << "arGUIWindowManager processWindowEvents consumeAllWindowEvents problem.\n";
  // A callback may delete any window, its own included: walk a snapshot of the IDs and look
  // each window up again before every event.
  for (int ID : getWindowIDs()) {
    for (arGUIWindow* window = getWindow(ID); window && window->eventsPending();
         window = getWindow(ID)) {
      arGUIInfo* event = window->getNextGUIEvent();
      if (!event) continue;
      // An event without user data gets the manager's, which is separate from the per-window value
      // that setUserData changes.
      if (!event->getUserData()) event->setUserData(_userData);
      switch (event->getEventType()) {
        case AR_KEY_EVENT:
          if (_keyboardCallback) _keyboardHandler(static_cast<arGUIKeyInfo*>(event));
          break;
        case AR_MOUSE_EVENT:
          if (_mouseCallback) _mouseHandler(static_cast<arGUIMouseInfo*>(event));
          break;
        case AR_WINDOW_EVENT:
          if (_windowCallback) _windowHandler(static_cast<arGUIWindowInfo*>(event));
          break;
        default:
          ar_log_error() << "arGUIWindowManager processWindowEvents: Unknown Event Type\n";
          break;
      }
      // getNextGUIEvent passes ownership to this loop, so the event is freed here even when
      // nothing handled it or its window has been deleted.
      delete event;
    }
  }
  return 0;
}

// Refused with threads, because pumping belongs to each window's event thread. One failing window
// does not stop the others; the result is -1 if any of them failed.
int arGUIWindowManager::consumeAllWindowEvents(bool) {
  if (_threaded) return -1;
  int result = 0;
  for (int ID : getWindowIDs())
    if (arGUIWindow* window = getWindow(ID))
      if (window->_consumeWindowEvents() < 0) result = -1;
  return result;
}

int arGUIWindowManager::consumeWindowEvents(int ID, bool) {
  if (_threaded) return -1;
  arGUIWindow* window = getWindow(ID);
  return window ? window->_consumeWindowEvents() : -1;
}

arGUIInfo* arGUIWindowManager::getNextWindowEvent(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getNextGUIEvent() : nullptr;
}

// Never returns. The draw is not waited for, but a window carries out its requests in order, so
// waiting for the swap also means the draw before it has finished.
void arGUIWindowManager::startWithSwap() {
  while (true) {
    drawAllWindows(false);
    swapAllWindowBuffers(true);
    processWindowEvents();
  }
}

void arGUIWindowManager::startWithoutSwap() {
  while (true) {
    drawAllWindows(false);
    processWindowEvents();
  }
}

// On -1 no window took ownership, so the callback still belongs to the caller.
int arGUIWindowManager::registerDrawCallback(int ID, arGUIRenderCallback* drawCallback) {
  arGUIWindow* window = getWindow(ID);
  if (!window) return -1;
  window->registerDrawCallback(drawCallback);
  return 0;
}

void arGUIWindowManager::setGraphicsWindow(int ID, arGraphicsWindow* graphicsWindow) {
  if (arGUIWindow* window = getWindow(ID)) window->setGraphicsWindow(graphicsWindow);
}

// A non-null result comes with the window's graphics lock held, and the caller must call
// returnGraphicsWindow with the same ID. For an unknown ID it is null and no lock is taken.
arGraphicsWindow* arGUIWindowManager::getGraphicsWindow(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getGraphicsWindow() : nullptr;
}

void arGUIWindowManager::returnGraphicsWindow(int ID) {
  if (arGUIWindow* window = getWindow(ID)) window->returnGraphicsWindow();
}

void arGUIWindowManager::setUserData(int ID, void* userData) {
  if (arGUIWindow* window = getWindow(ID)) window->setUserData(userData);
}

void* arGUIWindowManager::getUserData(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getUserData() : nullptr;
}

void arGUIWindowManager::setTitle(int ID, const std::string& title) {
  if (arGUIWindow* window = getWindow(ID)) window->setTitle(title);
}

// Returns a copy, which stays valid after the window is deleted or renamed.
std::string arGUIWindowManager::getTitle(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getTitle() : std::string();
}

std::string arGUIWindowManager::getXDisplay(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getXDisplay() : std::string();
}

int arGUIWindowManager::getBpp(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getBpp() : 0;
}

bool arGUIWindowManager::isStereo(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->isStereo() : false;
}

bool arGUIWindowManager::isDecorated(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->isDecorated() : false;
}

bool arGUIWindowManager::isFullscreen(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->isFullscreen() : false;
}

// An unknown ID gives 1, and getWindowCursor gives 3: the values a window object starts with, so
// they cannot be told from a real answer.
unsigned arGUIWindowManager::getZOrder(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getZOrder() : 1;
}

unsigned arGUIWindowManager::getWindowCursor(int ID) {
  arGUIWindow* window = getWindow(ID);
  return window ? window->getCursor() : 3;
}

// The third component tells the cases apart: an existing window at -1, -1 gives (-1, -1, 0), an
// unknown ID gives (-1, -1, -1). getWindowSize and getMousePos follow the same rule.
arVector3 arGUIWindowManager::getWindowPos(int ID) {
  arGUIWindow* window = getWindow(ID);
  if (!window) return arVector3(-1, -1, -1);
  return arVector3(float(window->getPosX()), float(window->getPosY()), 0);
}

arVector3 arGUIWindowManager::getWindowSize(int ID) {
  arGUIWindow* window = getWindow(ID);
  if (!window) return arVector3(-1, -1, -1);
  return arVector3(float(window->getWidth()), float(window->getHeight()), 0);
}

arVector3 arGUIWindowManager::getMousePos(int ID) {
  arGUIWindow* window = getWindow(ID);
  if (!window) return arVector3(-1, -1, -1);
  const arGUIMouseInfo mouse = window->getGUIEventManager()->getMouseState();
  return arVector3(float(mouse.getPosX()), float(mouse.getPosY()), 0);
}

arGUIKeyInfo arGUIWindowManager::getKeyState(unsigned) {
  return arGUIKeyInfo(AR_KEY_EVENT, AR_GENERIC_STATE, -1, 0, 0, 0, 0);
}

// The compared text is the default title in arGUIWindowConfig, so without overwrite only windows
// nobody has named are changed. The two strings must be kept the same.
void arGUIWindowManager::setAllTitles(const std::string& title, bool overwrite) {
  for (auto& w : _windows)
    if (overwrite || w.second->getTitle() == "AmbrelWindow") w.second->setTitle(title);
}

void arGUIWindowManager::useFramelock(bool use) {
  ar_useWildcatFramelock(use);
}

void arGUIWindowManager::findFramelock() {
  ar_findWildcatFramelock();
}

// The flag makes repeated calls do nothing, so a refusal is logged once, not every frame. The
// driver is called only for a single-threaded manager with at most one window.
void arGUIWindowManager::activateFramelock() {
  if (_framelockActive) return;
  _framelockActive = true;
  if (_threaded)
    ar_log_error() << "arGUIWindowManager ignoring framelock for rendering threads.\n";
  else if (_windows.size() > 1)
    ar_log_error() << "arGUIWindowManager ignoring framelock for multiple windows.\n";
  else {
    ar_activateWildcatFramelock();
    ar_log_debug() << "arGUIWindowManager activated framelock.\n";
  }
}

void arGUIWindowManager::deactivateFramelock() {
  if (!_framelockActive) return;
  _framelockActive = false;
  if (_threaded)
    ar_log_error() << "arGUIWindowManager ignoring framelock for rendering threads.\n";
  else if (_windows.size() > 1)
    ar_log_error() << "arGUIWindowManager ignoring framelock for multiple windows.\n";
  else {
    ar_deactivateWildcatFramelock();
    ar_log_debug() << "arGUIWindowManager deactivated framelock.\n";
  }
}
