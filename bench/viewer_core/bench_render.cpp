// The renderer against raw GL and plain sorting, in the same run: 1M points
// drawn by drawdazure (fast and smooth) against glDrawArrays of the same points
// in 180-point batches, the CPU-only point preparation into a null sink, and the
// polygon depth sort against std::sort of 1M floats. GL runs in an EGL
// surfaceless context opened through dlopen, so the benchmark links only the core.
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

void BM_DrawDazure(benchmark::State& state) {
  if (!makecontext()) return state.SkipWithError("no offscreen GL context");
  Scene& sc = scene();
  sc.st->fast = (int)state.range(0);
  camera();
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawdazure(sc.st);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
  state.SetLabel(sc.st->fast ? "fast" : "smooth");
}
BENCHMARK(BM_DrawDazure)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawDrawArrays(benchmark::State& state) {
  if (!makecontext()) return state.SkipWithError("no offscreen GL context");
  Scene& sc = scene();
  camera();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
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
}
BENCHMARK(BM_RawDrawArrays)->Unit(benchmark::kMillisecond)->UseRealTime();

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
