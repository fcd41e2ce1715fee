// Time control of a particle set: turns the shared clock's time into the
// current timestep or plug-in list, keeps the clock's range wide enough for
// every set, and captures what the renderer draws this frame.
#include "tovka_timectl.h"

#include <GL/gl.h>
#include <math.h>
#include <stdlib.h>

#include "tovka_host.h"
#include "tovka_mapping.h"
#include "tovkabrains.h"

namespace {

// Truncation toward zero that a time of any size (or NaN) survives.
int trunc_step(double t) {
  // NaN is the one value unequal to itself. The range tests must come before the cast, since
  // converting a double that does not fit in an int is undefined; -3.7 gives -3.
  if (!(t == t)) return 0;
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return (-2147483647 - 1);
  return (int)t;
}

// Only the upper bound is checked, here and in the two helpers below, so callers must pass a step
// of 0 or more.
bool has_boxes(const stuff* st, int step) {
  return step < st->boxtimes && st->boxes != nullptr && st->boxes[step] != nullptr;
}

bool has_meshes(const stuff* st, int step) {
  int d = st->curdata;
  return d >= 0 && d < st->ndata && step < st->ntimes && st->meshes[d] != nullptr &&
         st->meshes[d][step] != nullptr;
}

bool has_datafile(const stuff* st, int step) {
  int d = st->curdata;
  return d >= 0 && d < st->ndata && step < st->ntimes && st->datafile[d] != nullptr &&
         st->datafile[d][step] != nullptr;
}

// Annotations are batches whose text is set; this returns the batch's own string, not a copy.
char* annotation_at(const stuff* st, int step) {
  int d = st->curdata;
  if (d < 0 || d >= st->ndata || step < 0 || step >= st->ntimes || st->annot[d] == nullptr)
    return nullptr;
  specklist* a = st->annot[d][step];
  return a != nullptr ? a->text : nullptr;
}

bool plugin_generated(const stuff* st) {
  return st->dyn.enabled > 0 && st->dyn.getdazure != nullptr;
}

}  // namespace

void dazure_timerange(stuff* st, double* tmin, double* tmax) {
  if (st == nullptr || tmin == nullptr || tmax == nullptr) return;
  // When the plug-in returns 0, the defaults below overwrite whatever it may have stored.
  if (st->dyn.enabled != 0 && st->dyn.trange != nullptr &&
      st->dyn.trange(&st->dyn, st, tmin, tmax, 0) != 0)
    return;
  *tmin = 0;
  *tmax = st->ntimes > 0 ? st->ntimes - 1 : 0;
}

void dazure_set_timestep(stuff* st) {
  if (st == nullptr || st->clk == nullptr) return;
  SClock* clk = st->clk;
  st->used++;

  double lo = clk->tmin, hi = clk->tmax;
  dazure_timerange(st, &lo, &hi);
  // The user's range replaces the set's own before the comparison with the clock, so it too can
  // widen the shared range but not narrow it.
  if (st->usertrange) {
    lo = st->utmin;
    hi = st->utmax;
  }
  // A set only ever widens the shared range, so sets of different lengths play together.
  if (clk->tmin < lo) lo = clk->tmin;
  if (clk->tmax > hi) hi = clk->tmax;
  clock_set_range(clk, lo, hi, st->utwrap);

  double t = clock_time(clk);
  int step = trunc_step(t);

  if (plugin_generated(st)) {
    // The generated list is reused while the time is unchanged, slvalid is set and the list's used
    // count is not negative; clearing slvalid forces a new request.
    if (t == st->currealtime && st->sl != nullptr && st->dyn.slvalid && st->sl->used >= 0) return;
    specklist* sl = st->dyn.getdazure(&st->dyn, st, t);
    // With no new list the previous one stays current, along with its time and step.
    if (sl == nullptr) return;
    st->currealtime = t;
    st->dyn.slvalid = 1;
    st->sl = sl;
    sl->used = 1;
    st->curtime = step;
    tovka_set_timestep(st, t);
    return;
  }

  // The upper clamp comes first so that an empty set, with ntimes 0, goes to -1 and then ends at
  // 0.
  if (step >= st->ntimes) step = st->ntimes - 1;
  if (step < 0) step = 0;
  specklist* sl = dazure_timedazure(st, st->curdata, step);
  // Returning here keeps the previous step on show. Boxes or meshes count as something to show
  // even without particles.
  if (sl == nullptr && st->skipblanktimes && !has_boxes(st, step) && !has_meshes(st, step)) return;
  st->sl = sl;
  st->curtime = st->frame_time = step;
  // For stored data the real time is the whole step, so a clock at 7.8 records 7; a plug-in keeps
  // the fraction.
  st->currealtime = step;
  st->annotation = annotation_at(st, step);
  tovka_set_timestep(st, step);
}

void dazure_set_time(stuff* st, double t) {
  if (st == nullptr || st->clk == nullptr) return;
  clock_set_time(st->clk, t);
  dazure_set_timestep(st);
  // The clock is moved again only if it has no parent; one that has a parent stays at the time
  // asked for.
  if (st->sl == nullptr && st->ntimes > 1 && st->clk->parent == nullptr) {
    int k = 0;
    if (st->skipblanktimes) {
      int base = st->curtime;
      for (int i = 0; i < st->ntimes; i++) {
        // The search begins at the current step and wraps once round: with base 8 and 10 steps it
        // tries 8, 9, 0, 1 and so on. The wide sum cannot overflow, and the next line repairs a
        // negative remainder.
        k = (int)(((long long)base + i) % st->ntimes);
        if (k < 0) k += st->ntimes;
        // A step with a data file counts as a place to land even when its particles are not in
        // memory.
        if (dazure_timedazure(st, st->curdata, k) != nullptr || has_datafile(st, k) ||
            has_meshes(st, k) || has_boxes(st, k))
          break;
      }
    }
    clock_set_time(st->clk, k);
    dazure_set_timestep(st);
  }
  dazure_reupdate(st, st->sl);
}

// The renderer's frame fields are kept apart from sl and curtime, so a later change of step does
// not alter them until the next capture.
void dazure_current_frame(stuff* st, specklist* sl) {
  if (st == nullptr) return;
  st->frame_sl = sl;
  st->frame_time = st->curtime;
  st->frame_data = st->curdata;
  st->frame_annotation = st->annotation;
  dazure_reupdate(st, sl);
}

void dazure_reupdate(stuff* st, specklist* sl) {
  if (st == nullptr || sl == nullptr) return;
  // The chain's first batch speaks for the chain: its batches are stamped together.
  if (sl->threshseq != st->threshseq)
    for (specklist* p = sl; p != nullptr; p = p->next) dazure_rethresh(st, p, st->threshvar);
  // Each stamp is compared on its own, so changing the colouring does not redo thresholds or
  // sizes.
  if (sl->colorseq != st->colorseq)
    for (specklist* p = sl; p != nullptr; p = p->next) dazure_recolor(st, p, st->coloredby);
  if (sl->sizeseq != st->sizeseq)
    for (specklist* p = sl; p != nullptr; p = p->next) dazure_resize(st, p, st->sizedby);
}

void dazure_set_speed(stuff* st, double speed) {
  if (st == nullptr) return;
  clock_set_speed(st->clk, speed);
  tovka_set_speed(st, speed);
}

void dazure_set_timebase(stuff* st, double b) {
  if (st == nullptr) return;
  clock_set_timebase(st->clk, b);
}

void dazure_set_fspeed(stuff*, double) {}
void dazure_datawait(stuff*, int) {}

void dazure_set_current_annotation(stuff* st, char* text) {
  if (st != nullptr) st->annotation = text;
}

void dazure_add_annotation(stuff* st, const char* text, int timestep) {
  if (st == nullptr) return;
  if (timestep < 0) timestep = st->curtime;
  int d = st->curdata;
  dazure_ensuretime(st, d, timestep);
  // The bounds are tested again after dazure_ensuretime, because the table may still lack this
  // cell.
  if (d < 0 || d >= st->ndata || timestep < 0 || timestep >= st->ntimes || st->annot[d] == nullptr)
    return;
  const char* body = text != nullptr ? text : "";
  specklist*& cell = st->annot[d][timestep];
  if (cell != nullptr) {
    // The copy is made before the old text is freed, so a failed allocation leaves the old
    // annotation in place and text may even point into it.
    char* fresh = shmstrdup(body);
    if (fresh == nullptr) return;
    // The shown annotation may be the text being replaced.
    if (st->annotation == cell->text) st->annotation = fresh;
    if (st->frame_annotation == cell->text) st->frame_annotation = fresh;
    free(cell->text);
    cell->text = fresh;
    return;
  }
  // A new annotation is a batch with no particles that only carries text. It enters the table
  // last, once the text exists.
  specklist* sl = dazure_newbatch(0, SMALLSPECKLEN(0));
  if (sl == nullptr) return;
  sl->text = shmstrdup(body);
  if (sl->text == nullptr) {
    dazure_freebatch(sl);
    return;
  }
  sl->dazureeq = ++st->dazureeq;
  cell = sl;
}

int dazure_get_datastep(stuff* st) {
  return st != nullptr ? st->curtime : 0;
}

double dazure_get_realtime(stuff* st) {
  return st != nullptr ? st->currealtime : 0;
}

void dumpcpoints(const cpoint* pts, int n) {
  if (pts == nullptr || n <= 0) return;
  glBegin(GL_POINTS);
  for (int i = 0; i < n; i++) {
    glColor4ubv((const GLubyte*)&pts[i].rgba);
    glVertex3fv(pts[i].p.x);
  }
  glEnd();
}

void dumpcpointsarray(const cpoint* pts, int n) {
  if (pts == nullptr || n <= 0) return;
  // Saving the client array state lets the pop restore the caller's arrays and pointers after the
  // draw.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  // Colour and position come from the same array, each with a stride of one cpoint. GL reads them
  // during glDrawArrays, so pts need not outlive the call.
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(cpoint), &pts[0].rgba);
  glVertexPointer(3, GL_FLOAT, sizeof(cpoint), pts[0].p.x);
  glDrawArrays(GL_POINTS, 0, n);
  glPopClientAttrib();
}
