// The renderer's per-particle arithmetic without GL: point sizes and alphas of
// both variants, range fixes, fade models, thinning, frame quantities, the point
// buckets, the polygon fan and the depth sort.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <limits>
#include <memory>
#include <vector>

#include "dazure.h"
#include "tovka_draw_extras.h"
#include "tovka_render.h"
#include "tovkabrains.h"

namespace {

// Settings at neutral values: the factors are 1 and nothing is thinned, so a test sees the effect
// of just the fields it changes. The pointer owns the settings alone; a batch hung on them is
// freed by the test.
std::unique_ptr<stuff> blankset() {
  std::unique_ptr<stuff> st(new stuff());
  st->psize = 1;
  st->alpha = 1;
  st->gamma = 1;
  st->subsample = 1;
  st->npolygon = 4;
  return st;
}

// A batch of n full-length particles at the given positions, all of size 1.
specklist* batch(const std::vector<Point>& pos) {
  specklist* sl = dazure_newbatch((int)pos.size(), SPECKLEN(DEFAULTMAXCOMMENT));
  for (size_t i = 0; i < pos.size(); i++) {
    // Records lie bytesperspeck apart, a length chosen when the batch is made, so NthS has to be
    // used instead of plain indexing on speck.
    speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
    sp->p = pos[i];
    sp->size = 1;
    sp->rgba = 0x102030;
  }
  return sl;
}

// Puts the eye at the origin looking down -z, so a particle at z = -1 is at distance 1 and one at
// the origin lies on the eye plane.
void identityframe(stuff* st, tovka_frame* fr, int width = 200) {
  Matrix proj = Tidentity;
  tovka_frame_setup(st, &Tidentity, &proj, width, fr);
}

}  // namespace

TEST(RenderMath, FastVariantSizesAndAlphas) {
  // The limits are brightnesses in units of 256 per pixel: 0.05 x 256 = 12.8 is cut to 12, and 10
  // x 10 x 256 = 25600.
  tovka_fastlim lim = tovka_fast_limits(0.05f, 10);
  EXPECT_EQ(lim.pxmin, 12);
  EXPECT_EQ(lim.pxmax, 25600);
  struct Case {
    int b, faint;
    int drawn, size, alpha;
  } cases[] = {
      {300, 0, 1, 2, 75}, {100, 0, 1, 1, 100}, {30000, 0, 1, 10, 255}, {5, 4, 1, 1, 12},
      {5, 5, 0, 0, 0},    {12, 200, 1, 1, 12}, {25599, 0, 1, 10, 255}, {2147483647, 0, 1, 10, 255},
  };
  // Alpha is the brightness spread over size x size pixels: 300 does not fit one pixel, so it gets
  // size 2 and 300 / 4 = 75. Below pxmin the point is drawn with alpha 12 if b exceeds the faint
  // threshold (5 against 4) and dropped if not (5 against 5). At 12 the threshold no longer
  // matters, so even 200 does not drop it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    tovka_pointclass pc{};
    unsigned oops = 0;
    ASSERT_EQ(tovka_fast_point(&lim, c.b, c.faint, &pc, &oops), c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(pc.size, c.size);
    EXPECT_EQ(pc.alpha, c.alpha);
    EXPECT_EQ(oops, 0u);
  }
}

// Each case has exactly one value to clamp, so the counter must end at 1. With FAINT 2.0 the lower
// limit is 2 x 256 = 512; brightness 100 is under it and would take alpha 512, which is clamped to
// 255. With LARGE 64 the smooth limit is 64 x 64 x 1024 = 4194304, so 4000000 is still looked up
// in the table instead of taking the largest size.
TEST(RenderMath, OutOfRangeSettingsAreClampedAndCounted) {
  struct Case {
    bool fast;
    float pfaint, plarge;
    int b;
    int size, alpha;
  } cases[] = {
      {true, 0.05f, -10, 30000, 63, 255},    // negative LARGE: size below the table
      {true, 2.0f, 10, 100, 1, 255},         // FAINT above 1: alpha past the gamma table
      {false, 0.05f, 64, 4000000, 63, 255},  // brightness beyond the smooth table
      {false, 0.001f, 10, 1, 1, 1},          // a faint point of alpha 0 stays small, not largest
  };
  tovka_smoothtables t;
  tovka_smooth_tables(-1, &t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    tovka_pointclass pc{};
    unsigned oops = 0;
    if (c.fast) {
      tovka_fastlim lim = tovka_fast_limits(c.pfaint, c.plarge);
      ASSERT_EQ(tovka_fast_point(&lim, c.b, 0, &pc, &oops), 1);
    } else {
      tovka_smoothlim lim = tovka_smooth_limits(&t, c.pfaint, c.plarge);
      ASSERT_EQ(tovka_smooth_point(&t, &lim, c.b, 0, &pc, &oops), 1);
    }
    EXPECT_EQ(pc.size, c.size);
    EXPECT_EQ(pc.alpha, c.alpha);
    EXPECT_EQ(oops, 1u);
  }
}

TEST(RenderMath, SmoothVariant) {
  tovka_smoothtables t;
  tovka_smooth_tables(-1, &t);
  EXPECT_FLOAT_EQ(t.percoverage[1], 0.25f);
  EXPECT_EQ(t.apxsize[7], 3);
  // Smooth sizes count half pixels, so a pixel holds 4 x 256 = 1024: 0.05 x 1024 = 51.2 gives 51,
  // and 10 x 10 x 1024 = 102400.
  tovka_smoothlim lim = tovka_smooth_limits(&t, 0.05f, 10);
  EXPECT_EQ(lim.pxmin, 51);
  EXPECT_EQ(lim.pxmax, 102400);
  tovka_pointclass pc{};
  ASSERT_EQ(tovka_smooth_point(&t, &lim, 2000, 0, &pc, nullptr), 1);
  EXPECT_EQ(pc.size, 3);  // 1.5 pixels
  // 2000 spread over 3 x 3 half-pixel cells is 222.2, cut to 222.
  EXPECT_EQ(pc.alpha, 222);
  ASSERT_EQ(tovka_smooth_point(&t, &lim, 200000, 0, &pc, nullptr), 1);
  // 200000 is above pxmax, so the size is LARGE itself, 10 pixels or 20 half pixels.
  EXPECT_EQ(pc.size, 20);
  EXPECT_EQ(pc.alpha, 255);

  tovka_smoothtables hack;
  // With 1 in place of -1 these entries are even, that is whole pixels: 2, then 4. Coverage
  // follows the rounded size, 1 / (4 x 4) = 0.0625.
  tovka_smooth_tables(1, &hack);
  EXPECT_EQ(hack.apxsize[0], 2);
  EXPECT_EQ(hack.apxsize[8], 4);
  EXPECT_FLOAT_EQ(hack.percoverage[3], 0.0625f);
}

// Converting a double outside the range of int, or a NaN, is undefined in C++, so the function has
// to settle these inputs before it casts.
TEST(RenderMath, SaturatingTruncation) {
  EXPECT_EQ(tovka_trunc_sat(1e30), 2147483647);
  EXPECT_EQ(tovka_trunc_sat(std::numeric_limits<double>::infinity()), 2147483647);
  // The smallest int is written as a difference because 2147483648 does not fit an int literal.
  EXPECT_EQ(tovka_trunc_sat(-1e30), -2147483647 - 1);
  EXPECT_EQ(tovka_trunc_sat(std::nan("")), 0);
  EXPECT_EQ(tovka_trunc_sat(-2.7), -2);
}

TEST(RenderMath, GammaThinningAndChroma) {
  unsigned char g[256];
  tovka_invgamma(0, g);
  // The mask drops the two lowest bits, so 252 to 255 all pass.
  EXPECT_EQ(g[1] & 0xFC, 252);
  EXPECT_EQ(g[0], 255);
  tovka_invgamma(1, g);
  EXPECT_EQ(g[100], 100);
  tovka_invgamma(2, g);
  // The exponent is 1 / gamma: the square root of 64 / 255 is about 0.501, which gives 128.
  EXPECT_EQ(g[64], (int)(pow(64 / 255.0, 0.5) * 255.99));

  unsigned char rs[256], fr[256];
  // An identity table makes the scaling visible: entry i becomes i x FAINT, so 255 x 0.5 = 127.5
  // is cut to 127.
  for (int i = 0; i < 256; i++) rs[i] = (unsigned char)i;
  tovka_faintrand(rs, 0.5f, fr);
  EXPECT_EQ(fr[255], 127);
  tovka_faintrand(rs, 3.0f, fr);
  EXPECT_EQ(fr[200], 255);  // a FAINT above 1 saturates instead of wrapping
  EXPECT_EQ(tovka_faintindex(3), 12u);
  // The index is (n x n + n) mod 256, as in 3 x 3 + 3 = 12. The expected value is worked out in 64
  // bits because 100000 squared does not fit in 32.
  EXPECT_EQ(tovka_faintindex(100000), (unsigned)((100000ull * 100000ull + 100000ull) & 255));

  // (5 - 2) x 2 = 6; the other two calls give -14 and 996 before they are clamped to 0 and 10.
  EXPECT_EQ(tovka_chroma_index(5, 2, 2, 10), 6);
  EXPECT_EQ(tovka_chroma_index(-5, 2, 2, 10), 0);
  EXPECT_EQ(tovka_chroma_index(500, 2, 2, 10), 10);
}

TEST(RenderMath, FadeModels) {
  auto st = blankset();
  Point eye = {{0, 0, 0}}, x = {{0, 0, -2}};
  struct Case {
    FadeType model;
    float knee1, knee2, d;
    bool drawn;
    float dist2;
    int effective;
  } cases[] = {
      {F_SPHERICAL, 0, 0, 2, true, 4, F_SPHERICAL}, {F_PLANAR, 0, 0, 2, true, 4, F_PLANAR},
      {F_PLANAR, 0, 0, 0, false, 0, F_PLANAR},      {F_LINEAR, 0, 3, 0, false, 0, F_LINEAR},
      {F_LINEAR, 0, 3, 2, true, 6, F_LINEAR},       {F_LREGION, 0, 3, 0, false, 0, F_LREGION},
      {F_CONSTANT, 0, 0, 2, true, 1, F_CONSTANT},   {F_KNEE12, 0, 5, 2, true, 4, F_KNEE2},
      {F_KNEE12, 1, 0, 2, true, 4, F_SPHERICAL},    {F_KNEE12, 3, 5, 2, true, 9, F_KNEE12},
  };
  // The particle is 2 units from the eye and d is passed separately, so a case can put it on the
  // eye plane with d = 0. F_LINEAR yields d x knee2 = 2 x 3 = 6. F_KNEE12 keeps its model only
  // with both knees set; there d = 2 is nearer than knee1 = 3, so the result is 3 x 3 = 9.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << " d " << c.d);
    st->fade = c.model;
    st->fadeknee1 = c.knee1;
    st->fadeknee2 = c.knee2;
    tovka_fade f;
    tovka_fade_setup(st.get(), &eye, &f);
    EXPECT_EQ(f.model, c.effective);
    float d2 = 0;
    EXPECT_EQ(tovka_fade_dist2(&f, &x, c.d, &d2), c.drawn);
    // For a particle that is not drawn the squared distance has no meaning and is not compared.
    if (c.drawn) {
      EXPECT_FLOAT_EQ(d2, c.dist2);
    }
  }
}

TEST(RenderMath, FrameQuantities) {
  auto st = blankset();
  st->textsize = 0.5f;
  Matrix mv;
  mtranslation(&mv, 0, 0, -10);  // object 10 units in front of the eye
  Matrix proj = Tidentity;
  proj.m[0] = 2;
  tovka_frame fr;
  tovka_frame_setup(st.get(), &mv, &proj, 100, &fr);
  // 2 / (width x m[0]) = 2 / (100 x 2) = 0.01.
  EXPECT_FLOAT_EQ(fr.radperpix, 0.01f);
  EXPECT_NEAR(fr.fwd.x[2], -1, 1e-6);
  EXPECT_NEAR(fr.eyepoint.x[2], 10, 1e-5);
  Point o = {{0, 0, 0}};
  EXPECT_NEAR(tovka_dist(&fr, &o), 10, 1e-5);
  EXPECT_NEAR(fr.Ttext.m[0], 0.5f, 1e-6);
  // The text matrix takes its scale from textsize but must not carry the view's shift of -10.
  EXPECT_EQ(fr.Ttext.m[14], 0);
  EXPECT_EQ((unsigned)fr.rgba, 0xFFFFFFFFu);
  st->alpha = 0.5f;
  st->subsample = 3;
  st->everycomp = 1;
  st->psize = 2;
  tovka_frame_setup(st.get(), &mv, &proj, 100, &fr);
  // Alpha sits in the top byte, 0.5 x 255 cut to 127. The cast to unsigned keeps the shift from
  // dragging in a sign bit.
  EXPECT_EQ((unsigned)fr.rgba >> 24, 127u);
  EXPECT_EQ(fr.skip, 3);
  // everycomp makes up for thinning: drawing one particle in 3 triples the brightness factor, 2 x
  // 3 = 6.
  EXPECT_FLOAT_EQ(fr.plum, 6);
}

namespace {
struct Flushes {
  std::vector<std::pair<int, int>> calls;  // (size, n)
};
// Matches the flush callback's signature; ctx must point to a Flushes that outlives the call.
void record(void* ctx, int size, const tovka_cpoint*, int n) {
  ((Flushes*)ctx)->calls.push_back({size, n});
}
}  // namespace

TEST(RenderMath, PointBucketsAndClamps) {
  auto st = blankset();
  st->fast = 1;
  st->pfaint = 0.05f;
  st->plarge = 50;
  // 200 points at distance 1 with brightness 256 x 1.5 = 384: size 2 each.
  std::vector<Point> pos(200, Point{{0, 0, -1}});
  pos.push_back(Point{{0, 0, 0}});  // on the eye plane: not drawn
  specklist* sl = batch(pos);
  // Stops at 200 so that the particle on the eye plane keeps its own size.
  for (int i = 0; i < 200; i++) NthS(sl->dazure, i, sl->bytesperspeck)->size = 1.5f;
  st->sl = sl;
  tovka_frame fr;
  identityframe(st.get(), &fr);
  Flushes f;
  EXPECT_EQ(tovka_points_prepare(st.get(), &fr, sl, record, &f), 200);
  ASSERT_EQ(f.calls.size(), 2u);
  // A bucket is handed over as soon as it holds 180 points, and what is left follows at the end,
  // so 200 points of one size arrive as 180 and 20.
  EXPECT_EQ(f.calls[0], std::make_pair(2, 180));
  EXPECT_EQ(f.calls[1], std::make_pair(2, 20));
  // The limit is written back into the settings, not just into the frame, so it outlasts the call.
  EXPECT_FLOAT_EQ(st->plarge, 32);  // a fast frame lowers LARGE to 32 ...
  st->fast = 0;
  tovka_points_prepare(st.get(), &fr, sl, record, &f);
  EXPECT_FLOAT_EQ(st->plarge, 32);  // ... and it stays for smooth frames

  // Selection: only particles matching the "see" operand are drawn.
  st->fast = 1;
  sl->sel[0] = 1;
  // A particle passes when its bits under wanted equal those in wanton; here bit 0 must be set,
  // which holds for particle 0 alone.
  st->seesel.wanted = 1;
  st->seesel.wanton = 1;
  f.calls.clear();
  EXPECT_EQ(tovka_points_prepare(st.get(), &fr, sl, record, &f), 1);
  // Label batches and other kinds are never points.
  st->seesel = SelOp{};
  sl->special = MARKERS;
  EXPECT_EQ(tovka_points_prepare(st.get(), &fr, sl, record, &f), 0);
  dazure_freebatch(sl);
}

TEST(RenderExtrasMath, FanCorners) {
  float c[TOVKA_MAXFAN][2];
  tovka_fan_corners(4, c);
  for (int k = 0; k < 4; k++) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(hypot(c[k][0], c[k][1]), sqrt(2.0), 1e-5);
    // Corner k lies at 45 + 90k degrees. The fmod brings that into the range of atan2: for k = 2,
    // 225 becomes -135.
    EXPECT_NEAR(atan2(c[k][1], c[k][0]) * 180 / M_PI, fmod(45 + 90 * k + 180, 360) - 180, 1e-3);
  }
  auto st = blankset();
  st->npolygon = 20;
  // The update caps npolygon in the settings themselves and refills the shared nxyfan and xyfan,
  // so it has to run again after npolygon changes.
  tovka_fan_update(st.get());
  EXPECT_EQ(st->npolygon, 16);
  EXPECT_EQ(nxyfan, 16);
  st->npolygon = 4;
  tovka_fan_update(st.get());
  EXPECT_NEAR(xyfan[0][0], 1, 1e-6);
  EXPECT_NEAR(xyfan[0][1], 1, 1e-6);
}

TEST(RenderExtrasMath, DepthSortFarthestFirst) {
  auto st = blankset();
  std::vector<Point> pos = {{{0, 0, 2}},   {{0, 0, 9}}, {{0, 0, -1}},
                            {{0, 0, NAN}}, {{0, 0, 5}}, {{0, 0, INFINITY}}};
  specklist* sl = batch(pos);
  // The depth plane is global state read by the collector. With this normal and offset 0 the depth
  // is simply z, so -1 is behind the eye and is left out. NaN has to go too, since it compares
  // false with everything and would leave the sort without a consistent order.
  depth_fwd = Point{{0, 0, 1}};
  depth_d = 0;
  tovka_depthrec* rec = nullptr;
  // The collector allocates the records, and the caller releases them with free.
  int n = tovka_depth_collect(st.get(), sl, 0, &rec);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(rec[0].dist, 9);
  EXPECT_EQ(rec[1].dist, 5);
  EXPECT_EQ(rec[2].dist, 2);
  EXPECT_EQ(depthcmp(&rec[0], &rec[1]), -1);
  EXPECT_EQ(depthcmp(&rec[1], &rec[0]), 1);
  EXPECT_EQ(depthcmp(&rec[1], &rec[1]), 0);
  free(rec);
  dazure_freebatch(sl);
}

TEST(RenderExtrasMath, RecordLengthsAndLevels) {
  // Room for three values, so indices 0 to 2 fit and 3 is the first one past the record; -1 is
  // accepted as well.
  specklist* sl = dazure_newbatch(1, SMALLSPECKLEN(3));
  EXPECT_TRUE(tovka_holds(sl, -1));
  EXPECT_TRUE(tovka_holds(sl, 2));
  EXPECT_FALSE(tovka_holds(sl, 3));
  dazure_freebatch(sl);
  // The level is a bit number in a 32-bit mask. Shifting by 32 or more, or by a negative count, is
  // undefined, so such levels must be answered as off before the shift.
  EXPECT_TRUE(tovka_levelon(-1, 31));
  EXPECT_FALSE(tovka_levelon(-1, 32));
  EXPECT_FALSE(tovka_levelon(-1, 40));
  EXPECT_FALSE(tovka_levelon(-1, -1));
  EXPECT_TRUE(tovka_levelon(4, 2));
}
