// tovkarender: draws particle data offscreen and writes the picture. It reads the
// data files and commands a user would give the viewer, sets the animation time,
// frames the data with a camera (or the one asked for) and saves PNG or PPM.
#include <GL/gl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "futil.h"
#include "sclock.h"
#include "textures.h"
#include "tovka_glctx.h"
#include "tovka_host.h"
#include "tovka_mapping.h"
#include "tovka_reader.h"
#include "tovka_render.h"
#include "tovka_scene.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

// Time control, when it is linked in; until then the tool picks the step itself.
void dazure_set_timestep(stuff* st) __attribute__((weak));
void dazure_current_frame(stuff* st, specklist* sl) __attribute__((weak));

namespace {

const char* const usage =
    "Usage: tovkarender [OPTION]... [DATAFILE]...\n"
    "Reads particle data files, runs commands, draws the scene offscreen and writes an image.\n"
    "\n"
    "  -c, --command CMD     run a viewer command after the data files (repeatable)\n"
    "  -t, --time T          show the data at time T (default 0)\n"
    "  -o, --output FILE     image to write; .ppm gives PPM, anything else PNG (default "
    "tovka.png)\n"
    "  -s, --size WxH        image size in pixels (default 800x600)\n"
    "  -e, --eye X,Y,Z       camera position (default: framing the data from +z)\n"
    "  -l, --look X,Y,Z      point looked at (default: the centre of the data)\n"
    "  -u, --up X,Y,Z        up direction (default 0,1,0)\n"
    "  -f, --fov DEG         vertical field of view (default 45)\n"
    "  -b, --background R,G,B  background colour, 0..1 each (default black)\n"
    "  -q, --quiet           don't echo the viewer's messages\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n";

bool triple(const char* s, Point* out) {
  float v[3];
  if (tovka_scanfloats_sep(s, v, 3) != 3) return false;
  for (int k = 0; k < 3; k++) out->x[k] = v[k];
  return true;
}

// The frame each object shows at the clock's time.
void chooseframe(stuff* st) {
  if (dazure_set_timestep != nullptr && dazure_current_frame != nullptr) {
    dazure_set_timestep(st);
    dazure_current_frame(st, st->sl);
    return;
  }
  int t = (int)floor(clock_time(st->clk) + 1e-6);
  if (t < 0) t = 0;
  if (st->ntimes > 0 && t >= st->ntimes) t = st->ntimes - 1;
  st->curtime = st->frame_time = t;
  st->frame_data = st->curdata;
  st->sl = st->frame_sl = dazure_timedazure(st, st->curdata, t);
  for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
    if (sl->text != nullptr) continue;
    dazure_rethresh(st, sl, st->threshvar);
    dazure_recolor(st, sl, st->coloredby);
    dazure_resize(st, sl, st->sizedby);
  }
}

void runcommand(const char* cmd) {
  std::string line(cmd);
  std::vector<char> words(line.size() + 2);
  char* argv[128];
  char* comment;
  int argc = tokenize(&line[0], words.data(), 128, argv, &comment);
  if (argc == 0) return;
  stuff* st = nullptr;
  tovka_object(nullptr, &st, 0);
  if (st == nullptr) return;
  if (tovka_parse_args(&st, argc, argv, nullptr) == 0 && dazure_parse_args(&st, argc, argv) == 0)
    msg("tovkarender: unknown command: %s", cmd);
}

void growbox(Point* lo, Point* hi, const Point& p) {
  for (int k = 0; k < 3; k++) {
    if (!isfinite(p.x[k])) return;
  }
  for (int k = 0; k < 3; k++) {
    if (p.x[k] < lo->x[k]) lo->x[k] = p.x[k];
    if (p.x[k] > hi->x[k]) hi->x[k] = p.x[k];
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> files, commands;
  const char* output = "tovka.png";
  int width = 800, height = 600;
  double when = 0, fov = 45;
  bool haveeye = false, havelook = false, quiet = false;
  Point eye = {{0, 0, 0}}, look = {{0, 0, 0}}, up = {{0, 1, 0}};
  float bg[3] = {0, 0, 0};
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "tovkarender: %s needs a value\n", what);
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--help") {
      fputs(usage, stdout);
      return 0;
    } else if (a == "--version") {
      puts("tovkarender 1.0");
      return 0;
    } else if (a == "-c" || a == "--command") {
      commands.push_back(value("-c"));
    } else if (a == "-t" || a == "--time") {
      when = atof(value("-t"));
    } else if (a == "-o" || a == "--output") {
      output = value("-o");
    } else if (a == "-s" || a == "--size") {
      if (sscanf(value("-s"), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > 8192 || height > 8192) {
        fprintf(stderr, "tovkarender: size must be WxH, 1..8192 each\n");
        return 2;
      }
    } else if (a == "-e" || a == "--eye") {
      haveeye = triple(value("-e"), &eye);
      if (!haveeye) return fprintf(stderr, "tovkarender: -e wants X,Y,Z\n"), 2;
    } else if (a == "-l" || a == "--look") {
      havelook = triple(value("-l"), &look);
      if (!havelook) return fprintf(stderr, "tovkarender: -l wants X,Y,Z\n"), 2;
    } else if (a == "-u" || a == "--up") {
      if (!triple(value("-u"), &up)) return fprintf(stderr, "tovkarender: -u wants X,Y,Z\n"), 2;
    } else if (a == "-f" || a == "--fov") {
      fov = atof(value("-f"));
      if (!(fov > 1 && fov < 179)) return fprintf(stderr, "tovkarender: fov must be 1..179\n"), 2;
    } else if (a == "-b" || a == "--background") {
      if (tovka_scanfloats_sep(value("-b"), bg, 3) < 1)
        return fprintf(stderr, "tovkarender: -b wants R,G,B\n"), 2;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "tovkarender: unknown option %s (try --help)\n", a.c_str());
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  testhost_echo(!quiet);
  if (!glctx_make(width, height)) {
    fprintf(stderr, "tovkarender: no offscreen OpenGL context: %s\n", glctx_why().c_str());
    return 1;
  }
  plugin_init();
  tovka_scene_create(0);
  tovka_scene_setcurrent(0);
  for (const char* f : files) {
    stuff* st = nullptr;
    tovka_object(nullptr, &st, 0);
    if (st == nullptr) continue;
    if (dazure_read(&st, f) == nullptr) msg("tovkarender: can't read %s", f);
  }
  for (const char* c : commands) runcommand(c);
  char bgtext[96];
  snprintf(bgtext, sizeof bgtext, "%g %g %g", bg[0], bg[1], bg[2]);
  tovka_bgcolor(bgtext);
  clock_set_time(tovka_scene_clock(), when);

  // Frame every object, then fit the camera around what will be drawn.
  Point lo = {{1e30f, 1e30f, 1e30f}}, hi = {{-1e30f, -1e30f, -1e30f}};
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st == nullptr) continue;
    if (st->clk != nullptr) clock_set_time(st->clk, when);
    chooseframe(st);
    const Matrix* o2w = tovka_scene_o2w(o);
    for (specklist* sl = st->frame_sl; sl != nullptr; sl = sl->next)
      for (int i = 0; i < sl->ndazure && sl->dazure != nullptr; i++) {
        Point w;
        vtfmpoint(&w, &NthS(sl->dazure, i, sl->bytesperspeck)->p, o2w);
        growbox(&lo, &hi, w);
      }
  }
  if (lo.x[0] > hi.x[0]) lo = hi = Point{{0, 0, 0}};
  Point centre;
  vlerp(&centre, 0.5f, &lo, &hi);
  float radius = 0.5f * vdist(&lo, &hi);
  if (!(radius > 0)) radius = 1;
  if (!havelook) look = centre;
  if (!haveeye) {
    eye = look;
    eye.x[2] += 1.1f * radius / (float)tan(fov * M_PI / 360);
  }
  Point zc, xc, yc, back;
  vsub(&back, &eye, &look);
  if (vunit(&zc, &back) == 0) zc = Point{{0, 0, 1}};
  vcross(&xc, &up, &zc);
  if (vunit(&xc, &xc) == 0) xc = Point{{1, 0, 0}};
  vcross(&yc, &zc, &xc);
  Matrix c2w = Tidentity, w2c;
  for (int k = 0; k < 3; k++) {
    c2w.m[k] = xc.x[k];
    c2w.m[4 + k] = yc.x[k];
    c2w.m[8 + k] = zc.x[k];
    c2w.m[12 + k] = eye.x[k];
  }
  eucinv(&w2c, &c2w);
  testhost_setc2w(c2w);
  float dist = vdist(&eye, &look);
  float znear = std::max(1e-4f * (dist + radius), dist - 3 * radius);
  float zfar = dist + 3 * radius;
  if (znear <= 0) znear = 1e-3f * zfar;
  float top = znear * (float)tan(fov * M_PI / 360), right = top * width / height;

  glViewport(0, 0, width, height);
  glClearColor(bg[0], bg[1], bg[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-right, right, -top, top, znear, zfar);
  glMatrixMode(GL_MODELVIEW);
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st == nullptr) continue;
    glLoadMatrixf(w2c.m);
    glMultMatrixf(tovka_scene_o2w(o)->m);
    drawdazure(st);
  }
  GlImage im = glctx_read();
  std::string out = output;
  bool ppm = out.size() > 4 && out.compare(out.size() - 4, 4, ".ppm") == 0;
  if (!(ppm ? glimage_write_ppm(im, out) : glimage_write_png(im, out))) {
    fprintf(stderr, "tovkarender: can't write %s\n", output);
    return 1;
  }
  fprintf(stderr, "tovkarender: wrote %s (%dx%d, %ld lit pixels)\n", output, width, height,
          glimage_lit(im));
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st != nullptr) txfreetable(&st->textures, &st->ntextures);
  }
  testhost_resetscene();
  return 0;
}
