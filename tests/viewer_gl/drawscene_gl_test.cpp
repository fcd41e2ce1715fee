// The world axes and the centre-of-interest marker: drawn by size, positive, zero or negative.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "tovka_drawscene.h"
#include "tovka_glctx.h"
#include "tovka_testhost.h"

namespace {

const int W = 128;  // 16 pixels a unit across -4..4

// The colour on the x axis at world x: 0 black, 'w' white, 'c' a colour (an axis shades from
// the colour current before it to its own).
char at(const GlImage& im, float x) {
  int px = (int)(W / 2 + x * W / 8);
  const unsigned char* p = im.at(px, W / 2);
  if (p[0] < 40 && p[1] < 40 && p[2] < 40) return 0;
  if (p[0] > 200 && p[1] > 200 && p[2] > 200) return 'w';
  return 'c';
}

}  // namespace

TEST(DrawScene, AxesAndMarkerBySize) {
  if (!glctx_make_fresh(W, W)) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
  testhost_echo(false);
  struct Case {
    float size, centre;
    char minus, plus, nearcentreminus, nearcentreplus;
  };
  // Probes at x = -0.5, 0.5 and at the centre -0.5 / +0.5.
  const Case cases[] = {
      {1, 0, 'w', 'c', 'w', 'c'},  // axes and marker at the origin
      {0, 2, 0, 0, 0, 0},          // nothing
      {-1, 2, 0, 0, 'w', 'c'},     // the marker only
      {1, 2, 0, 'c', 'w', 'c'},    // the axis from the origin, the marker at 2
  };
  for (const Case& c : cases) {
    glViewport(0, 0, W, W);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-4, 4, -4, 4, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLineWidth(3);
    Point centre = {{c.centre, 0, 0}};
    drawetc(&centre, c.size);
    GlImage im = glctx_read();
    EXPECT_EQ(at(im, -0.5f), c.minus) << c.size << " " << c.centre;
    EXPECT_EQ(at(im, 0.5f), c.plus) << c.size << " " << c.centre;
    EXPECT_EQ(at(im, c.centre - 0.5f), c.nearcentreminus) << c.size << " " << c.centre;
    EXPECT_EQ(at(im, c.centre + 0.5f), c.nearcentreplus) << c.size << " " << c.centre;
  }
}
