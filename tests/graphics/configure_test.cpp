// Heads, screens and graphics windows built from cluster parameters, read from a standalone
// client's own parameter store.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../language/log_capture.h"
#include "arCamera.h"
#include "arGraphicsScreen.h"
#include "arGraphicsWindow.h"
#include "arHead.h"
#include "arKVHClient.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Params;  // "GROUP/name", value

// A standalone client whose store holds exactly these parameters for this computer.
struct Store {
  arKVHClient client;
  explicit Store(const Params& params) {
    // Each key is cut at its first slash, so "KVH_HEAD/eye_spacing" becomes group KVH_HEAD and
    // name eye_spacing. Every key must therefore contain a slash; those inside values such as
    // "0/2/0" are not touched.
    for (const auto& p : params) {
      const size_t slash = p.first.find('/');
      client.setAttribute("NULL", p.first.substr(0, slash), p.first.substr(slash + 1), p.second);
    }
  }
};

void expectNear(const arVector3& got, const arVector3& want, float tol = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
}

}  // namespace

TEST(arHeadConfigure, ParametersAndTheirDefaults) {
  // Each row starts from a fresh store and head, so a parameter it does not name must come out at
  // its default: spacing 0.2, direction (1, 0, 0), offset (0, 0, 0) and fixed head mode off.
  const struct {
    Params params;
    float spacing;
    arVector3 direction, offset;
    bool fixed;
    const char* logged;  // an error line expected, or ""
  } cases[] = {
      {{}, 0.2f, {1, 0, 0}, {0, 0, 0}, false, ""},
      {{{"KVH_HEAD/eye_spacing", "0.065"},
        {"KVH_HEAD/eye_direction", "0/2/0"},
        {"KVH_HEAD/mid_eye_offset", "0/-0.1/0.05"},
        {"KVH_HEAD/fixed_head_mode", "true"}},
       0.065f,
       {0, 2, 0},
       {0, -0.1f, 0.05f},
       true,
       ""},
      {{{"KVH_HEAD/fixed_head_mode", "yes"}},
       0.2f,
       {1, 0, 0},
       {0, 0, 0},
       false,
       "not 'yes'.  Defaulting to false."},
      {{{"KVH_HEAD/eye_direction", "0/0/0"}},
       0.2f,
       {1, 0, 0},
       {0, 0, 0},
       false,
       "arHead overriding zero KVH_HEAD/eye_direction.\n"},
      // A short list leaves nothing of itself behind.
      {{{"KVH_HEAD/eye_direction", "0/1"}, {"KVH_HEAD/mid_eye_offset", "5"}},
       0.2f,
       {1, 0, 0},
       {0, 0, 0},
       false,
       "needed 3 floats, but got only 2"},
      {{{"KVH_HEAD/eye_spacing", "wide"}}, 0.2f, {1, 0, 0}, {0, 0, 0}, false, "eye_spacing"},
  };
  for (const auto& c : cases) {
    Store store(c.params);
    arHead head;
    // Spacing and direction start at values that are no default, so a row that expects 0.2 or (1,
    // 0, 0) passes only if configure() writes them.
    head._eyeSpacing = 9;
    head._eyeDirection = arVector3(0, 0, 9);
    // Clip planes and unit conversion are not among the parameters given here. They are set to odd
    // values so that the checks at the end can tell whether configure() left them alone.
    head._nearClip = 0.5f;
    head._farClip = 7;
    head._unitConversion = 3;
    LogCapture log(AR_LOG_REMARK);
    // Unusable values do not make configure() fail: it returns true for each row, puts the default
    // in place and reports the problem in the log only.
    EXPECT_TRUE(head.configure(store.client));
    const std::string text = log.text();
    SCOPED_TRACE(text);
    EXPECT_FLOAT_EQ(head._eyeSpacing, c.spacing);
    expectNear(head._eyeDirection, c.direction);
    expectNear(head._midEyeOffset, c.offset);
    EXPECT_EQ(head._fixedHeadMode, c.fixed);
    // Rows without an expected line must log no error at all, while the others only have to
    // contain their text. The "Head:" summary is printed in both cases.
    if (*c.logged)
      EXPECT_NE(text.find(c.logged), std::string::npos);
    else
      EXPECT_EQ(text.find("ERROR"), std::string::npos);
    EXPECT_NE(text.find("Head:\n"), std::string::npos);
    // The summary shows the near and far values set above, 0.5 and 7, as the head's current clip
    // planes.
    EXPECT_NE(text.find("  ClipPlanes     0.5 7\n"), std::string::npos);
    // The owner's settings stay.
    EXPECT_EQ(head._nearClip, 0.5f);
    EXPECT_EQ(head._farClip, 7);
    EXPECT_EQ(head._unitConversion, 3);
  }
}

TEST(arGraphicsScreenConfigure, DefaultsDifferFromTheConstructors) {
  Store store(Params{});
  arGraphicsScreen screen;
  // Both settings are the opposite of what configure() should leave behind, so the checks prove
  // that an empty store still overwrites earlier state.
  screen._headMounted = false;
  screen.setUseFixedHeadMode("ignore");
  // The line with the demo parameters goes to standard output and not to the log, so it needs
  // gtest's own capture.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(screen.configure(store.client));  // the graphics mode's group, KVH_DISPLAY0
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("arGraphicsScreen demo parameters: ( 0, 5.5, 0 ), 0, (0,0).\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(screen._headMounted);
  EXPECT_EQ(screen._center, arVector3(0, 0, -5));
  EXPECT_EQ(screen._tileCenter, arVector3(0, 0, -5));
  EXPECT_EQ(screen._normal, arVector3(0, 0, -1));
  EXPECT_EQ(screen._up, arVector3(0, 1, 0));
  EXPECT_FLOAT_EQ(screen._width, 13.333f);
  EXPECT_FLOAT_EQ(screen._tileHeight, 10);
  EXPECT_EQ(screen._numTilesX, 1);
  EXPECT_EQ(screen._fixedHeadPosition, arVector3(0, 5.5f, 0));
  EXPECT_FALSE(screen._ignoreFixedHeadMode);
  // The constructor's fixed head stands at (0, 5, 0) instead.
  EXPECT_EQ(arGraphicsScreen()._fixedHeadPosition, arVector3(0, 5, 0));
}

TEST(arGraphicsScreenConfigure, Parameters) {
  // The group is passed by name to configure() below, so these parameters are read from
  // KVH_DISPLAY3 and not from the default KVH_DISPLAY0.
  const std::string g = "KVH_DISPLAY3/";
  // Holds the results rather than the parameters: tile values are those left after tiling, while
  // width is that of the whole screen. With a single tile the two widths are equal.
  struct Want {
    arVector3 tileCenter, normal, up;
    float tileWidth, tileHeight, width, angle;
    bool headMounted, always;
  };
  const Want defaults{{0, 0, -5}, {0, 0, -1}, {0, 1, 0}, 13.333f, 10, 13.333f, 0, true, false};
  // Copies the defaults and applies one change, so that each row states only what differs. It
  // takes a plain function pointer, so the lambdas passed to it cannot capture anything.
  auto with = [&](void (*change)(Want&)) {
    Want w = defaults;
    change(w);
    return w;
  };
  const struct {
    Params params;
    Want want;
    const char* logged;
  } cases[] = {
      {{{g + "head_mounted", "false"}}, with([](Want& w) { w.headMounted = false; }), ""},
      {{{g + "head_mounted", "maybe"}}, defaults, ""},
      {{{g + "screen_dim", "20/15"}, {g + "screen_center", "1/2/3"}},
       with([](Want& w) {
         // With no tiling the tile is the whole screen, so a size of 20/15 sets both the full and
         // the tile width to 20, and the tile centre is the screen centre.
         w.tileWidth = w.width = 20, w.tileHeight = 15, w.tileCenter = {1, 2, 3};
       }),
       ""},
      // One number is not a size: both full and tile size fall back.
      {{{g + "screen_dim", "20"}}, defaults, "needed 2 floats, but got only 1"},
      {{{g + "screen_normal", "0/0/0"}},
       defaults,
       "arGraphicsScreen overriding zero KVH_DISPLAY3/screen_normal.\n"},
      {{{g + "screen_up", "0/0/0"}},
       defaults,
       "arGraphicsScreen overriding zero KVH_DISPLAY3/screen_up.\n"},
      {{{g + "screen_normal", "0/0/-4"}, {g + "screen_up", "0/3/0"}}, defaults, ""},
      {{{g + "screen_normal", "1/0/0"}},
       with([](Want& w) {
         // Only the normal changes. The up vector keeps its default (0, 1, 0), which is already at
         // right angles to the new normal.
         w.normal = {1, 0, 0};
       }),
       ""},
      {{{g + "tile", "1/2/0/1"}, {g + "screen_center", "0/5/-5"}},
       with([](Want& w) {
         // Tile 1 of 2 across and 0 of 1 up: each tile is 13.333 / 2 = 6.6665 wide, and the right
         // one has its centre half a tile, 3.33325, to the right of the screen's. The height and
         // the y and z of the centre stay, and so does the full width of 13.333.
         w.tileCenter = {3.33325f, 5, -5}, w.tileWidth = 6.6665f;
       }),
       ""},
      // Three integers configure no tiling.
      {{{g + "tile", "1/2/0"}}, defaults, ""},
      {{{g + "fixed_head_up_angle", "90"}}, with([](Want& w) { w.angle = float(M_PI / 2); }), ""},
      {{{g + "use_fixed_head_mode", "always"}}, with([](Want& w) { w.always = true; }), ""},
  };
  // The fixed head angle is given in degrees and stored in radians, so the row with 90 expects
  // half of pi. Normal and up vectors are stored with unit length: "0/0/-4" and "0/3/0" give the
  // defaults again.
  for (const auto& c : cases) {
    Store store(c.params);
    arGraphicsScreen screen;
    LogCapture log(AR_LOG_ERROR);
    // configure() prints its parameters to standard output. The capture must be ended in the same
    // pass, because gtest allows only one at a time for each stream.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(screen.configure("KVH_DISPLAY3", store.client));
    testing::internal::GetCapturedStdout();
    const std::string text = log.text();
    // A row is identified in failure messages by its first parameter; the test for an empty list
    // keeps the index valid.
    SCOPED_TRACE(c.params.empty() ? "" : c.params[0].first + "=" + c.params[0].second);
    expectNear(screen._tileCenter, c.want.tileCenter, 1e-4f);
    expectNear(screen._normal, c.want.normal);
    expectNear(screen._up, c.want.up);
    EXPECT_NEAR(screen._tileWidth, c.want.tileWidth, 1e-4f);
    EXPECT_NEAR(screen._tileHeight, c.want.tileHeight, 1e-4f);
    EXPECT_NEAR(screen._width, c.want.width, 1e-4f);
    EXPECT_NEAR(screen._fixedHeadUpAngle, c.want.angle, 1e-6f);
    EXPECT_EQ(screen._headMounted, c.want.headMounted);
    EXPECT_EQ(screen._alwaysFixedHeadMode, c.want.always);
    // In this table an empty text means that the log is not checked, unlike in the head's table,
    // where it demands that no error appears.
    if (*c.logged) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
  }
}

TEST(arGraphicsScreenConfigure, UnlistedFixedHeadWordIsAllowSilently) {
  Store store(Params{{"KVH_DISPLAY0/use_fixed_head_mode", "sometimes"}});
  arGraphicsScreen screen;
  // The screen starts in "always", so the unlisted word has to clear that flag. With both flags
  // false, the fixed head mode is neither forced nor ignored.
  screen.setUseFixedHeadMode("always");
  // Standard error is captured directly here, without a LogCapture, to show that no message about
  // the usage mode gets there.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  screen.configure(store.client);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("fixed head usage mode"),
            std::string::npos);
  EXPECT_FALSE(screen._alwaysFixedHeadMode);
  EXPECT_FALSE(screen._ignoreFixedHeadMode);
}

namespace {

// Configures a window from the parameters, keeping its output out of the test's.
bool configureQuietly(arGraphicsWindow& window, arKVHClient& client) {
  testing::internal::CaptureStdout();
  // The result is kept until the capture has ended, so standard output is restored before the
  // caller tests the value, even when configuring failed.
  const bool ok = window.configure(client);
  testing::internal::GetCapturedStdout();
  return ok;
}

// The rectangle is left, bottom, width and height as fractions of the window. The eye is -1 for
// left, 1 for right and 0 for neither, and the mask is red, green, blue, alpha.
struct WantedViewport {
  float rect[4], eye;
  unsigned buffer;
  unsigned char mask[4];
  bool clearDepth;
};

void expectViewports(arGraphicsWindow& window, const std::vector<WantedViewport>& want) {
  std::vector<arViewport>& list = *window.getViewports();
  // The sizes must agree before the loop indexes both lists. ASSERT_EQ leaves only this helper, so
  // the calling test goes on after a mismatch.
  ASSERT_EQ(list.size(), want.size());
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "viewport " << i);
    const WantedViewport& s = want[i];
    // Exact comparison works because the rectangles consist of 0, 0.5 and 1, which floats hold
    // without rounding.
    EXPECT_EQ(list[i].getViewport(), arVector4(s.rect));
    EXPECT_EQ(list[i].getEyeSign(), s.eye);
    EXPECT_EQ(list[i].getDrawBuffer(), s.buffer);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(list[i].getColorMask()[k], s.mask[k]) << k;
    EXPECT_EQ(list[i].getClearDepth(), s.clearDepth);
  }
}

const unsigned L = 0x0402, R = 0x0403;  // GL_BACK_LEFT, GL_BACK_RIGHT

}  // namespace

TEST(arGraphicsWindowConfigure, ViewModeStereoScreenAndFilter) {
  // The filter takes seven numbers: the first four are logged as saturation and contrast
  // parameters, the last three as colour scale values.
  Store store({{"KVH_DISPLAY0/viewmode", "overunder"},
               {"KVH_DISPLAY0/screen_center", "0/1/-2"},
               {"KVH_DISPLAY0/color_filter", "0.1/0.2/0.3/0.4/1/1/0.5"}});
  arVRCamera camera;
  arGraphicsWindow window(&camera);
  LogCapture log(AR_LOG_DEBUG);
  ASSERT_TRUE(configureQuietly(window, store.client));
  const std::string text = log.text();
  EXPECT_NE(text.find("arGraphicsWindow saturation/contrast filter parameters = "
                      "( 0.1 0.2 0.3 0.4 )\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  color scale values = ( 1 1 0.5 ).\n"), std::string::npos) << text;
  EXPECT_NE(text.find("arGraphicsWindow config: viewMode = overunder, stereo = 0.\n"),
            std::string::npos)
      << text;
  // "overunder" gives the left eye the lower half and the right eye the upper half, both in the
  // left back buffer, since the window is not stereo.
  expectViewports(window, {{{0, 0, 1, 0.5f}, -1, L, {1, 1, 1, 1}, true},
                           {{0, 0.5f, 1, 0.5f}, 1, L, {1, 1, 1, 1}, true}});
  EXPECT_EQ(window.getScreen()->_center, arVector3(0, 1, -2));
  // The viewport's screen shows the same centre as the window's, so a centre set for the window
  // reaches the viewports built from it.
  EXPECT_EQ((*window.getViewports())[1].getScreen()->_tileCenter, arVector3(0, 1, -2));
  EXPECT_EQ(window.getViewportCamera(0)->type(), "arVRCamera");

  // Unset: "normal" and mono; a short filter switches the filter off.
  Store plain(Params{{"KVH_DISPLAY0/color_filter", "1/2/3"}});
  LogCapture second(AR_LOG_REMARK);
  // The same window is configured a second time. The list must be replaced and not extended: one
  // full viewport remains of the former two.
  ASSERT_TRUE(configureQuietly(window, plain.client));
  EXPECT_TRUE(second.has("arGraphicsWindow: no KVH_DISPLAY0/color_filter.\n")) << second.text();
  expectViewports(window, {{{0, 0, 1, 1}, 0, L, {1, 1, 1, 1}, true}});

  Store stereo(Params{{"KVH_DISPLAY0/stereo", "true"}});
  ASSERT_TRUE(configureQuietly(window, stereo.client));
  EXPECT_TRUE(window.getStereo());
  // With stereo on, both eyes cover the full window and differ by draw buffer instead of by
  // position.
  expectViewports(window, {{{0, 0, 1, 1}, -1, L, {1, 1, 1, 1}, true},
                           {{0, 0, 1, 1}, 1, R, {1, 1, 1, 1}, true}});
}

TEST(arGraphicsWindowConfigure, CustomViewports) {
  // The first viewport is built from the window's own group and the rest from the groups in
  // viewport_list, in the order listed. Each group leaves out or sets different parameters, so
  // that defaults and explicit values are both covered.
  Store store({{"KVH_DISPLAY0/viewmode", "custom"},
               {"KVH_DISPLAY0/viewport_list", "VP_A/VP_B/VP_C"},
               {"KVH_DISPLAY0/color_mask", "true/false/true"},
               {"VP_A/viewport_dim", "0.5/0/0.5/1"},
               {"VP_A/eye_sign", "1"},
               {"VP_A/color_mask", "false/true/true/false"},
               {"VP_A/depth_clear", "false"},
               {"VP_A/screen_center", "4/4/4"},
               {"VP_B/viewport_dim", "0/0/0.5/0.5"},
               {"VP_B/draw_buffer_mode", "right"},
               {"VP_B/eye_sign", "-1"},
               {"VP_B/color_mask", "true/true/true/true"},
               {"VP_C/viewport_dim", "0/0.5/0.5/0.5"},
               {"VP_C/draw_buffer_mode", "normal"},
               {"VP_C/color_mask", ""}});
  arGraphicsWindow window;
  LogCapture log(AR_LOG_REMARK);
  ASSERT_TRUE(configureQuietly(window, store.client));
  const std::string text = log.text();
  const char* lines[] = {
      "arGraphicsWindow: master viewport KVH_DISPLAY0/viewport_dim defaulting to full window "
      "(0,0,1,1).\n",
      "arGraphicsWindow: KVH_DISPLAY0/eye_sign defaulting to 0.\n",
      "arGraphicsWindow: KVH_DISPLAY0/color_mask alpha defaulting to true.\n",
      "arGraphicsWindow: VP_C/eye_sign defaulting to 0.\n",
      "arGraphicsWindow ignoring eye_sign because VP_C/draw_buffer_mode == normal.\n",
      "arGraphicsWindow: viewport color mask for VP_C defaulting to (true/true/true/true).\n",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // The master's mask has three entries, true/false/true, and alpha is filled in as true, which
  // gives 1, 0, 1, 1. VP_A names no draw buffer and gets the left one; VP_B asks for the right
  // one. Only VP_A turns depth clearing off.
  expectViewports(window, {{{0, 0, 1, 1}, 0, L, {1, 0, 1, 1}, true},
                           {{0.5f, 0, 0.5f, 1}, 1, L, {0, 1, 1, 0}, false},
                           {{0, 0, 0.5f, 0.5f}, -1, R, {1, 1, 1, 1}, true},
                           {{0, 0.5f, 0.5f, 0.5f}, 0, L, {1, 1, 1, 1}, true}});
  // The master keeps the window's screen; the others read their own group's.
  EXPECT_EQ((*window.getViewports())[0].getScreen()->_tileCenter, arVector3(0, 0, -5));
  EXPECT_EQ((*window.getViewports())[1].getScreen()->_tileCenter, arVector3(4, 4, 4));

  // In a stereo window a "normal" viewport becomes one per eye.
  store.client.setAttribute("NULL", "KVH_DISPLAY0", "stereo", "true");
  // Both changes go into the store used before, so VP_C and the master keep their other
  // parameters. Shortening the list also shows that VP_A and VP_B are gone after configuring
  // again.
  store.client.setAttribute("NULL", "KVH_DISPLAY0", "viewport_list", "VP_C");
  ASSERT_TRUE(configureQuietly(window, store.client));
  // VP_C appears twice with the same rectangle, as eye -1 in the left buffer and eye 1 in the
  // right. The master is not doubled and keeps eye 0.
  expectViewports(window, {{{0, 0, 1, 1}, 0, L, {1, 0, 1, 1}, true},
                           {{0, 0.5f, 0.5f, 0.5f}, -1, L, {1, 1, 1, 1}, true},
                           {{0, 0.5f, 0.5f, 0.5f}, 1, R, {1, 1, 1, 1}, true}});
}

TEST(arGraphicsWindowConfigure, FirstBadCustomViewportStopsTheList) {
  // Each row spoils one parameter of VP_B. The value with "%s%n" must come out in the log letter
  // for letter, not be taken as printf conversions. A mask of two or five entries is refused, and
  // so is a rectangle of three numbers.
  const struct {
    const char* param;
    const char* value;
    const char* logged;
  } cases[] = {
      {"color_mask", "true/maybe/true/true",
       "arGraphicsWindow: VP_B/color_mask contains illegal value 'maybe'\n"},
      {"color_mask", "true/%s%n/true",
       "arGraphicsWindow: VP_B/color_mask contains illegal value '%s%n'\n"},
      {"color_mask", "true/true",
       "arGraphicsWindow: VP_B/color_mask must contain 0, 3, or 4 elements.\n"},
      {"color_mask", "true/true/true/true/true",
       "arGraphicsWindow: VP_B/color_mask must contain 0, 3, or 4 elements.\n"},
      {"viewport_dim", "NULL", "arGraphicsWindow: no VP_B/viewport_dim for custom view_mode.\n"},
      {"viewport_dim", "0/0/1", "arGraphicsWindow: no VP_B/viewport_dim for custom view_mode.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The groups all start with a valid rectangle, so the value set on VP_B afterwards is the only
    // reason for configure() to fail.
    Store store({{"KVH_DISPLAY0/viewmode", "custom"},
                 {"KVH_DISPLAY0/viewport_dim", "0/0/1/1"},
                 {"KVH_DISPLAY0/viewport_list", "VP_A/VP_B/VP_C"},
                 {"VP_A/viewport_dim", "0/0/1/1"},
                 {"VP_B/viewport_dim", "0/0/1/1"},
                 {"VP_C/viewport_dim", "0/0/1/1"}});
    store.client.setAttribute("NULL", "VP_B", c.param, c.value);
    arGraphicsWindow window;
    LogCapture log(AR_LOG_ERROR);
    EXPECT_FALSE(configureQuietly(window, store.client));
    EXPECT_TRUE(log.has(c.logged)) << log.text();
    // The master and VP_A stay; VP_C is never read.
    EXPECT_EQ(window.getViewports()->size(), 2u);
    // The lock is free again for another thread.
    std::thread other([&window] { window.clearViewportList(); });
    other.join();
    EXPECT_TRUE(window.getViewports()->empty());
  }
}
