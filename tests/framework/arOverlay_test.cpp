// The overlay pictures drawn offscreen: the simulator's room and hint bar, the performance
// graph's grid, series and labels, the backdrop, and the state the composition leaves.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "../graphics/gl_feedback.h"
#include "../language/log_capture.h"
#include "arFramerateGraph.h"
#include "arInputSimulator.h"
#include "overlay_support.h"

namespace {

// The fractions are x, y, width and height, measured from the window's lower-left corner. They
// have to agree with the places that drawWithComposition() uses for the two overlays, since the
// pixel checks below look only there.
const Rect kSimulator = composed(0.66f, 0, 0.33f, 0.33f);
const Rect kGraph = composed(0, 0, 0.3333f, 0.3333f);

// The names are padded with blanks to nine characters, and getElement() is given the same padded
// text. Against their maxima the values lie at 60, 50 and 25 percent of the height.
void threeSeries(arFramerateGraph& g) {
  g.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  g.addElement(" cpu usec", 250, 10000, arVector3(1, 1, 0));
  g.addElement("sync usec", 250, 10000, arVector3(0, 1, 1));
  g.getElement("      fps")->pushNewValue(60);
  g.getElement(" cpu usec")->pushNewValue(5000);
  g.getElement("sync usec")->pushNewValue(2500);
}

// Row of the rectangle (from its top) at a height fraction measured from its bottom.
int rowAt(const Rect& r, double fraction) {
  // Image rows count downwards, so fraction 0 is the last row of the rectangle and 1 its first.
  // Adding 0.5 rounds to the nearest row: with a height of 100, fraction 0.5 gives 50 and the row
  // y0 + 49.
  return r.y0 + r.h - 1 - int(fraction * (r.h - 1) + 0.5);
}

}  // namespace

TEST(OverlayLabels, ValueIsTruncatedClampedAndNaNShowsZero) {
  struct Case {
    float value;
    const char* label;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The number is cut towards zero and right-aligned in five places after one blank; longer
  // numbers widen the label. Values beyond the int range have to be clamped before the conversion,
  // because converting such a float to int is undefined in C++. The same goes for NaN, which
  // becomes 0.
  const Case cases[] = {
      {59.7f, "      fps    59"},       {-59.7f, "      fps   -59"}, {3e9f, "      fps 2147483647"},
      {-3e9f, "      fps -2147483648"}, {nan, "      fps     0"},    {inf, "      fps 2147483647"},
      {123456.0f, "      fps 123456"},
  };
  for (const Case& c : cases) {
    arPerformanceElement e(4, 100, arVector3(1, 1, 1), 0, "      fps");
    e.pushNewValue(c.value);
    EXPECT_EQ(std::string(e.label()), c.label) << c.value;
  }
  EXPECT_EQ(arPerformanceElement::labelValue(-inf), INT_MIN);
  // A long name keeps its whole label.
  arPerformanceElement longName(4, 100, arVector3(1, 1, 1), 0, std::string(40, 'n'));
  longName.pushNewValue(-3e9f);
  EXPECT_EQ(std::string(longName.label()), std::string(40, 'n') + " -2147483648");
}

TEST(OverlayLabels, HeightsOfSamples) {
  arPerformanceElement e(4, 100, arVector3(1, 1, 1), 0, "x");
  // The height is 2 * value / maximum - 1, so 60 of 100 gives 0.2 and 0 gives the bottom edge, -1.
  // Large values stop at 0.99, just inside the upper edge, and NaN is drawn at the bottom.
  EXPECT_NEAR(e.height(60), 0.2f, 1e-6);
  EXPECT_FLOAT_EQ(e.height(0), -1.0f);
  EXPECT_FLOAT_EQ(e.height(150), 0.99f);
  EXPECT_FLOAT_EQ(e.height(std::numeric_limits<float>::infinity()), 0.99f);
  EXPECT_FLOAT_EQ(e.height(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_FLOAT_EQ(e.height(std::numeric_limits<float>::quiet_NaN()), -1.0f);
}

TEST(OverlayGraph, ElementGeometryInFeedback) {
  OVERLAY_REQUIRE_GL();
  arFramerateGraph g;
  g.addElement("a", 5, 100, arVector3(1, 0, 0));
  g.addElement("b", 5, 100, arVector3(0, 1, 0));
  // One push is enough for a flat strip: although the element has 5 samples, its line vertices are
  // all expected at this value's height.
  g.getElement("a")->pushNewValue(60);
  g.getElement("b")->pushNewValue(150);
  struct Case {
    const char* name;
    float y;
    float labelY;
  };
  // Labels start at y = 0.3 and move down by 0.17 for each element in the order of adding, so "b"
  // is at 0.13. The value 150 exceeds the maximum of 100 and its strip is drawn at the limit of
  // 0.99.
  const Case cases[] = {{"a", 0.2f, 0.3f}, {"b", 0.99f, 0.3f - 0.17f}};
  for (const Case& c : cases) {
    const auto prims = captureFeedback([&] { g.getElement(c.name)->draw(); });
    int lines = 0, bitmaps = 0;
    for (const auto& p : prims) {
      if (p.token == GL_LINE_TOKEN) {
        ++lines;
        for (const auto& v : p.vertices) EXPECT_NEAR(v.v[1], c.y, 0.02) << c.name;
      }
      // The increment counts the characters, while the comparison picks the first one, whose
      // position is where the label starts.
      if (p.token == GL_BITMAP_TOKEN && bitmaps++ == 0) {
        EXPECT_NEAR(p.vertices[0].v[0], -0.8, 0.02) << c.name;
        EXPECT_NEAR(p.vertices[0].v[1], c.labelY, 0.02) << c.name;
      }
    }
    // The outline at z = 30 lies outside the capture's cube; the coloured strip of 4 segments.
    EXPECT_EQ(lines, 4) << c.name;
    // After the name come a blank and five places for the number, and blanks count as characters
    // too: "a" gives 1 + 6 = 7.
    EXPECT_EQ(bitmaps, int(std::string(c.name).size()) + 6) << c.name;
  }
  // GL state outlives a test, so the plain scene is restored for the next one.
  greyScene();
}

TEST(OverlayGraph, GridSeriesLabelsAndBackdrop) {
  OVERLAY_REQUIRE_GL();
  // fps alone first: the cpu series of 5000 would lie on the half-scale line.
  arFramerateGraph fps;
  fps.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  fps.getElement("      fps")->pushNewValue(60);
  fps.drawWithComposition();
  const GlImage im = glctx_read();
  const Rect& r = kGraph;

  // The white half-scale line at half the height; a flat fps of 60 at 60 %.
  auto whiteRow = [&](double fraction) {
    int best = 0;
    for (int dy = -2; dy <= 2; ++dy) {
      const int y = rowAt(r, fraction) + dy;
      int n = 0;
      for (int x = r.x0 + r.w / 2; x < r.x0 + r.w; ++x) n += near(im.at(x, y), 255, 255, 255);
      best = std::max(best, n);
    }
    return best;
  };
  EXPECT_GT(whiteRow(0.5), r.w / 2 - 4);
  EXPECT_GT(whiteRow(0.6), r.w / 2 - 12);  // the label's digits may cross it
  // Magenta grid lines at the other tenths.
  int magenta = 0;
  for (int dy = -1; dy <= 1; ++dy)
    magenta += near(im.at(r.x0 + r.w - 5, rowAt(r, 0.3) + dy), 255, 0, 255);
  EXPECT_GE(magenta, 1);
  // The backdrop halves the grey where nothing is drawn.
  const unsigned char* empty = im.at(r.x0 + r.w - 5, rowAt(r, 0.95));
  EXPECT_TRUE(near(empty, 64, 64, 64, 4)) << int(empty[0]);
  // Outside the rectangle the scene is untouched.
  EXPECT_TRUE(near(im.at(r.x0 + r.w + 5, rowAt(r, 0.95)), 128, 128, 128, 2));

  // "sync usec" is label row 2: its text starts near 10 %, the others begin with blanks.
  greyScene();
  arFramerateGraph g;
  threeSeries(g);
  g.drawWithComposition();
  const GlImage labels = glctx_read();
  // Converts the label's y from the range -1 to 1 into a fraction of the height: (0.3 - 0.34 + 1)
  // / 2 = 0.48. That is well above the cyan series itself, which lies at 0.25.
  const double labelFraction = (0.3 - 0.17 * 2 + 1) / 2;
  int first = -1;
  // Goes column by column from the left through the 12 rows above the baseline, so the first cyan
  // pixel found is the left edge of the text. The break ends only the inner loop; the condition on
  // `first` ends the outer one.
  for (int x = r.x0; x < r.x0 + r.w / 2 && first < 0; ++x)
    for (int y = rowAt(r, labelFraction) - 12; y <= rowAt(r, labelFraction); ++y) {
      const unsigned char* p = labels.at(x, y);
      if (near(p, 0, 255, 255, 10)) {
        first = x;
        break;
      }
    }
  // The label starts at x = -0.8, which is (-0.8 + 1) / 2 = 0.1 of the width.
  EXPECT_NEAR(first - r.x0, 0.1 * r.w, 4);
  greyScene();
}

TEST(OverlaySimulator, HintBarBackdropAndModes) {
  OVERLAY_REQUIRE_GL();
  arInputSimulator s;
  s.drawWithComposition();
  const GlImage seven = glctx_read();
  const Rect& r = kSimulator;
  // The hint bar takes the top 6 percent of the simulator's rectangle, and y0 is the top row.
  const Rect bar{r.x0, r.y0, r.w, int(r.h * 0.06)};
  const long barPixels = long(bar.w) * bar.h;
  // The bar's colour 0.2, 0.2, 0.5 in bytes.
  const long blue = countIn(seven, bar, 51, 51, 128, 3);
  const long white = countIn(seven, bar, 255, 255, 255, 60);
  EXPECT_GT(blue, barPixels * 3 / 4);
  EXPECT_GT(white, 0);
  EXPECT_GT(blue + countIn(seven, bar, 150, 150, 190, 105), barPixels * 98 / 100);

  greyScene();
  s.keyboard('1', 1, 0, 0);
  s.drawWithComposition();
  const GlImage one = glctx_read();
  // The key changes the mode and with it the hint text, so a number of pixels in the bar must
  // differ from the first picture.
  long differing = 0;
  for (int y = bar.y0; y < bar.y0 + bar.h; ++y)
    for (int x = bar.x0; x < bar.x0 + bar.w; ++x)
      differing += !near(one.at(x, y), seven.at(x, y)[0], seven.at(x, y)[1], seven.at(x, y)[2]);
  EXPECT_GT(differing, 10);
  // Nothing outside the rectangle.
  EXPECT_TRUE(near(one.at(r.x0 - 3, r.y0 + 3), 128, 128, 128, 2));
  greyScene();
}

TEST(OverlaySimulator, HeldButtonTurnsASphereGreen) {
  OVERLAY_REQUIRE_GL();
  arInputSimulator s;
  std::vector<unsigned> buttons{0, 1, 2};
  ASSERT_TRUE(s.setMouseButtons(buttons));
  s.keyboard('1', 1, 0, 0);
  s.drawWithComposition();
  // Counted before the press as well, because only the increase shows that the button caused the
  // green; 153 is 0.6 in bytes.
  const long before = countIn(glctx_read(), kSimulator, 0, 153, 0, 6);
  // Both pictures have to start from the same scene for their counts to be comparable.
  greyScene();
  s.mouseButton(0, 1, 0, 0);
  s.drawWithComposition();
  const long after = countIn(glctx_read(), kSimulator, 0, 153, 0, 6);
  EXPECT_GT(after, before + 5) << before << " -> " << after;
  greyScene();
}

TEST(OverlayComposition, StateIsKeptAndAnEmptyViewportDrawsNothing) {
  OVERLAY_REQUIRE_GL();
  arInputSimulator s;
  arFramerateGraph g;
  threeSeries(g);
  // Lighting is tried both on and off, so that a composition which simply leaves it in one fixed
  // state fails in one of the rounds.
  for (bool lighting : {true, false}) {
    greyScene();
    if (lighting) glEnable(GL_LIGHTING);
    glEnable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    const GLenum caps[] = {GL_LIGHTING,   GL_DEPTH_TEST, GL_BLEND,
                           GL_TEXTURE_2D, GL_FOG,        GL_SCISSOR_TEST};
    GLboolean before[6];
    // Read back after the setup and not assumed, so the comparison holds whatever greyScene()
    // leaves for the capabilities not set here.
    for (int k = 0; k < 6; ++k) before[k] = glIsEnabled(caps[k]);
    GLint viewportBefore[4];
    glGetIntegerv(GL_VIEWPORT, viewportBefore);
    s.drawWithComposition();
    g.drawWithComposition();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(glIsEnabled(caps[k]), before[k]) << k << " " << lighting;
    GLint viewportAfter[4];
    glGetIntegerv(GL_VIEWPORT, viewportAfter);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(viewportAfter[k], viewportBefore[k]);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
  }

  greyScene();
  // A third of 2 pixels is less than one, so both overlay rectangles shrink to nothing and the
  // picture must stay the same byte for byte.
  glViewport(0, 0, 2, 2);
  const GlImage before = glctx_read();
  s.drawWithComposition();
  g.drawWithComposition();
  const GlImage after = glctx_read();
  EXPECT_EQ(before.rgba, after.rgba);
  greyScene();
}

TEST(OverlayComposition, PlacedGraphFollowsItsRectangle) {
  OVERLAY_REQUIRE_GL();
  arFramerateGraph g;
  threeSeries(g);
  // A fourth series in pure red, a colour that the other three do not use, so that its strip and
  // label can be counted by colour.
  g.addElement("fourth", 250, 100, arVector3(1, 0, 0));
  g.getElement("fourth")->pushNewValue(80);
  g.drawPlaced(0.5f, 0.5f, 0.5f, 0.5f);
  const GlImage im = glctx_read();
  const Rect r = composed(0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_GT(countIn(im, r, 255, 0, 0, 10), 100);  // the fourth series, red at 80 %
  EXPECT_TRUE(near(im.at(r.x0 + r.w - 3, rowAt(r, 0.95)), 64, 64, 64, 4));
  // Two points in the left half, one near the top and one near the bottom, have to stay grey, as
  // the graph was placed in a quarter of the window on the right.
  EXPECT_TRUE(near(im.at(10, 10), 128, 128, 128, 2));
  EXPECT_TRUE(near(im.at(10, kHeight - 10), 128, 128, 128, 2));
  greyScene();
}

TEST(OverlayComposition, SkippedWithAWarningBeforeGlutInit) {
  const char* d = std::getenv("DISPLAY");
  // The case needs a process in which GLUT has not been initialised; once another test has done
  // so, it can no longer be produced here.
  if (d && *d && glutGet(GLUT_INIT_STATE)) GTEST_SKIP() << "GLUT already initialised here";
  // The offscreen context comes from a source other than GLUT, so a drawing that was not skipped
  // would show up in the pixels.
  if (!glctx_make(kWidth, kHeight)) GTEST_SKIP() << "no offscreen GL: " << glctx_why();
  greyScene();
  const GlImage before = glctx_read();
  LogCapture log;
  arInputSimulator s;
  arFramerateGraph g;
  s.drawWithComposition();
  g.drawWithComposition();
  // Calling draw() directly goes around the composition, and it must leave the picture untouched
  // as well.
  s.draw();
  EXPECT_TRUE(log.has("framework overlays skipped: GLUT is not initialised.\n")) << log.text();
  const GlImage after = glctx_read();
  long diff = 0;
  for (size_t k = 0; k < after.rgba.size(); ++k) diff += after.rgba[k] != before.rgba[k];
  EXPECT_EQ(diff, 0);
}

TEST(OverlayComposition, ViewportAwayFromTheOriginStillPlacesFromTheWindowCorner) {
  OVERLAY_REQUIRE_GL();
  // A viewport of the right half: the overlay takes its size from it, its place from the
  // window's lower-left corner.
  glViewport(kWidth / 2, 0, kWidth / 2, kHeight);
  arInputSimulator s;
  s.drawWithComposition();
  const GlImage im = glctx_read();
  // Size and offset are both fractions of the viewport's half width, but the offset is counted
  // from column 0 of the window and not from kWidth / 2, where the viewport begins.
  const int x = int(0.66f * (kWidth / 2)), w = int(0.33f * (kWidth / 2));
  const int h = int(0.33f * kHeight);
  // The overlay sits at the bottom of the window, so its top row is kHeight - h, and the bar is
  // the first 6 percent below that.
  const Rect bar{x, kHeight - h, w, int(h * 0.06)};
  EXPECT_GT(countIn(im, bar, 51, 51, 128, 3), long(bar.w) * bar.h / 2);
  EXPECT_TRUE(near(im.at(kWidth - 5, kHeight - 5), 128, 128, 128, 2));
  greyScene();
}
