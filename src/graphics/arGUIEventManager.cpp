// Event records in, event objects out. One lock guards the queue, the active flag and the
// key, mouse and window states: the window's thread adds events while the window manager's
// thread takes them out and reads the states. No lock is held while messages are pumped, and
// event objects are built after the lock is released.
#include "arGUIEventManager.h"

#include <iostream>

#include "arDataTemplate.h"
#include "arGUIWindow.h"
#include "arLogStream.h"
#include "arTemplateDictionary.h"
#include "arX11Window.h"

namespace {

// Native messages enter through windowProc, and windowProcCB turns them into typed events. The
// typed addEvent overloads write these into a record of the matching template and pass it to the
// record overload, the one place where the queue grows and events update the states. getNextEvent
// makes the return trip, rebuilding a typed object from the oldest record. While the manager is
// inactive, new records are refused and pumping is declined, but events already queued can still
// be taken out.
int readInt(const arStructuredData& data, const char* field) {
  ARint v = -1;
  return data.dataOut(field, &v, AR_INT, 1) ? int(v) : -1;
}

bool writeInt(arStructuredData& data, const char* field, int value) {
  const ARint v = value;
  return data.dataIn(field, &v, AR_INT, 1);
}

// Modifier keys: recorded in the key table, never queued.
bool isModifier(unsigned key) {
  return key == 16 || key == 17 || key == 18;
}

}  // namespace

arGUIEventManager::arGUIEventManager(void*)
    : _lock("arGUIEventManager"),
      _mouseState(AR_MOUSE_EVENT, AR_GENERIC_STATE, -1, 0, 0, -1, -1, -1, -1),
      _windowState(AR_WINDOW_EVENT, AR_GENERIC_STATE, -1, 0, -1, -1, -1, -1),
      _dictionary(new arTemplateDictionary()) {
  _guiInfoTemplate = new arDataTemplate("GUIInfo", -1);
  _guiInfoTemplate->add("eventType", AR_INT);
  _guiInfoTemplate->add("state", AR_INT);
  _guiInfoTemplate->add("windowID", AR_INT);
  _guiInfoTemplate->add("flag", AR_INT);

  // The copy must follow the four add calls above: the key, mouse and window templates start from
  // these common fields, which the arGUIInfo record constructor reads for each kind.
  _keyInfoTemplate = new arDataTemplate(*_guiInfoTemplate);
  _keyInfoTemplate->setName("keyInfo");
  _keyInfoTemplate->add("key", AR_INT);
  _keyInfoTemplate->add("alt", AR_INT);
  _keyInfoTemplate->add("ctrl", AR_INT);

  _mouseInfoTemplate = new arDataTemplate(*_guiInfoTemplate);
  _mouseInfoTemplate->setName("mouseInfo");
  _mouseInfoTemplate->add("button", AR_INT);
  _mouseInfoTemplate->add("posX", AR_INT);
  _mouseInfoTemplate->add("posY", AR_INT);
  _mouseInfoTemplate->add("prevPosX", AR_INT);
  _mouseInfoTemplate->add("prevPosY", AR_INT);

  _windowInfoTemplate = new arDataTemplate(*_guiInfoTemplate);
  _windowInfoTemplate->setName("windowInfo");
  _windowInfoTemplate->add("sizeX", AR_INT);
  _windowInfoTemplate->add("sizeY", AR_INT);
  _windowInfoTemplate->add("posX", AR_INT);
  _windowInfoTemplate->add("posY", AR_INT);

  _guiInfoID = _dictionary->add(_guiInfoTemplate);
  _keyInfoID = _dictionary->add(_keyInfoTemplate);
  _mouseInfoID = _dictionary->add(_mouseInfoTemplate);
  _windowInfoID = _dictionary->add(_windowInfoTemplate);
}

arGUIEventManager::~arGUIEventManager() {
  delete _dictionary;
  delete _guiInfoTemplate;
  delete _keyInfoTemplate;
  delete _mouseInfoTemplate;
  delete _windowInfoTemplate;
  _keyState.clear();
  _queue.clear();
}

// The state update and the push share one hold of the lock, so no reader can take out an event
// whose state is not recorded yet. A refused record (inactive manager, unknown type, key record
// without a usable key) changes neither the states nor the queue.
int arGUIEventManager::addEvent(arStructuredData& event) {
  arGuard g(_lock, "arGUIEventManager::addEvent");
  if (!_active) return -1;
  const int eventType = readInt(event, "eventType");
  if (eventType == AR_KEY_EVENT) {
    const int key = readInt(event, "key");
    if (key < 0) {
      std::cerr << "addEvent: getDataInt error" << std::endl;
      return -1;
    }
    const arGUIKeyInfo info(event);
    auto entry = _keyState.find(unsigned(key));
    if (entry == _keyState.end())
      _keyState.emplace(unsigned(key), info);
    else
      entry->second = info;
    if (isModifier(unsigned(key))) return 0;
  } else if (eventType == AR_MOUSE_EVENT) {
    const int state = readInt(event, "state");
    const arGUIButton button = arGUIButton(readInt(event, "button"));
    // A record names the button that changed, while the state needs all held ones, so the mask is
    // read before the state is overwritten and put back afterwards. With AR_LBUTTON (0x1) held,
    // pressing AR_RBUTTON (0x100) gives 0x101; releasing the left one then leaves 0x100. Moves and
    // drags keep the mask as it was.
    arGUIButton held = _mouseState.getButton();
    if (state == AR_MOUSE_DOWN) held |= button;
    if (state == AR_MOUSE_UP) held &= ~button;
    _mouseState = arGUIMouseInfo(event);
    _mouseState.setButton(held);
  } else if (eventType == AR_WINDOW_EVENT) {
    _windowState = arGUIWindowInfo(event);
  } else {
    return -1;
  }
  _queue.push_back(event);
  return 0;
}

// Fills a local record without the lock, which the record overload takes itself. The first write
// that fails ends the chain, and nothing is added.
int arGUIEventManager::addEvent(const arGUIKeyInfo& e) {
  arStructuredData data(_keyInfoTemplate);
  if (!writeInt(data, "eventType", e.getEventType()) || !writeInt(data, "state", e.getState()) ||
      !writeInt(data, "windowID", e.getWindowID()) || !writeInt(data, "flag", e.getFlag()) ||
      !writeInt(data, "key", int(e.getKey())) || !writeInt(data, "ctrl", e.getCtrl()) ||
      !writeInt(data, "alt", e.getAlt()))
    return -1;
  return addEvent(data) == 0 ? 0 : -1;
}

int arGUIEventManager::addEvent(const arGUIMouseInfo& e) {
  arStructuredData data(_mouseInfoTemplate);
  if (!writeInt(data, "eventType", e.getEventType()) || !writeInt(data, "state", e.getState()) ||
      !writeInt(data, "windowID", e.getWindowID()) || !writeInt(data, "flag", e.getFlag()) ||
      !writeInt(data, "button", int(e.getButton())) || !writeInt(data, "posX", e.getPosX()) ||
      !writeInt(data, "posY", e.getPosY()) || !writeInt(data, "prevPosX", e.getPrevPosX()) ||
      !writeInt(data, "prevPosY", e.getPrevPosY()))
    return -1;
  return addEvent(data) == 0 ? 0 : -1;
}

int arGUIEventManager::addEvent(const arGUIWindowInfo& e) {
  arStructuredData data(_windowInfoTemplate);
  if (!writeInt(data, "eventType", e.getEventType()) || !writeInt(data, "state", e.getState()) ||
      !writeInt(data, "windowID", e.getWindowID()) || !writeInt(data, "flag", e.getFlag()) ||
      !writeInt(data, "posX", e.getPosX()) || !writeInt(data, "posY", e.getPosY()) ||
      !writeInt(data, "sizeX", e.getSizeX()) || !writeInt(data, "sizeY", e.getSizeY()))
    return -1;
  return addEvent(data) == 0 ? 0 : -1;
}

arGUIInfo* arGUIEventManager::getNextEvent() {
  // Locked by hand instead of with a guard, so that the object can be built after the release;
  // each way out has to unlock first.
  _lock.lock("arGUIEventManager::getNextEvent");
  if (_queue.empty()) {
    _lock.unlock();
    return nullptr;
  }
  // Copied before pop_front, which destroys the front element.
  arStructuredData data(_queue.front());
  _queue.pop_front();
  _lock.unlock();

  switch (readInt(data, "eventType")) {
    case AR_KEY_EVENT:
      return new arGUIKeyInfo(data);
    case AR_MOUSE_EVENT:
      return new arGUIMouseInfo(data);
    case AR_WINDOW_EVENT:
      return new arGUIWindowInfo(data);
    default:
      return new arGUIInfo(data);
  }
}

bool arGUIEventManager::eventsPending() {
  arGuard g(_lock, "arGUIEventManager::eventsPending");
  return !_queue.empty();
}

void arGUIEventManager::setActive(bool active) {
  arGuard g(_lock, "arGUIEventManager::setActive");
  _active = active;
}

bool arGUIEventManager::isActive() {
  arGuard g(_lock, "arGUIEventManager::isActive");
  return _active;
}

// Asking for a key that has had no event stores a generic entry for it, so a query can grow the
// map. The result is a copy and stays valid when the next event replaces the entry.
arGUIKeyInfo arGUIEventManager::getKeyState(unsigned int key) {
  arGuard g(_lock, "arGUIEventManager::getKeyState");
  auto entry = _keyState.find(key);
  if (entry == _keyState.end())
    entry =
        _keyState.emplace(key, arGUIKeyInfo(AR_KEY_EVENT, AR_GENERIC_STATE, -1, 0, 0, 0, 0)).first;
  return entry->second;
}

arGUIMouseInfo arGUIEventManager::getMouseState() {
  arGuard g(_lock, "arGUIEventManager::getMouseState");
  return _mouseState;
}

arGUIWindowInfo arGUIEventManager::getWindowState() {
  arGuard g(_lock, "arGUIEventManager::getWindowState");
  return _windowState;
}

int arGUIEventManager::consumeEvents(arGUIWindow* window, bool blocking) {
  // isActive gives the lock back before the pump starts. It must not be held across the pump,
  // because windowProc leads to addEvent, which takes it again.
  if (!isActive() || !window) return -1;
  if (arX11Window::pump(blocking, &arGUIEventManager::windowProc) < 0) {
    ar_log_error() << "consumeEvents GetMessage failed.\n";
    return -1;
  }
  return 0;
}

void arGUIEventManager::windowProc(const arWindowMessage& message, void* target) {
  arGUIWindow* window = static_cast<arGUIWindow*>(target);
  // Messages of a window still being made, or already gone, never become events.
  if (!window || !window->running()) return;
  arGUIEventManager* manager = window->getGUIEventManager();
  if (manager && manager->isActive()) manager->windowProcCB(message, window);
}

// Starts from the window's current geometry and replaces just the part the message reports: the
// position for a move, the size for a resize, nothing for a close.
int arGUIEventManager::_windowStep(arGUIState state, const arWindowMessage& message,
                                   arGUIWindow* window) {
  int x = window->getPosX(), y = window->getPosY();
  int width = window->getWidth(), height = window->getHeight();
  if (state == AR_WINDOW_MOVE) {
    x = message.x;
    y = message.y;
  } else if (state == AR_WINDOW_RESIZE) {
    width = message.width;
    height = message.height;
  }
  // Both sizes must be 0, or both coordinates negative, for the event to be dropped: a move to
  // (-5, 10) is queued, one to (-5, -5) is not. A position that cannot be read comes back as -1,
  // -1 and is dropped too, unless the message brings its own. The result is 0 either way.
  if ((width == 0 && height == 0) || (x < 0 && y < 0)) return 0;
  addEvent(arGUIWindowInfo(AR_WINDOW_EVENT, state, window->getID(), 0, x, y, width, height));
  return 0;
}

int arGUIEventManager::windowProcCB(const arWindowMessage& message, arGUIWindow* window) {
  if (!window) return -1;
  const int id = window->getID();
  switch (message.kind) {
    case arWindowMessage::size:
      addEvent(arGUIWindowInfo(AR_WINDOW_EVENT, AR_WINDOW_RESIZE, id, 0, window->getPosX(),
                               window->getPosY(), window->getWidth(), window->getHeight()));
      return _windowStep(AR_WINDOW_RESIZE, message, window);
    case arWindowMessage::move:
      return _windowStep(AR_WINDOW_MOVE, message, window);
    case arWindowMessage::close:
      return _windowStep(AR_WINDOW_CLOSE, message, window);
    case arWindowMessage::activate:
    case arWindowMessage::enter:
      // Passing the window its own cursor value applies that cursor again; no event is queued.
      window->setCursor(window->getCursor());
      return 0;
    case arWindowMessage::keyDown:
    case arWindowMessage::keyUp: {
      // The repeat mark counts for presses alone, so a release is AR_KEY_UP whatever the mark
      // says.
      const arGUIState state = message.kind == arWindowMessage::keyUp
                                   ? AR_KEY_UP
                                   : (message.repeat ? AR_KEY_REPEAT : AR_KEY_DOWN);
      addEvent(arGUIKeyInfo(AR_KEY_EVENT, state, id, 0, message.key, message.ctrl ? 1 : 0,
                            message.alt ? 1 : 0));
      return 0;
    }
    case arWindowMessage::motion:
    case arWindowMessage::buttonDown:
    case arWindowMessage::buttonUp: {
      // addEvent stores each accepted mouse event here, so this is the position of the last one,
      // whatever its kind. With the pointer at (10, 20) and AR_LBUTTON held, a motion to (12, 20)
      // becomes AR_MOUSE_DRAG with button 0x1 and previous position (10, 20).
      const arGUIMouseInfo mouse = getMouseState();
      const int prevX = mouse.getPosX(), prevY = mouse.getPosY();
      arGUIButton button = message.button;
      arGUIState state;
      if (message.kind == arWindowMessage::motion) {
        // Only motions are filtered; a press or release at an unchanged position is still queued.
        if (message.x == prevX && message.y == prevY) return -1;
        // A motion reports the mask of held buttons in place of the message's button, and a mask
        // other than zero makes it a drag.
        button = mouse.getButton();
        state = button ? AR_MOUSE_DRAG : AR_MOUSE_MOVE;
      } else {
        // X grabs the pointer for the window from a press to the last release, so the
        // release arrives even outside the window.
        state = message.kind == arWindowMessage::buttonDown ? AR_MOUSE_DOWN : AR_MOUSE_UP;
      }
      addEvent(
          arGUIMouseInfo(AR_MOUSE_EVENT, state, id, 0, button, message.x, message.y, prevX, prevY));
      return 0;
    }
    case arWindowMessage::none:
      break;
  }
  return 0;
}
