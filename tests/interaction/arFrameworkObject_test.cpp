// The framework object's protocol, and the overlay composition drawn in an offscreen context.
#include "arFrameworkObject.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "tovka_glctx.h"

namespace {

// The flag behind changed() starts clear, update() raises it and dumpData() lowers it again, even
// though the base dumpData() has nothing to hand out and returns nullptr. The checks share one
// object, so their order is part of the test.
TEST(FrameworkObject, BaseProtocol) {
  arFrameworkObject o;
  EXPECT_FALSE(o.changed());
  o.update();
  EXPECT_TRUE(o.changed());
  EXPECT_EQ(o.dumpData(), nullptr);
  EXPECT_FALSE(o.changed());
  EXPECT_FALSE(o.receiveData(nullptr));
  EXPECT_TRUE(o.start());
  EXPECT_EQ(o.getDictionary()->numberTemplates(), 0);
  arStreamConfig c;
  c.ID = 7;
  o.setRemoteStreamConfig(c);
}

class Composition : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so without a context none of the GL calls below run and the
    // test body is skipped.
    if (!glctx_make(256, 256)) GTEST_SKIP() << "no offscreen GL context: " << glctx_why();
    glViewport(0, 0, 256, 256);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Mean brightness of a rectangle given from the lower-left corner, as GL counts.
  static double mean(const GlImage& im, int x0, int y0, int x1, int y1) {
    double rgb[3];
    // glimage_mean counts rows from the top, so the two y bounds are flipped and change places: in
    // a 256-row image, rows 0..83 become 172..255.
    glimage_mean(im, x0, im.h - 1 - y1, x1, im.h - 1 - y0, rgb);
    return (rgb[0] + rgb[1] + rgb[2]) / 3;
  }
};

TEST_F(Composition, DimsExactlyTheOverlayRectangle) {
  arFrameworkObject o;
  o.preComposition(0.66f, 0, 0.33f, 0.33f);
  o.postComposition();
  const GlImage im = glctx_read();
  // 0.66 x 256 = 168.96 -> 168; 0.33 x 256 = 84.48 -> 84: columns 168..251, rows 0..83.
  EXPECT_NEAR(mean(im, 168, 0, 251, 83), 127.5, 2.0);
  // These three rectangles and the overlay together cover the whole image, so a stray dimmed pixel
  // column or row would show. They must stay pure white. The dimmed area gets a wider tolerance
  // because half of 255 is no whole byte value.
  EXPECT_NEAR(mean(im, 0, 0, 167, 255), 255.0, 0.5);
  EXPECT_NEAR(mean(im, 252, 0, 255, 255), 255.0, 0.5);
  EXPECT_NEAR(mean(im, 168, 84, 251, 255), 255.0, 0.5);
}

TEST_F(Composition, RestoresWhatItChangedAndLeavesTheRest) {
  // Both lighting states are tried, because a postComposition() that simply switched lighting on
  // or off would pass one of them.
  for (bool lighting : {false, true}) {
    glViewport(10, 20, 200, 100);
    if (lighting)
      glEnable(GL_LIGHTING);
    else
      glDisable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColor4f(0.2f, 0.4f, 0.6f, 1.0f);
    // The buffer is filled with 0.5 and the clear value put back to 1.0, so the 1.0 read at the
    // end can come only from a clear made during the composition.
    glClearDepth(0.5);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);

    arFrameworkObject o;
    o.preComposition(0, 0, 0.5f, 0.5f);
    glColor4f(1, 0, 0, 1);  // what the overlay draws with
    o.postComposition();

    GLint vp[4], src, dst, mode;
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{10, 20, 200, 100}));
    EXPECT_EQ(glIsEnabled(GL_LIGHTING), lighting ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_TRUE);
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ZERO);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLfloat projection[16], colour[4];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // The projection is not put back. Element 10 of an orthographic matrix is -2 / (far - near),
    // so this value means a depth range of 1000.
    EXPECT_FLOAT_EQ(projection[10], -2.0f / 1000.0f);  // the overlay's orthographic view
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 0.0f);
    // The depth clear covered the whole drawable, not only the overlay.
    GLfloat depth = 0;
    glReadPixels(250, 250, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 1.0f);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
  }
}

TEST_F(Composition, PlacedFromTheWindowCornerAndTruncated) {
  // The overlay's size is a fraction of the current viewport, 0.5 x 128 = 64, but its corner is
  // measured from the window's origin.
  glViewport(128, 128, 128, 128);  // a second viewport, not at the window's origin
  arFrameworkObject o;
  o.preComposition(0, 0, 0.5f, 0.5f);
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{0, 0, 64, 64}));
  o.postComposition();
  const GlImage im = glctx_read();
  EXPECT_NEAR(mean(im, 0, 0, 63, 63), 127.5, 2.0);
  // This is where the overlay would land if it were placed from the viewport's corner.
  EXPECT_NEAR(mean(im, 128, 128, 191, 191), 255.0, 0.5);

  // 0.3333 x 2 = 0.6666 truncates to a width of 0, where rounding would give 1.
  glViewport(0, 0, 2, 2);
  o.preComposition(0, 0, 0.3333f, 0.3333f);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 0);
  o.postComposition();
}

}  // namespace
