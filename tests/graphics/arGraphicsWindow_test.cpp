// Viewports and graphics windows: view-mode layouts, camera ownership, index errors, and on a
// real window the viewport rectangles, the loaded matrices, the layouts' pixels, the mono
// fallback of stereo passes and the colour filter.
#include "arGraphicsWindow.h"

// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
// clang-format off
#include <gtest/gtest.h>
#include "gui_display.h"
// clang-format on

#include <GL/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "../language/log_capture.h"
#include "arCamera.h"
#include "arGUIWindow.h"
#include "arHead.h"
#include "arKVHClient.h"
#include "arViewport.h"
#include "gl_readback.h"
#include "offscreen_pause.h"
#include "tovka_glctx.h"

namespace {

// Checks windows and viewports first as plain objects, then by drawing. The early tests compare
// layouts, messages and camera pointers. The GraphicsWindowGL tests make a native window, install
// a callback that paints by eye sign, call draw() and compare mean colours of the pixels read
// back. This struct is the expected state of one viewport. The tables fill it by position, so its
// fields cannot be reordered without changing them.
struct ViewportSpec {
  float left, bottom, width, height, eye;
  unsigned buffer;
  unsigned char red, green, blue, alpha;
  bool clearDepth;
};

void expectViewport(arViewport& v, const ViewportSpec& s) {
  const arVector4 r = v.getViewport();
  // Exact comparison works because the fractions used, 0, 0.25, 0.5 and 1, have exact float
  // values.
  EXPECT_EQ(r, arVector4(s.left, s.bottom, s.width, s.height));
  EXPECT_EQ(v.getEyeSign(), s.eye);
  EXPECT_EQ(v.getDrawBuffer(), s.buffer);
  const unsigned char* m = v.getColorMask();
  EXPECT_EQ(m[0], s.red);
  EXPECT_EQ(m[1], s.green);
  EXPECT_EQ(m[2], s.blue);
  EXPECT_EQ(m[3], s.alpha);
  EXPECT_EQ(v.getClearDepth(), s.clearDepth);
}

const unsigned L = GL_BACK_LEFT, R = GL_BACK_RIGHT;

}  // namespace

TEST(arGraphicsWindow, ViewModeLayouts) {
  // "NULL" gives the same layout as "normal". The stereo flag splits "normal" into a left and a
  // right buffer, but "crosseyed" stays in the left buffer even with it. In "anaglyph" both eyes
  // cover the same area, so the second viewport clears the depth of the first and the masks keep
  // the colours apart: red for the left eye, green and blue for the right.
  const struct {
    const char* mode;
    bool stereo;
    std::vector<ViewportSpec> viewports;
  } cases[] = {
      {"normal", false, {{0, 0, 1, 1, 0, L, 1, 1, 1, 1, true}}},
      {"NULL", false, {{0, 0, 1, 1, 0, L, 1, 1, 1, 1, true}}},
      {"normal",
       true,
       {{0, 0, 1, 1, -1, L, 1, 1, 1, 1, true}, {0, 0, 1, 1, 1, R, 1, 1, 1, 1, true}}},
      {"anaglyph",
       false,
       {{0, 0, 1, 1, -1, L, 1, 0, 0, 1, false}, {0, 0, 1, 1, 1, L, 0, 1, 1, 1, true}}},
      {"walleyed",
       false,
       {{0, 0, 0.5f, 1, -1, L, 1, 1, 1, 1, true}, {0.5f, 0, 0.5f, 1, 1, L, 1, 1, 1, 1, true}}},
      {"crosseyed",
       true,
       {{0, 0, 0.5f, 1, 1, L, 1, 1, 1, 1, true}, {0.5f, 0, 0.5f, 1, -1, L, 1, 1, 1, 1, true}}},
      {"overunder",
       false,
       {{0, 0, 1, 0.5f, -1, L, 1, 1, 1, 1, true}, {0, 0.5f, 1, 0.5f, 1, L, 1, 1, 1, 1, true}}},
  };
  arVRCamera camera;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << (c.stereo ? " stereo" : " mono"));
    arGraphicsWindow window(&camera);
    arGraphicsScreen screen;
    // A centre that can be recognised in the viewports' copies of the screen.
    screen.setCenter(arVector3(1, 2, 3));
    window.setScreen(screen);
    // Stereo flag and screen are in place before setViewMode() builds the list.
    window.setStereo(c.stereo);
    ASSERT_TRUE(window.setViewMode(c.mode));
    std::vector<arViewport>& list = *window.getViewports();
    ASSERT_EQ(list.size(), c.viewports.size());
    for (size_t i = 0; i < list.size(); ++i) {
      expectViewport(list[i], c.viewports[i]);
      // Each viewport has its own clone of the default camera and a copy of the screen.
      ASSERT_NE(list[i].getCamera(), nullptr);
      EXPECT_NE(list[i].getCamera(), window.getCamera());
      EXPECT_NE(list[i].getCamera(), &camera);
      EXPECT_EQ(list[i].getCamera()->type(), "arVRCamera");
      EXPECT_EQ(list[i].getScreen()->_tileCenter, arVector3(1, 2, 3));
    }
  }
}

TEST(arGraphicsWindow, InvalidViewModeKeepsTheViewports) {
  // Mode names are matched by exact case. The last one would be altered in the message if it were
  // used as a format string.
  for (const char* mode : {"custom", "Normal", "", "%s%s%n"}) {
    arGraphicsWindow window;
    ASSERT_TRUE(window.setViewMode("walleyed"));
    LogCapture log(AR_LOG_ERROR);
    EXPECT_FALSE(window.setViewMode(mode));
    EXPECT_TRUE(log.has("arGraphicsWindow: invalid view mode '" + std::string(mode) + "'.\n"))
        << log.text();
    // The two viewports of "walleyed" are still there, so the name is checked before the list is
    // touched.
    EXPECT_EQ(window.getViewports()->size(), 2u);
  }
}

TEST(arGraphicsWindow, ConstructorMakesOneWholeWindowViewport) {
  arGraphicsWindow window;
  ASSERT_EQ(window.getViewports()->size(), 1u);
  // Unlike the viewport that setViewMode("normal") makes, this one does not clear the depth.
  expectViewport((*window.getViewports())[0], {0, 0, 1, 1, 0, L, 1, 1, 1, 1, false});
  EXPECT_EQ(window.getCamera(), nullptr);
  EXPECT_EQ(window.getViewportCamera(0), nullptr);
  int x, y, w, h;
  window.getPixelDimensions(x, y, w, h);
  // The sum expected when each of the four values is -1.
  EXPECT_EQ(x + y + w + h, -4);

  arOrthoCamera ortho;
  arGraphicsWindow withCamera(&ortho);
  ASSERT_NE(withCamera.getCamera(), nullptr);
  EXPECT_NE(withCamera.getCamera(), &ortho);
  EXPECT_EQ(withCamera.getViewportCamera(0)->type(), "arOrthoCamera");
}

// The maximum is the highest valid index, worked out with a sign. It is size - 1 for a single
// viewport, so -1 for an empty list. A stereo pair also needs index + 1, which makes it size - 2:
// 0 for two viewports, -2 for none. The pair call reports itself as setViewportCamera().
TEST(arGraphicsWindow, IndexErrorsWarnWithSignedMaxima) {
  const struct {
    size_t viewports;
    int call;  // 0 getViewport, 1 getViewportCamera, 2 setViewportCamera, 3 stereo pair
    unsigned index;
    const char* message;
  } cases[] = {
      {2, 0, 5, "arGraphicsWindow warning: getViewport(5) out of range.\n   (max = 1).\n"},
      {0, 0, 0, "arGraphicsWindow warning: getViewport(0) out of range.\n   (max = -1).\n"},
      {1, 1, 1, "arGraphicsWindow warning: getViewportCamera(1) out of range.\n   (max = 0).\n"},
      {2, 2, 2, "arGraphicsWindow warning: setViewportCamera(2) out of range.\n   (max = 1).\n"},
      {0, 3, 0, "arGraphicsWindow warning: setViewportCamera(0) out of range.\n   (max = -2).\n"},
      {2, 3, 1, "arGraphicsWindow warning: setViewportCamera(1) out of range.\n   (max = 0).\n"},
      {2, 3, 4294967295u,
       "arGraphicsWindow warning: setViewportCamera(4294967295) out of range.\n"
       "   (max = 0).\n"},
  };
  arOrthoCamera camera;
  for (const auto& c : cases) {
    arGraphicsWindow window;
    // The constructor has already put one viewport in the list, which would upset the counts.
    window.clearViewportList();
    for (size_t i = 0; i < c.viewports; ++i) window.addViewport(arViewport());
    // These messages go to stderr and not through the log, so LogCapture would not see them.
    testing::internal::CaptureStderr();
    // Holds the result of any of the calls, which return pointers to viewports or to cameras.
    const void* got = nullptr;
    switch (c.call) {
      case 0:
        got = window.getViewport(c.index);
        break;
      case 1:
        got = window.getViewportCamera(c.index);
        break;
      case 2:
        got = window.setViewportCamera(c.index, &camera);
        break;
      case 3:
        got = window.setStereoViewportsCamera(c.index, &camera);
        break;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(got, nullptr);
    // A call that is refused must not have set a camera on some viewport first.
    for (arViewport& v : *window.getViewports()) EXPECT_EQ(v.getCamera(), nullptr);
  }
}

TEST(arGraphicsWindow, CamerasAreClonedPerViewport) {
  arGraphicsWindow window;
  window.setViewMode("walleyed");
  arPerspectiveCamera camera;
  // Gives viewports 0 and 1 a clone each and returns the clone of viewport 0.
  arCamera* pair = window.setStereoViewportsCamera(0, &camera);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair, window.getViewportCamera(0));
  EXPECT_NE(window.getViewportCamera(1), nullptr);
  EXPECT_NE(window.getViewportCamera(0), window.getViewportCamera(1));
  EXPECT_NE(pair, &camera);

  // Without a default camera, setCamera(nullptr) takes the viewports' cameras away.
  EXPECT_EQ(window.setCamera(nullptr), nullptr);
  EXPECT_EQ(window.getViewportCamera(0), nullptr);
  EXPECT_EQ(window.getViewportCamera(1), nullptr);

  // A null pair camera leaves both viewports without one: that fails.
  LogCapture log(AR_LOG_ERROR);
  EXPECT_EQ(window.setStereoViewportsCamera(0, nullptr), nullptr);
  EXPECT_TRUE(log.has("arGraphicsWindow: setStereoViewportsCamera() failed.\n"));

  // Handing back the window's own default camera, or a viewport's own camera, is safe.
  window.setCamera(&camera);
  // The argument is the very camera that the call replaces, so a clone has to be taken before the
  // old one goes.
  arCamera* kept = window.setCamera(window.getCamera());
  EXPECT_EQ(kept->type(), "arPerspectiveCamera");
  EXPECT_EQ(window.setViewportCamera(1, window.getViewportCamera(1))->type(),
            "arPerspectiveCamera");
  // setCamera(nullptr) with a default camera keeps it and re-clones it into every viewport.
  EXPECT_EQ(window.setCamera(nullptr), kept);
  EXPECT_NE(window.getViewportCamera(0), nullptr);
}

TEST(arViewport, CopiesOwnTheirCameras) {
  arOrthoCamera camera;
  // Held by pointer so that it can be destroyed below while its copies live on.
  auto first = std::make_unique<arViewport>(0, 0, 1, 1, arGraphicsScreen(), &camera, 1, 1, 1, 1, 1,
                                            GL_BACK_LEFT, false);
  ASSERT_NE(first->getCamera(), nullptr);
  EXPECT_NE(first->getCamera(), &camera);
  arViewport copy(*first);
  ASSERT_NE(copy.getCamera(), nullptr);
  EXPECT_NE(copy.getCamera(), first->getCamera());
  arViewport assigned;
  assigned = *first;
  EXPECT_NE(assigned.getCamera(), first->getCamera());
  // If the copies shared the camera, the type() calls that follow would use a deleted object.
  first.reset();
  EXPECT_EQ(copy.getCamera()->type(), "arOrthoCamera");
  EXPECT_EQ(assigned.getCamera()->type(), "arOrthoCamera");
  EXPECT_EQ(copy.getEyeSign(), 1);

  // Assigning a viewport without a camera removes the target's; self-assignment keeps it.
  assigned = assigned;
  EXPECT_NE(assigned.getCamera(), nullptr);
  assigned = arViewport();
  EXPECT_EQ(assigned.getCamera(), nullptr);
  // Passing the viewport its own camera is safe.
  EXPECT_EQ(copy.setCamera(copy.getCamera())->type(), "arOrthoCamera");
  // Null takes the camera away and is also what the call returns.
  EXPECT_EQ(copy.setCamera(nullptr), nullptr);

  // The constructor from arrays has to put the rectangle and mask into the same places as the one
  // with single arguments.
  const float rect[4] = {0.25f, 0.5f, 0.5f, 0.25f};
  const unsigned char mask[4] = {0, 1, 0, 1};
  arViewport fromArrays(rect, arGraphicsScreen(), nullptr, -1, mask, GL_BACK_RIGHT, true);
  expectViewport(fromArrays, {0.25f, 0.5f, 0.5f, 0.25f, -1, R, 0, 1, 0, 1, true});
}

// ------------------------------------------------------------------ on a real window

namespace {

// Even sizes, so that both halves of a split layout are whole pixels: 64 wide or 32 high.
const int kWidth = 128, kHeight = 64;

// Paints the whole viewport in a colour chosen by the eye sign, with identity matrices, and
// records the eye signs of the viewports it was called for.
class EyePainter : public arRenderCallback {
 public:
  // byEye fills the viewport with red for the left eye, green for the right and blue for none.
  // whiteHalfPerEye paints the left half for the left eye and the right half for the right.
  // gradient gives each corner a colour of its own.
  enum Paint { byEye, whiteHalfPerEye, gradient };
  explicit EyePainter(Paint paint = byEye) : _paint(paint) {}
  void operator()(arGraphicsWindow& window, arViewport&) override {
    // One entry per call, so the list shows how many viewports were drawn and in which order.
    eyes.push_back(window.getCurrentEyeSign());
    // Runs before the painting, while the window is in the middle of its draw().
    if (hook) hook(window);
    glMatrixMode(GL_PROJECTION);
    // With identity matrices the coordinates from -1 to 1 span exactly the active viewport.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A later pass over the same area must not be rejected by depth values left there.
    glDisable(GL_DEPTH_TEST);
    const float eye = window.getCurrentEyeSign();
    float x0 = -1, x1 = 1;
    if (_paint == whiteHalfPerEye) {
      glColor3f(1, 1, 1);
      if (eye < 0) x1 = 0;
      if (eye > 0) x0 = 0;
    } else if (eye < 0) {
      glColor3f(1, 0, 0);
    } else if (eye > 0) {
      glColor3f(0, 1, 0);
    } else {
      glColor3f(0, 0, 1);
    }
    glBegin(GL_QUADS);
    // The corner colours replace the one chosen by eye above, so this picture does not depend on
    // the eye.
    if (_paint == gradient) glColor3f(0.1f, 0.9f, 0.3f);
    glVertex2f(x0, -1);
    if (_paint == gradient) glColor3f(0.8f, 0.2f, 0.6f);
    glVertex2f(x1, -1);
    if (_paint == gradient) glColor3f(1.0f, 0.5f, 0.0f);
    glVertex2f(x1, 1);
    if (_paint == gradient) glColor3f(0.3f, 0.4f, 1.0f);
    glVertex2f(x0, 1);
    glEnd();
  }
  // Stays readable after draw() through the pointer that the test keeps.
  std::vector<float> eyes;
  void (*hook)(arGraphicsWindow&) = nullptr;

 private:
  Paint _paint;
};

class CountingInit : public arWindowInitCallback {
 public:
  // The count lives in the test, which can read it without holding on to the callback.
  explicit CountingInit(int* count) : _count(count) {}
  void operator()(arGraphicsWindow&) override {
    ++*_count;
    // Counting is added to the default initialisation and does not replace it.
    ar_defaultWindowInitCallback();
  }

 private:
  int* _count;
};

// Each test gets a native window with a current OpenGL context. TearDown() kills the window while
// the turn and the pause still hold. Afterwards the members go in reverse order of declaration:
// the pause, the turn, then the window object.
class GraphicsWindowGL : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    _turn.reset(new DisplayTurn());
    _pause.reset(new OffscreenContextPause());
    arGUIWindowConfig config;
    config.setSize(kWidth, kHeight);
    native.reset(new arGUIWindow(0, config, nullptr, nullptr));
    ASSERT_EQ(native->_performWindowCreation(), 0);
    // Viewport rectangles are computed from the current OpenGL viewport, so it has to cover the
    // window before the first draw.
    glViewport(0, 0, kWidth, kHeight);
  }
  void TearDown() override {
    // native stays null when SetUp() ends before making the window.
    if (native) native->_killWindow();
  }
  // Draws the window and reads the left back buffer.
  GlImage drawAndRead(arGraphicsWindow& window) {
    EXPECT_TRUE(window.draw());
    return readBack(kWidth, kHeight);
  }
  // The corners are inclusive, hence the "- 1" at the callers. The tolerance is tight enough to
  // notice one wrong column: in a half of 64 columns, 255 instead of 0 in one of them moves the
  // mean by about 4. It still accepts both 127 and 128 for 127.5.
  static void expectMean(const GlImage& im, int x0, int y0, int x1, int y1, double r, double g,
                         double b) {
    double mean[3];
    glimage_mean(im, x0, y0, x1, y1, mean);
    EXPECT_NEAR(mean[0], r, 0.5) << x0 << "," << y0 << " to " << x1 << "," << y1;
    EXPECT_NEAR(mean[1], g, 0.5) << x0 << "," << y0 << " to " << x1 << "," << y1;
    EXPECT_NEAR(mean[2], b, 0.5) << x0 << "," << y0 << " to " << x1 << "," << y1;
  }

  std::unique_ptr<arGUIWindow> native;

 private:
  std::unique_ptr<DisplayTurn> _turn;
  // Before the windows are made, after they are gone: earlier offscreen tests in this process.
  std::unique_ptr<OffscreenContextPause> _pause;
};

std::vector<int> currentViewport() {
  GLint v[4];
  glGetIntegerv(GL_VIEWPORT, v);
  return {v[0], v[1], v[2], v[3]};
}

arMatrix4 currentMatrix(GLenum which) {
  arMatrix4 m;
  glGetFloatv(which, m.v);
  return m;
}

}  // namespace

// Each product is cut to a whole number by itself. For a width of 1023, 0.5 gives 511.5 and so 511
// for the left edge and for the width; the viewport ends at 1022 and misses the last column. A
// height of 767 gives 383 twice in the same way.
TEST_F(GraphicsWindowGL, ViewportRectanglesTruncateAgainstTheCurrentSize) {
  const struct {
    int width, height;
    float left, bottom, w, h;
    std::vector<int> want;
  } cases[] = {
      {1024, 768, 0.5f, 0, 0.5f, 1, {512, 0, 512, 768}},
      {1023, 768, 0.5f, 0, 0.5f, 1, {511, 0, 511, 768}},
      {1024, 767, 0, 0.5f, 1, 0.5f, {0, 383, 1024, 383}},
      {640, 480, 0, 0, 1, 1, {0, 0, 640, 480}},
  };
  for (const auto& c : cases) {
    glViewport(40, 30, c.width, c.height);  // the origin is ignored
    arViewport viewport;
    viewport.setViewport(c.left, c.bottom, c.w, c.h);
    viewport.activate();
    EXPECT_EQ(currentViewport(), c.want);
  }
}

TEST_F(GraphicsWindowGL, ActivationWithoutCameraLeavesTheMatrices) {
  // Neither matrix is the identity, so a reset by activate() would show as well as a camera's
  // matrices.
  const arMatrix4 projection = ar_translationMatrix(1, 2, 3);
  const arMatrix4 modelview = ar_rotationMatrix('z', 0.5f);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(projection.v);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(modelview.v);
  // Everything off beforehand, so the channels found on below were switched on by activate().
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);

  arOrthoCamera camera;
  arViewport viewport;
  // Set and taken away again, to show that nothing of a removed camera is applied.
  viewport.setCamera(&camera);
  viewport.setCamera(nullptr);
  viewport.setColorMask(1, 0, 1, 0);
  viewport.activate();
  EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), projection);
  EXPECT_EQ(currentMatrix(GL_MODELVIEW_MATRIX), modelview);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(mask[0], GL_TRUE);
  EXPECT_EQ(mask[1], GL_FALSE);
  EXPECT_EQ(mask[2], GL_TRUE);
  EXPECT_EQ(mask[3], GL_FALSE);
}

TEST_F(GraphicsWindowGL, CameraMatricesReachOpenGL) {
  arHead head;
  arGraphicsScreen screen;
  arVRCamera camera;
  // The camera holds plain pointers to the head and the screen, so both have to outlive its use
  // here.
  camera._head = &head;
  camera._screen = &screen;
  camera._eyeSign = 1;
  camera.loadViewMatrices();
  EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), camera.getProjectionMatrix());
  EXPECT_EQ(currentMatrix(GL_MODELVIEW_MATRIX), camera.getModelviewMatrix());
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  // Drawing code that follows can then go on with modelview calls without setting the mode.
  EXPECT_EQ(mode, GL_MODELVIEW);

  // A viewport points its own camera clone at its own screen and eye sign first.
  arGraphicsScreen tiled;
  tiled.setTile(1, 2, 0, 1);
  // The camera passed in still has eye sign 1 and the untiled screen. The clone has to replace
  // both by -1 and the tiled screen, while the head carries over.
  arViewport viewport(0, 0, 1, 1, tiled, &camera, -1, 1, 1, 1, 1, GL_BACK_LEFT, false);
  viewport.activate();
  // Built by hand with the values that the clone should end up with, so its projection serves as
  // the reference.
  arVRCamera expected;
  expected._head = &head;
  expected._screen = &tiled;
  expected._eyeSign = -1;
  EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), expected.getProjectionMatrix());
  EXPECT_EQ(viewport.getCamera()->_screen, viewport.getScreen());
}

TEST_F(GraphicsWindowGL, SideBySideAndOverUnderLayouts) {
  const int hw = kWidth / 2, hh = kHeight / 2;
  // The left eye paints red and the right eye green, so "crosseyed" shows green on the left. In
  // "overunder" the left eye has the bottom half, which is the first colour of that row.
  const struct {
    const char* mode;
    // Mean colours of the two halves: left then right, or bottom then top.
    double first[3], second[3];
    bool vertical;
  } cases[] = {
      {"walleyed", {255, 0, 0}, {0, 255, 0}, false},
      {"crosseyed", {0, 255, 0}, {255, 0, 0}, false},
      {"overunder", {255, 0, 0}, {0, 255, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    arGraphicsWindow window;
    ASSERT_TRUE(window.setViewMode(c.mode));
    // The window uses the painter; the pointer is kept just to read the eye signs, and the test
    // does not delete it.
    auto* painter = new EyePainter;
    window.setDrawCallback(painter);
    const GlImage im = drawAndRead(window);
    EXPECT_EQ(painter->eyes.size(), 2u);
    if (c.vertical) {  // the read-back is top row first
      expectMean(im, 0, hh, kWidth - 1, kHeight - 1, c.first[0], c.first[1], c.first[2]);
      expectMean(im, 0, 0, kWidth - 1, hh - 1, c.second[0], c.second[1], c.second[2]);
    } else {
      expectMean(im, 0, 0, hw - 1, kHeight - 1, c.first[0], c.first[1], c.first[2]);
      expectMean(im, hw, 0, kWidth - 1, kHeight - 1, c.second[0], c.second[1], c.second[2]);
    }
    // The pass ends with the whole window, all channels and no current eye.
    EXPECT_EQ(currentViewport(), (std::vector<int>{0, 0, kWidth, kHeight}));
    EXPECT_EQ(window.getCurrentEyeSign(), 0);
  }
}

TEST_F(GraphicsWindowGL, AnaglyphMasksTheEyesColours) {
  arGraphicsWindow window;
  ASSERT_TRUE(window.setViewMode("anaglyph"));
  // Both eyes paint white, so the colours read back come from the masks alone. The halves do not
  // overlap, so the left one stays red only if the second pass does not clear the colours.
  auto* painter = new EyePainter(EyePainter::whiteHalfPerEye);
  window.setDrawCallback(painter);
  const GlImage im = drawAndRead(window);
  EXPECT_EQ(painter->eyes, (std::vector<float>{-1, 1}));
  expectMean(im, 0, 0, kWidth / 2 - 1, kHeight - 1, 255, 0, 0);
  expectMean(im, kWidth / 2, 0, kWidth - 1, kHeight - 1, 0, 255, 255);
  GLboolean mask[4];
  // The second viewport switched red off; if that lasted beyond the draw, it would affect whatever
  // is drawn next.
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
}

TEST_F(GraphicsWindowGL, StereoOnAMonoContextDrawsTheLeftPassOnly) {
  // Preset to true, so a query that writes nothing fails the assertion below.
  GLboolean stereo = GL_TRUE;
  glGetBooleanv(GL_STEREO, &stereo);
  ASSERT_FALSE(stereo);
  arGraphicsWindow window;
  window.setStereo(true);
  ASSERT_TRUE(window.setViewMode("normal"));
  ASSERT_EQ(window.getViewports()->size(), 2u);
  int inits = 0;
  window.setInitCallback(new CountingInit(&inits));
  auto* painter = new EyePainter;
  window.setDrawCallback(painter);
  LogCapture log(AR_LOG_WARNING);
  const GlImage im = drawAndRead(window);
  // A second draw, needed to tell a warning given once from one given at each draw.
  window.draw();
  // Initialisation runs once per draw and not once per viewport; each of the two draws calls the
  // painter for the left eye alone.
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(painter->eyes, (std::vector<float>{-1, -1}));
  // The left eye's red is not overdrawn by the right eye's green.
  expectMean(im, 0, 0, kWidth - 1, kHeight - 1, 255, 0, 0);
  const std::string text = log.text();
  const std::string warning = "no stereo buffers";
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  // First and last match are the same place, so the two draws together warned once.
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned more than once: " << text;
}

TEST_F(GraphicsWindowGL, RightBufferViewportsOfAMonoWindowAreNeverDrawn) {
  arGraphicsWindow window;
  window.clearViewportList();
  window.addViewport(
      arViewport(0, 0, 1, 1, arGraphicsScreen(), nullptr, 1, 1, 1, 1, 1, GL_BACK_RIGHT, false));
  window.addViewport(
      arViewport(0, 0, 1, 1, arGraphicsScreen(), nullptr, -1, 1, 1, 1, 1, GL_BACK_LEFT, false));
  window.addViewport(
      arViewport(0, 0, 1, 1, arGraphicsScreen(), nullptr, 1, 1, 1, 1, 1, GL_FRONT, false));
  auto* painter = new EyePainter;
  window.setDrawCallback(painter);
  LogCapture log(AR_LOG_WARNING);
  window.draw();
  // Of the three, the left-buffer viewport alone has eye sign -1, so this one entry also says
  // which was drawn. The right-buffer and GL_FRONT viewports are passed over.
  EXPECT_EQ(painter->eyes, (std::vector<float>{-1}));
  // The window was not asked for stereo, so skipping the right buffer is no reason to warn.
  EXPECT_FALSE(log.has("no stereo buffers")) << log.text();
}

TEST_F(GraphicsWindowGL, ColourFilter) {
  arGraphicsWindow window;
  window.setDrawCallback(new EyePainter(EyePainter::gradient));
  const GlImage plain = drawAndRead(window);

  // An overlay with alpha 0 and a scale of 1 must change nothing, whatever the overlay's colour,
  // so the images are compared byte by byte.
  window.setColorFilter(true, arVector4(0.3f, 0.6f, 0.9f, 0), arVector3(1, 1, 1));
  const GlImage unchanged = drawAndRead(window);
  EXPECT_TRUE(plain.rgba == unchanged.rgba);

  // Red alone is halved. Integer division turns 255 into 127 where OpenGL may round to 128, hence
  // the difference of 1 allowed below.
  window.setColorFilter(true, arVector4(0, 0, 0, 0), arVector3(0.5f, 1, 1));
  const GlImage halved = drawAndRead(window);
  int worst = 0;
  // Four bytes per pixel; alpha is not compared.
  for (size_t i = 0; i < plain.rgba.size(); i += 4) {
    worst = std::max(worst, std::abs(int(halved.rgba[i]) - int(plain.rgba[i]) / 2));
    worst = std::max(worst, std::abs(int(halved.rgba[i + 1]) - int(plain.rgba[i + 1])));
    worst = std::max(worst, std::abs(int(halved.rgba[i + 2]) - int(plain.rgba[i + 2])));
  }
  EXPECT_LE(worst, 1);

  // An opaque overlay colour replaces the image before the scale; scales up to 2 brighten.
  const struct {
    arVector4 overlay;
    arVector3 scale;
    double want[3];
  } cases[] = {
      {{0, 1, 0, 1}, {1, 0.5f, 1}, {0, 127.5, 0}},
      {{0.25f, 0.5f, 0.25f, 1}, {2, 1, 0}, {127.5, 127.5, 0}},
      {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    window.setColorFilter(true, c.overlay, c.scale);
    const GlImage im = drawAndRead(window);
    // With alpha 1 the gradient is fully covered and one mean colour describes the whole image.
    if (c.overlay[3] == 1) {
      expectMean(im, 0, 0, kWidth - 1, kHeight - 1, c.want[0], c.want[1], c.want[2]);
      continue;
    }
    // Half-transparent grey: each channel halfway between the image and 127.5.
    int worstBlend = 0;
    for (size_t i = 0; i < plain.rgba.size(); i += 4)
      for (int k = 0; k < 3; ++k)
        worstBlend = std::max(worstBlend,
                              std::abs(int(im.rgba[i + k]) - (int(plain.rgba[i + k]) + 128) / 2));
    EXPECT_LE(worstBlend, 1);
  }
}

namespace {
// A plain function, since the painter's hook is a function pointer.
void switchToWalleyed(arGraphicsWindow& window) {
  window.setViewMode("walleyed");
}
}  // namespace

// The callback replaces the viewport list while draw() is going through it, so draw() must not
// depend on the old list staying in place. The new layout has to be there afterwards and be drawn
// by the next call.
TEST_F(GraphicsWindowGL, DrawCallbackMayRebuildItsOwnWindow) {
  arGraphicsWindow window;
  window.setStereo(false);
  ASSERT_TRUE(window.setViewMode("overunder"));
  auto* painter = new EyePainter;
  painter->hook = switchToWalleyed;
  window.setDrawCallback(painter);
  window.draw();
  ASSERT_EQ(window.getViewports()->size(), 2u);
  EXPECT_EQ((*window.getViewports())[0].getViewport(), arVector4(0, 0, 0.5f, 1));
  painter->hook = nullptr;
  // Forgets the eyes of the first draw; how many viewports it still visited is left open.
  painter->eyes.clear();
  const GlImage im = drawAndRead(window);
  EXPECT_EQ(painter->eyes, (std::vector<float>{-1, 1}));
  expectMean(im, 0, 0, kWidth / 2 - 1, kHeight - 1, 255, 0, 0);
}

TEST_F(GraphicsWindowGL, ConfiguredRightBufferViewportOfAMonoWindowIsNeverDrawn) {
  arKVHClient client;
  // The display's own rectangle and eye sign make the left viewport, and "viewport_list" adds
  // RIGHT_EYE, whose attributes direct it to the right buffer. That gives the two viewports
  // counted below.
  const char* params[][3] = {
      {"KVH_DISPLAY0", "viewmode", "custom"},    {"KVH_DISPLAY0", "viewport_dim", "0/0/1/1"},
      {"KVH_DISPLAY0", "eye_sign", "-1"},        {"KVH_DISPLAY0", "viewport_list", "RIGHT_EYE"},
      {"RIGHT_EYE", "viewport_dim", "0/0/1/1"},  {"RIGHT_EYE", "eye_sign", "1"},
      {"RIGHT_EYE", "draw_buffer_mode", "right"}};
  for (const auto& p : params) client.setAttribute("NULL", p[0], p[1], p[2]);
  arGraphicsWindow window;
  // Keeps what configure() prints out of the test output; the text is thrown away.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(window.configure(client));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(window.getViewports()->size(), 2u);
  auto* painter = new EyePainter;
  window.setDrawCallback(painter);
  const GlImage im = drawAndRead(window);
  EXPECT_EQ(painter->eyes, (std::vector<float>{-1}));
  // Red over the whole window: the right eye's green, which has the same rectangle, was not
  // painted over it.
  expectMean(im, 0, 0, kWidth - 1, kHeight - 1, 255, 0, 0);
}
