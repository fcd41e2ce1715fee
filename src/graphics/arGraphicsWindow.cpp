// Viewport layouts and render passes of a graphics window. The viewport lock (re-entrant)
// guards the list during every pass and every locked change, so a reconfiguration from another
// thread never lands in the middle of a pass, while callbacks that run inside a pass may still
// change their own window. A pass walks the list by index and touches a viewport only before its
// draw callback returns, so a callback that rebuilds the list leaves no dangling viewport behind.
#include "arGraphicsWindow.h"

#include <GL/gl.h>

#include <cstdio>

#include "arCamera.h"
#include "arKVHClient.h"
#include "arLogStream.h"
#include "arStringUtilities.h"

namespace {
// Turns a view mode or a parameter group into a list of viewports and renders that list with
// OpenGL. configure() reads the colour filter, stereo flag and screen, then builds the list from a
// fixed layout or from one parameter group per custom viewport. draw() runs a pass per back
// buffer, which calls the init callback and then draws the viewports assigned to that buffer in
// list order. Methods ending in NoLock leave locking to the caller; the constructor can call them
// bare because no other thread sees the object yet.
const char* const kLockLabel = "arGraphicsWindow::lockViewports";

// Sizes are printed signed, so an empty list reports "max = -1".
void outOfRange(const char* function, unsigned i, size_t size, long below) {
  std::fprintf(stderr, "arGraphicsWindow warning: %s(%u) out of range.\n   (max = %ld).\n",
               function, i, long(size) - below);
}
}  // namespace

// The colour mask is opened before the clear because glClear obeys it: a channel left masked would
// keep its old contents.
void ar_defaultWindowInitCallback() {
  glEnable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void arDefaultRenderCallback::operator()(arGraphicsWindow&, arViewport&) {
  glClearColor(0, 0, 0, 1);
}

arGraphicsWindow::arGraphicsWindow(arCamera* camera)
    : _viewportLock("arGraphicsWindow"),
      _initCallback(new arDefaultWindowInitCallback),
      _drawCallback(new arDefaultRenderCallback) {
  // The viewport is added before the camera is set, because _setCameraNoLock hands cameras only to
  // viewports already in the list.
  _addViewportNoLock(arViewport());
  _setCameraNoLock(camera);
}

arGraphicsWindow::~arGraphicsWindow() {
  clearViewportList();
  delete _defaultCamera;
  delete _initCallback;
  delete _drawCallback;
}

void arGraphicsWindow::setInitCallback(arWindowInitCallback* callback) {
  delete _initCallback;
  _initCallback = callback ? callback : new arDefaultWindowInitCallback;
}

void arGraphicsWindow::setDrawCallback(arRenderCallback* callback) {
  delete _drawCallback;
  _drawCallback = callback ? callback : new arDefaultRenderCallback;
}

arCamera* arGraphicsWindow::setCamera(arCamera* camera) {
  arGuard g(_viewportLock, kLockLabel);
  return _setCameraNoLock(camera);
}

arCamera* arGraphicsWindow::_setCameraNoLock(arCamera* camera) {
  if (camera) {
    // The clone is made before the old default is deleted, so passing in the pointer from
    // getCamera() works. Older pointers to the default camera die here.
    arCamera* clone = camera->clone();
    delete _defaultCamera;
    _defaultCamera = clone;
  }
  // Also runs for a null camera, which puts every viewport back on the existing default and drops
  // cameras set one by one.
  for (arViewport& v : _viewports) v.setCamera(_defaultCamera);
  return _defaultCamera;
}

// The pointer leads into the vector's own storage, so adding or clearing viewports can invalidate
// it. With three viewports, index 3 is refused and reported with max = 2.
arViewport* arGraphicsWindow::getViewport(unsigned i) {
  if (i >= _viewports.size()) {
    outOfRange("getViewport", i, _viewports.size(), 1);
    return nullptr;
  }
  return &_viewports[i];
}

arCamera* arGraphicsWindow::getViewportCamera(unsigned i) {
  if (i >= _viewports.size()) {
    outOfRange("getViewportCamera", i, _viewports.size(), 1);
    return nullptr;
  }
  return _viewports[i].getCamera();
}

arCamera* arGraphicsWindow::setViewportCamera(unsigned i, arCamera* camera) {
  if (i >= _viewports.size()) {
    outOfRange("setViewportCamera", i, _viewports.size(), 1);
    return nullptr;
  }
  return _viewports[i].setCamera(camera);
}

arCamera* arGraphicsWindow::setStereoViewportsCamera(unsigned i, arCamera* camera) {
  // The pair is i and i + 1, so with two viewports only index 0 passes. Adding in size_t keeps the
  // largest unsigned index from wrapping to 0 where size_t is wider.
  if (size_t(i) + 1 >= _viewports.size()) {
    outOfRange("setViewportCamera", i, _viewports.size(), 2);
    return nullptr;
  }
  arCamera* left = _viewports[i].setCamera(camera);
  arCamera* right = _viewports[i + 1].setCamera(camera);
  if (!left || !right) {
    ar_log_error() << "arGraphicsWindow: setStereoViewportsCamera() failed.\n";
    return nullptr;
  }
  return left;
}

void arGraphicsWindow::addViewport(const arViewport& viewport) {
  arGuard g(_viewportLock, kLockLabel);
  _addViewportNoLock(viewport);
}

void arGraphicsWindow::_addViewportNoLock(const arViewport& viewport) {
  _viewports.push_back(viewport);
}

void arGraphicsWindow::clearViewportList() {
  arGuard g(_viewportLock, kLockLabel);
  _clearViewportListNoLock();
}

void arGraphicsWindow::_clearViewportListNoLock() {
  _viewports.clear();
}

bool arGraphicsWindow::setViewMode(const std::string& mode) {
  arGuard g(_viewportLock, kLockLabel);
  return _setViewModeNoLock(mode);
}

// Uses the window's current screen and default camera, so both must be set up first. redOnly gives
// the mask 1,0,0,1 and noRed gives 0,1,1,1.
void arGraphicsWindow::_appendEye(float left, float bottom, float width, float height,
                                  float eyeSign, unsigned drawBuffer, bool redOnly, bool noRed,
                                  bool clearDepth) {
  const unsigned char red = noRed ? 0 : 1;
  const unsigned char greenBlue = redOnly ? 0 : 1;
  _viewports.emplace_back(left, bottom, width, height, _screen, _defaultCamera, eyeSign, red,
                          greenBlue, greenBlue, 1, drawBuffer, clearDepth);
}

// The normal layout reads the stereo flag here, so after setStereo() the view mode must be set
// again to switch between one and two viewports.
bool arGraphicsWindow::_setViewModeNoLock(const std::string& mode) {
  enum Mode { normal, anaglyph, walleyed, crosseyed, overunder };
  // "NULL" is in the table because configure() passes that default on when no view mode is set.
  static const struct {
    const char* name;
    Mode mode;
  } modes[] = {{"normal", normal},     {"NULL", normal},         {"anaglyph", anaglyph},
               {"walleyed", walleyed}, {"crosseyed", crosseyed}, {"overunder", overunder}};
  const Mode* found = nullptr;
  for (const auto& m : modes)
    if (mode == m.name) found = &m.mode;
  if (!found) {
    ar_log_error() << "arGraphicsWindow: invalid view mode '" << mode << "'.\n";
    return false;
  }
  _clearViewportListNoLock();
  switch (*found) {
    case normal:
      // The two eyes differ only in sign and buffer; the right one waits for the second pass of
      // draw(). The other modes put both eyes into GL_BACK_LEFT and so need no stereo buffers.
      if (_stereo) {
        _appendEye(0, 0, 1, 1, -1, GL_BACK_LEFT, false, false, true);
        _appendEye(0, 0, 1, 1, 1, GL_BACK_RIGHT, false, false, true);
      } else {
        _appendEye(0, 0, 1, 1, 0, GL_BACK_LEFT, false, false, true);
      }
      break;
    case anaglyph:
      // Both eyes share one rectangle and one buffer. The left eye relies on the depth clear of
      // the default init callback; the right eye must clear depth again, or the left eye's depths
      // would hide parts of its image.
      _appendEye(0, 0, 1, 1, -1, GL_BACK_LEFT, true, false, false);
      _appendEye(0, 0, 1, 1, 1, GL_BACK_LEFT, false, true, true);
      break;
    case walleyed:
      _appendEye(0, 0, 0.5f, 1, -1, GL_BACK_LEFT, false, false, true);
      _appendEye(0.5f, 0, 0.5f, 1, 1, GL_BACK_LEFT, false, false, true);
      break;
    case crosseyed:
      // Same halves as walleyed with the eyes exchanged: the right eye, sign 1, fills x from 0 to
      // 0.5.
      _appendEye(0, 0, 0.5f, 1, 1, GL_BACK_LEFT, false, false, true);
      _appendEye(0.5f, 0, 0.5f, 1, -1, GL_BACK_LEFT, false, false, true);
      break;
    case overunder:
      _appendEye(0, 0, 1, 0.5f, -1, GL_BACK_LEFT, false, false, true);
      _appendEye(0, 0.5f, 1, 0.5f, 1, GL_BACK_LEFT, false, false, true);
      break;
  }
  return true;
}

void arGraphicsWindow::setColorFilter(bool on, const arVector4& overlay, const arVector3& scale) {
  _useColorFilter = on;
  _colorFilterParams = overlay;
  _colorScale = scale;
}

// The parameter readers write what they parsed before they fail, so lists are read into scratch
// storage and copied only on success.
bool arGraphicsWindow::configure(arKVHClient& client) {
  const std::string screenName = client.getMode("graphics");
  // Four overlay values, then three channel scales. For example 0, 0, 0, 0.25, 1, 1, 1 lays
  // quarter-opaque black over the image, leaving 75 percent of each channel, and the scales change
  // nothing more.
  float filter[7];
  if (client.getAttributeFloats(screenName, "color_filter", filter, 7)) {
    _useColorFilter = true;
    _colorFilterParams = arVector4(filter);
    _colorScale = arVector3(filter + 4);
    ar_log_remark() << "arGraphicsWindow saturation/contrast filter parameters = "
                    << _colorFilterParams << "\n  color scale values = " << _colorScale << ".\n";
  } else {
    _useColorFilter = false;
    ar_log_remark() << "arGraphicsWindow: no " << screenName << "/color_filter.\n";
  }

  arGuard g(_viewportLock, kLockLabel);
  const std::string mode = client.getAttribute(
      "NULL", screenName, "viewmode", "|normal|anaglyph|walleyed|crosseyed|overunder|custom|");
  _stereo = client.getAttribute("NULL", screenName, "stereo", "|false|true|") == "true";
  ar_log_debug() << "arGraphicsWindow config: viewMode = " << mode << ", stereo = " << _stereo
                 << ".\n";
  // The screen is read before any viewport is built, since the fixed layouts and the master
  // viewport take _screen.
  _screen.configure(screenName, client);
  if (mode != "custom") {
    _setViewModeNoLock(mode);
    return true;
  }
  _clearViewportListNoLock();
  // The process's own group supplies the first viewport and viewport_list the rest. List order is
  // drawing order, so later viewports can paint over earlier ones.
  if (!_configureCustomViewport(screenName, client, true)) return false;
  const arSlashString list(client.getAttribute("NULL", screenName, "viewport_list", ""));
  if (list == "NULL") return true;
  for (int i = 0; i < list.size(); ++i)
    if (!_configureCustomViewport(list[i], client, false)) return false;
  return true;
}

// Every failing return comes before the first add, so a rejected group leaves the list as it was.
// Only the master group may lack viewport_dim.
bool arGraphicsWindow::_configureCustomViewport(const std::string& group, arKVHClient& client,
                                                bool master) {
  arGraphicsScreen screen;
  if (master) {
    screen = _screen;
  } else if (!screen.configure(group, client)) {
    ar_log_error() << "arGraphicsWindow failed to configure screen " << group << ".\n";
    return false;
  }

  float rect[4];
  if (!client.getAttributeFloats(group, "viewport_dim", rect, 4)) {
    if (!master) {
      ar_log_error() << "arGraphicsWindow: no " << group << "/viewport_dim for custom view_mode.\n";
      return false;
    }
    ar_log_error() << "arGraphicsWindow: master viewport " << group
                   << "/viewport_dim defaulting to full window (0,0,1,1).\n";
    rect[0] = rect[1] = 0;
    rect[2] = rect[3] = 1;
  }

  float eyeSign = 0;
  if (!client.getAttributeFloats(group, "eye_sign", &eyeSign, 1)) {
    ar_log_error() << "arGraphicsWindow: " << group << "/eye_sign defaulting to 0.\n";
    eyeSign = 0;
  }

  unsigned char mask[4] = {1, 1, 1, 1};
  arSlashString items(client.getAttribute("NULL", group, "color_mask", ""));
  // An empty list is as good as none: the message below counts 0 items as legal.
  if (items == "NULL" || items.size() == 0) {
    ar_log_error() << "arGraphicsWindow: viewport color mask for " << group
                   << " defaulting to (true/true/true/true).\n";
  } else {
    // With three items, true/false/false becomes true/false/false/true and gives the mask 1,0,0,1.
    // One, two or more than four items are refused below.
    if (items.size() == 3) {
      ar_log_remark() << "arGraphicsWindow: " << group << "/color_mask alpha defaulting to true.\n";
      items /= "true";
    }
    if (items.size() != 4) {
      ar_log_error() << "arGraphicsWindow: " << group
                     << "/color_mask must contain 0, 3, or 4 elements.\n";
      return false;
    }
    for (int i = 0; i < 4; ++i) {
      const std::string item = items[i];
      if (item != "true" && item != "false") {
        ar_log_error() << "arGraphicsWindow: " << group << "/color_mask contains illegal value '"
                       << item << "'\n";
        return false;
      }
      mask[i] = item == "true" ? 1 : 0;
    }
  }

  const bool clearDepth =
      client.getAttribute("NULL", group, "depth_clear", "|true|false|") != "false";
  const std::string buffer =
      client.getAttribute("NULL", group, "draw_buffer_mode", "|left|right|normal|mono|");
  if (buffer == "normal") {
    ar_log_error() << "arGraphicsWindow ignoring eye_sign because " << group
                   << "/draw_buffer_mode == normal.\n";
    if (_stereo) {
      _addViewportNoLock(
          arViewport(rect, screen, _defaultCamera, -1, mask, GL_BACK_LEFT, clearDepth));
      _addViewportNoLock(
          arViewport(rect, screen, _defaultCamera, 1, mask, GL_BACK_RIGHT, clearDepth));
    } else {
      _addViewportNoLock(
          arViewport(rect, screen, _defaultCamera, 0, mask, GL_BACK_LEFT, clearDepth));
    }
  } else {
    // "left", "mono" and an unset mode all go to the left buffer. A viewport for GL_BACK_RIGHT is
    // drawn only when the window is stereo and the context has stereo buffers.
    _addViewportNoLock(arViewport(rect, screen, _defaultCamera, eyeSign, mask,
                                  buffer == "right" ? GL_BACK_RIGHT : GL_BACK_LEFT, clearDepth));
  }
  return true;
}

// A context without stereo buffers cannot select GL_BACK_RIGHT: the call fails and leaves the
// left buffer current, so the right eye would overdraw the left one. Such passes are skipped.
bool arGraphicsWindow::draw() {
  _renderPass(GL_BACK_LEFT);
  if (_stereo) {
    GLboolean stereoBuffers = GL_FALSE;
    glGetBooleanv(GL_STEREO, &stereoBuffers);
    if (stereoBuffers) {
      _renderPass(GL_BACK_RIGHT);
    } else if (!_warnedNoStereoBuffers) {
      _warnedNoStereoBuffers = true;
      ar_log_warning() << "arGraphicsWindow: the OpenGL context has no stereo buffers, so "
                          "the viewports of GL_BACK_RIGHT are not drawn.\n";
    }
  }
  return true;
}

void arGraphicsWindow::_renderPass(unsigned drawBuffer) {
  arGuard g(_viewportLock, kLockLabel);
  // The buffer is selected first so that a clear in the init callback reaches it.
  glDrawBuffer(GLenum(drawBuffer));
  (*_initCallback)(*this);
  // Read after the init callback, so a GL viewport set there becomes the base rectangle restored
  // after each viewport.
  GLint saved[4];
  glGetIntegerv(GL_VIEWPORT, saved);
  for (size_t i = 0; i < _viewports.size(); ++i) {
    arViewport& viewport = _viewports[i];
    if (viewport.getDrawBuffer() != drawBuffer) continue;
    viewport.activate();
    _currentEyeSign = viewport.getEyeSign();
    (*_drawCallback)(*this, viewport);
    // Runs before the base rectangle returns, so the filter covers the GL viewport the callback
    // leaves in force. It reads window members only, as the viewport reference may be stale by
    // now.
    if (_useColorFilter) _applyColorFilter();
    glViewport(saved[0], saved[1], saved[2], saved[3]);
  }
  // Outside a pass the eye sign reads 0, and the reopened mask keeps the last viewport's mask from
  // limiting later clears.
  _currentEyeSign = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The second quad multiplies every channel of the image by its scale. Scales up to 1 multiply
// directly (GL_ZERO, GL_SRC_COLOR), so a scale of 1 leaves the image byte for byte: a colour of
// 0.5 is stored as 128/255, and the doubling blend (GL_DST_COLOR, GL_SRC_COLOR) of half the scale
// would brighten it by one step. Only a scale above 1, up to 2, needs that doubling blend.
void arGraphicsWindow::_applyColorFilter() {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  // Without textures and lighting the quads take the plain glColor values; without the depth test
  // they cover everything and write no depth.
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_BLEND);
  auto quad = [] {
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
  };
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4fv(_colorFilterParams.v);
  quad();
  // One channel above 1 moves all three to the doubling blend, since one blend function serves all
  // channels. Scales 1.5, 1, 0.5 are sent as 0.75, 0.5, 0.25, and source * image + image * source
  // brings them back to 1.5, 1 and 0.5 times the image.
  const bool brighten = _colorScale[0] > 1 || _colorScale[1] > 1 || _colorScale[2] > 1;
  if (brighten) {
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    const arVector3 half = 0.5f * _colorScale;
    glColor3fv(half.v);
  } else {
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    glColor3fv(_colorScale.v);
  }
  quad();
  glPopAttrib();
}
