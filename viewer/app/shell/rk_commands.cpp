// The shell's own commands for the viewer core's language: quitting, camera jumps and the home
// pose, camera paths, sub-cameras, the centre of interest, clip distances, focal length,
// snapshot names, and the display settings this host reports but does not offer. The keyword
// chain is a table of (word, match rule, handler), tried in order.
#include "rk_commands.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "findfile.h"
#include "futil.h"
#include "rk_paths.h"
#include "rk_shell.h"
#include "tovka_host.h"
#include "tovka_reader.h"
#include "tovka_scene.h"

namespace {

// Takes a command already split into words, finds the first row of the table that accepts it and
// runs that row's handler. Commands enter through rk_parse_args, which notes the data file they
// came from while the handler runs; cmd_readpath uses that name in its searches. Setting handlers
// hand a missing word on as null, which asks the host function only to report, and then print the
// value in force. Camera commands turn the navigation matrix into six numbers and back through
// camera and pose.
const char* word(int argc, char** argv, int i) {
  return i < argc ? argv[i] : nullptr;
}

int cmd_exit(int, char**) {
  rk().quitnow = 1;
  msg("exiting");
  return 1;
}

int cmd_stereo(int argc, char** argv) {
  for (int i = 1; i < argc; i++) tovka_stereo(argv[i]);
  msg("stereo %s", tovka_stereo(nullptr));
  return 1;
}

int cmd_winsize(int argc, char** argv) {
  if (argc > 1) tovka_winsize(rejoinargs(1, argc, argv));
  msg("winsize %s", tovka_winsize(nullptr));
  return 1;
}

int snapsettings(int argc, char** argv, bool shoot) {
  std::vector<char*> w(argv, argv + argc);
  const char* number = nullptr;
  // More than two words must remain, so that an option has a value to be erased with it; a lone
  // "-n" at the end is taken as the name.
  while (w.size() > 2) {
    if (strcmp(w[1], "-w") == 0) {
      w.erase(w.begin() + 1, w.begin() + 3);
    } else if (strcmp(w[1], "-n") == 0) {
      number = w[2];
      w.erase(w.begin() + 1, w.begin() + 3);
    } else {
      break;
    }
  }
  std::string format;
  if (w.size() > 1) format = rejoinargs(1, (int)w.size(), w.data());
  tovka_snapset(w.size() > 1 ? format.c_str() : nullptr, number);
  if (shoot) {
    char name[1024];
    tovka_snapshot(name, sizeof(name));
    msg("snapshot %s not written: this viewer writes no images; the screenshot control message "
        "(ambrel-message ... screenshot) or tovkarender write them",
        name);
  }
  return 1;
}

int cmd_snapset(int argc, char** argv) {
  return snapsettings(argc, argv, false);
}
int cmd_snapshot(int argc, char** argv) {
  return snapsettings(argc, argv, true);
}

int cmd_clip(int argc, char** argv) {
  msg("%s", tovka_clip(word(argc, argv, 1), word(argc, argv, 2)));
  return 1;
}

int cmd_pickrange(int argc, char** argv) {
  tovka_pickrange(word(argc, argv, 1));
  msg("pickrange %g", tovka_pickrange(nullptr));
  return 1;
}

int cmd_fovy(int argc, char** argv) {
  msg("fovy %g", tovka_fovy(word(argc, argv, 1)));
  return 1;
}

int cmd_subcam(int argc, char** argv) {
  if (argc > 1) {
    const char* name = argv[1];
    if (strcmp(name, "-") == 0 || strcmp(name, "off") == 0) {
      tovka_select_subcam(0);
    } else {
      int n = tovka_make_subcam(name, argc - 2, argv + 2);
      if (n > 0) {
        tovka_select_subcam(n);
      } else {
        const char* list = tovka_subcam_list();
        if (list[0] != '\0')
          msg("Known subcams: %s", list);
        else
          msg("No subcams defined yet");
      }
    }
  }
  int c = tovka_current_subcam();
  if (c > 0) {
    char numbers[256];
    const char* name = tovka_get_subcam(c, numbers);
    msg("subcam %s  %s # az el rol  L R B T", name, numbers);
    return 1;
  }
  // Half angles of the plain view, in degrees. The width follows from the ratio of the tangents,
  // not of the angles: fovy 42 gives hy = 21, and a window of 314x159 gives atan(0.3839 * 314 /
  // 159), so hx is about 37.2.
  float hy = tovka_fovy(nullptr) * 0.5f;
  int w = 1, h = 1;
  sscanf(tovka_winsize(nullptr), "%d%*c%d", &w, &h);
  if (h == 0) h = 1;
  float hx = (float)(atan(tan(hy * M_PI / 180) * w / h) * 180 / M_PI);
  msg("subcam off  0 0 0  %g %g  %g %g # a e r   L R B T (default)", hx, hx, hy, hy);
  return 1;
}

int cmd_focallen(int argc, char** argv) {
  msg("focallength %g", tovka_focal(word(argc, argv, 1)));
  return 1;
}

int cmd_focalpoint(int argc, char** argv) {
  float point[3] = {0, 0, 0}, minfocal = 0;
  if (tovka_focalpoint(argc - 1, argv + 1, point, &minfocal))
    msg("focalpoint %g %g %g  %g # pointxyz minfocallen", point[0], point[1], point[2], minfocal);
  else
    msg("focalpoint off # %g %g %g  %g # pointxyz minfocallen", point[0], point[1], point[2],
        minfocal);
  return 1;
}

// The camera as "jump" speaks of it: tovka_setc2w takes the head offset off the pose it is
// given and tovka_getc2w does not put it back, so it is put back here. A pose that "jump"
// reports, given back to it, then leaves the camera where it is.
void camera(Matrix* c2w) {
  Matrix nav, t;
  tovka_getc2w(&nav);
  arMatrix4 head = rk_link().headMatrix();
  mtranslation(&t, head.v[12], head.v[13], head.v[14]);
  // Multiplied from the same side as in tovka_setc2w with the opposite sign, so the two
  // translations cancel; from the other side they would not once the camera is turned.
  mmmul(c2w, &t, &nav);
}

// X, Y, Z, Rx (elevation), Ry (azimuth), Rz (roll) of the camera, changed by the words given.
void pose(int argc, char** argv, float v[6]) {
  Matrix c2w;
  camera(&c2w);
  Point xyz;
  float aer[3];
  tfm2xyzaer(&xyz, aer, &c2w);
  v[0] = xyz.x[0], v[1] = xyz.x[1], v[2] = xyz.x[2];
  // aer holds azimuth, elevation, roll, while the command speaks of Rx, Ry, Rz, so the first two
  // change places here and again on the way back.
  v[3] = aer[1], v[4] = aer[0], v[5] = aer[2];
  // The present value doubles as the default handed to getfloat, so "jump 1 2" changes X and Y and
  // keeps the other four; words after the sixth are ignored.
  for (int i = 1; i < argc && i <= 6; i++) v[i - 1] = (float)getfloat(argv[i], v[i - 1]);
  xyz = Point{{v[0], v[1], v[2]}};
  aer[0] = v[4], aer[1] = v[3], aer[2] = v[5];
  xyzaer2tfm(&c2w, &xyz, aer);
  tovka_setc2w(&c2w);
}

void replypose(const char* what, const float v[6]) {
  // + 0.0f shows a negative zero angle as 0.
  msg("%s %g %g %g  %g %g %g  (XYZ RxRyRz)", what, v[0] + 0.0f, v[1] + 0.0f, v[2] + 0.0f,
      v[3] + 0.0f, v[4] + 0.0f, v[5] + 0.0f);
}

int cmd_jump(int argc, char** argv) {
  float v[6];
  if (argc > 1) {
    pose(argc, argv, v);
  } else {
    Matrix c2w;
    camera(&c2w);
    Point xyz;
    float aer[3];
    tfm2xyzaer(&xyz, aer, &c2w);
    float now[6] = {xyz.x[0], xyz.x[1], xyz.x[2], aer[1], aer[0], aer[2]};
    memcpy(v, now, sizeof(v));
  }
  replypose("jump", v);
  return 1;
}

// pose writes its result straight into rk().home: words left out take the camera's present values,
// not those of the old home, and the camera moves to the new home as well.
int cmd_home(int argc, char** argv) {
  if (argc > 1) pose(argc, argv, rk().home);
  replypose("home", rk().home);
  return 1;
}

// The table asks for two words, so argv[1] is there. "readpath walk" tries walk, then walk.wf,
// then data/record/walk.wf, and reads the first one found. The first and last searches are given
// the data file that holds the command, the second is not.
int cmd_readpath(int, char** argv) {
  const char* file = argv[1];
  const char* datafile = rk_command_file();
  std::string found;
  if (char* f = findfile(datafile, file)) found = f;
  if (found.empty()) {
    std::string candidate = std::string("data/record/") + file;
    if (strstr(file, ".wf") == nullptr) candidate += ".wf";
    if (char* f = findfile(nullptr, candidate.c_str() + strlen("data/record/")))
      found = f;
    else if (char* g = findfile(datafile, candidate.c_str()))
      found = g;
  }
  if (found.empty()) {
    msg("%s: can't find \"%s\" nor data/record/... nor ...wf", argv[0], file);
    return 1;
  }
  tovka_readpath(found.c_str());
  return 1;
}

int cmd_play(int argc, char** argv) {
  std::string text;
  if (argc > 1) text = rejoinargs(1, argc, argv);
  tovka_play(argc > 1 ? text.c_str() : nullptr);
  return 1;
}

int cmd_frame(int argc, char** argv) {
  wfpath* p = nullptr;
  tovka_frame(word(argc, argv, 1), &p);
  msg("frame %d (of %d..%d)", p->curframe, p->frame0, p->frame0 + p->nframes - 1);
  return 1;
}

int cmd_center(int argc, char** argv) {
  Point c = *tovka_scene_center();
  float r = tovka_getcensize();
  if (argc > 1) {
    // Reads a centre packed into one word with single separators, such as "1,2,3,4" for X, Y, Z
    // and R. From three words on, the next step reads X, Y and Z from words of their own.
    sscanf(argv[1], "%f%*c%f%*c%f%*c%f", &c.x[0], &c.x[1], &c.x[2], &r);
    if (argc - 1 >= 3)
      for (int i = 0; i < 3; i++) c.x[i] = (float)getfloat(argv[i + 1], c.x[i]);
    // With two or four words the last is the radius: "1,2,3 5" and "1 2 3 5" both give R = 5. With
    // three words the radius stays.
    if (argc - 1 == 2 || argc - 1 == 4) sscanf(argv[argc - 1], "%f", &r);
    tovka_center(&c);
    if (r != tovka_getcensize()) tovka_censize(r);
  }
  msg("center %g %g %g  %g(radius)", c.x[0], c.x[1], c.x[2], tovka_getcensize());
  return 1;
}

int cmd_censize(int argc, char** argv) {
  if (argc > 1) tovka_censize((float)getfloat(argv[1], tovka_getcensize()));
  msg("censize %g  (interest-marker size)", tovka_getcensize());
  return 1;
}

// Searched from the top, so the earlier of two matching rows wins. A prefix row also takes longer
// words, such as "focallength" for focallen; a new word that begins with a prefix row's word must
// stand above that row to be reached.
const RkCommandRow rows[] = {
    {"exit", RK_EXACT, 1, cmd_exit},           {"stereo", RK_EXACT, 1, cmd_stereo},
    {"winsize", RK_EXACT, 1, cmd_winsize},     {"snapset", RK_PREFIX, 1, cmd_snapset},
    {"snapshot", RK_EXACT, 1, cmd_snapshot},   {"clip", RK_EXACT, 1, cmd_clip},
    {"pickrange", RK_EXACT, 1, cmd_pickrange}, {"fov", RK_EXACT, 1, cmd_fovy},
    {"fovy", RK_EXACT, 1, cmd_fovy},           {"subcam", RK_EXACT, 1, cmd_subcam},
    {"focallen", RK_PREFIX, 1, cmd_focallen},  {"focalpoint", RK_EXACT, 1, cmd_focalpoint},
    {"jump", RK_PREFIX, 1, cmd_jump},          {"home", RK_PREFIX, 1, cmd_home},
    {"rdata", RK_EXACT, 2, cmd_readpath},      {"readpath", RK_EXACT, 2, cmd_readpath},
    {"play", RK_EXACT, 1, cmd_play},           {"frame", RK_EXACT, 1, cmd_frame},
    {"interest", RK_EXACT, 1, cmd_center},     {"int", RK_EXACT, 1, cmd_center},
    {"center", RK_EXACT, 1, cmd_center},       {"cen", RK_EXACT, 1, cmd_center},
    {"censize", RK_EXACT, 1, cmd_censize},
};

const char* commandfile = nullptr;

// The shell's part of "help"; the particle-set commands follow from the viewer core.
const char* const help[] = {
    "tovkalens commands (camera, camera path, window; [x] is optional):",
    " exit                        end the viewer (every host of a cluster)",
    " jump [X Y Z [RX RY RZ]]     put the camera there (words left out keep their value);",
    "                             alone: report the pose, in the words jump takes",
    " home [X Y Z [RX RY RZ]]     set or report the home pose",
    " center [X Y Z [R]], cen, interest, int   centre of interest (and its marker's size)",
    " censize [R]                 size of the centre-of-interest marker",
    " clip [NEAR [FAR]]           clipping distances",
    " focallen [F]                focal length (it sets the flying speed)",
    " focalpoint                  the focal point (off on this viewer)",
    " fov, fovy                   the field of view (42 degrees on this viewer)",
    " stereo, winsize, pickrange  report the display's settings (fixed on this viewer)",
    " subcam [NAME AZ EL ROLL L R B T | NAME | off]   define or choose an off-axis view",
    " readpath FILE[.wf], rdata   read a camera path",
    " play [SPEED[f]]             play the camera path (f: every SPEEDth frame)",
    " frame [N]                   go to frame N of the camera path",
    " snapset [-n N] NAME         name the snapshot files",
    " snapshot                    this viewer writes no images: the screenshot control message",
    "                             (ambrel-message ... screenshot) or tovkarender write them",
};

}  // namespace

const char* const* rk_help_lines(int* count) {
  if (count != nullptr) *count = (int)(sizeof(help) / sizeof(help[0]));
  return help;
}

const RkCommandRow* rk_command_table(int* count) {
  if (count != nullptr) *count = (int)(sizeof(rows) / sizeof(rows[0]));
  return rows;
}

const RkCommandRow* rk_command_for(const char* w, int argc) {
  if (w == nullptr) return nullptr;
  for (const RkCommandRow& r : rows) {
    bool hit =
        r.match == RK_PREFIX ? strncmp(w, r.word, strlen(r.word)) == 0 : strcmp(w, r.word) == 0;
    // A row that matches but lacks words is passed over and the search goes on; "readpath" alone
    // thus ends in null and is left to the core.
    if (hit && argc >= r.minargc) return &r;
  }
  return nullptr;
}

const char* rk_command_file() {
  return commandfile;
}

// A result of 0 passes the words on and 1 ends the matter, whatever the handler returned; a
// handler that fails, such as readpath with a missing file, reports it itself.
int rk_parse_args(stuff**, int argc, char** argv, char* fname, void*) {
  if (argc < 1) return 0;
  if (strcmp(argv[0], "help") == 0 || strcmp(argv[0], "?") == 0) {
    for (const char* line : help) msg("%s", line);
    return 0;  // the core's list follows
  }
  const RkCommandRow* r = rk_command_for(argv[0], argc);
  if (r == nullptr) return 0;
  // Saved and put back, not cleared: if a handler leads to further commands through here, the
  // outer command's file name must survive them.
  const char* was = commandfile;
  commandfile = fname;
  r->handler(argc, argv);
  commandfile = was;
  return 1;
}
