// Projection and modelview matrices of the head-tracked and the frustum cameras.
#include "arCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "arGraphicsScreen.h"
#include "arHead.h"
#include "arMathUtilities.h"

namespace {

// The bounds an OpenGL frustum matrix was built from.
struct Frustum {
  float left, right, bottom, top, nearPlane, farPlane;
};

// Inverts the OpenGL frustum formulas, with m in column order. For near 1 and far 3, m[10] is -2
// and m[14] is -3, which gives -3 / -3 = 1 and -3 / -1 = 3. The side bounds scale with the near
// distance, so that one is solved first. The result means nothing for an orthographic matrix.
Frustum frustumOf(const arMatrix4& m) {
  Frustum f;
  f.nearPlane = m[14] / (m[10] - 1);
  f.farPlane = m[14] / (m[10] + 1);
  f.left = f.nearPlane * (m[8] - 1) / m[0];
  f.right = f.nearPlane * (m[8] + 1) / m[0];
  f.bottom = f.nearPlane * (m[9] - 1) / m[5];
  f.top = f.nearPlane * (m[9] + 1) / m[5];
  return f;
}

void expectFrustum(const arMatrix4& m, const Frustum& want, float tol = 1e-4f) {
  const Frustum got = frustumOf(m);
  EXPECT_NEAR(got.left, want.left, tol);
  EXPECT_NEAR(got.right, want.right, tol);
  EXPECT_NEAR(got.bottom, want.bottom, tol);
  EXPECT_NEAR(got.top, want.top, tol);
  EXPECT_NEAR(got.nearPlane, want.nearPlane, tol);
  // The far plane comes from m[10] + 1, a small difference of nearly equal numbers: about -0.0019
  // for planes at 0.1 and 105. Rounding costs it several digits, so it has a wider tolerance of
  // its own and ignores tol.
  EXPECT_NEAR(got.farPlane, want.farPlane, 1e-2f);
}

void expectMatrix(const arMatrix4& got, const arMatrix4& want, float tol = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

// A VR camera on the default head and screen, as a viewport would activate it.
struct VRSetup {
  arHead head;
  arGraphicsScreen screen;
  arVRCamera camera;
  // The camera points at the members beside it, so a copied VRSetup would still refer to the
  // original's head and screen.
  VRSetup() {
    camera._head = &head;
    camera._screen = &screen;
  }
};

}  // namespace

TEST(arVRCamera, DefaultHeadOnTheDefaultScreen) {
  VRSetup s;
  // The bounds are the screen's edges scaled to the near plane: half width 6.6665 at distance 5
  // gives 0.1 * 6.6665 / 5 = 0.13333. The far plane lies 100 behind the screen, at 105.
  expectFrustum(s.camera.getProjectionMatrix(), {-0.13333f, 0.13333f, -0.1f, 0.1f, 0.1f, 105});
  expectMatrix(s.camera.getModelviewMatrix(), arMatrix4());
}

TEST(arVRCamera, RightEyeMakesTheFrustumAsymmetric) {
  VRSetup s;
  s.camera._eyeSign = 1;
  // The eye is 0.1 to the right, so the left edge is 6.7665 away and the right one 6.5665; times
  // 0.1 / 5 this gives -0.13533 and 0.13133.
  expectFrustum(s.camera.getProjectionMatrix(), {-0.13533f, 0.13133f, -0.1f, 0.1f, 0.1f, 105});
  expectMatrix(s.camera.getModelviewMatrix(), ar_translationMatrix(-0.1f, 0, 0));
}

TEST(arVRCamera, EyeBehindTheMidEyePushesTheClipPlanesOut) {
  VRSetup s;
  s.head._eyeDirection = arVector3(0, 0, 1);  // against the screen normal
  s.camera._eyeSign = 1;                      // d = -0.1
  // Near 0.1 + 0.2; far plane at the eye's distance 5.1 plus 100 + 0.2.
  expectFrustum(s.camera.getProjectionMatrix(), {-0.3f * 6.6665f / 5.1f, 0.3f * 6.6665f / 5.1f,
                                                 -0.3f * 5 / 5.1f, 0.3f * 5 / 5.1f, 0.3f, 105.3f});
  s.camera._eyeSign = -1;  // d = +0.1: the planes stay
  const Frustum f = frustumOf(s.camera.getProjectionMatrix());
  EXPECT_NEAR(f.nearPlane, 0.1f, 1e-5f);
  // The far distance counts from the eye, which now stands 4.9 from the screen.
  EXPECT_NEAR(f.farPlane, 4.9f + 100, 1e-2f);
}

TEST(arVRCamera, HeadMountedScreenFollowsTheHead) {
  VRSetup s;
  const arMatrix4 still = s.camera.getProjectionMatrix();
  const arMatrix4 turns[] = {ar_rotationMatrix('y', 0.6f),
                             ar_translationMatrix(1, 2, 3) * ar_rotationMatrix('x', -0.4f),
                             ar_rotationMatrix(arVector3(1, 1, 1), 2.0f)};
  for (const arMatrix4& m : turns) {
    s.head._matrix = m;
    s.camera._eyeSign = 0;
    expectMatrix(s.camera.getProjectionMatrix(), still, 1e-4f);
    // The view looks along the turned normal from the moved eye.
    const arMatrix4 view = s.camera.getModelviewMatrix();
    // A product equal to the identity means the view is the inverse of the head matrix.
    expectMatrix(view * m, arMatrix4(), 1e-4f);
  }
  // A wall does not follow: moving the head changes the projection.
  s.screen._headMounted = false;
  s.head._matrix = ar_translationMatrix(1, 0, 0) * ar_rotationMatrix('y', 0.6f);
  const arMatrix4 turned = s.camera.getProjectionMatrix();
  // Adds the change in the off-centre term to that in the width scale, as either alone shows that
  // the frustum moved.
  EXPECT_GT(std::fabs(turned[8] - still[8]) + std::fabs(turned[0] - still[0]), 1e-3f);
}

TEST(arVRCamera, FixedHeadModeIgnoresHeadMotion) {
  // The screen's word outranks the head's flag: "always" and "ignore" settle the matter, and
  // "allow" leaves it to the head.
  const struct {
    bool headAsks;
    const char* screenWord;
    bool fixed;
  } cases[] = {
      {true, "allow", true},   {false, "allow", false}, {true, "ignore", false},
      {false, "always", true}, {true, "always", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headAsks << " " << c.screenWord);
    VRSetup s;
    s.screen._headMounted = false;
    s.screen.setCenter(arVector3(0, 5, -5));
    s.head._fixedHeadMode = c.headAsks;
    s.screen.setUseFixedHeadMode(c.screenWord);
    // With the eye off the centre, the turn of the head matters as well as its shift.
    s.camera._eyeSign = 1;
    const arMatrix4 projection = s.camera.getProjectionMatrix();
    const arMatrix4 view = s.camera.getModelviewMatrix();
    s.head._matrix = ar_translationMatrix(0.5f, -1, 2) * ar_rotationMatrix('y', 0.3f);
    const arMatrix4 movedProjection = s.camera.getProjectionMatrix();
    const arMatrix4 movedView = s.camera.getModelviewMatrix();
    bool same = true;
    for (int i = 0; i < 16; ++i)
      same = same && std::fabs(projection[i] - movedProjection[i]) < 1e-5f &&
             std::fabs(view[i] - movedView[i]) < 1e-5f;
    EXPECT_EQ(same, c.fixed);
  }
  // The fixed head stands at the screen's fixed head position: (0, 5, 0) by default.
  VRSetup s;
  s.screen._alwaysFixedHeadMode = true;
  s.screen._headMounted = false;
  // This offset must be ignored: added to (0, 5, 0) it would give a translation of (-1, -6, -1).
  s.head._midEyeOffset = arVector3(1, 1, 1);
  expectMatrix(s.camera.getModelviewMatrix(), ar_translationMatrix(0, -5, 0));
}

TEST(arVRCamera, MissingHeadOrScreenComplainsOnce) {
  arHead head;
  arGraphicsScreen screen;
  const struct {
    arHead* head;
    arGraphicsScreen* screen;
  } cases[] = {{nullptr, &screen}, {&head, nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    // Each case needs a new camera, since a camera remembers that it has complained.
    arVRCamera camera;
    camera._head = c.head;
    camera._screen = c.screen;
    testing::internal::CaptureStderr();
    const arMatrix4 projection = camera.getProjectionMatrix();
    const std::string first = testing::internal::GetCapturedStderr();
    // The text is the same whichever pointer is null, so one pattern serves all three cases.
    EXPECT_NE(first.find("arVRCamera error: getProjectionMatrix called with NULL head ("),
              std::string::npos);
    EXPECT_NE(first.find("  (Suppressing further error messages).\n"), std::string::npos);
    testing::internal::CaptureStderr();
    // The projection call used up the one message, so the view must stay silent too. Both fall
    // back to the identity.
    const arMatrix4 view = camera.getModelviewMatrix();
    camera.getProjectionMatrix();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expectMatrix(projection, arMatrix4());
    expectMatrix(view, arMatrix4());
  }
}

TEST(arVRCamera, CloneSharesTheHeadOnly) {
  VRSetup s;
  s.camera._eyeSign = 1;
  s.camera._complained = true;
  arCamera* clone = s.camera.clone();
  ASSERT_EQ(clone->type(), "arVRCamera");
  auto* vr = static_cast<arVRCamera*>(clone);
  EXPECT_EQ(vr->_head, &s.head);
  // The source was given an eye sign, a screen and a spent complaint flag so that these checks can
  // tell a reset from a copy.
  EXPECT_EQ(vr->_eyeSign, 0);
  EXPECT_EQ(vr->_screen, nullptr);
  EXPECT_FALSE(vr->_complained);
  delete clone;
}

TEST(arFrustumCamera, OrthographicProjectionMapsTheBoundsToTheCube) {
  // The order is left, right, bottom, top, near, far. With bounds 0 to 10, x maps to x / 5 - 1, so
  // 5 lands on 0. Near and far are distances along -z: near -1 is the plane z = 1, which maps to
  // -1, and far 1 is z = -1, which maps to 1.
  const float frustum[6] = {0, 10, 0, 10, -1, 1};
  const float lookat[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
  arOrthoCamera camera(frustum, lookat);
  const arMatrix4 p = camera.getProjectionMatrix();
  const struct {
    arVector3 in, out;
  } cases[] = {{{0, 0, 0}, {-1, -1, 0}},
               {{10, 10, 0}, {1, 1, 0}},
               {{5, 0, -1}, {0, -1, 1}},
               {{0, 5, 1}, {-1, 0, -1}}};
  for (const auto& c : cases) {
    const arVector3 got = p * c.in;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-6f);
  }
}

TEST(arFrustumCamera, KindsAndClones) {
  const float frustum[6] = {-2, 1, -1, 3, 0.5f, 50};
  const float lookat[9] = {0, 0, 5, 0, 0, 0, 0, 1, 0};
  arFrustumCamera frustumCamera(frustum, lookat);
  arOrthoCamera ortho(frustum, lookat);
  arPerspectiveCamera perspective(frustum, lookat, 7);
  arVRCamera vr;
  arCamera base;
  const struct {
    arCamera* camera;
    const char* type;
  } cases[] = {{&frustumCamera, "arFrustumCamera"},
               {&ortho, "arOrthoCamera"},
               {&perspective, "arPerspectiveCamera"},
               {&vr, "arVRCamera"},
               {&base, "arCamera"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.camera->type(), c.type);
    c.camera->_eyeSign = -1;
    arCamera* clone = c.camera->clone();
    EXPECT_EQ(clone->type(), c.type);
    EXPECT_EQ(clone->_eyeSign, 0);
    // The VR camera has no head or screen here, so its matrices would only be the identity
    // fallback, along with a complaint.
    if (c.camera != &vr) {
      expectMatrix(clone->getProjectionMatrix(), c.camera->getProjectionMatrix());
      expectMatrix(clone->getModelviewMatrix(), c.camera->getModelviewMatrix());
    }
    delete clone;
  }
  // The clone is a new object that the caller must delete. Its ID is compared because the type and
  // the matrices would not show that it was lost.
  std::unique_ptr<arCamera> perspectiveClone(perspective.clone());
  EXPECT_EQ(static_cast<arPerspectiveCamera*>(perspectiveClone.get())->getID(), 7);
  // The ortho camera behaves as the frustum camera; the look-at moves the eye to z = 5.
  expectMatrix(ortho.getProjectionMatrix(), frustumCamera.getProjectionMatrix());
  expectMatrix(ortho.getModelviewMatrix(), ar_translationMatrix(0, 0, -5));
  // The perspective camera is the OpenGL frustum of the same bounds.
  expectFrustum(perspective.getProjectionMatrix(), {-2, 1, -1, 3, 0.5f, 50});
  arPerspectiveCamera byDefault;
  expectFrustum(byDefault.getProjectionMatrix(), {-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 100});
}
