// Every native window of the process, by window ID: creates them (each on an event thread
// of its own in threaded mode, else on the caller's thread), turns draw, swap, move and the
// other operations into window requests, hands the windows' key, mouse and window events to
// four callbacks, makes the window set match a parsed display description, and switches
// frame lock. Used from one thread only; its callbacks run on that thread.
#ifndef AR_GUI_WINDOW_MANAGER_H
#define AR_GUI_WINDOW_MANAGER_H

#include <map>
#include <string>
#include <vector>

#include "arGUIInfo.h"
#include "arMath.h"

class arGUIRenderCallback;
class arGUIWindow;
class arGUIWindowConfig;
class arGUIWindowingConstruct;
class arGraphicsWindow;
class arWMEvent;

void ar_windowManagerDefaultKeyboardFunction(arGUIKeyInfo* keyInfo);
void ar_windowManagerDefaultWindowFunction(arGUIWindowInfo* windowInfo);

class arGUIWindowManager {
 public:
  typedef void (*WindowCallback)(arGUIWindowInfo*);
  typedef void (*KeyboardCallback)(arGUIKeyInfo*);
  typedef void (*MouseCallback)(arGUIMouseInfo*);

  arGUIWindowManager(WindowCallback windowCallback = nullptr,
                     KeyboardCallback keyboardCallback = nullptr,
                     MouseCallback mouseCallback = nullptr,
                     WindowCallback windowInitGLCallback = nullptr, bool threaded = true);
  // Closes every window and waits for the event threads to end.
  virtual ~arGUIWindowManager();
  arGUIWindowManager(const arGUIWindowManager&) = delete;
  arGUIWindowManager& operator=(const arGUIWindowManager&) = delete;

  void registerWindowCallback(WindowCallback f);
  void registerKeyboardCallback(KeyboardCallback f);
  void registerMouseCallback(MouseCallback f);
  void registerWindowInitGLCallback(WindowCallback f);

  bool isThreaded() const { return _threaded; }
  // Only while no window exists.
  void setThreaded(bool threaded);

  // The new window's ID, or -1 when its native creation failed.
  int addWindow(const arGUIWindowConfig& config, bool create = true);
  int createWindows(const arGUIWindowingConstruct* construct, bool create = true);
  // Closes the window, waits for its event thread and frees it; -1 for an unknown ID.
  int deleteWindow(int ID);
  int deleteAllWindows();

  bool windowExists(int ID) const { return _windows.count(ID) != 0; }
  // -1 when there is no window.
  int getFirstWindowID() const { return _windows.empty() ? -1 : _windows.begin()->first; }
  int getNumWindows() const { return int(_windows.size()); }
  std::vector<int> getWindowIDs() const;

  int moveWindow(int ID, int x, int y);
  int resizeWindow(int ID, int width, int height);
  int fullscreenWindow(int ID);
  int decorateWindow(int ID, bool decorate);
  int raiseWindow(int ID, unsigned zorder);
  int setWindowCursor(int ID, unsigned cursor);
  int drawWindow(int ID, bool blocking = false);
  int swapWindowBuffer(int ID, bool blocking = false);
  int setWindowViewport(int ID, int x, int y, int width, int height);

  arWMEvent* addWMEvent(int ID, arGUIWindowInfo request);
  int addAllWMEvent(arGUIWindowInfo request, bool blocking);
  int drawAllWindows(bool blocking = false);
  int swapAllWindowBuffers(bool blocking = false);
  int processWindowEvents();
  int consumeAllWindowEvents(bool blocking = false);
  int consumeWindowEvents(int ID, bool blocking = false);
  arGUIInfo* getNextWindowEvent(int ID);
  void startWithSwap();
  void startWithoutSwap();

  int registerDrawCallback(int ID, arGUIRenderCallback* drawCallback);
  void setGraphicsWindow(int ID, arGraphicsWindow* graphicsWindow);
  arGraphicsWindow* getGraphicsWindow(int ID);
  void returnGraphicsWindow(int ID);
  void setUserData(int ID, void* userData);
  void* getUserData(int ID);
  // Manager-level user data: given to every window added from now on, and so carried by
  // every event the manager delivers.
  void setUserData(void* userData) { _userData = userData; }
  void* getUserData() const { return _userData; }
  void setTitle(int ID, const std::string& title);
  std::string getTitle(int ID);
  std::string getXDisplay(int ID);
  int getBpp(int ID);
  bool isStereo(int ID);
  bool isDecorated(int ID);
  bool isFullscreen(int ID);
  unsigned getZOrder(int ID);
  unsigned getWindowCursor(int ID);
  arVector3 getWindowPos(int ID);
  arVector3 getWindowSize(int ID);
  arVector3 getMousePos(int ID);
  arGUIKeyInfo getKeyState(unsigned key);
  void setAllTitles(const std::string& title, bool overwrite = true);

  void useFramelock(bool use);
  void findFramelock();
  void activateFramelock();
  void deactivateFramelock();

  // For tests: the window object behind an ID (null for an unknown ID).
  arGUIWindow* getWindow(int ID) const;

 protected:
  virtual void _keyboardHandler(arGUIKeyInfo* keyInfo);
  virtual void _mouseHandler(arGUIMouseInfo* mouseInfo);
  virtual void _windowHandler(arGUIWindowInfo* windowInfo);

  KeyboardCallback _keyboardCallback;
  MouseCallback _mouseCallback;
  WindowCallback _windowCallback;
  WindowCallback _windowInitGLCallback;
  std::map<int, arGUIWindow*> _windows;
  int _nextWindowID = 0;
  bool _threaded;
  void* _userData = nullptr;
  bool _framelockActive = false;

 private:
  // A request record: window event of the given state, flag 0, no positions or sizes.
  static arGUIWindowInfo _request(arGUIState state);
  // Closes the window (waiting for its event thread in threaded mode) and frees it.
  void _closeAndFree(arGUIWindow* window);
};

#endif
