// GUI event records as they arrive from windows and peers: the first byte picks one of the
// four event templates, the rest is a packed record of it, which is accepted by an event
// manager, handed out again and read by every event class. A first byte with the top bit
// set instead feeds the rest, 12 bytes a message, to the message translator.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "arGUIEventManager.h"
#include "arGUIWindow.h"
#include "arTemplateDictionary.h"

namespace {

void readAll(arStructuredData& record) {
  arGUIInfo common(record);
  arGUIKeyInfo key(record);
  arGUIMouseInfo mouse(record);
  arGUIWindowInfo window(record);
  (void)common;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  if (data[0] & 0x80) {
    // Never created, so window messages carry no geometry; key and mouse rules all run.
    static arGUIWindow window(0, arGUIWindowConfig(), nullptr, nullptr);
    arGUIEventManager& m = *window.getGUIEventManager();
    for (size_t p = 1; p + 12 <= size; p += 12) {
      arWindowMessage msg;
      msg.kind = arWindowMessage::Kind(data[p] % (arWindowMessage::motion + 1));
      int16_t x, y;
      memcpy(&x, data + p + 1, 2);
      memcpy(&y, data + p + 3, 2);
      msg.x = msg.width = x;
      msg.y = msg.height = y;
      msg.key = data[p + 5] | (unsigned(data[p + 6]) << 8);
      msg.repeat = data[p + 7] & 1;
      msg.ctrl = data[p + 7] & 2;
      msg.alt = data[p + 7] & 4;
      static const unsigned buttons[4] = {0x1, 0x10, 0x100, 0x3};
      msg.button = buttons[data[p + 8] & 3];
      m.windowProcCB(msg, &window);
    }
    while (arGUIInfo* e = m.getNextEvent()) delete e;
    return 0;
  }
  static const char* names[4] = {"GUIInfo", "keyInfo", "mouseInfo", "windowInfo"};
  arGUIEventManager manager(nullptr);
  arStructuredData record(manager.getDictionary(), names[data[0] & 3]);
  std::vector<char> buf(data + 1, data + size);
  if (!record.unpack(buf.empty() ? nullptr : buf.data(), int(buf.size()))) return 0;
  readAll(record);
  manager.addEvent(record);
  manager.addEvent(record);
  while (arGUIInfo* e = manager.getNextEvent()) delete e;
  manager.getKeyState(0);
  manager.getMouseState();
  return 0;
}
