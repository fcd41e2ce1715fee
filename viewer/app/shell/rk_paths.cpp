// Camera paths (a recorded flight, one pose per line of a ".wf" file, stepped through by frame
// number) and named sub-cameras (off-axis views that data files and commands define and list).
#include "rk_paths.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "futil.h"
#include "rk_shell.h"
#include "sclock.h"
#include "tovka_host.h"

// [SECTION] camera paths

int tovka_readpath(const char* file) {
  FILE* f = file != nullptr ? fopen(file, "r") : nullptr;
  if (f == nullptr) {
    msg("readpath: %.200s: cannot open: %s", file != nullptr ? file : "(null)", strerror(errno));
    return 0;
  }
  std::vector<wfframe> frames;
  std::vector<float> focal;
  frames.reserve(2000);
  focal.reserve(2000);
  int lines = 0, withfocal = 0;
  char piece[256];
  while (fgets(piece, sizeof(piece), f) != nullptr) {
    lines++;
    const char* p = piece + strspn(piece, " \t\r\n\f\v");
    // Skipped lines have already been counted, so the line number in an error message includes
    // blank and comment lines.
    if (*p == '\0' || *p == '#') continue;
    wfframe w;
    float fl = 0;
    int n = sscanf(p, "%f%f%f%f%f%f%f%f", &w.tx, &w.ty, &w.tz, &w.rx, &w.ry, &w.rz, &w.fovy, &fl);
    // A bad line returns before tovka_setpath is reached, so the path loaded earlier stays in
    // place.
    if (n < 7) {
      std::string shown = piece;
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
      msg("readpath: %.200s line %d: expected tx ty tz rx ry rz fovy [focallen], got: %.120s", file,
          lines, shown.c_str());
      fclose(f);
      return 0;
    }
    if (n == 8) withfocal++;
    frames.push_back(w);
    focal.push_back(fl);
  }
  fclose(f);
  int n = (int)frames.size();
  // Focal lengths are passed on only if every pose had an eighth number: with 3 poses and 2 focal
  // lengths the path gets none. A file without poses empties the path and still returns 1.
  tovka_setpath(n, frames.data(), 30, n > 0 && withfocal == n ? focal.data() : nullptr);
  tovka_setframe(1);
  msg("%d frames in %.200s", n, file);
  return 1;
}

// Copies both arrays into the shared path, which owns its copies. The old arrays are freed first,
// so the arguments must not point into the current path.
void tovka_setpath(int nframes, const wfframe* frames, float fps, const float* focallens) {
  wfpath& p = rk().path;
  delete[] p.frames;
  delete[] p.focallens;
  p.frames = nullptr;
  p.focallens = nullptr;
  p.frame0 = 1;
  p.curframe = 1;
  p.fps = fps > 0 ? fps : 30;
  p.nframes = nframes > 0 && frames != nullptr ? nframes : 0;
  if (p.nframes > 0) {
    p.frames = new wfframe[p.nframes];
    memcpy(p.frames, frames, sizeof(wfframe) * p.nframes);
    if (focallens != nullptr) {
      p.focallens = new float[p.nframes];
      memcpy(p.focallens, focallens, sizeof(float) * p.nframes);
    }
  }
}

// Rotations do not commute, so the z, x, y order of the factors, with the translation last, is
// part of what a pose's numbers mean.
void wf2c2w(Matrix* c2w, const wfframe* f) {
  Matrix rz, rx, ry, t, a, b;
  mrotation(&rz, f->rz, 'z');
  mrotation(&rx, f->rx, 'x');
  mrotation(&ry, f->ry, 'y');
  mtranslation(&t, f->tx, f->ty, f->tz);
  mmmul(&a, &rz, &rx);
  mmmul(&b, &a, &ry);
  mmmul(c2w, &b, &t);
}

// Clamps n to the path and returns a zero-based index, or -1 without a path. With 100 frames
// numbered from 1, a request for 250 shows frame 100 and returns 99.
int tovka_setframe(int n) {
  wfpath& p = rk().path;
  if (p.nframes <= 0 || p.frames == nullptr) return -1;
  int last = p.frame0 + p.nframes - 1;
  if (n < p.frame0) n = p.frame0;
  if (n > last) n = last;
  Matrix c2w;
  wf2c2w(&c2w, &p.frames[n - p.frame0]);
  tovka_setc2w(&c2w);
  p.curframe = n;
  // A path without focal lengths leaves the current one unchanged.
  if (p.focallens != nullptr) rk().focallen = p.focallens[n - p.frame0];
  return n - p.frame0;
}

// With text the result is tovka_setframe's zero-based index; without it, the current frame number.
// Text that is no number reads as 0 and so lands on the first frame. *out points at the live path,
// not a copy.
int tovka_frame(const char* text, wfpath** out) {
  wfpath& p = rk().path;
  if (out != nullptr) *out = &p;
  if (text != nullptr) {
    tovka_play("stop");
    return tovka_setframe(atoi(text));
  }
  return p.nframes > 0 ? p.curframe : -1;
}

void tovka_play(const char* text) {
  msg("Inside the tovka_play!");
  bool start = true;
  if (text != nullptr) {
    msg("%s", text);
    char* end = nullptr;
    double rate = strtod(text, &end);
    // strtod moves end only if it read a number; an s anywhere after it, as in "30s", keeps
    // playback from starting.
    if (end != text) {
      printf("Rate: %f\n", rate);
      if (strchr(end, 's') != nullptr) start = false;
    } else {
      if (strcmp(text, "-") == 0 || strpbrk(text, "?h") != nullptr) {
        printf(
            "Usage: play [rate][s][l|k][f|r][wait]  e.g.  \"play\" or \"play 30\" or \"play "
            "10kf wait\"\n");
        printf("   rate  frames/sec; [s]et speed, don't play now; [l]oop/roc[k]\n");
        printf("         play every [f]rame/skip to maintain [r]ate;  [wait] until done\n");
      }
      start = false;
    }
  }
  if (!start) return;
  printf("playtimebase: %f", wallclock_time());
  fflush(stdout);
  wfpath& p = rk().path;
  if (p.nframes <= 0) return;
  int last = p.frame0 + p.nframes - 1;
  // At the last frame this goes back to the first; otherwise the current pose is applied again.
  tovka_setframe(p.curframe >= last ? p.frame0 : p.curframe);
}

// [SECTION] sub-cameras

int tovka_subcam_named(const char* name) {
  if (name == nullptr) return 0;
  std::vector<subcam>& sc = rk().sc;
  // Only the first 7 characters count, matching the cut made when a name is stored: "leftwall" and
  // "leftwalk" are the same camera. The result is the index plus one, leaving 0 for not found.
  for (size_t i = 0; i < sc.size(); i++)
    if (strncmp(sc[i].name, name, 7) == 0) return (int)i + 1;
  return 0;
}

int tovka_make_subcam(const char* name, int argc, char** argv) {
  if (name == nullptr || argv == nullptr) return 0;
  std::vector<subcam>& sc = rk().sc;
  int k = tovka_subcam_named(name);
  subcam v;
  memset(&v, 0, sizeof(v));
  // Edits go to a copy that starts from the stored values, so "." or "-" keeps a field and a
  // rejected command changes nothing.
  if (k > 0) v = sc[k - 1];
  float* fields[7] = {&v.azim, &v.elev, &v.roll, &v.nleft, &v.right, &v.ndown, &v.up};
  int given = 0;
  for (int i = 0; i < argc && i < 7; i++) {
    const char* w = argv[i];
    float f;
    char c;
    // The %c catches trailing characters: "30" converts one item and is accepted, "30x" converts
    // two and is refused.
    if (sscanf(w, "%f%c", &f, &c) == 1) {
      *fields[i] = f;
      given++;
    } else if (strcmp(w, ".") != 0 && strcmp(w, "-") != 0) {
      msg("subcam %s: what's ``%s''?", name, w);
      return 0;
    }
  }
  // Without any number this is a lookup: the camera's number, or 0 if it does not exist.
  if (given == 0) return k;
  if (k == 0 && given < 7) {
    msg("new subcam %s: expected 7 parameters", name);
    return 0;
  }
  // Both angles of a pair are measured outward from the axis, so -10 left and 10 right put both
  // edges in the same place.
  if (v.nleft + v.right == 0 || v.ndown + v.up == 0) {
    msg("subcam %s -- degenerate?", name);
    return 0;
  }
  snprintf(v.name, sizeof(v.name), "%.7s", name);
  if (k > 0) {
    sc[k - 1] = v;
    return k;
  }
  sc.push_back(v);
  return (int)sc.size();
}

// The text lives in a static string that the next call overwrites. Each name is added with a space
// before it, and the returned pointer skips the first space.
const char* tovka_subcam_list() {
  static std::string list;
  list.clear();
  for (const subcam& s : rk().sc) {
    if (s.name[0] == '\0') continue;
    list += ' ';
    list += s.name;
  }
  return list.empty() ? "" : list.c_str() + 1;
}

const char* tovka_get_subcam(int n, char* numbers) {
  if (numbers != nullptr) numbers[0] = '\0';
  std::vector<subcam>& sc = rk().sc;
  if (n < 1 || n > (int)sc.size() || sc[n - 1].name[0] == '\0') return "";
  const subcam& s = sc[n - 1];
  // Seven numbers of at most a few dozen characters each; callers pass at least 256 bytes.
  if (numbers != nullptr)
    snprintf(numbers, 256, "%g %g %g %g %g %g %g", s.azim, s.elev, s.roll, s.nleft, s.right,
             s.ndown, s.up);
  // The name points into the vector, so it is good only until a new sub-camera is added, which may
  // move the storage.
  return s.name;
}

int tovka_select_subcam(int) {
  return 0;
}
int tovka_current_subcam() {
  return 0;
}

void subcam_matrices(const subcam* s, Matrix* rot, float lrbt[4]) {
  Matrix a, b, c, d, ab, abc;
  mrotation(&a, 90, 'x');
  mrotation(&b, -s->azim, 'y');
  mrotation(&c, -s->elev, 'x');
  mrotation(&d, -s->roll, 'z');
  mmmul(&ab, &a, &b);
  mmmul(&abc, &ab, &c);
  mmmul(rot, &abc, &d);
  const double r = M_PI / 180;
  // Edges on a plane at distance 1; left and down are negated because their angles are positive
  // outward. Four angles of 45 give -1, 1, -1, 1.
  lrbt[0] = (float)-tan(s->nleft * r);
  lrbt[1] = (float)tan(s->right * r);
  lrbt[2] = (float)-tan(s->ndown * r);
  lrbt[3] = (float)tan(s->up * r);
}

int rk_read(stuff**, int argc, char** argv, char* file, void*) {
  if (argc < 1 || strcmp(argv[0], "subcam") != 0) return 0;
  // Nine words are "subcam", the name and seven numbers. Once the first word matches, the line
  // counts as handled and 1 is returned, even if its values are refused.
  if (argc >= 9) {
    tovka_make_subcam(argv[1], argc - 2, argv + 2);
  } else {
    msg("%s: subcam: expected name az el rol L R B T, not %s", file != nullptr ? file : "",
        rejoinargs(1, argc, argv));
  }
  return 1;
}
