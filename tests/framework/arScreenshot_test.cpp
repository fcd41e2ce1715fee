// Screenshots read from an offscreen context's back buffer and written as JPEG files: the region
// and its corner, widths whose rows are not a multiple of 4 bytes, the restored pixel-store
// state, and the refusals.
#include "arScreenshot.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../language/log_capture.h"
#include "../viewer_core/scratch_dir.h"
#include "arTexture.h"
#include "tovka_glctx.h"

namespace {

// A 700 x 500 target in four quadrants split at (350, 250): lower-left red, lower-right green,
// upper-left blue, upper-right white.
bool drawQuadrants() {
  if (!glctx_make(700, 500)) return false;
  // glClear fills only the scissor box while this test is on, so each pass of the loop paints one
  // quadrant and leaves the others as they were.
  glEnable(GL_SCISSOR_TEST);
  struct Quad {
    int x, y;
    float r, g, b;
  };
  const Quad quads[] = {{0, 0, 1, 0, 0}, {350, 0, 0, 1, 0}, {0, 250, 0, 0, 1}, {350, 250, 1, 1, 1}};
  for (const Quad& q : quads) {
    glScissor(q.x, q.y, 350, 250);
    glClearColor(q.r, q.g, q.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glFinish();
  return true;
}

struct Rgb {
  int r, g, b;
};

// Reads three tightly packed bytes per pixel, so it suits only textures without alpha or row
// padding. Row 0 is the bottom of the image, as in GL: in the 101-wide case, pixel (90, 10) starts
// at byte (10 * 101 + 90) * 3 = 3300. The coordinates are not checked against the size.
Rgb pixelAt(const arTexture& t, int x, int y) {
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(t.getPixels()) + (size_t(y) * t.getWidth() + x) * 3;
  return {p[0], p[1], p[2]};
}

void expectNear(const Rgb& got, const Rgb& want) {
  // Pure colours differ by 255 in a channel, so 40 absorbs compression loss without letting one
  // quadrant pass for another.
  const int tolerance = 40;  // JPEG, sampled well away from the colour edges
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

}  // namespace

TEST(Screenshot, RegionsComeFromTheBackBufferAtTheirCorner) {
  if (!drawQuadrants()) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
  ScratchDir dir("a4_shot");
  ASSERT_TRUE(dir.ok());
  // The corner is in window coordinates, the probes are relative to that corner.
  struct Case {
    int x, y, w, h;
    struct Probe {
      int x, y;
      Rgb colour;
    } probes[4];
  };
  // The last case tests the offset: its probe (90, 10) is window pixel (390, 210), right of 350
  // and below 250, hence green. Read from (0, 0) instead, all four of its probes would be red.
  const Case cases[] = {
      // 641 wide: rows of 1923 bytes, which the default alignment would pad to 1924.
      {0, 0, 641, 480, {{20, 20, red}, {620, 20, green}, {20, 460, blue}, {620, 460, white}}},
      {0, 0, 640, 480, {{20, 20, red}, {620, 20, green}, {20, 460, blue}, {620, 460, white}}},
      {300, 200, 101, 99, {{10, 10, red}, {90, 10, green}, {10, 90, blue}, {90, 90, white}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    // A name per case keeps readJPEG from picking up the image of an earlier one.
    const std::string name = "shot" + std::to_string(n++) + ".jpg";
    ASSERT_TRUE(ar_writeScreenshot(name, dir.path(), c.x, c.y, c.w, c.h, false));
    arTexture t;
    ASSERT_TRUE(t.readJPEG(name, dir.path()));
    ASSERT_EQ(t.getWidth(), c.w);
    ASSERT_EQ(t.getHeight(), c.h);
    for (const auto& p : c.probes) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
      expectNear(pixelAt(t, p.x, p.y), p.colour);
    }
  }
}

TEST(Screenshot, PixelStoreStateIsRestored) {
  if (!drawQuadrants()) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
  ScratchDir dir("a4_shot");
  // Neither 8 nor the front buffer is what a screenshot needs, and 8 is not GL's default of 4
  // either, so resetting to defaults would fail here too. A 33-pixel row is 99 bytes, which 8
  // would pad to 104.
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  glReadBuffer(GL_FRONT);
  GLint frontBuffer = 0;
  // The value the context reports is kept for the comparison, since it need not be the GL_FRONT
  // that was passed in.
  glGetIntegerv(GL_READ_BUFFER, &frontBuffer);
  ASSERT_TRUE(ar_writeScreenshot("a.jpg", dir.path(), 0, 0, 33, 17, false));
  GLint alignment = 0, readBuffer = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  EXPECT_EQ(alignment, 8);
  EXPECT_EQ(readBuffer, frontBuffer);
  // GL errors stay set until read, so this also covers the setup calls above.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Screenshot, RefusesBadRegionsAndUnwritableFiles) {
  if (!drawQuadrants()) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
  ScratchDir dir("a4_shot");
  struct Case {
    int w, h;
  };
  // Each side is tried at zero, below zero and at 16385, one more than the 16384 that the clipping
  // test still accepts. The target is only 700 x 500, so the limit has to apply to the size asked
  // for, not to what is left after cutting.
  const Case cases[] = {{0, 480}, {640, 0}, {-5, 10}, {10, -1}, {16385, 1}, {1, 16385}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // A new capture per case, so the message has to come from this very call.
    LogCapture log;
    EXPECT_FALSE(ar_writeScreenshot("bad.jpg", dir.path(), 0, 0, c.w, c.h, false));
    EXPECT_TRUE(log.has("failed to write screenshot.")) << log.text();
  }
  LogCapture log;
  // The region is valid here, which leaves the missing folder as the reason for the refusal.
  EXPECT_FALSE(ar_writeScreenshot("no/such/dir/x.jpg", "", 0, 0, 10, 10, false));
  EXPECT_TRUE(log.has("failed to write screenshot.")) << log.text();
}

TEST(Screenshot, RegionsAreCutToTheWindow) {
  struct Case {
    int x, y, w, h;
    bool inside;
    int cx, cy, cw, ch;  // the region cut to a 64 x 48 window
  };
  // {-10, -5, 20, 20} covers columns -10 to 9 and rows -5 to 14, so 10 x 15 remain from (0, 0).
  // With x = 60 and w = 2147483647, x + w does not fit an int, yet the result must be 64 - 60 = 4
  // columns. {-20, 0, 20, 10} ends at column -1 and just misses the window.
  const Case cases[] = {
      {0, 0, 64, 48, true, 0, 0, 64, 48},
      {0, 0, 16384, 16384, true, 0, 0, 64, 48},
      {10, 20, 100, 5, true, 10, 20, 54, 5},
      {63, 47, 1, 1, true, 63, 47, 1, 1},
      {-10, -5, 20, 20, true, 0, 0, 10, 15},
      {2147483600, 0, 100, 10, false, 0, 0, 0, 0},
      {60, 0, 2147483647, 10, true, 60, 0, 4, 10},
      {64, 0, 10, 10, false, 0, 0, 0, 0},
      {0, 48, 10, 10, false, 0, 0, 0, 0},
      {-20, 0, 20, 10, false, 0, 0, 0, 0},
      {0, 0, 0, 10, false, 0, 0, 0, 0},
      {0, 0, 10, -1, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    // The call overwrites its first four arguments, so it gets copies and the case stays intact
    // for the comparisons.
    int x = c.x, y = c.y, w = c.w, h = c.h;
    ASSERT_EQ(ar_clipScreenshotRegion(x, y, w, h, 64, 48), c.inside);
    if (c.inside) {
      EXPECT_EQ(x, c.cx);
      EXPECT_EQ(y, c.cy);
      EXPECT_EQ(w, c.cw);
      EXPECT_EQ(h, c.ch);
    } else {
      EXPECT_TRUE(x == c.x && y == c.y && w == c.w && h == c.h) << "left as it was";
    }
  }
  int x = 0, y = 0, w = 10, h = 10;
  EXPECT_FALSE(ar_clipScreenshotRegion(x, y, w, h, 0, 48)) << "a window of no size";
}
