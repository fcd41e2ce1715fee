// A fresh particle set's defaults, record lengths, colour correction, and the
// host seam: scene objects, aliases, matrices, background colour, captured msg lines.
#include "tovkabrains.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tovka_scene.h"
#include "tovka_testhost.h"

namespace {

// Pins down what a new particle set contains, how its colours are corrected, how long a particle
// record is and how the scene hands out objects. Set tests take a fresh set from dazure_init; the
// colour test then changes rgbgamma or rgbright and calls dazure_rgbremap, which rebuilds the
// rgbmap tables and the cooked colours. Scene tests work on one scene shared by the whole program,
// so their fixture resets it before and after. Within them the order of calls matters, because a
// lookup that finds or creates an object makes it current for the next one.
struct FreshSet : ::testing::Test {
  stuff* st = nullptr;
  void SetUp() override {
    testhost_clear();
    st = dazure_init(0, nullptr);
    ASSERT_NE(st, nullptr);
  }
  void TearDown() override { testhost_freeset(st); }
};

// Packs red into the low byte, then green, then blue, with alpha left 0: rgb(17, 238, 238) is
// 0xEEEE11.
int rgb(int r, int g, int b) {
  return r | (g << 8) | (b << 16);
}

}  // namespace

TEST_F(FreshSet, ScalarDefaults) {
  // Comparison is exact, in double. A float default with no exact binary value is listed with an f
  // suffix, so 0.05f is compared with the same rounded number; utwrap is a double and takes a
  // plain 0.1.
  struct {
    const char* name;
    double got, want;
  } floats[] = {
      {"spacescale", st->spacescale, 1},
      {"psize", st->psize, 1},
      {"gamma", st->gamma, 2.5},
      {"alpha", st->alpha, 0.5},
      {"chromaslidestart", st->chromaslidestart, 2},
      {"chromaslidelength", st->chromaslidelength, 20},
      {"mullions", st->mullions, 0},
      {"boxlabelscale", st->boxlabelscale, 1},
      {"goboxscale", st->goboxscale, 1},
      {"txscale", st->txscale, 0.5},
      {"textsize", st->textsize, 0.05f},
      {"menudemandfps", st->menudemandfps, 4},
      {"pfaint", st->pfaint, 0.05f},
      {"plarge", st->plarge, 10},
      {"fadeknee1", st->fadeknee1, 10},
      {"textmin", st->textmin, 2},
      {"fadeknee2", st->fadeknee2, 1},
      {"knee2steep", st->knee2steep, 1},
      {"gscale", st->gscale, 1},
      {"polymin", st->polymin, 0.5},
      {"polymax", st->polymax, 1e8f},
      {"polyfademax", st->polyfademax, 0},
      {"emphfactor", st->emphfactor, 10},
      {"boxlinewidth", st->boxlinewidth, 0.75},
      {"utmin", st->utmin, -(double)FLT_MAX},
      {"utmax", st->utmax, (double)FLT_MAX},
      {"utwrap", st->utwrap, 0.1},
  };
  for (auto& f : floats) EXPECT_EQ(f.got, f.want) << f.name;
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(st->rgbgamma[c], 1);
    EXPECT_EQ(st->rgbright[c], 1);
  }

  struct {
    const char* name;
    int got, want;
  } ints[] = {
      {"usepoint", st->usepoint, 1},
      {"usemeshes", st->usemeshes, 1},
      {"usepoly", st->usepoly, 0},
      {"polyorivar0", st->polyorivar0, -1},
      {"useme", st->useme, 1},
      {"usetext", st->usetext, 1},
      {"useboxes", st->useboxes, 1},
      {"usetextaxes", st->usetextaxes, 1},
      {"usetextures", st->usetextures, 1},
      {"polyarea", st->polyarea, 0},
      {"useellipsoids", st->useellipsoids, 1},
      {"polysizevar", st->polysizevar, -1},
      {"use_chromadepth", st->use_chromadepth, 0},
      {"boxlevelmask", st->boxlevelmask, -1},
      {"boxaxes", st->boxaxes, 0},
      {"texturevar", st->texturevar, -1},
      {"boxlabels", st->boxlabels, 0},
      {"npolygon", st->npolygon, 11},
      {"subsample", st->subsample, 1},
      {"everycomp", st->everycomp, 1},
      {"maxcomment", st->maxcomment, 27},
      {"dazureeq", st->dazureeq, 0},
      {"fade", st->fade, F_SPHERICAL},
      {"sizedby", st->sizedby, 0},
      {"coloredby", st->coloredby, 1},
      {"sizeseq", st->sizeseq, 0},
      {"threshseq", st->threshseq, 0},
      {"useemph", st->useemph, 0},
      {"ntimes", st->ntimes, 0},
      {"ndata", st->ndata, 0},
      {"curtime", st->curtime, 0},
      {"curdata", st->curdata, 0},
      {"datatime", st->datatime, 0},
      {"boxlevels", st->boxlevels, 0},
      {"usertrange", st->usertrange, 0},
      {"depthsort", st->depthsort, 0},
      {"ncmap", st->ncmap, 31},
      {"boxncmap", st->boxncmap, 31},
      {"textncmap", st->textncmap, 31},
      {"colorseq", st->colorseq, 0},
  };
  for (auto& f : ints) EXPECT_EQ(f.got, f.want) << f.name;

  EXPECT_EQ(st->alias, nullptr);
  EXPECT_EQ(st->sl, nullptr);
  EXPECT_EQ(st->boxes, nullptr);
  EXPECT_STREQ(st->sdbvars, "mcr");
  EXPECT_EQ(memcmp(&st->objTo2w, &Tidentity, sizeof(Matrix)), 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(st->gtrans.x[i], 0);
  for (const SelOp* s : {&st->emphsel, &st->threshsel, &st->seesel}) {
    EXPECT_EQ(s->wanted, 0u);
    EXPECT_EQ(s->wanton, 0u);
    EXPECT_EQ(s->use, SEL_NONE);
  }
  EXPECT_EQ(st->dyn.ctlcmd, nullptr);
  EXPECT_EQ(st->dyn.getdazure, nullptr);
  for (int d = 0; d < MAXDSETS; d++) {
    EXPECT_EQ(st->anima[d], nullptr);
    EXPECT_EQ(st->fname[d], nullptr);
    EXPECT_EQ(st->meshes[d], nullptr);
  }
}

TEST_F(FreshSet, PrivateClockRunsButNeverMoves) {
  ASSERT_NE(st->clk, nullptr);
  EXPECT_EQ(st->clk->running, 1);
  EXPECT_EQ(st->clk->speed, 0);
  EXPECT_EQ(st->clk->fwd, 1);
  clock_tick(st->clk);
  EXPECT_EQ(clock_time(st->clk), 0);
}

TEST_F(FreshSet, ColourMapsAreCookedAndTextMapStartsGrey) {
  EXPECT_EQ(st->cmap[0].raw, rgb(17, 238, 238));
  EXPECT_EQ(st->cmap[30].raw, rgb(255, 255, 255));
  EXPECT_EQ(st->cmap[30].cooked, rgb(254, 254, 254));  // i/256 tables: 255 cooks to 254
  EXPECT_EQ(st->textcmap[0].raw, rgb(170, 170, 170));
  // 170 * 255 / 256 is 169.3, truncated to 169.
  EXPECT_EQ(st->textcmap[0].cooked, rgb(169, 169, 169));
  // Entry 0 is the only place where the text map departs from the main map; the box map matches
  // throughout. memcmp covers raw and cooked together.
  for (int i = 0; i < 31; i++) {
    EXPECT_EQ(st->cmap[i].cooked, dazure_cookcment(st, st->cmap[i].raw));
    EXPECT_EQ(memcmp(&st->boxcmap[i], &st->cmap[i], sizeof(cment)), 0) << i;
    if (i > 0) {
      EXPECT_EQ(memcmp(&st->textcmap[i], &st->cmap[i], sizeof(cment)), 0) << i;
    }
  }
}

TEST_F(FreshSet, ColourCorrectionTables) {
  EXPECT_EQ(st->rgbmap[0][0], 0);
  // The expected entries fit 255 * (i / 256) ^ (1 / gamma), truncated: 1 gives 0.996 and so 0, and
  // 128 gives 127.5 and so 127.
  EXPECT_EQ(st->rgbmap[0][1], 0);
  EXPECT_EQ(st->rgbmap[1][128], 127);
  EXPECT_EQ(st->rgbmap[2][255], 254);
  EXPECT_EQ((unsigned)dazure_cookcment(st, (int)0x80FFFFFFu), 0x80FEFEFEu);  // alpha passes

  // Only red changes. Entry 64 becomes 255 * sqrt(0.25) = 127.5, so 127, while green at gamma 1
  // keeps 63.
  st->rgbgamma[0] = 2;
  int before = st->colorseq;
  dazure_rgbremap(st);
  EXPECT_EQ(st->rgbmap[0][64], 127);
  EXPECT_EQ(st->rgbmap[1][64], 63);
  // One remap raises the count by exactly one. dazure_current_frame copies this count to the list
  // it captures, so a list captured before the remap carries a lower number.
  EXPECT_EQ(st->colorseq, before + 1);
  EXPECT_EQ(st->cmap[30].cooked & 0xFF, st->rgbmap[0][255]);

  st->rgbright[1] = 1e30f;  // huge brightness saturates instead of overflowing the conversion
  // Converting NaN to an integer is undefined in C++, so the table has to settle on a value, 0,
  // without reaching that conversion.
  st->rgbright[2] = NAN;
  dazure_rgbremap(st);
  EXPECT_EQ(st->rgbmap[1][10], 255);
  EXPECT_EQ(st->rgbmap[1][0], 0);
  EXPECT_EQ(st->rgbmap[2][10], 0);
}

TEST(DazureInit, ReadsTheDataFilesNamedAfterTheProgram) {
  // mkstemp overwrites the X's, so the name must be a writable array.
  char path[] = "/tmp/tovka_init_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs("1 2 3\n4 5 6\n", f);
  fclose(f);
  char prog[] = "prog", missing[] = "/nonexistent/tovka.speck";
  char* argv[] = {prog, path, missing, nullptr};
  testhost_clear();
  stuff* st = dazure_init(3, argv);
  // Removed as soon as init has read it, ahead of the checks, so that a failing ASSERT leaves no
  // file behind.
  unlink(path);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->ntimes, 1);
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 2);
  // A file that can't be opened costs a message, not the set or the data already read.
  EXPECT_TRUE(testhost_saw("/nonexistent/tovka.speck: can't open"));
  testhost_freeset(st);
}

TEST(SpeckRecord, LengthFollowsMaxcomment) {
  // The three lengths fit 137 + maxcomment rounded up to a multiple of 4: 137 gives 140, 164 stays
  // 164 and 165 gives 168.
  EXPECT_EQ(SPECKLEN(0), 140);
  EXPECT_EQ(SPECKLEN(27), 164);
  EXPECT_EQ(SPECKLEN(28), 168);
  EXPECT_EQ(SMALLSPECKLEN(3), 32);
  // The longest permitted record must still fit the read buffer in one piece.
  EXPECT_LE(SPECKLEN(MAXCOMMENT_LIMIT), READBUFBYTES);
}

TEST(SpeckRecord, MaxcommentIsClampedWithAMessage) {
  testhost_clear();
  // The set may be null here; only the returned number is checked. An allowed value passes without
  // a message.
  EXPECT_EQ(dazure_set_maxcomment(nullptr, 40), 40);
  EXPECT_TRUE(testhost_lines().empty());
  EXPECT_EQ(dazure_set_maxcomment(nullptr, -5), 0);
  EXPECT_TRUE(testhost_saw("maxcomment -5 out of range"));
  EXPECT_EQ(dazure_set_maxcomment(nullptr, 1 << 30), MAXCOMMENT_LIMIT);
}

namespace {

struct Scene : ::testing::Test {
  void SetUp() override {
    testhost_resetscene();
    testhost_clear();
  }
  void TearDown() override { testhost_resetscene(); }
};

}  // namespace

TEST_F(Scene, NamesResolveCreateAndMakeCurrent) {
  stuff* out = nullptr;
  EXPECT_EQ(tovka_object("g1", &out, 0), TOVKA_NOOBJ);  // missing, not created
  EXPECT_TRUE(testhost_saw("Don't understand object name \"g1\""));
  EXPECT_EQ(tovka_object("g1", &out, 1), 1);
  ASSERT_NE(out, nullptr);
  stuff* g1 = out;
  EXPECT_EQ(tovka_scene_current(), 1);

  // Every name form for object 1; the camera names answer -3 and still hand back the current set.
  struct {
    const char* name;
    int want;
  } cases[] = {{"g1", 1},  {"1", 1},     {"g1=stars", 1},    {"1=x", 1},         {"[g1]", 1},
               {"[g1", 1}, {"[g1]x", 1}, {"g 1", 1},         {"+1", 1},          {" 1=", 1},
               {"g01", 1}, {"g1x", -3},  {"c", TOVKA_NOOBJ}, {"c0", TOVKA_NOOBJ}};
  for (auto& k : cases) {
    // Reset for each name, so a call that left the pointer unwritten would be noticed.
    stuff* o = nullptr;
    EXPECT_EQ(tovka_object(k.name, &o, 0), k.want) << k.name;
    EXPECT_EQ(o, g1) << k.name;
  }

  EXPECT_EQ(tovka_object("g3", &out, 1), 3);
  // The count is one past the highest number, empty slots included: g1 and g3 give 4.
  EXPECT_EQ(tovka_scene_count(), 4);
  EXPECT_EQ(tovka_scene_set(2), nullptr);  // the gap stays empty

  out = nullptr;
  EXPECT_EQ(tovka_object(nullptr, &out, 0), 3);
  EXPECT_EQ(out, tovka_scene_set(3));

  testhost_clear();
  out = nullptr;
  EXPECT_EQ(tovka_object("g99999", &out, 1), TOVKA_NOOBJ);  // refused, nothing allocated
  EXPECT_EQ(out, tovka_scene_set(3));                       // left at the current set
  EXPECT_EQ(tovka_scene_count(), 4);
  EXPECT_EQ(tovka_object("[g2", &out, 1), 2);  // the bracket form needs no closing bracket
  EXPECT_EQ(out, tovka_scene_set(2));
  EXPECT_EQ(tovka_object("g-1", &out, 1), 4);  // a negative number appends
  EXPECT_EQ(tovka_scene_count(), 5);
  // An object made by number has no alias, and that reads as an empty string, not null.
  EXPECT_STREQ(tovka_get_alias(out), "");
}

TEST_F(Scene, EveryLookupMakesItsObjectCurrent) {
  stuff* out = nullptr;
  ASSERT_EQ(tovka_object("g2", &out, 1), 2);
  stuff* g2 = out;
  ASSERT_EQ(tovka_object("g1", &out, 1), 1);
  stuff* g1 = out;
  // The lookup with no name answers the object of the current set, which the last lookup chose.
  EXPECT_EQ(*tovka_scene_currentref(), g1);
  EXPECT_EQ(tovka_object(nullptr, &out, 0), 1);
  EXPECT_EQ(out, g1);
  EXPECT_EQ(tovka_object("g2=dust", &out, 0), 2);
  EXPECT_EQ(*tovka_scene_currentref(), g2);
  EXPECT_EQ(tovka_object(nullptr, nullptr, 0), 2);

  // A bound variable is the current set: what it holds is current, whoever wrote it.
  stuff* mine = g1;
  // From here the scene reads and writes the current set through this local variable, which is why
  // it is unbound before the test returns.
  tovka_scene_bindcurrent(&mine);
  EXPECT_EQ(tovka_object(nullptr, nullptr, 0), 1);
  EXPECT_EQ(tovka_scene_current(), 1);
  EXPECT_EQ(tovka_object("g2", nullptr, 0), 2);
  EXPECT_EQ(mine, g2);
  tovka_scene_bindcurrent(nullptr);
}

TEST_F(Scene, AliasesPickTheNewestObject) {
  stuff* out = nullptr;
  // A name that is not a number takes a free slot, 0 here, and becomes the object's alias.
  ASSERT_EQ(tovka_object("stars", &out, 1), 0);
  stuff* first = out;
  EXPECT_STREQ(tovka_get_alias(first), "stars");
  ASSERT_EQ(tovka_object("g4", &out, 1), 4);
  tovka_set_alias(out, "stars");
  // Objects 0 and 4 share the alias and the later one wins; once its alias is cleared, the same
  // name finds 0 again.
  EXPECT_EQ(tovka_object("stars", &out, 0), 4);
  tovka_set_alias(out, nullptr);
  EXPECT_STREQ(tovka_get_alias(out), "");
  EXPECT_EQ(tovka_object("stars", &out, 0), 0);
  EXPECT_EQ(out, first);
  EXPECT_EQ(tovka_idof(first), 0);
  EXPECT_STREQ(tovka_get_alias(nullptr), "");
  EXPECT_EQ(tovka_idof(nullptr), 1);  // the first empty slot
}

TEST_F(Scene, MatricesParentsCentreAndBackground) {
  stuff* out = nullptr;
  ASSERT_EQ(tovka_object("g1", &out, 1), 1);
  Matrix m;
  mtranslation(&m, 1, 2, 3);
  tovka_seto2w(nullptr, 1, &m);
  tovka_seto2w(nullptr, -3, &Tidentity);  // outside the scene: ignored
  Matrix got = Tidentity;
  tovka_geto2w(nullptr, 1, &got);
  EXPECT_EQ(memcmp(&got, &m, sizeof m), 0);
  // Prefilled because a lookup outside the scene leaves the output alone; a caller must set its
  // own default first.
  Matrix untouched = m;
  tovka_geto2w(nullptr, 7, &untouched);
  EXPECT_EQ(memcmp(&untouched, &m, sizeof m), 0);

  tovka_parent(out, -1);
  EXPECT_EQ(tovka_scene_parent(1), -1);

  Point p = {{4, 5, 6}};
  tovka_center(&p);
  EXPECT_EQ(tovka_scene_center()->x[2], 6);

  EXPECT_STREQ(tovka_bgcolor(nullptr), "0.000 0.000 0.000");
  EXPECT_STREQ(tovka_bgcolor("0.5"), "0.500 0.500 0.500");
  // A missing third value keeps the blue in force, 0.5 from the call before, so these calls depend
  // on their order. A lone number fills all three.
  EXPECT_STREQ(tovka_bgcolor("1,0.25"), "1.000 0.250 0.500");
  EXPECT_STREQ(tovka_bgcolor("0.1 0.2 0.3"), "0.100 0.200 0.300");
  EXPECT_STREQ(tovka_bgcolor("junk"), "0.100 0.200 0.300");
}

TEST_F(Scene, SharedClockAndRunningSwitch) {
  SClock shared;
  clock_init(&shared);
  // Installed before the object is created, whose set must then use this clock instead of a
  // private one.
  tovka_scene_setclock(&shared);
  stuff* out = nullptr;
  ASSERT_EQ(tovka_object("g1", &out, 1), 1);
  EXPECT_EQ(out->clk, &shared);
  tovka_set_running(out, 1);
  EXPECT_EQ(shared.running, 1);
  EXPECT_EQ(shared.walltimed, 1);
  // Cleared by hand as a marker: a start from rest sets walltimed, so if it stays 0 the second
  // call did no restart.
  shared.walltimed = 0;
  tovka_set_running(out, 5);  // already running: nothing changes
  EXPECT_EQ(shared.walltimed, 0);
  tovka_set_running(out, 0);
  EXPECT_EQ(shared.running, 0);
  // shared is a local, so the objects that point to it must go before it does; the reset in
  // TearDown would come too late.
  testhost_resetscene();
  tovka_scene_setclock(nullptr);
}

TEST(TestHost, CapturesMsgLines) {
  testhost_clear();
  const char* user = "%s%n";  // user text is an argument, never the format
  msg("reply: %s", user);
  msg("%d", 42);
  ASSERT_EQ(testhost_lines().size(), 2u);
  EXPECT_EQ(testhost_lines()[0], "reply: %s%n");
  EXPECT_EQ(testhost_last(), "42");
  std::string big(20000, 'x');
  msg("%s", big.c_str());
  // 10239 characters and the terminating zero make 10240 bytes, so the 20000 character text loses
  // its tail.
  EXPECT_EQ(testhost_last().size(), 10239u);  // cut, still terminated
}
