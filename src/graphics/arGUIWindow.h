// One native window with its OpenGL context: created from an arGUIWindowConfig, its
// messages become GUI events in its event manager, it draws by calling its draw callback
// with its graphics window, swaps its buffers, and offers the operations the window
// manager drives (move, resize, full screen, decoration, z-order, cursor, viewport, close).
#ifndef AR_GUI_WINDOW_H
#define AR_GUI_WINDOW_H

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "arGUIInfo.h"
#include "arGUIRenderCallback.h"
#include "arGUIWindowConfig.h"
#include "arThread.h"

class arGUIEventManager;
class arGUIWindowManager;
class arGraphicsWindow;
class arWMEvent;
class arX11Window;

// The platform handles of one window: the X back end's window, which holds the display
// connection, the X window and the GLX context.
struct arGUIWindowHandle {
  arX11Window* native = nullptr;
};

// Swaps a window's buffers.
class arGUIWindowBuffer {
 public:
  explicit arGUIWindowBuffer(bool dblBuf = true) : _dblBuf(dblBuf) {}
  // Stereo windows swap like mono ones: they are opened mono (no stereo visual here).
  int swapBuffer(const arGUIWindowHandle& handle, bool stereo) const;
  bool getDblBuf() const { return _dblBuf; }

 private:
  bool _dblBuf;
};

class arGUIWindow {
 public:
  arGUIWindow(int ID, arGUIWindowConfig config, void (*windowInitGLCallback)(arGUIWindowInfo*),
              void* userData);
  virtual ~arGUIWindow();
  arGUIWindow(const arGUIWindow&) = delete;
  arGUIWindow& operator=(const arGUIWindow&) = delete;

  // Takes ownership; the previous callback is deleted.
  void registerDrawCallback(arGUIRenderCallback* drawCallback);
  // Takes ownership; the previous graphics window is deleted. The current one outlives the
  // window object.
  void setGraphicsWindow(arGraphicsWindow* graphicsWindow);
  // Returns with the graphics-window lock held; pair with returnGraphicsWindow().
  arGraphicsWindow* getGraphicsWindow();
  void returnGraphicsWindow();
  // The current draw callback and graphics window without locking them (compare only), and
  // giving them up without deleting them (the caller owns them again).
  const void* peekDrawCallback();
  const void* peekGraphicsWindow();
  arGUIRenderCallback* releaseDrawCallback();
  arGraphicsWindow* releaseGraphicsWindow();

  int _performWindowCreation();
  int _setupWindowCreation();
  int _windowCreation();
  int _tearDownWindowCreation();

  // Null when not running or when no event is queued; the caller owns the event.
  arGUIInfo* getNextGUIEvent();
  bool eventsPending() const;

  int move(int x, int y);
  int resize(int width, int height);
  int fullscreen();
  void decorate(bool decorate);
  void raise(unsigned zorder);
  void lower();
  void minimize();
  void restore();
  // The cursor in effect afterwards.
  unsigned setCursor(unsigned cursor);
  void setTitle(const std::string& title);
  int _changeScreenResolution();
  int makeCurrent(bool release);
  int setViewport(int x, int y, int width, int height);
  int swap();
  int getPosX() const;
  int getPosY() const;
  int getWidth() const;
  int getHeight() const;
  virtual void _drawHandler();
  int _killWindow();

  // Requests and the event thread. A threaded window's native window, context and requests
  // belong to its event thread; other threads post requests with addWMEvent() and pass each
  // returned completion object to arWMEvent::wait() exactly once.

  // Null when the window is not running. A request without user data gets the window's.
  arWMEvent* addWMEvent(arGUIWindowInfo& request);
  // Carries out every queued request in order and signals each; 0.
  int _processWMEvents();
  // One pass of the event loop: pump messages, wait up to 100 ms for a request when threaded
  // and idle, carry out the queued requests. -1 when not running or the pump failed.
  int _consumeWindowEvents();
  void _mainLoop();
  static void mainLoop(void* window);
  // Starts the event thread, which creates the native window; returns once the window exists
  // (0) or after 5000 ms without it (-1). After -1, ask handedToThread() who frees the object.
  int beginEventThread();
  // After a failed beginEventThread(): true when the event thread is still busy with the
  // window and deletes the object itself when it ends, so the owner must not touch it again.
  bool handedToThread();
  // Waits until the event thread has ended (after a close request); false when there is none.
  bool joinEventThread();
  // Number of completion objects this window ever made.
  size_t getWMEventPoolSize();

  int getID() const { return _ID; }
  const std::string& getClassName() const { return _className; }
  const arGUIWindowConfig& getWindowConfig() const { return _windowConfig; }
  bool isStereo() const { return _windowConfig.getStereo(); }
  int getBpp() const { return _windowConfig.getBpp(); }
  const std::string& getXDisplay() const { return _windowConfig.getXDisplay(); }
  const std::string& getTitle() const { return _windowConfig.getTitle(); }
  bool running() const { return _running; }
  bool isThreaded() const { return _threaded; }
  bool isFullscreen() const { return _fullscreen; }
  bool isDecorated() const { return _decorate; }
  unsigned getZOrder() const { return _zorder; }
  unsigned getCursor() const { return _cursor; }
  bool isCreated();
  void* getUserData() const { return _userData; }
  void setUserData(void* userData) { _userData = userData; }
  arGUIWindowManager* getWindowManager() const { return _windowManager; }
  void setWindowManager(arGUIWindowManager* wm) { _windowManager = wm; }
  arGUIEventManager* getGUIEventManager() const { return _GUIEventManager; }
  const arGUIWindowHandle& getWindowHandle() const { return _windowHandle; }

 protected:
  int _ID;
  std::string _className;
  arGUIWindowConfig _windowConfig;
  arGUIWindowHandle _windowHandle;
  arThread _windowEventThread;
  arGUIRenderCallback* _drawCallback = nullptr;
  void (*_windowInitGLCallback)(arGUIWindowInfo*);
  std::atomic<bool> _running{false};
  std::atomic<bool> _threaded{false};
  std::atomic<bool> _fullscreen{false};
  std::atomic<bool> _decorate{true};
  std::atomic<unsigned> _zorder{1};
  std::atomic<unsigned> _cursor{3};
  arGUIEventManager* _GUIEventManager;
  arGUIWindowBuffer* _windowBuffer;
  arConditionVar _creationCond;
  arLock _creationLock;
  bool _creationFlag = false;
  void* _userData;
  arLock _graphicsWindowLock;
  arGUIWindowManager* _windowManager = nullptr;
  arGraphicsWindow* _graphicsWindow = nullptr;

  // Requests not yet carried out (oldest first) and every completion object ever made.
  std::deque<arWMEvent*> _WMEvents;
  arLock _WMEventsLock;
  arConditionVar _WMEventsVar;
  std::vector<arWMEvent*> _usableEvents;
  arLock _usableEventsLock;
  // Under _creationLock: the event thread has left its loop; the object belongs to the thread.
  bool _eventThreadEnded = false;
  bool _handedToThread = false;

 private:
  arX11Window* _native;
};

// A generic OpenGL state for the current context (nothing in the framework calls it).
void InitGL(int width, int height);

#endif
