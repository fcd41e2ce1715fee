// The bridge between a window's native messages and the system's GUI events: turns messages
// into event records of four fixed templates, queues them first in, first out, keeps the
// last key event per key, the mouse state (with the mask of held buttons) and the last
// window event, and hands queued events out as arGUIInfo objects.
#ifndef AR_GUI_EVENT_MANAGER_H
#define AR_GUI_EVENT_MANAGER_H

#include <deque>
#include <map>

#include "arGUIInfo.h"
#include "arStructuredData.h"
#include "arThread.h"
#include "arWindowMessage.h"

class arDataTemplate;
class arTemplateDictionary;
class arGUIWindow;

class arGUIEventManager {
 public:
  explicit arGUIEventManager(void* userData);
  ~arGUIEventManager();
  arGUIEventManager(const arGUIEventManager&) = delete;
  arGUIEventManager& operator=(const arGUIEventManager&) = delete;

  // 0 when accepted (queued, or for Shift, Control and Alt only recorded), -1 when refused.
  int addEvent(arStructuredData& event);
  int addEvent(const arGUIKeyInfo& keyEvent);
  int addEvent(const arGUIMouseInfo& mouseEvent);
  int addEvent(const arGUIWindowInfo& windowEvent);

  // The oldest queued event, owned by the caller; null when none is queued.
  arGUIInfo* getNextEvent();
  bool eventsPending();

  // Hands every waiting message of the calling thread's windows to their windows' managers;
  // one call therefore serves every window made on this thread. -1 when inactive, for a null
  // window or when the messages cannot be read.
  int consumeEvents(arGUIWindow* window, bool blocking);

  void setActive(bool active);
  bool isActive();

  arGUIKeyInfo getKeyState(unsigned int key);
  arGUIMouseInfo getMouseState();
  arGUIWindowInfo getWindowState();

  // The templates' IDs in the manager's dictionary.
  int getGUIInfoID() const { return _guiInfoID; }
  int getKeyInfoID() const { return _keyInfoID; }
  int getMouseInfoID() const { return _mouseInfoID; }
  int getWindowInfoID() const { return _windowInfoID; }
  arTemplateDictionary* getDictionary() const { return _dictionary; }

  // What the back end calls with each message: forwards it to the window's manager while the
  // window runs and its manager is active.
  static void windowProc(const arWindowMessage& message, void* window);
  // Turns one message of the window into events. 0, or -1 for a move to the position
  // already held (nothing queued).
  int windowProcCB(const arWindowMessage& message, arGUIWindow* window);

 private:
  bool _active = true;
  std::deque<arStructuredData> _queue;
  arLock _lock;
  arGUIMouseInfo _mouseState;
  arGUIWindowInfo _windowState;
  std::map<unsigned int, arGUIKeyInfo> _keyState;

  arTemplateDictionary* _dictionary;
  arDataTemplate* _guiInfoTemplate;
  arDataTemplate* _keyInfoTemplate;
  arDataTemplate* _mouseInfoTemplate;
  arDataTemplate* _windowInfoTemplate;
  int _guiInfoID;
  int _keyInfoID;
  int _mouseInfoID;
  int _windowInfoID;

  int _windowStep(arGUIState state, const arWindowMessage& message, arGUIWindow* window);
};

#endif
