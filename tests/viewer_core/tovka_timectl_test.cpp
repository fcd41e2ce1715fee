// Time control of a set: the step a clock time shows, how sets widen the shared
// range, blank steps, plug-in generated lists, the frame snapshot, annotations,
// and the two point-dumping paths checked through GL feedback.
#include "tovka_timectl.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovka_host.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Drives the time control of one particle set and checks what it picks to show. The typical
// fixture test builds a set without data files, adds steps, puts the set's clock at some time and
// calls dazure_set_timestep, which updates curtime, currealtime, sl and the annotation. Data and
// clock time must be in place before that call; dazure_current_frame can then capture the result.
// DumpPoints stands apart: it needs a GL context and checks what two drawing functions send
// through feedback.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost_echo(false);
    st = dazure_init(0, nullptr);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->clk, nullptr);
    st->clk->continuous = 1;
    testhost_clear();
  }
  void TearDown() override { testhost_freeset(st); }

  // One particle at each of the given steps of dataset 0.
  void fill(std::initializer_list<int> steps) {
    for (int t : steps) {
      // addchunk files the particle under the step held in datatime, so that field is moved first;
      // steps left out of the list stay blank.
      st->datatime = t;
      speck sp{};
      sp.p.x[0] = (float)t;
      addchunk(st, 1, sizeof(speck), 1, &sp, nullptr, sizeof(speck));
    }
    st->datatime = 0;
  }
  void range(double lo, double hi) { clock_set_range(st->clk, lo, hi, 0.1); }
  // The step shown after a frame at clock time t.
  int showat(double t) {
    clock_set_time(st->clk, t);
    dazure_set_timestep(st);
    return st->curtime;
  }
  stuff* st = nullptr;
};

TEST_F(TimeTest, ClockTimeTruncatesTowardZeroThenClamps) {
  fill({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The range reaches past the data at both ends, so -0.5 and 15.2 lie inside it and the step
  // choice has to deal with them: -0.5 truncates to 0 where flooring would give -1, and 15.2 is
  // held at the last step, 9.
  range(-1, 20);
  struct {
    double t;
    int step;
  } cases[] = {{3.7, 3}, {-0.5, 0}, {0, 0}, {9.99, 9}, {15.2, 9}};
  for (auto& c : cases) {
    EXPECT_EQ(showat(c.t), c.step) << c.t;
    EXPECT_EQ(st->sl, dazure_timedazure(st, 0, c.step)) << c.t;
    // With stored steps the real time shown is the whole step, 3 for a clock at 3.7; a plug-in set
    // keeps the fraction instead.
    EXPECT_EQ(st->currealtime, c.step) << c.t;
  }
}

TEST_F(TimeTest, SetsOnlyWidenTheSharedRange) {
  fill({9});
  range(0, 20);
  dazure_set_timestep(st);
  EXPECT_EQ(st->clk->tmin, 0);
  EXPECT_EQ(st->clk->tmax, 20);

  fill({29});
  dazure_set_timestep(st);
  EXPECT_EQ(st->clk->tmax, 29);

  // A user range inside the data never narrows what the clock already covers.
  testhost_freeset(st);
  // A new set brings a new clock, needed because sets can't lower the 29 on the old one. It goes
  // into st so that TearDown frees it.
  st = dazure_init(0, nullptr);
  fill({9});
  dazure_set_timestep(st);
  st->usertrange = 1;
  st->utmin = 5;
  st->utmax = 8;
  dazure_set_timestep(st);
  EXPECT_EQ(st->clk->tmin, 0);
  EXPECT_EQ(st->clk->tmax, 9);
  st->utmax = 12;
  dazure_set_timestep(st);
  EXPECT_EQ(st->clk->tmax, 12);
  EXPECT_DOUBLE_EQ(st->clk->wrapband, 0.1);
}

TEST_F(TimeTest, EmptySetShowsStepZeroWithNothing) {
  dazure_set_timestep(st);
  EXPECT_EQ(st->curtime, 0);
  EXPECT_EQ(st->sl, nullptr);
  EXPECT_EQ(st->used, 1);
}

TEST_F(TimeTest, SkipBlankTimesKeepsThePreviousStepAndItsAnnotation) {
  fill({0, 2});
  range(0, 2);
  dazure_add_annotation(st, "first", 0);
  st->skipblanktimes = 1;
  // Step 0 has to be shown first, because a skipped blank step leaves whatever was there before.
  EXPECT_EQ(showat(0), 0);
  EXPECT_STREQ(st->annotation, "first");
  specklist* shown = st->sl;
  EXPECT_EQ(showat(1), 0);
  EXPECT_EQ(st->sl, shown);
  EXPECT_STREQ(st->annotation, "first");
  EXPECT_EQ(showat(2), 2);
  EXPECT_EQ(st->annotation, nullptr);

  // Without the switch the blank step is shown, empty.
  st->skipblanktimes = 0;
  EXPECT_EQ(showat(1), 1);
  EXPECT_EQ(st->sl, nullptr);
}

TEST_F(TimeTest, SetTimeLandsOnAStepWithSomething) {
  fill({3});
  // Steps up to 5 now exist but only step 3 holds a particle, so a request for step 1 has to end
  // at 3.
  dazure_ensuretime(st, 0, 5);
  range(0, 5);
  st->skipblanktimes = 1;
  dazure_set_time(st, 1);
  EXPECT_EQ(st->curtime, 3);
  EXPECT_NE(st->sl, nullptr);

  // Without skipping blanks it goes to step 0.
  st->skipblanktimes = 0;
  dazure_set_time(st, 4);
  EXPECT_EQ(st->curtime, 0);
}

struct Gen {
  int calls = 0;
  specklist* list = nullptr;
};
specklist* generate(dyndata* dd, stuff*, double) {
  Gen* g = (Gen*)dd->data;
  g->calls++;
  return g->list;
}
int genrange(dyndata*, stuff*, double* tmin, double* tmax, int ready) {
  EXPECT_EQ(ready, 0);
  *tmin = 0;
  *tmax = 50;
  return 1;
}

TEST_F(TimeTest, PluginSetComputesOncePerTime) {
  Gen g;
  g.list = dazure_newbatch(1, sizeof(speck));
  st->dyn.enabled = 1;
  st->dyn.data = &g;
  st->dyn.getdazure = generate;
  st->dyn.trange = genrange;

  clock_set_time(st->clk, 2.5);
  dazure_set_timestep(st);
  EXPECT_EQ(st->clk->tmax, 50);
  EXPECT_EQ(g.calls, 1);
  EXPECT_EQ(st->sl, g.list);
  EXPECT_EQ(st->curtime, 2);
  EXPECT_DOUBLE_EQ(st->currealtime, 2.5);
  EXPECT_EQ(g.list->used, 1);

  dazure_set_timestep(st);
  EXPECT_EQ(g.calls, 1);

  // Invalidated, or at a new time, it asks again; a null answer changes nothing.
  st->dyn.slvalid = 0;
  dazure_set_timestep(st);
  EXPECT_EQ(g.calls, 2);
  specklist* keep = g.list;
  g.list = nullptr;
  clock_set_time(st->clk, 7.25);
  dazure_set_timestep(st);
  EXPECT_EQ(g.calls, 3);
  EXPECT_EQ(st->sl, keep);
  // The clock stands at 7.25, but the set still reports the time of the list it kept.
  EXPECT_DOUBLE_EQ(st->currealtime, 2.5);

  // The list belongs to the test. Detach it from the set before freeing it, so that TearDown does
  // not meet a dangling pointer.
  st->dyn.enabled = 0;
  st->sl = nullptr;
  dazure_freebatch(keep);
}

TEST_F(TimeTest, CurrentFrameCapturesAndRefreshesTheChain) {
  fill({0});
  dazure_add_annotation(st, "note", -1);
  dazure_set_timestep(st);
  specklist* sl = st->sl;
  ASSERT_NE(sl, nullptr);
  st->colorseq = 7;
  st->sizeseq = 4;
  st->threshseq = 2;
  dazure_current_frame(st, st->sl);
  EXPECT_EQ(st->frame_sl, sl);
  EXPECT_EQ(st->frame_time, 0);
  EXPECT_EQ(st->frame_data, 0);
  EXPECT_STREQ(st->frame_annotation, "note");
  EXPECT_EQ(sl->colorseq, 7);
  EXPECT_EQ(sl->sizeseq, 4);
  EXPECT_EQ(sl->threshseq, 2);
  dazure_reupdate(st, nullptr);
}

TEST_F(TimeTest, AnnotationsAreStoredPerStep) {
  dazure_add_annotation(st, nullptr, -1);
  ASSERT_NE(st->annot[0], nullptr);
  ASSERT_NE(st->annot[0][0], nullptr);
  EXPECT_STREQ(st->annot[0][0]->text, "");
  EXPECT_EQ(st->annot[0][0]->ndazure, 0);
  int serial = st->annot[0][0]->dazureeq;
  EXPECT_EQ(serial, st->dazureeq);

  // Replacing the text of the shown step keeps what is shown valid.
  dazure_set_timestep(st);
  dazure_current_frame(st, st->sl);
  dazure_add_annotation(st, "later", 0);
  // Both pointers must follow at once, without another dazure_set_timestep, or they would still
  // refer to the replaced text.
  EXPECT_STREQ(st->annotation, "later");
  EXPECT_STREQ(st->frame_annotation, "later");
  EXPECT_EQ(st->annot[0][0]->dazureeq, serial);

  dazure_add_annotation(st, "three", 3);
  EXPECT_EQ(st->ntimes, 4);
  EXPECT_STREQ(st->annot[0][3]->text, "three");
}

TEST_F(TimeTest, SettersAndQueries) {
  dazure_set_speed(st, 4);
  EXPECT_EQ(st->clk->speed, 4);
  dazure_set_timebase(st, 1.5);
  EXPECT_EQ(st->clk->basetime, 1.5);
  st->curtime = 6;
  st->currealtime = 6.5;
  EXPECT_EQ(dazure_get_datastep(st), 6);
  EXPECT_EQ(dazure_get_realtime(st), 6.5);
  char text[] = "hello";
  dazure_set_current_annotation(st, text);
  EXPECT_EQ(st->annotation, text);
  // The set holds the pointer itself, and text is a local array, so clear it before TearDown.
  st->annotation = nullptr;
}

// What GL's feedback buffer says one of the dump functions drew.
struct Fed {
  float x, y, r, g, b, a;
};
std::vector<Fed> feedback(void (*dump)(const cpoint*, int), const cpoint* pts, int n) {
  std::vector<GLfloat> buf(1024);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glViewport(0, 0, 256, 256);
  // GL wants the buffer before feedback mode is entered. A point takes 8 values here: the token,
  // x, y, z and four colour components; z is skipped below.
  glFeedbackBuffer((GLsizei)buf.size(), GL_3D_COLOR, buf.data());
  glRenderMode(GL_FEEDBACK);
  dump(pts, n);
  // Leaving feedback mode returns the number of values written, or a negative number on overflow,
  // in which case the loop finds nothing.
  int used = glRenderMode(GL_RENDER);
  std::vector<Fed> out;
  for (int i = 0; i < used;) {
    if (buf[i] == GL_POINT_TOKEN && i + 7 < used) {
      out.push_back({buf[i + 1], buf[i + 2], buf[i + 4], buf[i + 5], buf[i + 6], buf[i + 7]});
      i += 8;
    } else {
      i++;
    }
  }
  return out;
}

TEST(DumpPoints, BothPathsDrawEveryPointWithItsColour) {
  if (!testhost_glcontext()) GTEST_SKIP() << "no GL context";
  // Colours are packed with red in the low byte and alpha in the high byte, so 0x80ff0000 is blue
  // with alpha 128.
  const cpoint pts[] = {
      {(int)0xff0000ffu, {{0, 0, 0}}},
      {(int)0xff00ff00u, {{0.5f, -0.5f, 0}}},
      {(int)0x80ff0000u, {{-1, 1, 0}}},
  };
  for (auto dump : {dumpcpoints, dumpcpointsarray}) {
    std::vector<Fed> got = feedback(dump, pts, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0].x, 128, 0.01);
    EXPECT_NEAR(got[0].r, 1, 0.01);
    EXPECT_NEAR(got[0].g, 0, 0.01);
    // With identity matrices and a 256 pixel viewport, x maps to (x + 1) * 128: 0.5 gives 192, and
    // y = -0.5 gives 64.
    EXPECT_NEAR(got[1].x, 192, 0.01);
    EXPECT_NEAR(got[1].y, 64, 0.01);
    EXPECT_NEAR(got[1].g, 1, 0.01);
    EXPECT_NEAR(got[2].b, 1, 0.01);
    EXPECT_NEAR(got[2].a, 128 / 255.0, 0.01);
    EXPECT_TRUE(feedback(dump, pts, 0).empty());
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
