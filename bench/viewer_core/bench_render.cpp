// The renderer against raw GL and plain sorting, in the same run: 1M points
// drawn by drawdazure (fast and smooth) against a replay of the very batches it
// draws (same sizes, colours and order, straight into glDrawArrays) and against
// glDrawArrays of the same points in 180-point batches of cycling sizes; the
// CPU-only point preparation into a null sink; and the polygon depth sort against
// std::sort of the same records (and of 1M bare floats). Every GL benchmark sets
// the state it measures, so no figure depends on the benchmark run before it. GL
// runs in an EGL surfaceless context opened through dlopen, so the benchmark
// links only the core.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tovka_draw_extras.h"
#include "tovka_render.h"
#include "tovkabrains.h"

namespace {

const int kParticles = 1000 * 1000;
const int kSide = 512;

bool makecontext() {
  static int state = 0;
  if (state != 0) return state > 0;
  state = -1;
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) return false;
  auto gpa = (PFNEGLGETPROCADDRESSPROC)dlsym(lib, "eglGetProcAddress");
  auto init = (PFNEGLINITIALIZEPROC)dlsym(lib, "eglInitialize");
  auto choose = (PFNEGLCHOOSECONFIGPROC)dlsym(lib, "eglChooseConfig");
  auto bind = (PFNEGLBINDAPIPROC)dlsym(lib, "eglBindAPI");
  auto create = (PFNEGLCREATECONTEXTPROC)dlsym(lib, "eglCreateContext");
  auto pbuf = (PFNEGLCREATEPBUFFERSURFACEPROC)dlsym(lib, "eglCreatePbufferSurface");
  auto current = (PFNEGLMAKECURRENTPROC)dlsym(lib, "eglMakeCurrent");
  if (!gpa || !init || !choose || !bind || !create || !pbuf || !current) return false;
  auto platform = (PFNEGLGETPLATFORMDISPLAYEXTPROC)gpa("eglGetPlatformDisplayEXT");
  if (platform == nullptr) return false;
  EGLDisplay d = platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint maj, min, n = 0;
  if (d == EGL_NO_DISPLAY || !init(d, &maj, &min)) return false;
  const EGLint ca[] = {EGL_SURFACE_TYPE,
                       EGL_PBUFFER_BIT,
                       EGL_RED_SIZE,
                       8,
                       EGL_GREEN_SIZE,
                       8,
                       EGL_BLUE_SIZE,
                       8,
                       EGL_DEPTH_SIZE,
                       24,
                       EGL_RENDERABLE_TYPE,
                       EGL_OPENGL_BIT,
                       EGL_NONE};
  EGLConfig cfg;
  if (!choose(d, ca, &cfg, 1, &n) || n < 1 || !bind(EGL_OPENGL_API)) return false;
  const EGLint ctxa[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext c = create(d, cfg, EGL_NO_CONTEXT, ctxa);
  const EGLint pa[] = {EGL_WIDTH, kSide, EGL_HEIGHT, kSide, EGL_NONE};
  EGLSurface s = c != EGL_NO_CONTEXT ? pbuf(d, cfg, pa) : EGL_NO_SURFACE;
  if (s == EGL_NO_SURFACE || !current(d, s, s, c)) return false;
  state = 1;
  return true;
}

// One set of 1M particles in a cube 10..20 units in front of the eye.
struct Scene {
  stuff* st;
  specklist* sl;
  std::vector<tovka_cpoint> raw;
  Scene() {
    st = (stuff*)calloc(1, sizeof(stuff));
    st->useme = st->usepoint = 1;
    st->psize = 1;
    st->alpha = 1;
    st->gamma = 1;
    st->pfaint = 0.05f;
    st->plarge = 10;
    st->subsample = 1;
    st->npolygon = 11;
    st->polysize = 1;
    st->polymin = 0.5f;
    st->polymax = 1e8f;
    st->fade = F_PLANAR;
    sl = (specklist*)calloc(1, sizeof(specklist));
    sl->ndazure = kParticles;
    sl->bytesperspeck = SMALLSPECKLEN(0);
    sl->dazure = (speck*)calloc(kParticles, sl->bytesperspeck);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-5, 5), z(-20, -10), s(0.1f, 200);
    raw.resize(kParticles);
    for (int i = 0; i < kParticles; i++) {
      speck* sp = NthS(sl->dazure, i, sl->bytesperspeck);
      sp->p = Point{{u(rng), u(rng), z(rng)}};
      sp->size = s(rng);
      sp->rgba = (int)(rng() & 0xFFFFFF);
      raw[i].rgba = sp->rgba | (int)0xC0000000;
      raw[i].p = sp->p;
    }
    st->sl = st->frame_sl = sl;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void camera() {
  glViewport(0, 0, kSide, kSide);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1, 1, -1, 1, 1, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// The state the point pass draws in, for an opaque set on a black background: depth test and
// writes on, additive blending, smoothing for the smooth variant only.
void pointstate(bool smooth) {
  glDisable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  if (smooth)
    glEnable(GL_POINT_SMOOTH);
  else
    glDisable(GL_POINT_SMOOTH);
}

// One batch as the point pass hands it to GL: its size index and its points.
struct Batch {
  int size;
  std::vector<tovka_cpoint> pts;
};

void recordsink(void* ctx, int size, const tovka_cpoint* pts, int n) {
  static_cast<std::vector<Batch>*>(ctx)->push_back(Batch{size, {pts, pts + n}});
}

// The batches drawdazure draws for the scene in the current camera, in its order.
std::vector<Batch> renderbatches(stuff* st) {
  Matrix mv, proj;
  GLint vp[4] = {0, 0, 1, 1};
  glGetFloatv(GL_MODELVIEW_MATRIX, mv.m);
  glGetFloatv(GL_PROJECTION_MATRIX, proj.m);
  glGetIntegerv(GL_VIEWPORT, vp);
  tovka_frame fr;
  tovka_frame_setup(st, &mv, &proj, vp[2], &fr);
  std::vector<Batch> batches;
  tovka_points_prepare(st, &fr, tovka_frame_chain(st), recordsink, &batches);
  return batches;
}

void BM_DrawDazure(benchmark::State& state) {
  if (!makecontext()) return state.SkipWithError("no offscreen GL context");
  Scene& sc = scene();
  sc.st->fast = (int)state.range(0);
  camera();
  // drawdazure sets its own point state; this only makes the start the same for every run.
  pointstate(false);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawdazure(sc.st);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
  state.SetLabel(sc.st->fast ? "fast" : "smooth");
}
BENCHMARK(BM_DrawDazure)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same-work baseline of BM_DrawDazure: the batches it draws, recorded once, replayed with the
// same sizes and state, so the difference is the renderer's own per-frame work.
void BM_ReplayRenderBatches(benchmark::State& state) {
  if (!makecontext()) return state.SkipWithError("no offscreen GL context");
  Scene& sc = scene();
  sc.st->fast = (int)state.range(0);
  const bool smooth = sc.st->fast == 0;
  camera();
  const std::vector<Batch> batches = renderbatches(sc.st);
  long points = 0;
  for (const Batch& b : batches) points += (long)b.pts.size();
  pointstate(smooth);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const Batch& b : batches) {
      glPointSize(smooth ? b.size * 0.5f : (float)b.size);
      glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(tovka_cpoint), &b.pts[0].rgba);
      glVertexPointer(3, GL_FLOAT, sizeof(tovka_cpoint), b.pts[0].p.x);
      glDrawArrays(GL_POINTS, 0, (GLsizei)b.pts.size());
    }
    glFinish();
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  state.SetItemsProcessed(state.iterations() * kParticles);
  state.counters["batches"] = (double)batches.size();
  state.counters["points"] = (double)points;
  state.SetLabel(smooth ? "smooth" : "fast");
}
BENCHMARK(BM_ReplayRenderBatches)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every particle in 180-point batches whose sizes cycle 1..3 pixels: smoothing off for the
// fast variant's comparison, on for the smooth one's.
void BM_RawDrawArrays(benchmark::State& state) {
  if (!makecontext()) return state.SkipWithError("no offscreen GL context");
  Scene& sc = scene();
  const bool smooth = state.range(0) == 0;
  camera();
  pointstate(smooth);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < kParticles; i += TOVKA_BUCKETPOINTS) {
      int n = std::min((int)TOVKA_BUCKETPOINTS, kParticles - i);
      glPointSize((float)(1 + (i / TOVKA_BUCKETPOINTS) % 3));
      glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(tovka_cpoint), &sc.raw[i].rgba);
      glVertexPointer(3, GL_FLOAT, sizeof(tovka_cpoint), sc.raw[i].p.x);
      glDrawArrays(GL_POINTS, 0, n);
    }
    glFinish();
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  state.SetItemsProcessed(state.iterations() * kParticles);
  state.SetLabel(smooth ? "smooth" : "fast");
}
BENCHMARK(BM_RawDrawArrays)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void nullsink(void* ctx, int, const tovka_cpoint* pts, int n) {
  benchmark::DoNotOptimize(pts);
  *(long*)ctx += n;
}

void BM_PreparePoints(benchmark::State& state) {
  Scene& sc = scene();
  sc.st->fast = (int)state.range(0);
  Matrix proj = Tidentity;
  tovka_frame fr;
  tovka_frame_setup(sc.st, &Tidentity, &proj, kSide, &fr);
  long total = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(tovka_points_prepare(sc.st, &fr, sc.sl, nullsink, &total));
  state.SetItemsProcessed(state.iterations() * kParticles);
  state.SetLabel(sc.st->fast ? "fast, null sink" : "smooth, null sink");
}
BENCHMARK(BM_PreparePoints)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DepthSort(benchmark::State& state) {
  Scene& sc = scene();
  depth_fwd = Point{{0, 0, -1}};
  depth_d = 0;
  for (auto _ : state) {
    tovka_depthrec* rec;
    int n = tovka_depth_collect(sc.st, sc.sl, 0, &rec);
    benchmark::DoNotOptimize(n);
    free(rec);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_DepthSort)->Unit(benchmark::kMillisecond);

// The same-work baseline of BM_DepthSort: the same records (distance, particle, batch) of the
// same particles, collected into one buffer and sorted farthest first with std::sort.
void BM_StdSortDepthRecords(benchmark::State& state) {
  Scene& sc = scene();
  const Point fwd = {{0, 0, -1}};
  const float d0 = 0;
  for (auto _ : state) {
    tovka_depthrec* rec = (tovka_depthrec*)malloc(sizeof(tovka_depthrec) * kParticles);
    size_t n = 0;
    for (int i = 0; i < kParticles; i++) {
      speck* sp = NthS(sc.sl->dazure, i, sc.sl->bytesperspeck);
      float dist = fwd.x[0] * sp->p.x[0] + fwd.x[1] * sp->p.x[1] + fwd.x[2] * sp->p.x[2] + d0;
      if (dist >= 0) rec[n++] = {dist, sp, sc.sl};
    }
    std::sort(rec, rec + n,
              [](const tovka_depthrec& a, const tovka_depthrec& b) { return a.dist > b.dist; });
    benchmark::DoNotOptimize(rec);
    free(rec);
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_StdSortDepthRecords)->Unit(benchmark::kMillisecond);

void BM_StdSortFloats(benchmark::State& state) {
  Scene& sc = scene();
  std::vector<float> d(kParticles);
  for (auto _ : state) {
    for (int i = 0; i < kParticles; i++) d[i] = -sc.raw[i].p.x[2];
    std::sort(d.begin(), d.end(), [](float a, float b) { return a > b; });
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_StdSortFloats)->Unit(benchmark::kMillisecond);

}  // namespace
