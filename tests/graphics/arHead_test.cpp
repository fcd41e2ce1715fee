// The tracked head's eye positions and mid-eye frame, and the projection screen's tiles and
// fixed-head words.
#include "arHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "arGraphicsScreen.h"
#include "arMathUtilities.h"

namespace {

// Compares component by component, with an absolute tolerance. The default 1e-5 suits coordinates
// of about one. The tile tests pass 1e-4 because their float coordinates reach about ten. A
// failure is reported from inside this helper, so the component index is printed along with both
// values.
void expectNear(const arVector3& got, const arVector3& want, float tol = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

}  // namespace

// The eye sign multiplies the offset along the eye direction, so zero cancels that offset whatever
// the direction's length or the unit conversion.
TEST(arHead, EyeSignZeroIsTheMidEyeForAnyDirection) {
  const arMatrix4 moved = ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('y', 0.7f);
  const arVector3 directions[] = {{1, 0, 0}, {0, 3, 0}, {-1, 1, 0.5f}, {0, 0, -0.01f}};
  for (const arVector3& d : directions) {
    arHead head;
    head._eyeDirection = d;
    // A non-zero offset and a conversion of 3 keep the mid-eye away from the origin, so the two
    // positions can't agree merely by both being zero.
    head._midEyeOffset = arVector3(0.1f, -0.2f, 0.3f);
    head._unitConversion = 3;
    // Checked once with a matrix passed in and once with the head's own, as both calls accept
    // either.
    expectNear(head.getEyePosition(0, &moved), head.getMidEyePosition(&moved));
    expectNear(head.getEyePosition(0), head.getMidEyePosition());
  }
}

// The offset is spacing / 2 * sign * unit conversion along the direction. With the default spacing
// of 0.2, a conversion of 2 and a sign of -1 give -0.1 * 2 = -0.2 on x. The sign acts as a plain
// factor, so 0.5 gives a point halfway between the mid-eye and the eye, at 0.05.
TEST(arHead, EyesSitHalfTheSpacingAlongTheDirectionInSceneUnits) {
  const struct {
    float unitConversion, eyeSign;
    arVector3 want;
  } cases[] = {
      {1, 1, {0.1f, 0, 0}},   {1, -1, {-0.1f, 0, 0}},   {2, 1, {0.2f, 0, 0}},
      {2, -1, {-0.2f, 0, 0}}, {1, 0.5f, {0.05f, 0, 0}},
  };
  for (const auto& c : cases) {
    arHead head;
    head._unitConversion = c.unitConversion;
    expectNear(head.getEyePosition(c.eyeSign), c.want);
  }
  // The matrix argument stands in for the head matrix; a non-unit direction is normalised.
  arHead head;
  // Length 4 on purpose: without normalising, the eye would land at z = 0.4 and not 0.1.
  head._eyeDirection = arVector3(0, 0, 4);
  const arMatrix4 m = ar_translationMatrix(0, 5, 0);
  expectNear(head.getEyePosition(1, &m), arVector3(0, 5, 0.1f));
  // Without the argument the head's own identity matrix applies, so the 5 on y is gone. Passing a
  // matrix doesn't store it in the head.
  expectNear(head.getEyePosition(1), arVector3(0, 0, 0.1f));
}

// Normalising a zero vector reports an error on stderr and carries on. The eye then gets no
// sideways offset, so the result is the mid-eye offset itself and not NaN.
TEST(arHead, ZeroEyeDirectionPutsTheEyeOnTheMidEye) {
  arHead head;
  head._eyeDirection = arVector3(0, 0, 0);
  head._midEyeOffset = arVector3(0, 1, 0);
  testing::internal::CaptureStderr();
  const arVector3 eye = head.getEyePosition(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "arVector3 error: cannot normalize zero.\n");
  expectNear(eye, arVector3(0, 1, 0));
}

// The matrix turns the x axis onto the eye direction, so a direction of +y needs a quarter turn
// about z. In the first row the angle is about 0.01 / 2 = 0.005 radian, below the threshold. For
// opposite vectors the cross product is zero and gives no axis to turn about, which is why that
// row expects a different form.
TEST(arHead, MidEyeMatrixRotatesOnlyBeyondTheThreshold) {
  const struct {
    arVector3 direction;
    arMatrix4 wantRotation;
  } cases[] = {
      // Within 0.01 radian of x, even at another length: no rotation.
      {{2, 0.01f, 0}, arMatrix4()},
      // Opposite vectors: the 3x3 part is scaled by -1.
      {{-1, 0, 0}, arMatrix4(-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1)},
      {{0, 1, 0}, ar_rotationMatrix('z', float(M_PI / 2))},
  };
  for (const auto& c : cases) {
    arHead head;
    head._eyeDirection = c.direction;
    const arMatrix4 m = head.getMidEyeMatrix();
    // All sixteen elements are compared, so the translation must also be zero here: head matrix
    // and mid-eye offset are at their defaults.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], c.wantRotation[i], 1e-6f) << i;
  }
}

// Unit conversion applies to the whole mid-eye position, the head's own translation included, and
// not just to the offset from the head.
TEST(arHead, MidEyeMatrixScalesTranslationNotRotation) {
  arHead head;
  head._matrix = ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('x', 0.5f);
  head._midEyeOffset = arVector3(0, 0, -1);
  head._eyeDirection = arVector3(0, 1, 0);
  head._unitConversion = 2;
  const arMatrix4 m = head.getMidEyeMatrix();
  const arVector3 unscaled = head._matrix * head._midEyeOffset;
  expectNear(ar_extractTranslation(m), 2 * unscaled);
  // Each group of three is one axis of the 3x3 part. Had the conversion of 2 reached it, these
  // lengths would be 2.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(arVector3(m[4 * c], m[4 * c + 1], m[4 * c + 2]).magnitude(), 1, 1e-5f);
}

// Seven lines hold only for an identity matrix, which is written as one word. Any other matrix is
// written as rows of numbers and takes more lines.
TEST(arHead, DumpWritesSevenLabelledLines) {
  arHead head;
  head._fixedHeadMode = true;
  std::ostringstream out;
  out << head;
  EXPECT_EQ(out.str(),
            "  Matrix         identity\n"
            "  MidEyeOffset   ( 0, 0, 0 )\n"
            "  EyeDirection   ( 1, 0, 0 )\n"
            "  EyeSpacing     0.2\n"
            "  ClipPlanes     0.1 100\n"
            "  UnitConversion 1\n"
            "  FixedHeadMode  1\n");
  head._matrix = ar_translationMatrix(1, 0, 0);
  std::ostringstream moved;
  moved << head;
  // The first 33 characters are the label with the first row, then the second row. The x
  // translation shows up as the last number of the first row.
  EXPECT_EQ(moved.str().substr(0, 33), "  Matrix         1 0 0 1\n0 1 0 0\n");
}

TEST(arGraphicsScreen, DefaultPresentsTheTileCentreUntilACentreIsSet) {
  arGraphicsScreen screen;
  std::ostringstream out;
  out << screen;
  EXPECT_EQ(out.str(),
            "arGraphicsScreen:\n"
            "  Center = ( 0, 0, -5 )\n"
            "  Normal = ( 0, 0, -1 )\n"
            "  Up = ( 0, 1, 0 )\n"
            "  Width x Height = (13.333,10)\n"
            "  Head-mounted = 1\n");
  // setCenter recomputes the tile at once. The default screen is a single tile, so the tile's
  // centre is the screen's centre with no offset.
  screen.setCenter(arVector3(0, 5, -5));
  EXPECT_EQ(screen._tileCenter, arVector3(0, 5, -5));
}

// A tile's centre is offset by (index - (count - 1) / 2) tile sizes. For tile 1 of 2 across,
// 13.333 / 2 = 6.6665 wide, that is half a tile, 3.33325. Index 2 of 2 gives 1.5 * 6.6665 =
// 9.99975. Rows count upwards: tile 1 of 2 is centred at 5 + 2.5 = 7.5. In the zero-count row, the
// zero across also drops the vertical offset, so y stays 5 and not 2.5.
TEST(arGraphicsScreen, TilesComeFromTheFullScreen) {
  const struct {
    int tileX, numTilesX, tileY, numTilesY;
    arVector3 center;
    float width, height;
  } cases[] = {
      {1, 2, 0, 1, {3.33325f, 5, -5}, 6.6665f, 10},
      {0, 2, 0, 1, {-3.33325f, 5, -5}, 6.6665f, 10},
      {0, 1, 1, 2, {0, 7.5f, -5}, 13.333f, 5},
      // A zero count gives no offset: the full width stays, the height halves.
      {0, 0, 0, 2, {0, 5, -5}, 13.333f, 5},
      {0, 1, 0, 1, {0, 5, -5}, 13.333f, 10},
      // Indices are not checked: the tile lies beside the screen.
      {2, 2, 0, 1, {9.99975f, 5, -5}, 6.6665f, 10},
  };
  for (const auto& c : cases) {
    arGraphicsScreen screen;
    screen.setCenter(arVector3(0, 5, -5));
    screen.setTile(c.tileX, c.numTilesX, c.tileY, c.numTilesY);
    SCOPED_TRACE(testing::Message()
                 << c.tileX << "/" << c.numTilesX << "/" << c.tileY << "/" << c.numTilesY);
    expectNear(screen._tileCenter, c.center, 1e-4f);
    EXPECT_NEAR(screen._tileWidth, c.width, 1e-4f);
    EXPECT_NEAR(screen._tileHeight, c.height, 1e-4f);
    // Recomputing a tiled screen gives the same tile.
    screen.setCenter(arVector3(0, 5, -5));
    // The setters take full-screen values, and the tile must be derived from those each time.
    // Dividing the current tile again would halve the width to 3.33325.
    screen.setDimensions(13.333f, 10);
    expectNear(screen._tileCenter, c.center, 1e-4f);
    EXPECT_NEAR(screen._tileWidth, c.width, 1e-4f);
  }
}

// setNormal only stores its value; the tile keeps its old place until a setter that recomputes is
// called. The horizontal axis is normal x up, so turning the normal from -z to +z flips it from +x
// to -x, and the same tile moves from 3.33325 to -3.33325. Set the normal before the tile.
TEST(arGraphicsScreen, NormalAndUpWaitForTheNextRecomputation) {
  arGraphicsScreen screen;
  screen.setCenter(arVector3(0, 5, -5));
  screen.setTile(1, 2, 0, 1);
  screen.setNormal(arVector3(0, 0, 1));
  expectNear(screen._tileCenter, arVector3(3.33325f, 5, -5), 1e-4f);
  screen.setTile(1, 2, 0, 1);
  expectNear(screen._tileCenter, arVector3(-3.33325f, 5, -5), 1e-4f);
}

// Words are matched exactly, case included. "allow" is accepted but leaves both flags false. The
// "%s%n" row checks that the word reaches the message as text and is not used as a format string.
TEST(arGraphicsScreen, FixedHeadWords) {
  const struct {
    const char* word;
    bool ok, always, ignore;
  } cases[] = {
      {"always", true, true, false},   {"ignore", true, false, true}, {"allow", true, false, false},
      {"Always", false, false, false}, {"", false, false, false},     {"%s%n", false, false, false},
  };
  for (const auto& c : cases) {
    arGraphicsScreen screen;
    testing::internal::CaptureStderr();
    EXPECT_EQ(screen.setUseFixedHeadMode(c.word), c.ok) << c.word;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(screen._alwaysFixedHeadMode, c.always) << c.word;
    EXPECT_EQ(screen._ignoreFixedHeadMode, c.ignore) << c.word;
    EXPECT_EQ(err, c.ok ? ""
                        : "arGraphicsScreen error: fixed head usage mode " + std::string(c.word) +
                              " not recognized.\n");
  }
  // A refused word leaves the flags as they were.
  arGraphicsScreen screen;
  // Starts from a flag that is set, since an unchanged default could not be told from a reset.
  screen.setUseFixedHeadMode("always");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(screen.setUseFixedHeadMode("never"));
  // The text is dropped, but the call is needed to end the capture.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(screen._alwaysFixedHeadMode);
}
