// The GUI events windows hand to the rest of the system: a common part and the key,
// mouse and window kinds built on it. Each is built from plain values or read from an
// event record by field name; window requests travel as arGUIWindowInfo too.
#ifndef AR_GUI_INFO_H
#define AR_GUI_INFO_H

#include <cstdint>

// Value objects that travel both ways: from arGUIEventManager out to the receivers, and as
// requests into arGUIWindow, where the state selects the operation. The base holds what the kinds
// share, and each derived class adds its own fields. The setters check nothing, so whoever fills
// an object keeps its type, state and fields consistent.
class arStructuredData;
class arGUIWindowManager;

// The manager picks the class to build by these values, and the derived record constructors check
// them. The last entry counts those before it, 0 to 3.
enum arGUIEventType : int32_t {
  AR_GENERIC_EVENT = 0,
  AR_KEY_EVENT = 1,
  AR_MOUSE_EVENT = 2,
  AR_WINDOW_EVENT = 3,
  AR_NUM_GUI_EVENTS = 4
};

// One numbering for all kinds: 1 to 3 for keys, 4 to 7 for the mouse, 8 to 18 for windows.
// arGUIWindow::_processWMEvents carries out 8 to 17 as requests; 18 goes to the window's init
// callback. The final count has to grow with each added state.
enum arGUIState : int32_t {
  AR_GENERIC_STATE = 0,
  AR_KEY_DOWN = 1,
  AR_KEY_UP = 2,
  AR_KEY_REPEAT = 3,
  AR_MOUSE_DOWN = 4,
  AR_MOUSE_UP = 5,
  AR_MOUSE_MOVE = 6,
  AR_MOUSE_DRAG = 7,
  AR_WINDOW_MOVE = 8,
  AR_WINDOW_RESIZE = 9,
  AR_WINDOW_CLOSE = 10,
  AR_WINDOW_FULLSCREEN = 11,
  AR_WINDOW_DECORATE = 12,
  AR_WINDOW_RAISE = 13,
  AR_WINDOW_CURSOR = 14,
  AR_WINDOW_DRAW = 15,
  AR_WINDOW_SWAP = 16,
  AR_WINDOW_VIEWPORT = 17,
  AR_WINDOW_INITGL = 18,
  AR_NUM_GUI_STATES = 19
};

typedef uint32_t arGUIKey;
// A press or release carries the button that changed, a drag the mask of all held ones: left and
// right together are 0x1 | 0x100 = 0x101.
typedef uint32_t arGUIButton;

// Mouse button bits.
enum : arGUIButton { AR_LBUTTON = 0x1, AR_MBUTTON = 0x10, AR_RBUTTON = 0x100 };

class arGUIInfo {
 public:
  arGUIInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag, void* userData);
  explicit arGUIInfo(arStructuredData& data);
  // Receivers delete events through a base pointer.
  virtual ~arGUIInfo() = default;
  // A copy shares the user data and window manager pointers; this class frees neither.
  arGUIInfo(const arGUIInfo&) = default;
  arGUIInfo& operator=(const arGUIInfo&) = default;

  arGUIEventType getEventType() const { return _eventType; }
  arGUIState getState() const { return _state; }
  int getWindowID() const { return _windowID; }
  int getFlag() const { return _flag; }
  void* getUserData() const { return _userData; }
  arGUIWindowManager* getWindowManager() const { return _wm; }

  void setEventType(arGUIEventType t) { _eventType = t; }
  void setState(arGUIState s) { _state = s; }
  void setWindowID(int id) { _windowID = id; }
  void setFlag(int f) { _flag = f; }
  void setUserData(void* d) { _userData = d; }
  void setWindowManager(arGUIWindowManager* wm) { _wm = wm; }

 protected:
  arGUIEventType _eventType;
  arGUIState _state;
  int _windowID;
  // Meaning depends on the state: 1 switches decoration on for AR_WINDOW_DECORATE, AR_WINDOW_RAISE
  // takes it as the z order and AR_WINDOW_CURSOR as the cursor number.
  int _flag;
  void* _userData;
  arGUIWindowManager* _wm;
};

class arGUIKeyInfo : public arGUIInfo {
 public:
  arGUIKeyInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag, unsigned key,
               int ctrl, int alt);
  explicit arGUIKeyInfo(arStructuredData& data);

  arGUIKey getKey() const { return _key; }
  int getCtrl() const { return _ctrl; }
  int getAlt() const { return _alt; }
  void setKey(arGUIKey k) { _key = k; }
  void setCtrl(int c) { _ctrl = c; }
  void setAlt(int a) { _alt = a; }

 private:
  // Zero until a key record is read.
  arGUIKey _key = 0;
  // Both are 1 or 0 in events made from native messages, and -1 when a key record lacks the field.
  int _ctrl = 0;
  int _alt = 0;
};

class arGUIMouseInfo : public arGUIInfo {
 public:
  arGUIMouseInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag,
                 unsigned button, int posX, int posY, int prevPosX, int prevPosY);
  explicit arGUIMouseInfo(arStructuredData& data);

  arGUIButton getButton() const { return _button; }
  int getPosX() const { return _posX; }
  int getPosY() const { return _posY; }
  int getPrevPosX() const { return _prevPosX; }
  int getPrevPosY() const { return _prevPosY; }
  void setButton(arGUIButton b) { _button = b; }
  // Leaves the previous position alone; a caller that wants it to follow sets it separately.
  void setPos(int x, int y) { _posX = x, _posY = y; }
  void setPosX(int x) { _posX = x; }
  void setPosY(int y) { _posY = y; }
  void setPrevPos(int x, int y) { _prevPosX = x, _prevPosY = y; }
  void setPrevPosX(int x) { _prevPosX = x; }
  void setPrevPosY(int y) { _prevPosY = y; }

 private:
  // Zero and -1 until a mouse record is read.
  arGUIButton _button = 0;
  int _posX = -1;
  int _posY = -1;
  int _prevPosX = -1;
  int _prevPosY = -1;
};

// In a viewport request the position and size describe the viewport's rectangle, not the window's.
class arGUIWindowInfo : public arGUIInfo {
 public:
  arGUIWindowInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag, int posX,
                  int posY, int sizeX, int sizeY);
  explicit arGUIWindowInfo(arStructuredData& data);

  int getPosX() const { return _posX; }
  int getPosY() const { return _posY; }
  int getSizeX() const { return _sizeX; }
  int getSizeY() const { return _sizeY; }
  void setPos(int x, int y) { _posX = x, _posY = y; }
  void setPosX(int x) { _posX = x; }
  void setPosY(int y) { _posY = y; }
  void setSize(int w, int h) { _sizeX = w, _sizeY = h; }
  void setSizeX(int w) { _sizeX = w; }
  void setSizeY(int h) { _sizeY = h; }

 private:
  // -1 (not carried) until a window record is read.
  int _posX = -1;
  int _posY = -1;
  int _sizeX = -1;
  int _sizeY = -1;
};

#endif
