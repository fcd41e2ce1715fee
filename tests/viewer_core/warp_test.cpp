// The warp plug-in: its options, the four models' positions, the status
// lines, the per-context caches and the ride-along, on sets built in memory.
#include "warp.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "futil.h"
#include "set_fixture.h"
#include "textures.h"
#include "tovka_host.h"
#include "tovka_parse.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

const double kDeg = M_PI / 180;

struct Particle {
  float x, y, z;
  std::vector<float> val;
};

class WarpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = fresh_set();
    ASSERT_NE(st, nullptr);
    set_dsp_context(0);
  }
  void TearDown() override {
    set_dsp_context(0);
    st->sl = st->frame_sl = nullptr;
    testhost_freeset(st);
  }

  // A batch at dataset 0, step 0 with records of nval values.
  specklist* add(const std::vector<Particle>& ps, int nval) {
    specklist* sl = dazure_newbatch((int)ps.size(), SMALLSPECKLEN(nval));
    for (size_t i = 0; i < ps.size(); i++) {
      speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
      sp->p = Point{{ps[i].x, ps[i].y, ps[i].z}};
      for (size_t k = 0; k < ps[i].val.size() && (int)k < nval; k++) sp->val[k] = ps[i].val[k];
    }
    sl->dazureeq = ++st->dazureeq;
    dazure_insertdazure(st, 0, 0, sl);
    return sl;
  }

  // The line as the data-file reader hands it over; 1 when it installed the warp.
  int warp(const char* line) {
    testhost_clear();
    std::vector<char> text(line, line + strlen(line) + 1), buf(2 * text.size() + 8);
    char* argv[128];
    char* comment = nullptr;
    int argc = tokenize(text.data(), buf.data(), 128, argv, &comment);
    return warp_read(&st, argc, argv, nullptr, nullptr);
  }
  // A typed command through the interpreter.
  int command(const char* line) {
    testhost_clear();
    std::vector<char> text(line, line + strlen(line) + 1), buf(2 * text.size() + 8);
    char* argv[64];
    char* comment = nullptr;
    int argc = tokenize(text.data(), buf.data(), 64, argv, &comment);
    return dazure_parse_args(&st, argc, argv);
  }
  warpstuff* ws() const { return (warpstuff*)st->dyn.data; }
  specklist* at(double t) { return warp_get_tovka(&st->dyn, st, t); }
  static Point pos(specklist* sl, int i) { return NthS(sl->dazure, i, sl->bytesperspeck)->p; }
  static void expect_near(const Point& p, double x, double y, double z) {
    EXPECT_NEAR(p.x[0], x, 1e-4);
    EXPECT_NEAR(p.x[1], y, 1e-4);
    EXPECT_NEAR(p.x[2], z, 1e-4);
  }

  stuff* st = nullptr;
};

TEST_F(WarpTest, DiskTurnsFasterInsideThanOutside) {
  add({{3, 0, 0, {}}, {11, 0, 0, {}}, {10, 0, 0, {}}}, 0);
  ASSERT_EQ(warp("warp -r 5 -p 100"), 1);
  EXPECT_FLOAT_EQ(ws()->tunit, 30);
  specklist* sl = at(1);
  ASSERT_NE(sl, nullptr);
  EXPECT_NEAR(ws()->tfrac, 0.3, 1e-6);
  expect_near(pos(sl, 0), 3 * cos(108 * kDeg), 0, 3 * sin(108 * kDeg));
  expect_near(pos(sl, 1), 11 * cos(54 * kDeg), 0, 11 * sin(54 * kDeg));

  // A fixed radius stays put; inside it turns forward by (1 - 5.5/10) of the fraction.
  ASSERT_EQ(warp("warp -fix 10"), 1);
  sl = at(1);
  expect_near(pos(sl, 2), 10, 0, 0);
  double a = 0.135 * 360 * kDeg;
  expect_near(pos(sl, 0), 3 * cos(a), 0, 3 * sin(a));
}

TEST_F(WarpTest, ProjectionOptions) {
  struct Case {
    const char* line;
    Particle in;
    double x, y, z;
    const char* message;  // a line printed, or null
  } cases[] = {
      {"warp -wx x:1 -wy z:1 -wz y:1", {1, 2, 3, {}}, 1, 3, 2, nullptr},
      {"warp -wx 2", {1, 2, 3, {4}}, 8, 2, 3, nullptr},
      {"warp -add 1,2,3", {1, 2, 3, {}}, 2, 4, 6, nullptr},
      {"warp -add 1,2", {1, 2, 3, {}}, 1, 2, 3, "warp -add: expected dx,dy,dz"},
      // The list goes on over a negative number and ends at the next option.
      {"warp -wx 1 -1.5 -p 5", {1, 2, 3, {2, 4}}, 2 - 6, 2, 3, nullptr},
      // The reference point lands on the offset.
      {"warp -wx x:1 -ref x:4 -add 1,0,0", {6, 2, 3, {}}, 3, 2, 3, nullptr},
      // A field the records don't hold leaves the positions as they are.
      {"warp -wx 5:1", {1, 2, 3, {7}}, 1, 2, 3, nullptr},
      {"warp -wx 29:1", {1, 2, 3, {}}, 1, 2, 3, "expected {<integer>|<fieldname>|x|y|z}"},
      {"warp -wx nosuch:1", {1, 2, 3, {}}, 1, 2, 3, "not nosuch:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testhost_freeset(st);
    st = fresh_set();
    add({c.in}, 2);
    ASSERT_EQ(warp(c.line), 1);
    if (c.message != nullptr) {
      EXPECT_TRUE(testhost_saw(c.message));
    } else {
      EXPECT_TRUE(testhost_lines().empty()) << testhost_last();
    }
    specklist* sl = at(0.5);
    ASSERT_NE(sl, nullptr);
    expect_near(pos(sl, 0), c.x, c.y, c.z);
  }
}

TEST_F(WarpTest, CoefficientListsRefuseTheConstantAndTooManyFields) {
  std::string thirty = "warp -wx";
  for (int i = 0; i < 30; i++) thirty += " 1";
  for (const std::string& line : {std::string("warp -wx 1,const:2"), thirty}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(warp(line.c_str()), 1);
    EXPECT_TRUE(testhost_saw("warp -wx: expected {<integer>|<fieldname>|x|y|z}: coef, coef, ..."));
  }
  EXPECT_EQ(ws()->sproj[0].len, 29);
  EXPECT_EQ(ws()->sproj[0].maxc, 28);
}

TEST_F(WarpTest, CoreRadii) {
  testhost_resetscene();
  stuff* obj = tovka_scene_create(0);
  ASSERT_NE(obj, nullptr);
  Matrix scale2;
  mscaling(&scale2, 2, 2, 2);
  tovka_seto2w(obj, 0, &scale2);
  struct Case {
    const char* value;
    float rout;
    float rdisk;  // rcoredisk after an evaluation
  } cases[] = {
      {"5", 5.5f, 5}, {"5,0.2", 6, 5}, {"5-7", 7, 5}, {"5w", 5.5f, 2.5f}, {"5o", 5.5f, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string line = std::string("warp -r ") + c.value + " -p 10";
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    std::vector<char> buf(2 * text.size());
    char* argv[16];
    char* comment;
    int argc = tokenize(text.data(), buf.data(), 16, argv, &comment);
    ASSERT_EQ(warp_read(&obj, argc, argv, nullptr, nullptr), 1);
    warpstuff* w = (warpstuff*)obj->dyn.data;
    EXPECT_FLOAT_EQ(w->rcore, 5);
    EXPECT_FLOAT_EQ(w->routercore, c.rout);
    warp_get_tovka(&obj->dyn, obj, 0);
    EXPECT_FLOAT_EQ(w->rcoredisk, c.rdisk);
  }
  testhost_resetscene();
  // Radii that are no number, negative or not finite are refused with the usage.
  for (const char* line : {"warp -r x", "warp -r -2", "warp -r inf", "warp -r 5,nan"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(warp(line), 0);
    EXPECT_TRUE(testhost_saw("Usage: warp"));
  }
}

TEST_F(WarpTest, ParseMatrixCounts) {
  struct Case {
    const char* text;
    int ok;
    double m0, m5, m12, m15;
  } cases[] = {
      {"2", 1, 2, 2, 0, 1},
      {"1,2,3,0,0,0", 1, 1, 1, 1, 1},
      {"1,2,3,0,0,0,3", 1, 3, 3, 1, 1},  // the translation is not scaled
      {"1,0,0,0,4,0,0,0,1", 1, 1, 4, 0, 1},
      {"1,0,0,0,0,1,0,0,0,0,1,0,7,8,9,1", 1, 1, 1, 7, 1},
      {"1,2,3,4,5", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testhost_clear();
    double m[16] = {0};
    EXPECT_EQ(parsematrix(m, c.text, "warp -T"), c.ok);
    if (!c.ok) {
      EXPECT_EQ(testhost_last(),
                std::string("warp -T ") + c.text + ": expected 1 or 6 or 7 or 9 or 16 numbers");
      continue;
    }
    EXPECT_DOUBLE_EQ(m[0], c.m0);
    EXPECT_DOUBLE_EQ(m[5], c.m5);
    EXPECT_DOUBLE_EQ(m[12], c.m12);
    EXPECT_DOUBLE_EQ(m[15], c.m15);
  }
}

TEST_F(WarpTest, DiskTransformsAreInvertedOnce) {
  // The disk lies in the object's x-y plane: o2d turns it into x-z.
  add({{3, 0, 0, {}}}, 0);
  ASSERT_EQ(warp("warp -r 100 -p 4 -T 0,0,0,90,0,0"), 1);
  specklist* sl = at(1.0 / 30);  // a quarter turn
  Point p = pos(sl, 0);
  EXPECT_NEAR(p.x[0], 0, 1e-4);
  EXPECT_NEAR(fabs(p.x[1]), 3, 1e-4);
  EXPECT_NEAR(p.x[2], 0, 1e-4);  // stays in the object's plane
  EXPECT_EQ(ws()->has_d2o, -1);
  // A matrix without inverse falls back to the identity with one message.
  ASSERT_EQ(warp("warp -T 0"), 1);
  at(0);
  at(1);
  int n = 0;
  for (const std::string& l : testhost_lines()) n += l == "warp: -T/-F matrix has no inverse";
  EXPECT_EQ(n, 1);
}

TEST_F(WarpTest, StatusLines) {
  add({{1, 0, 0, {}}}, 4);
  struct Case {
    const char* setup;
    const char* command;
    const char* want;
  } cases[] = {
      {"warp -wx 1,2,3,4", "warp", "warp  -wx 0:1, 1:2, 2:3, 3:4"},
      {"warp -wx x:1 -wy 2 -add 1,2,3", "warp", "warp  -wx x:1 -wy 0:2 -add 1,2,3"},
      {"warp -extrapolate 3,2", "warp",
       "warp tfrac 0 at time 0  extrapolate degree 2 using fields 3..8"},
      {"warp -galaxy 5", "warp lock", "warp locked tfrac 0 at time 0  -galaxy 5"},
      {"warp -r 2 -p 10", "warp off",
       "warp off tfrac 0 at time 0  fixp 0 0 0 rfixd 0 fixsys 0 rcored 0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    memset(&st->dyn, 0, sizeof st->dyn);  // a fresh state each time
    ASSERT_EQ(warp(c.setup), 1);
    EXPECT_EQ(command(c.command), 1);
    EXPECT_EQ(testhost_last(), c.want);
    warp_free(&st->dyn);
    memset(&st->dyn, 0, sizeof st->dyn);
  }
  // Named fields show their names; a long projection line is cut at 200 characters.
  snprintf(st->vdesc[0][0].name, VARNAMELEN, "mass");
  ASSERT_EQ(warp("warp -wx 1,2"), 1);
  command("warp");
  EXPECT_EQ(testhost_last(), "warp  -wx mass:1, 1:2");
  std::string many = "warp -wx";
  for (int i = 0; i < 28; i++) many += " 1.234567";
  ASSERT_EQ(warp(many.c_str()), 1);
  command("warp");
  EXPECT_EQ(testhost_last().size(), 200u);
  EXPECT_EQ(testhost_last().compare(0, 28, "warp  -wx mass:1.23457, 1:1."), 0);
}

TEST_F(WarpTest, TheCommandWithoutAWarp) {
  char w[] = "warp";
  char* argv[] = {w, nullptr};
  testhost_clear();
  EXPECT_EQ(warp_parse_args(&st->dyn, st, 1, argv), 1);
  EXPECT_EQ(testhost_last(), "No warp enabled");
  // Typed on a set with no warp, the word is nobody's.
  EXPECT_EQ(command("warp"), 0);
  // The data command alone, or an option without its value, prints the usage.
  for (const char* line : {"warp", "warp -p"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(warp(line), 0);
    EXPECT_EQ(testhost_lines().size(), 12u);
    EXPECT_EQ(st->dyn.data, nullptr);
  }
}

TEST_F(WarpTest, SecondLineKeepsWhatItDoesNotMention) {
  ASSERT_EQ(warp("warp -r 5 -p 100"), 1);
  warpstuff* first = ws();
  ASSERT_EQ(warp("warp -p 50"), 1);
  EXPECT_EQ(ws(), first);
  EXPECT_FLOAT_EQ(ws()->rcore, 5);
  EXPECT_FLOAT_EQ(ws()->period0, 50);
  // A rejected line leaves the installed warp as it was.
  EXPECT_EQ(warp("warp -p 10 -bogus 1"), 0);
  EXPECT_FLOAT_EQ(ws()->period0, 50);
}

TEST_F(WarpTest, LockOffAndOn) {
  add({{3, 0, 0, {}}}, 0);
  ASSERT_EQ(warp("warp -r 100 -p 7"), 1);
  specklist* sl = at(1);
  Point moved = pos(sl, 0);
  EXPECT_EQ(command("warp lock"), 1);
  Point locked = pos(at(2), 0);
  EXPECT_EQ(pos(at(3), 0).x[0], locked.x[0]);
  EXPECT_EQ(command("warp unlock"), 1);
  EXPECT_NE(pos(at(4), 0).x[0], locked.x[0]);
  // Off, the command still reaches the plug-in.
  EXPECT_EQ(command("warp off"), 1);
  EXPECT_EQ(st->dyn.enabled, -1);
  EXPECT_EQ(command("warp on"), 1);
  EXPECT_EQ(st->dyn.enabled, 1);
  EXPECT_EQ(pos(at(1), 0).x[0], moved.x[0]);
}

TEST_F(WarpTest, ExtrapolationAlongStoredFields) {
  add({{1, 2, 3, {0, 0, 0, 1, 0, 2, 0, 3, 1}}}, 9);
  add({{1, 2, 3, {0, 0, 0, 1, 0, 2, 5, 5}}}, 8);
  ASSERT_EQ(warp("warp -extrapolate 3,2 -p 1"), 1);
  specklist* sl = at(2);
  ASSERT_NE(sl, nullptr);
  ASSERT_NE(sl->next, nullptr);
  // Newest batch first: eight values hold only the first group.
  expect_near(pos(sl, 0), 1 + 2, 2, 3 + 4);
  expect_near(pos(sl->next, 0), 1 + 2, 2 + 4 * 3, 3 + 4 + 4);
}

TEST_F(WarpTest, CachesPerContextAndTime) {
  specklist* src = add({{3, 0, 0, {}}, {1, 0, 0, {}}}, 0);
  ASSERT_EQ(warp("warp -r 100 -p 7"), 1);
  specklist* c0 = at(1);
  set_dsp_context(5);
  specklist* c5 = at(1);
  EXPECT_NE(c0, c5);
  EXPECT_NE(c0, src);
  set_dsp_context(0);
  Point before = pos(c0, 0);
  NthS(src->dazure, 0, src->bytesperspeck)->p.x[0] = 6;
  EXPECT_EQ(at(1), c0);
  EXPECT_EQ(pos(c0, 0).x[0], before.x[0]);
  EXPECT_EQ(at(2), c0);
  Point p = pos(c0, 0);
  EXPECT_NEAR(vlength(&p), 6, 1e-4);

  // New data at step 0 replaces the copies; the list on screen goes to the scrap list.
  st->sl = c0;
  dazure_cleardazure(st, 0, 0);
  add({{2, 0, 0, {}}}, 0);
  specklist* fresh = at(3);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->next, nullptr);
  EXPECT_EQ(fresh->ndazure, 1);
  bool scrapped = false;
  for (specklist* s = st->scrap; s != nullptr; s = s->freelink) scrapped = scrapped || s == c0;
  EXPECT_TRUE(scrapped);
  st->sl = nullptr;
}

TEST_F(WarpTest, GalaxyRide) {
  // g0..g7 from value 5: twelve values do not hold them all.
  std::vector<float> g = {0, 0, 0, 0, 0, 0.5f, 0.25f, 2, 1, 0.1f, 0.2f, 3, 4};
  std::vector<float> twelve(g.begin(), g.begin() + 12);
  add({{7, 8, 9, twelve}}, 12);
  ASSERT_EQ(warp("warp -galaxy 5 -p 1"), 1);
  expect_near(pos(at(1), 0), 7, 8, 9);

  testhost_freeset(st);
  st = fresh_set();
  add({{7, 8, 9, g}, {1, 1, 1, g}}, 13);
  ASSERT_EQ(warp("warp -galaxy 5 -p 1"), 1);
  double tau = 0.5;
  double g0 = 0.5, g1 = 0.25, g2 = 2, g3 = 1, g4 = 0.1, g5 = 0.2, g6 = 3, g7 = 4;
  double alpha = g6 * tau + g1, om = g7 / g2, beta = om * tau + g4, gamma = om * tau + g5;
  double l = g2 * g3 * cos(beta), h = 2 * g2 * g3 * sin(beta);
  expect_near(pos(at(tau), 0), (l - g2) * cos(gamma) + h * sin(gamma),
              h * cos(gamma) - (l - g2) * sin(gamma), g0 * sin(alpha));

  // Riding with particle 0 keeps it at its stored place.
  ASSERT_EQ(warp("warp -ride 0"), 1);
  for (double t : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(t);
    expect_near(pos(at(t), 0), 7, 8, 9);
  }
}

TEST_F(WarpTest, SineTable) {
  struct Case {
    double a;
    float s, c;
  } cases[] = {
      {0.25, 1, 0}, {-1e-9, 0, 1}, {0, 0, 1}, {0.5, 0, -1}, {3.125, 0.70710677f, 0.70710677f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    float s = 9, k = 9;
    ASSERT_TRUE(warp_sincos(c.a, &s, &k));
    EXPECT_NEAR(s, c.s, 1e-4);
    EXPECT_NEAR(k, c.c, 1e-4);
  }
  float s, k;
  EXPECT_FALSE(warp_sincos(NAN, &s, &k));
  EXPECT_FALSE(warp_sincos(INFINITY, &s, &k));
}

TEST_F(WarpTest, PluginInitRegistersOnce) {
  plugin_init();
  plugin_init();
  // The data command reaches the warp through the reader registry.
  char w[] = "warp", p[] = "-p", v[] = "10";
  char* argv[] = {w, p, v, nullptr};
  EXPECT_EQ(tovka_read(&st, 3, argv, nullptr), 1);
  EXPECT_EQ(st->dyn.ctlcmd, warp_parse_args);
  EXPECT_EQ(st->clk->continuous, 1);
}

}  // namespace
