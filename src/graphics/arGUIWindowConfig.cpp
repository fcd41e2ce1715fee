// Stores the window configuration as given.
#include "arGUIWindowConfig.h"

// Copies one window's settings member by member, with no range check, and keeps its own copies of
// both strings, so a config stays usable after the arguments it was built from are gone.
arGUIWindowConfig::arGUIWindowConfig(int x, int y, int width, int height, int bpp, int Hz,
                                     bool decorate, unsigned zorder, bool fullscreen, bool stereo,
                                     const std::string& title, const std::string& XDisplay,
                                     unsigned cursor)
    : _x(x),
      _y(y),
      _width(width),
      _height(height),
      _bpp(bpp),
      _Hz(Hz),
      _decorate(decorate),
      _fullscreen(fullscreen),
      _stereo(stereo),
      _zorder(zorder),
      _title(title),
      _XDisplay(XDisplay),
      _cursor(cursor) {}
