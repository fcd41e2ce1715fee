// The configuration of one native window as the display description gives it: client-area
// position and size, colour depth, decoration, full screen, stereo, z-order, title, X
// display name and cursor.
#ifndef AR_GUI_WINDOW_CONFIG_H
#define AR_GUI_WINDOW_CONFIG_H

#include <string>

class arGUIWindowConfig {
 public:
  // Note the argument order: z-order before full screen.
  arGUIWindowConfig(int x = 50, int y = 50, int width = 640, int height = 480, int bpp = 16,
                    int Hz = 0, bool decorate = true, unsigned zorder = 1, bool fullscreen = false,
                    bool stereo = false, const std::string& title = "AmbrelWindow",
                    const std::string& XDisplay = ":0.0", unsigned cursor = 0);

  int getPosX() const { return _x; }
  int getPosY() const { return _y; }
  int getWidth() const { return _width; }
  int getHeight() const { return _height; }
  int getBpp() const { return _bpp; }
  int getHz() const { return _Hz; }
  bool getDecorate() const { return _decorate; }
  bool getFullscreen() const { return _fullscreen; }
  bool getStereo() const { return _stereo; }
  unsigned getZOrder() const { return _zorder; }
  const std::string& getTitle() const { return _title; }
  // Kept for comparisons only: windows open on $DISPLAY.
  const std::string& getXDisplay() const { return _XDisplay; }
  unsigned getCursor() const { return _cursor; }

  void setPos(int x, int y) { _x = x, _y = y; }
  void setPosX(int x) { _x = x; }
  void setPosY(int y) { _y = y; }
  void setSize(int width, int height) { _width = width, _height = height; }
  void setWidth(int width) { _width = width; }
  void setHeight(int height) { _height = height; }
  void setBpp(int bpp) { _bpp = bpp; }
  void setHz(int Hz) { _Hz = Hz; }
  void setDecorate(bool decorate) { _decorate = decorate; }
  void setFullscreen(bool fullscreen) { _fullscreen = fullscreen; }
  void setStereo(bool stereo) { _stereo = stereo; }
  void setZOrder(unsigned zorder) { _zorder = zorder; }
  void setTitle(const std::string& title) { _title = title; }
  void setXDisplay(const std::string& XDisplay) { _XDisplay = XDisplay; }
  void setCursor(unsigned cursor) { _cursor = cursor; }

 private:
  int _x;
  int _y;
  int _width;
  int _height;
  int _bpp;
  int _Hz;
  bool _decorate;
  bool _fullscreen;
  bool _stereo;
  unsigned _zorder;
  std::string _title;
  std::string _XDisplay;
  unsigned _cursor;
};

#endif
