// What one native window draws: an ordered list of viewports, each with its own camera, eye
// sign, colour mask, draw buffer and depth-clear flag, plus a default camera, a screen, a stereo
// flag, an optional full-window colour filter, a window-init callback run once per render pass
// and a draw callback run once per viewport. The native window stores its pixel geometry here
// before every draw.
#ifndef AR_GRAPHICS_WINDOW_H
#define AR_GRAPHICS_WINDOW_H

#include <string>
#include <vector>

#include "arGUIRenderCallback.h"
#include "arGraphicsScreen.h"
#include "arMath.h"
#include "arThread.h"
#include "arViewport.h"

class arCamera;
class arGraphicsWindow;
class arKVHClient;

class arWindowInitCallback {
 public:
  virtual ~arWindowInitCallback() = default;
  virtual void operator()(arGraphicsWindow&) = 0;
};

// Depth test on, all colour channels written, colour and depth cleared.
void ar_defaultWindowInitCallback();

class arDefaultWindowInitCallback : public arWindowInitCallback {
 public:
  void operator()(arGraphicsWindow&) override { ar_defaultWindowInitCallback(); }
};

// Sets the clear colour to opaque black and draws nothing.
class arDefaultRenderCallback : public arRenderCallback {
 public:
  void operator()(arGraphicsWindow&, arViewport&) override;
};

class arGraphicsWindow {
 public:
  // One whole-window viewport without a camera; a non-null camera then goes in as setCamera's.
  explicit arGraphicsWindow(arCamera* camera = nullptr);
  virtual ~arGraphicsWindow();
  arGraphicsWindow(const arGraphicsWindow&) = delete;
  arGraphicsWindow& operator=(const arGraphicsWindow&) = delete;

  // Take ownership; null installs a new default callback.
  void setInitCallback(arWindowInitCallback* callback);
  void setDrawCallback(arRenderCallback* callback);

  // Replaces the default camera by a clone (when non-null) and gives every viewport its own
  // clone of the default camera (none when there is no default camera).
  arCamera* setCamera(arCamera* camera);
  arCamera* getCamera() { return _defaultCamera; }

  // Unlocked accessors, for the thread that builds the window before it is drawn.
  std::vector<arViewport>* getViewports() { return &_viewports; }
  arViewport* getViewport(unsigned i);
  arCamera* getViewportCamera(unsigned i);
  arCamera* setViewportCamera(unsigned i, arCamera* camera);
  arCamera* setStereoViewportsCamera(unsigned i, arCamera* camera);

  void addViewport(const arViewport& viewport);
  void clearViewportList();
  // "normal" (or "NULL"), "anaglyph", "walleyed", "crosseyed" or "overunder"; any other text
  // is reported and keeps the viewports.
  bool setViewMode(const std::string& mode);

  // Builds the window from the parameters of this process's screen group: colour filter, view
  // mode, stereo flag, screen and, for the "custom" mode, one viewport per named group. False
  // when a custom viewport cannot be built; those built before it stay.
  bool configure(arKVHClient& client);

  // One render pass into GL_BACK_LEFT and, for a stereo window whose context has stereo
  // buffers, one into GL_BACK_RIGHT.
  bool draw();

  void setStereo(bool stereo) { _stereo = stereo; }
  bool getStereo() const { return _stereo; }
  void setScreen(const arGraphicsScreen& screen) { _screen = screen; }
  arGraphicsScreen* getScreen() { return &_screen; }
  // The filter first blends the RGBA overlay over the image, then scales each channel.
  void setColorFilter(bool on, const arVector4& overlay, const arVector3& scale);
  float getCurrentEyeSign() const { return _currentEyeSign; }

  void setPixelDimensions(int posX, int posY, int sizeX, int sizeY) {
    _posX = posX, _posY = posY, _sizeX = sizeX, _sizeY = sizeY;
  }
  void getPixelDimensions(int& posX, int& posY, int& sizeX, int& sizeY) const {
    posX = _posX, posY = _posY, sizeX = _sizeX, sizeY = _sizeY;
  }

 private:
  void _addViewportNoLock(const arViewport& viewport);
  void _clearViewportListNoLock();
  bool _setViewModeNoLock(const std::string& mode);
  arCamera* _setCameraNoLock(arCamera* camera);
  void _renderPass(unsigned drawBuffer);
  void _applyColorFilter();
  bool _configureCustomViewport(const std::string& group, arKVHClient& client, bool master);
  void _appendEye(float left, float bottom, float width, float height, float eyeSign,
                  unsigned drawBuffer, bool redOnly, bool noRed, bool clearDepth);

  bool _stereo = false;
  bool _useColorFilter = false;
  arVector3 _colorScale;
  arVector4 _colorFilterParams;
  std::vector<arViewport> _viewports;
  arLock _viewportLock;
  arWindowInitCallback* _initCallback;
  arRenderCallback* _drawCallback;
  arGraphicsScreen _screen;
  arCamera* _defaultCamera = nullptr;
  float _currentEyeSign = 0;
  bool _warnedNoStereoBuffers = false;
  int _posX = -1;
  int _posY = -1;
  int _sizeX = -1;
  int _sizeY = -1;
};

#endif
