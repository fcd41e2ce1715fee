// Reading GUI events out of event records: every field by name, one AR_INT each,
// -1 for a field that cannot be read.
#include "arGUIInfo.h"

#include "arLogStream.h"
#include "arStructuredData.h"

namespace {

// Each derived record constructor lets the base read the four common fields, then checks the event
// type, and only then reads its own fields. A record of another type is logged and leaves an
// object whose common fields are set while its own keep their defaults. No failure is returned, so
// a caller that is unsure of the record has to look at the event type.
int readInt(arStructuredData& data, const char* field) {
  ARint v = -1;
  return data.dataOut(field, &v, AR_INT, 1) ? int(v) : -1;
}

}  // namespace

arGUIInfo::arGUIInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag,
                     void* userData)
    : _eventType(eventType),
      _state(state),
      _windowID(windowID),
      _flag(flag),
      _userData(userData),
      _wm(nullptr) {}

// Records have no field for the two pointers, so they start null and are set later, as
// arGUIWindow::getNextGUIEvent does. An unreadable type or state becomes -1, which matches no
// enumerator.
arGUIInfo::arGUIInfo(arStructuredData& data) : _userData(nullptr), _wm(nullptr) {
  _state = arGUIState(readInt(data, "state"));
  _eventType = arGUIEventType(readInt(data, "eventType"));
  _windowID = readInt(data, "windowID");
  _flag = readInt(data, "flag");
}

arGUIKeyInfo::arGUIKeyInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag,
                           unsigned key, int ctrl, int alt)
    : arGUIInfo(eventType, state, windowID, flag, nullptr), _key(key), _ctrl(ctrl), _alt(alt) {}

arGUIKeyInfo::arGUIKeyInfo(arStructuredData& data) : arGUIInfo(data) {
  if (readInt(data, "eventType") != AR_KEY_EVENT) {
    ar_log_error() << "arGUIKeyInfo: not an AR_KEY_EVENT.\n";
    return;
  }
  // A key that cannot be read becomes 4294967295 in the unsigned type, not 0.
  _key = arGUIKey(readInt(data, "key"));
  _ctrl = readInt(data, "ctrl");
  _alt = readInt(data, "alt");
}

arGUIMouseInfo::arGUIMouseInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag,
                               unsigned button, int posX, int posY, int prevPosX, int prevPosY)
    : arGUIInfo(eventType, state, windowID, flag, nullptr),
      _button(button),
      _posX(posX),
      _posY(posY),
      _prevPosX(prevPosX),
      _prevPosY(prevPosY) {}

arGUIMouseInfo::arGUIMouseInfo(arStructuredData& data) : arGUIInfo(data) {
  if (readInt(data, "eventType") != AR_MOUSE_EVENT) {
    ar_log_error() << "arGUIMouseInfo: not an AR_MOUSE_EVENT.\n";
    return;
  }
  // By the same conversion an unreadable button sets all 32 bits of the mask.
  _button = arGUIButton(readInt(data, "button"));
  _posX = readInt(data, "posX");
  _posY = readInt(data, "posY");
  _prevPosX = readInt(data, "prevPosX");
  _prevPosY = readInt(data, "prevPosY");
}

arGUIWindowInfo::arGUIWindowInfo(arGUIEventType eventType, arGUIState state, int windowID, int flag,
                                 int posX, int posY, int sizeX, int sizeY)
    : arGUIInfo(eventType, state, windowID, flag, nullptr),
      _posX(posX),
      _posY(posY),
      _sizeX(sizeX),
      _sizeY(sizeY) {}

arGUIWindowInfo::arGUIWindowInfo(arStructuredData& data) : arGUIInfo(data) {
  if (readInt(data, "eventType") != AR_WINDOW_EVENT) {
    ar_log_error() << "arGUIWindowInfo: not an AR_WINDOW_EVENT.\n";
    return;
  }
  // Here -1 is also the default, so an unreadable field looks like one never carried.
  _posX = readInt(data, "posX");
  _posY = readInt(data, "posY");
  _sizeX = readInt(data, "sizeX");
  _sizeY = readInt(data, "sizeY");
}
