// What a window's draw callback draws: for now the window's pixel geometry, handed over
// before every draw. Viewports, cameras and the per-viewport passes extend this class.
#ifndef AR_GRAPHICS_WINDOW_H
#define AR_GRAPHICS_WINDOW_H

class arGraphicsWindow {
 public:
  arGraphicsWindow() = default;
  // Windows delete replaced graphics windows through this base.
  virtual ~arGraphicsWindow() = default;
  arGraphicsWindow(const arGraphicsWindow&) = delete;
  arGraphicsWindow& operator=(const arGraphicsWindow&) = delete;

  void setPixelDimensions(int posX, int posY, int sizeX, int sizeY) {
    _posX = posX, _posY = posY, _sizeX = sizeX, _sizeY = sizeY;
  }
  void getPixelDimensions(int& posX, int& posY, int& sizeX, int& sizeY) const {
    posX = _posX, posY = _posY, sizeX = _sizeX, sizeY = _sizeY;
  }

 private:
  int _posX = 0;
  int _posY = 0;
  int _sizeX = 640;
  int _sizeY = 480;
};

#endif
