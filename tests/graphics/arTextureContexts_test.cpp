// Textures and the texture font in native windows whose contexts come and go: a window made
// again on the same thread, and windows on threads of their own made again, draw with the
// texture uploaded into their new contexts.
#include "arGUIWindowManager.h"

// gtest before Xlib: Xlib's macros (None, Bool) clash with gtest's names.
// clang-format off
#include <gtest/gtest.h>
#include "gui_display.h"
// clang-format on

#include <GL/gl.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "arGUIRenderCallback.h"
#include "arGUIWindowConfig.h"
#include "arGraphicsWindow.h"
#include "arTexFont.h"
#include "arTexture.h"
#include "gl_readback.h"
#include "offscreen_pause.h"

namespace {

const int kSide = 64;
const std::string kSheet = std::string(AMBREL_SOURCE_DIR) + "/data/fonts/courier-bold.ppm";

class FnDraw : public arGUIRenderCallback {
 public:
  explicit FnDraw(std::function<void(arGUIWindowInfo*)> f) : _f(std::move(f)) {}
  void operator()(arGraphicsWindow&, arViewport&) override {}
  void operator()(arGUIWindowInfo*) override {}
  void operator()(arGUIWindowInfo* info, arGraphicsWindow*) override { _f(info); }

 private:
  std::function<void(arGUIWindowInfo*)> _f;
};

// What one window drew: the centre of a quad textured red, and the text "Ab" of the font.
struct Seen {
  unsigned char centre[3] = {0, 0, 0};
  long textLit = 0, textDark = 0;
  int draws = 0;
};

void clearView() {
  glViewport(0, 0, kSide, kSide);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glColor3f(1, 1, 1);
}

// A red texture over the whole window, then the font's text, each read back.
class Scene {
 public:
  Scene() {
    red.fillColor(4, 4, char(255), 0, 0);
    red.mipmap(false);
    fontLoaded = font.load(kSheet, 0);
  }
  arGUIRenderCallback* callback() {
    return new FnDraw([this](arGUIWindowInfo* info) { draw(info->getWindowID()); });
  }
  void draw(int windowID) {
    clearView();
    red.activate();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    red.deactivate();
    const GlImage quad = readBack(kSide, kSide);

    clearView();
    arTextBox box;
    box.width = 2;
    box.columns = 2;
    box.lineSpacing = 1;
    box.upperLeft = arVector3(-1, 1, 0);
    font.renderString("Ab", box);
    const GlImage text = readBack(kSide, kSide);

    std::lock_guard<std::mutex> g(lock);
    Seen& s = seen[windowID];
    for (int i = 0; i < 3; ++i) s.centre[i] = quad.at(kSide / 2, kSide / 2)[i];
    s.textLit = s.textDark = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const unsigned char v = text.at(x, y)[0];
        s.textLit += v > 128;
        s.textDark += v < 8;
      }
    ++s.draws;
  }
  // The window drew the red quad and glyphs (an unloaded texture draws white cells).
  void expectDrawn(int windowID) {
    std::lock_guard<std::mutex> g(lock);
    const Seen& s = seen[windowID];
    EXPECT_GT(s.draws, 0);
    EXPECT_EQ(s.centre[0], 255);
    EXPECT_EQ(s.centre[1], 0) << "not red";
    EXPECT_EQ(s.centre[2], 0) << "not red";
    EXPECT_GT(s.textLit, 80);
    EXPECT_GT(s.textDark, kSide * kSide / 3) << "the glyph cells are not cut out";
  }

  arTexture red;
  arTexFont font;
  bool fontLoaded = false;
  std::mutex lock;
  std::map<int, Seen> seen;
};

class TextureContexts : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DISPLAY(); }
  int addWindow(arGUIWindowManager& wm, Scene& scene, int x) {
    const int ID = wm.addWindow(arGUIWindowConfig(x, 0, kSide, kSide));
    if (ID >= 0) {
      wm.setGraphicsWindow(ID, new arGraphicsWindow());
      wm.registerDrawCallback(ID, scene.callback());
    }
    return ID;
  }
  DisplayTurn turn;
  OffscreenContextPause pause;
};

}  // namespace

TEST_F(TextureContexts, AWindowMadeAgainOnTheSameThreadUploadsAgain) {
  Scene scene;
  ASSERT_TRUE(scene.fontLoaded);
  arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, false);
  const int first = addWindow(wm, scene, 0);
  ASSERT_GE(first, 0);
  ASSERT_EQ(wm.drawWindow(first, true), 0);
  {
    SCOPED_TRACE("first window");
    scene.expectDrawn(first);
  }
  // The last window goes, and with it the last context that held the texture objects.
  ASSERT_EQ(wm.deleteWindow(first), 0);
  ASSERT_EQ(wm.getNumWindows(), 0);
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE("window made again, time " + std::to_string(again + 1));
    const int ID = addWindow(wm, scene, 0);
    ASSERT_GE(ID, 0);
    ASSERT_EQ(wm.drawWindow(ID, true), 0);
    scene.expectDrawn(ID);
    ASSERT_EQ(wm.deleteWindow(ID), 0);
  }
}

TEST_F(TextureContexts, WindowsOnTheirOwnThreadsMadeAgainUploadAgain) {
  Scene scene;
  ASSERT_TRUE(scene.fontLoaded);
  arGUIWindowManager wm(nullptr, nullptr, nullptr, nullptr, true);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int a = addWindow(wm, scene, 0), b = addWindow(wm, scene, 100);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(wm.drawAllWindows(true), 0);
    ASSERT_EQ(wm.swapAllWindowBuffers(true), 0);
    {
      SCOPED_TRACE("window " + std::to_string(a));
      scene.expectDrawn(a);
    }
    {
      SCOPED_TRACE("window " + std::to_string(b));
      scene.expectDrawn(b);
    }
    ASSERT_EQ(wm.deleteAllWindows(), 0);
  }
}
