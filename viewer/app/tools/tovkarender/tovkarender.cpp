// tovkarender: draws particle data offscreen and writes the picture. It reads the
// data files and commands a user would give the viewer, sets the animation time,
// frames the data with a camera (or the one asked for) and saves PNG or PPM.
#include <GL/gl.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "futil.h"
#include "rk_commands.h"
#include "rk_shell.h"
#include "sclock.h"
#include "textures.h"
#include "tovka_cmds.h"
#include "tovka_glctx.h"
#include "tovka_host.h"
#include "tovka_lighting.h"
#include "tovka_mapping.h"
#include "tovka_parse.h"
#include "tovka_reader.h"
#include "tovka_render.h"
#include "tovka_scene.h"
#include "tovkabrains.h"

// Time control, when it is linked in; until then the tool picks the step itself.
void dazure_set_timestep(stuff* st) __attribute__((weak));
// Weak, so the address is null when no definition is linked in; chooseframe() tests both names
// before it calls either one.
void dazure_current_frame(stuff* st, specklist* sl) __attribute__((weak));

namespace {

// Separate from the option list because a run without data files prints this part alone, on
// standard error.
const char* const usage_line =
    "Usage: tovkarender [OPTION]... DATAFILE...\n"
    "  or:  tovkarender -c help\n";
const char* const usage =
    "Reads particle data files, runs commands, draws the scene offscreen and writes an image.\n"
    "\n"
    "  -c, --command CMD     run a viewer command after the data files (repeatable;\n"
    "                        -c help lists the viewer's commands, with or without data)\n"
    "  -t, --time T          show the data at time T (default: as the data files set it)\n"
    "  -o, --output FILE     image to write: .png, .jpg/.jpeg or .ppm (default tovka.png)\n"
    "  -s, --size WxH        image size in pixels, 1..8192 each (default 800x600)\n"
    "  -e, --eye X,Y,Z       camera position (default: framing the data from +z)\n"
    "  -l, --look X,Y,Z      point looked at (default: the centre of the data)\n"
    "  -u, --up X,Y,Z        up direction (default 0,1,0)\n"
    "  -f, --fov DEG         vertical field of view, 1..179 (default 45)\n"
    "  -b, --background V    background grey V or colour R,G,B, 0..1 each\n"
    "                        (default: as the data files set it, else black)\n"
    "  -q, --quiet           don't echo the viewer's replies (an unknown command\n"
    "                        is still reported)\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n";

// A whole word as one finite number, or false.
bool number(const char* s, double* out) {
  // strtod skips leading white space by itself, so " 5" would pass as a whole word without this
  // test.
  if (s == nullptr || *s == '\0' || isspace((unsigned char)*s)) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  double v = strtod(s, &end);
  // Text left after the number ("5x") fails on *end, and "1e999" on ERANGE. strtod accepts "inf"
  // and "nan" as numbers, so only isfinite keeps those out. *out is written only on success.
  if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Exactly n numbers separated by commas; the count found goes to *got.
bool numbers(const char* s, int n, double* out, int* got = nullptr) {
  // A null s becomes an empty text, whose single empty word number() refuses.
  std::string text = s != nullptr ? s : "";
  int k = 0;
  size_t pos = 0;
  // Each pass takes the word up to the next comma. An empty word fails in number(), so "1,,2" and
  // "1,2," are refused as a whole and *got keeps the caller's value.
  for (;;) {
    size_t comma = text.find(',', pos);
    std::string word =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    double v;
    if (!number(word.c_str(), &v)) return false;
    // Words past the n-th are counted but not stored, so out needs room for n values only.
    // "1,2,3,4" with n = 3 sets *got to 4 and returns false.
    if (k < n) out[k] = v;
    k++;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (got != nullptr) *got = k;
  return k == n;
}

bool triple(const char* s, Point* out) {
  // Parsed into a local array first, so *out keeps its old value when the text is refused.
  double v[3];
  if (!numbers(s, 3, v)) return false;
  for (int k = 0; k < 3; k++) out->x[k] = (float)v[k];
  return true;
}

// WxH with both in 1..8192 and nothing else.
bool imagesize(const char* s, int* w, int* h) {
  const char* x = strchr(s, 'x');
  if (x == nullptr) return false;
  // Splits at the first 'x'. In "800x600x2" the second part is "600x2", which the digit test then
  // refuses. With at most five digits in each part, atoi cannot overflow, and 99999 is left to the
  // range check.
  std::string a(s, x - s), b(x + 1);
  for (const std::string* p : {&a, &b})
    if (p->empty() || p->size() > 5 || p->find_first_not_of("0123456789") != std::string::npos)
      return false;
  *w = atoi(a.c_str());
  *h = atoi(b.c_str());
  return *w >= 1 && *h >= 1 && *w <= 8192 && *h <= 8192;
}

// The option getopt_long stopped at: a short one by its letter (it may sit in a group of
// letters), a long one as written, without any "=value".
std::string optionname(const char* word, int letter) {
  std::string w = word != nullptr ? word : "";
  // The dashes are tested first because a long option that lacks its value reports the letter it
  // shares with the short one: "--size" gives 's'. An unknown long option reports 0. "--foo=3" is
  // shown as "--foo".
  if (w.compare(0, 2, "--") == 0 || letter == 0 || letter >= 256) return w.substr(0, w.find('='));
  return std::string("-") + (char)letter;
}

// Returns the exit status for a usage error, so that main() can leave with "return refuse(...)".
// The value is printed with its control characters escaped, since it comes straight from the
// command line.
int refuse(const char* option, const char* value, const char* wants) {
  fprintf(stderr, "tovkarender: %s %s: %s\n", option, tovka_escape_controls(value).c_str(), wants);
  return 2;
}

// A data file named on the command line must open as a file and hold something.
bool readable(const char* path, std::string* why) {
  // Opening a directory for reading succeeds, which is why the directory test follows on the
  // descriptor instead of relying on open to fail.
  int fd = open(path, O_RDONLY);
  if (fd < 0) return *why = strerror(errno), false;
  struct stat sb;
  unsigned char head[TOVKA_TEXT_PROBE];
  // Stays -1 on the branches that never reach read, so the final n > 0 holds only when bytes were
  // read and they look like text.
  ssize_t n = -1;
  if (fstat(fd, &sb) != 0) {
    *why = strerror(errno);
  } else if (S_ISDIR(sb.st_mode)) {
    *why = strerror(EISDIR);
  } else if ((n = read(fd, head, sizeof head)) < 0) {
    *why = strerror(errno);
  } else if (n == 0) {
    *why = "nothing to read";
  } else if (!tovka_looks_text(head, (size_t)n)) {
    *why = "not a text data file";
    // Bytes were read, so n is positive here and has to be put back for the result to be false.
    n = -1;
  }
  close(fd);
  return n > 0;
}

// The brightness (the particles' size) from a variable the data does not have (no name, no
// values), as "brightness comes from variable 20"; empty when it has it.
std::string missing_variable(stuff* st) {
  // A current data set outside the table falls back to entry 0, which keeps the index into vdesc
  // in range.
  int d = st->curdata >= 0 && st->curdata < MAXDSETS ? st->curdata : 0;
  int var = st->sizedby;
  if (var < 0 || var >= MAXVAL) return "";
  const valdesc& v = st->vdesc[d][var];
  // Either samples or a name is enough for the variable to count as present. strnlen bounds the
  // scan in case the name fills its field without a terminator.
  if (v.nsamples != 0 || strnlen(v.name, VARNAMELEN) != 0) return "";
  return "brightness comes from variable " + std::to_string(var);
}

// The frame each object shows at the clock's time.
void chooseframe(stuff* st) {
  if (dazure_set_timestep != nullptr && dazure_current_frame != nullptr) {
    dazure_set_timestep(st);
    dazure_current_frame(st, st->sl);
    return;
  }
  // The small addition absorbs rounding in the clock: 2.9999999 gives step 3, not 2. The step is
  // then held within 0..ntimes-1, so with 10 steps a time of 12 shows step 9; when ntimes is 0
  // there is no upper limit.
  int t = (int)floor(clock_time(st->clk) + 1e-6);
  if (t < 0) t = 0;
  if (st->ntimes > 0 && t >= st->ntimes) t = st->ntimes - 1;
  st->curtime = st->frame_time = t;
  st->frame_data = st->curdata;
  st->sl = st->frame_sl = dazure_timedazure(st, st->curdata, t);
  for (specklist* sl = st->sl; sl != nullptr; sl = sl->next) {
    // Lists that carry text are left as they are; the others have threshold, colour and size
    // worked out again from the set's current variables.
    if (sl->text != nullptr) continue;
    dazure_rethresh(st, sl, st->threshvar);
    dazure_recolor(st, sl, st->coloredby);
    dazure_resize(st, sl, st->sizedby);
  }
}

// "help" or "?", which lists the commands rather than acting on the data.
bool ishelp(const char* cmd) {
  // tokenize takes a writable line, so it gets a copy and the caller's command text stays intact.
  std::string line(cmd);
  std::vector<char> words(line.size() + 2);
  char* argv[128];
  char* comment;
  int argc = tokenize(&line[0], words.data(), 128, argv, &comment);
  return argc > 0 && (strcmp(argv[0], "help") == 0 || strcmp(argv[0], "?") == 0);
}

// The viewer's "help": its shell's commands, then the particle-set commands. The listing is what
// the user asked for, so it goes to the standard output even with -q.
void listcommands() {
  int n = 0;
  const char* const* lines = rk_help_lines(&n);
  for (int i = 0; i < n; i++) puts(lines[i]);
  lines = tovka_help_lines(&n);
  for (int i = 0; i < n; i++) puts(lines[i]);
}

// False when nobody knows the command.
bool runcommand(const char* cmd) {
  if (ishelp(cmd)) {
    listcommands();
    return true;
  }
  std::string line(cmd);
  std::vector<char> words(line.size() + 2);
  char* argv[128];
  char* comment;
  int argc = tokenize(&line[0], words.data(), 128, argv, &comment);
  // A blank command counts as known, so it does not change the exit status.
  if (argc == 0) return true;
  stuff** st = tovka_scene_currentref();
  if (*st == nullptr) return true;
  // A command nobody knows is the user's mistake, not a reply: -q does not hide it.
  if (tovka_parse_args(st, argc, argv, nullptr) == 0 && dazure_parse_args(st, argc, argv) == 0) {
    fprintf(stderr, "tovkarender: unknown command: %s\n", tovka_escape_controls(cmd).c_str());
    return false;
  }
  return true;
}

// Pixels that differ from the background colour.
long drawn(const GlImage& im, const float clear[3]) {
  int bg[3];
  // Background components are turned into 0..255 bytes to compare with the image. The comparison
  // allows a difference of 1 for rounding: 0.5 * 255 is 127.5, which becomes 128 here while the
  // frame buffer may hold 127.
  for (int k = 0; k < 3; k++) bg[k] = (int)lrintf(clear[k] * 255);
  long n = 0;
  for (int y = 0; y < im.h; y++)
    for (int x = 0; x < im.w; x++) {
      const unsigned char* p = im.at(x, y);
      n += abs(p[0] - bg[0]) > 1 || abs(p[1] - bg[1]) > 1 || abs(p[2] - bg[2]) > 1;
    }
  return n;
}

void growbox(Point* lo, Point* hi, const Point& p) {
  // All three coordinates are checked before any is used, so a point with one infinite or NaN
  // coordinate leaves the box wholly unchanged.
  for (int k = 0; k < 3; k++) {
    if (!isfinite(p.x[k])) return;
  }
  for (int k = 0; k < 3; k++) {
    if (p.x[k] < lo->x[k]) lo->x[k] = p.x[k];
    if (p.x[k] > hi->x[k]) hi->x[k] = p.x[k];
  }
}

}  // namespace

// Options are checked as they are read, then the files are probed, and only then are the GL
// context and the scene made. Files are read before commands run, and -b and -t come after both,
// so they override what those set. The camera is fitted last, to the frames chosen for drawing. A
// usage error returns 2; an unreadable file, a missing context, a failed write or an unknown
// command returns 1.
int main(int argc, char** argv) {
  std::vector<const char*> files, commands;
  const char* output = "tovka.png";
  int width = 800, height = 600;
  double when = 0, fov = 45;
  bool havetime = false, haveeye = false, havelook = false, havebg = false, quiet = false;
  Point eye = {{0, 0, 0}}, look = {{0, 0, 0}}, up = {{0, 1, 0}};
  double bg[3] = {0, 0, 0};
  // Above the range of a character, so it cannot collide with a short option's letter.
  enum { OPT_VERSION = 1000 };
  static const option longopts[] = {{"command", required_argument, nullptr, 'c'},
                                    {"time", required_argument, nullptr, 't'},
                                    {"output", required_argument, nullptr, 'o'},
                                    {"size", required_argument, nullptr, 's'},
                                    {"eye", required_argument, nullptr, 'e'},
                                    {"look", required_argument, nullptr, 'l'},
                                    {"up", required_argument, nullptr, 'u'},
                                    {"fov", required_argument, nullptr, 'f'},
                                    {"background", required_argument, nullptr, 'b'},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, OPT_VERSION},
                                    {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages. The leading ':' in the option string below makes a missing
  // value return ':' instead of '?', so the two mistakes get different messages.
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, ":c:t:o:s:e:l:u:f:b:qh", longopts, nullptr)) != -1) {
    switch (opt) {
      case 'c':
        commands.push_back(optarg);
        break;
      case 't':
        if (!number(optarg, &when)) return refuse("-t", optarg, "wants a number");
        havetime = true;
        break;
      case 'o':
        output = optarg;
        // The suffix is checked now, so that an unsupported type is refused before any data is
        // read or drawn.
        if (glimage_kind(output) == GLIMAGE_UNKNOWN)
          return refuse("-o", optarg, "unknown image type (use .png, .jpg, .jpeg or .ppm)");
        break;
      case 's':
        if (!imagesize(optarg, &width, &height))
          return refuse("-s", optarg, "size must be WxH, 1..8192 each");
        break;
      case 'e':
        haveeye = triple(optarg, &eye);
        if (!haveeye) return refuse("-e", optarg, "wants X,Y,Z");
        break;
      case 'l':
        havelook = triple(optarg, &look);
        if (!havelook) return refuse("-l", optarg, "wants X,Y,Z");
        break;
      case 'u':
        if (!triple(optarg, &up)) return refuse("-u", optarg, "wants X,Y,Z");
        break;
      case 'f':
        if (!number(optarg, &fov) || fov < 1 || fov > 179)
          return refuse("-f", optarg, "field of view must be 1..179 degrees");
        break;
      case 'b': {
        int got = 0;
        // numbers() is false for a single grey value too, but sets got to 1 then. A word that is
        // not a number leaves got at 0, so "0.5,abc" is refused.
        if (!numbers(optarg, 3, bg, &got) && got != 1)
          return refuse("-b", optarg, "wants a grey V or R,G,B, 0..1 each");
        // A grey V fills all three components before the range check, so 0.2 becomes 0.2,0.2,0.2.
        if (got == 1) bg[1] = bg[2] = bg[0];
        for (double v : bg)
          if (v < 0 || v > 1) return refuse("-b", optarg, "wants a grey V or R,G,B, 0..1 each");
        havebg = true;
        break;
      }
      case 'q':
        quiet = true;
        break;
      case 'h':
        fputs(usage_line, stdout);
        fputs(usage, stdout);
        return 0;
      case OPT_VERSION:
        puts("tovkarender 1.0");
        return 0;
      case ':':
        fprintf(stderr, "tovkarender: %s needs a value\n",
                optionname(argv[optind - 1], optopt).c_str());
        return 2;
      default:
        fprintf(stderr, "tovkarender: unknown option %s (try --help)\n",
                optionname(argv[optind - 1], optopt).c_str());
        return 2;
    }
  }
  // GNU getopt_long moves the words that are not options to the end, so data files may stand
  // between options.
  for (int i = optind; i < argc; i++) files.push_back(argv[i]);
  // Asking for the command list alone draws nothing and needs no data.
  if (files.empty() && !commands.empty() && std::all_of(commands.begin(), commands.end(), ishelp)) {
    for (const char* c : commands) runcommand(c);
    return 0;
  }
  if (files.empty()) {
    fprintf(stderr, "%sTry 'tovkarender --help' for more information.\n", usage_line);
    return 2;
  }
  for (const char* f : files) {
    std::string why;
    if (!readable(f, &why)) {
      if (why == "not a text data file")
        fprintf(stderr, "tovkarender: %s: %s\n", tovka_escape_controls(f).c_str(), why.c_str());
      else
        fprintf(stderr, "tovkarender: cannot read %s: %s\n", tovka_escape_controls(f).c_str(),
                why.c_str());
      return 1;
    }
  }
  rk_msg_echo(!quiet);
  if (!glctx_make(width, height)) {
    fprintf(stderr, "tovkarender: no offscreen OpenGL context: %s\n", glctx_why().c_str());
    return 1;
  }
  plugin_init();
  tovka_scene_create(0);
  tovka_scene_setcurrent(0);
  for (const char* f : files)
    if (*tovka_scene_currentref() != nullptr) dazure_read(tovka_scene_currentref(), f);
  // A batch render with a mistyped command still writes its picture, but does not pass for
  // the one asked for.
  bool allknown = true;
  // runcommand() stands on the left of && so that the commands after an unknown one still run.
  for (const char* c : commands) allknown = runcommand(c) && allknown;
  if (havebg) {
    char bgtext[96];
    snprintf(bgtext, sizeof bgtext, "%g %g %g", bg[0], bg[1], bg[2]);
    tovka_bgcolor(bgtext);
  }
  if (havetime) clock_set_time(tovka_scene_clock(), when);

  // Frame every object, then fit the camera around what will be drawn.
  Point lo = {{1e30f, 1e30f, 1e30f}}, hi = {{-1e30f, -1e30f, -1e30f}};
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st == nullptr) continue;
    // Objects may have clocks of their own, and chooseframe() reads the object's clock, so setting
    // the scene clock alone would not be enough.
    if (havetime && st->clk != nullptr) clock_set_time(st->clk, when);
    chooseframe(st);
    const Matrix* o2w = tovka_scene_o2w(o);
    for (specklist* sl = st->frame_sl; sl != nullptr; sl = sl->next)
      for (int i = 0; i < sl->ndazure && sl->dazure != nullptr; i++) {
        Point w;
        // Points are moved to world coordinates first, so that objects with different placements
        // share one box. NthS gets the record size because it belongs to the list, not to a fixed
        // type.
        vtfmpoint(&w, &NthS(sl->dazure, i, sl->bytesperspeck)->p, o2w);
        growbox(&lo, &hi, w);
      }
  }
  // The box starts inside out, so lo above hi means no usable point was found; it then collapses
  // to the origin.
  if (lo.x[0] > hi.x[0]) lo = hi = Point{{0, 0, 0}};
  Point centre;
  vlerp(&centre, 0.5f, &lo, &hi);
  float radius = 0.5f * vdist(&lo, &hi);
  // A single point or an empty box has no extent. A radius of 1 keeps the eye off the target and
  // the far plane beyond the near one.
  if (!(radius > 0)) radius = 1;
  if (!havelook) look = centre;
  if (!haveeye) {
    eye = look;
    // fov * pi / 360 is half the field of view in radians. For a box from -1 to 1 on each axis the
    // radius is 1.73, and at 45 degrees the eye stands 1.1 * 1.73 / 0.414 = 4.6 in front of the
    // point looked at.
    eye.x[2] += 1.1f * radius / (float)tan(fov * M_PI / 360);
  }
  Point zc, xc, yc, back;
  // The camera's z axis points from the target back to the eye, because OpenGL looks along -z.
  vsub(&back, &eye, &look);
  if (vunit(&zc, &back) == 0) zc = Point{{0, 0, 1}};
  vcross(&xc, &up, &zc);
  // With the default up and the eye straight above the target, the cross product is zero and gives
  // no sideways direction; the x axis is used instead, which makes yc 0,0,-1.
  if (vunit(&xc, &xc) == 0) xc = Point{{1, 0, 0}};
  vcross(&yc, &zc, &xc);
  Matrix c2w = Tidentity, w2c;
  for (int k = 0; k < 3; k++) {
    // Column-major, as glLoadMatrixf expects: the camera's axes fill the first three columns and
    // its position the fourth.
    c2w.m[k] = xc.x[k];
    c2w.m[4 + k] = yc.x[k];
    c2w.m[8 + k] = zc.x[k];
    c2w.m[12 + k] = eye.x[k];
  }
  eucinv(&w2c, &c2w);
  // Gives the viewer core the same camera as the GL matrices set below.
  rk_setnav(c2w);
  float dist = vdist(&eye, &look);
  // The planes enclose the data with room to spare: at distance 100 and radius 1 they are 97 and
  // 103. Closer in, dist - 3 * radius turns negative, as with 4.6 and 1.73, and the small fraction
  // of the scene's size keeps the near plane positive, which glFrustum requires.
  float znear = std::max(1e-4f * (dist + radius), dist - 3 * radius);
  float zfar = dist + 3 * radius;
  if (znear <= 0) znear = 1e-3f * zfar;
  // Half the height of the near plane. The width follows from the image's shape, 4/3 of the height
  // at 800x600, so -f stays the vertical angle.
  float top = znear * (float)tan(fov * M_PI / 360), right = top * width / height;

  float clear[3];
  // Read back from the scene, so it holds the colour in force whoever set it; drawn() later
  // compares the pixels with this same colour.
  tovka_scene_bgrgb(clear);
  glViewport(0, 0, width, height);
  glClearColor(clear[0], clear[1], clear[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-right, right, -top, top, znear, zfar);
  glMatrixMode(GL_MODELVIEW);
  // The lights sit in world coordinates, as in the viewer.
  glLoadMatrixf(w2c.m);
  tovka_lighting();
  glDisable(GL_LIGHTING);
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st == nullptr) continue;
    // Loaded anew for each object, since glMultMatrixf would otherwise pile one object's placement
    // on top of the one before.
    glLoadMatrixf(w2c.m);
    glMultMatrixf(tovka_scene_o2w(o)->m);
    drawdazure(st);
  }
  GlImage im = glctx_read();
  std::string why;
  if (!glimage_write(im, output, &why)) {
    fprintf(stderr, "tovkarender: cannot write %s: %s\n", output, why.c_str());
    return 1;
  }
  long lit = drawn(im, clear);
  fprintf(stderr, "tovkarender: wrote %s (%dx%d, %ld lit pixels)\n", output, width, height, lit);
  // An empty picture is not an error: the file is written and the exit status unchanged, and only
  // a hint about the likely cause follows.
  if (lit == 0) {
    std::string missing, vars;
    // Stops at the first object with particles whose brightness variable is missing, so vars lists
    // that object's variables. When none is missing, vars is left from the last object with
    // particles.
    for (int o = 0; o < tovka_scene_count() && missing.empty(); o++) {
      stuff* st = tovka_scene_set(o);
      if (st == nullptr || dazure_count(st->sl) == 0) continue;
      missing = missing_variable(st);
      vars = tovka_variable_list(st);
    }
    if (missing.empty() && tovka_cmd::unknown_variable()[0] != '\0')
      missing = std::string("variable \"") + tovka_escape_controls(tovka_cmd::unknown_variable()) +
                "\" was named";
    if (!missing.empty())
      fprintf(stderr,
              "tovkarender: hint: nothing was drawn; the %s, which the data does not have (its "
              "variables: %s)\n",
              missing.c_str(), vars.c_str());
    else
      fprintf(stderr,
              "tovkarender: hint: nothing was drawn; the brightness scale psize may be too small "
              "for the data's luminosities and distances (try -c 'psize 10')\n");
  }
  // The texture tables are reached through the sets, so they are freed before the scene is
  // released.
  for (int o = 0; o < tovka_scene_count(); o++) {
    stuff* st = tovka_scene_set(o);
    if (st != nullptr) txfreetable(&st->textures, &st->ntextures);
  }
  tovka_scene_release();
  return allknown ? 0 : 1;
}
