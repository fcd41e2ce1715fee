// One native window message as the window back ends hand it to the GUI event translator:
// already reduced to what the translator needs (no X or other platform types), so the
// message-to-event rules can be driven in tests without a display.
#pragma once

struct arWindowMessage {
  enum Kind {
    none,
    size,        // the client size changed: width, height
    move,        // the client origin moved: x, y in screen pixels
    close,       // the user asked to close the window
    activate,    // the window got the focus
    enter,       // the pointer entered the client area
    keyDown,     // key, repeat, ctrl, alt
    keyUp,       // key, ctrl, alt
    buttonDown,  // button (1, 0x10, 0x100), x, y in client pixels
    buttonUp,    // button, x, y
    motion       // x, y
  };
  Kind kind = none;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // The printable character 32..126, else the key code of the key (Escape 27, F1 112 ...).
  unsigned key = 0;
  // A key-down of a key that was already down (automatic repeat).
  bool repeat = false;
  bool ctrl = false;
  bool alt = false;
  unsigned button = 0;
};
