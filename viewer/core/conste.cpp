// The constellation plug-in. Files are parsed apart from the GL emission so
// the decoders can be exercised without a context; display lists are built the
// first time a constellation is drawn, in the context that draws it.
//
// [SECTION] files     [SECTION] display lists     [SECTION] commands
#include "conste.h"

#include <GL/gl.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "findfile.h"
#include "plugins.h"
#include "tovka_host.h"
#include "tovkabrains.h"

namespace {

const int kMaxList = 100000;

// Only a failed open returns false, and *out is then left as it was. An empty file succeeds with
// an empty string.
bool slurp(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[8192];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// Leading blanks and text after the third number are ignored. On false v may be partly written, so
// callers read it only on true.
bool three(const char* line, float v[3]) {
  return sscanf(line, "%f %f %f", &v[0], &v[1], &v[2]) == 3;
}

// *end is the index just past the word, from which callers take the rest of the line: "Name:
// Orion" gives "Name:" and 5. A blank line gives an empty word and the line's length.
std::string firstword(const std::string& l, size_t* end) {
  size_t a = l.find_first_not_of(" \t");
  if (a == std::string::npos) {
    *end = l.size();
    return "";
  }
  size_t b = l.find_first_of(" \t", a);
  if (b == std::string::npos) b = l.size();
  *end = b;
  return l.substr(a, b - a);
}

// Empty lines are kept because conste_build_line ends a strip at them, but a final newline adds no
// extra line. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(p, e - p);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    p = e + 1;
  }
  return out;
}

}  // namespace

// [SECTION] files

std::vector<std::string> conste_parse_list(const char* text) {
  std::vector<std::string> names;
  if (text == nullptr) return names;
  const char* p = text;
  char* e = nullptr;
  // Base 0 lets the count be written in decimal, octal or hexadecimal, so "010" means 8. The count
  // is an upper limit: fewer words simply give a shorter list, and text without a leading number
  // gives none.
  long long count = strtoll(p, &e, 0);
  if (e == p || count <= 0) return names;
  p = e;
  while ((long long)names.size() < count && (int)names.size() < kMaxList) {
    while (*p != '\0' && isspace((unsigned char)*p)) p++;
    if (*p == '\0') break;
    const char* w = p;
    while (*p != '\0' && !isspace((unsigned char)*p)) p++;
    // A name is read with a width of 255: a longer word goes on as the next name.
    size_t len = (size_t)(p - w);
    // Moving p back to w + 255 makes the next pass start inside the word. A word of 300 characters
    // gives names of 255 and 45 characters, and each uses up one of the count.
    if (len > 255) {
      len = 255;
      p = w + 255;
    }
    names.emplace_back(w, len);
  }
  return names;
}

// Takes the name, the figure's path and the range of distances from the file without any GL call.
// The vertices are not kept: conste_build_line reads the file again through line_filename. A state
// of 3 turns both lines and figure on from the start.
int conste_read_data(conste* c, const char* path) {
  c->state = 3;
  c->line_index = c->fig_index = 0;
  c->line_filename = path;
  std::string text;
  if (!slurp(path, &text)) {
    msg("Data file %s not found.", path);
    return 0;
  }
  double dmin = 0, dmax = 0;
  bool inlines = false;
  for (const std::string& l : lines_of(text)) {
    size_t end;
    std::string w = firstword(l, &end);
    if (inlines) {
      // Only a brace in the first column closes the block. Until then header words are not
      // recognised, and lines without three numbers are passed over.
      if (!l.empty() && l[0] == '}') {
        inlines = false;
        continue;
      }
      float v[3];
      if (three(l.c_str(), v)) {
        // Squared distances are compared and the roots taken once at the end, with 0 standing for
        // no value yet. Points (3,4,0) and (0,0,10) give 25 and 100, so lnear is 5 and lfar is 10.
        double d = (double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2];
        if (dmin == 0 || d < dmin) dmin = d;
        if (dmax == 0 || d > dmax) dmax = d;
      }
      continue;
    }
    if (w == "Name:") {
      size_t a = l.find_first_not_of(" \t", end);
      std::string nm = a == std::string::npos ? "" : l.substr(a);
      // Cuts the name to 63 characters and always terminates it.
      snprintf(c->name, sizeof c->name, "%s", nm.c_str());
    } else if (w == "Art:") {
      size_t e2;
      std::string rest = l.substr(end);
      std::string art = firstword(rest, &e2);
      if (!art.empty()) {
        // The figure is looked for beside the data file first. If it isn't found the bare word is
        // kept, so conste_build_fig can name it in its message. The result is copied into a string
        // because findfile frees it on its next call.
        const char* found = findfile(path, art.c_str());
        c->fig_filename = found != nullptr ? found : art;
      }
    } else if (w == "Lines:") {
      inlines = true;
    }
  }
  c->lnear = (float)sqrt(dmin);
  c->lfar = (float)sqrt(dmax);
  return 1;
}

// The layout is five floats (centre, size, rotation), a point count, that many x, y pairs, an
// index count and the indices, all in the host's byte order. Two points and three indices take 20
// + 4 + 16 + 4 + 12 = 56 bytes; bytes after that are ignored. *out is reset at once and filled
// only after every check has passed.
bool conste_parse_fig(const unsigned char* data, size_t n, constefig* out) {
  *out = constefig();
  size_t at = 0;
  auto take = [&](void* dst, size_t bytes) {
    // at never passes n, so the unsigned subtraction cannot wrap.
    if (n - at < bytes) return false;
    memcpy(dst, data + at, bytes);
    at += bytes;
    return true;
  };
  float head[5];
  int np = 0, ni = 0;
  if (!take(head, sizeof head) || !take(&np, 4)) return false;
  for (float h : head)
    if (!isfinite(h)) return false;
  if (np < 0 || np > 65535) return false;
  std::vector<float> pts((size_t)np * 2);
  if (np > 0 && !take(pts.data(), pts.size() * 4)) return false;
  // The index count is checked against the bytes that remain before anything is allocated, so a
  // false count cannot ask for a huge vector. The point count has its fixed limit of 65535 for the
  // same purpose.
  if (!take(&ni, 4) || ni < 0 || (size_t)ni > (n - at) / 4) return false;
  std::vector<int> idx((size_t)ni);
  if (ni > 0 && !take(idx.data(), idx.size() * 4)) return false;
  double d =
      sqrt((double)head[0] * head[0] + (double)head[1] * head[1] + (double)head[2] * head[2]);
  // A size of exactly 1 makes conste_build_fig skip the placement, so a centre at the origin is
  // accepted only then.
  if (head[3] != 1 && !(d > 0)) return false;  // the placement divides by the centre's length
  for (int k = 0; k < 3; k++) out->center[k] = head[k];
  out->size = head[3];
  out->rotation = head[4];
  out->pts.swap(pts);
  out->idx.swap(idx);
  return true;
}

// [SECTION] display lists

int conste_build_line(conste* c) {
  // Reads the data file a second time and turns its Lines block into a display list. Consecutive
  // points form one strip, and a line that isn't three numbers ends it, so the next point starts a
  // new one. Needs a current GL context.
  std::string text;
  if (!slurp(c->line_filename.c_str(), &text)) {
    msg("Data file %s not found.", c->line_filename.c_str());
    return 0;
  }
  bool inlines = false, strip = false;
  for (const std::string& l : lines_of(text)) {
    size_t end;
    if (!inlines) {
      if (firstword(l, &end) == "Lines:") {
        c->line_index = glGenLists(1);
        // Compiling and executing together draws the lines on this first call; conste_draw calls
        // the list only when it already existed.
        glNewList(c->line_index, GL_COMPILE_AND_EXECUTE);
        inlines = true;
      }
      continue;
    }
    float v[3];
    if (!l.empty() && l[0] == '}') {
      if (strip) glEnd();
      glEndList();
      inlines = strip = false;
    } else if (three(l.c_str(), v)) {
      // The strip is opened by its first point, so several separator lines in a row produce no
      // empty strips.
      if (!strip) glBegin(GL_LINE_STRIP);
      strip = true;
      glVertex3fv(v);
    } else if (strip) {
      glEnd();
      strip = false;
    }
  }
  // The file ended without a closing brace: the open strip and list still have to be closed, or
  // later GL calls would go on being recorded.
  if (inlines) {
    if (strip) glEnd();
    glEndList();
  }
  return 1;
}

int conste_build_fig(conste* c) {
  std::string bytes;
  if (!slurp(c->fig_filename.c_str(), &bytes)) {
    msg("Data file %s not found.", c->fig_filename.c_str());
    return 0;
  }
  constefig fig;
  // The list is created before the bytes are decoded. A garbled file therefore leaves an empty
  // list with a nonzero index, so conste_draw does not decode it again and the message appears
  // once.
  c->fig_index = glGenLists(1);
  glNewList(c->fig_index, GL_COMPILE);
  if (!conste_parse_fig((const unsigned char*)bytes.data(), bytes.size(), &fig)) {
    msg("constellation file %s garbled", c->fig_filename.c_str());
    glEndList();
    return 0;
  }
  glPushMatrix();
  glRotatef(90, 0, 0, -1);
  glRotatef(90, 0, -1, 0);
  // GL applies the last transform issued to the vertices first, so the drawing is rotated in its
  // own plane, scaled, turned towards the centre's direction and then moved out along it by one
  // unit. d is half the centre's length: centre (0,0,4) and size 2 give d = 2 and a scale of 1.
  if (fig.size != 1) {
    Point h = {{fig.center[0] / 2, fig.center[1] / 2, fig.center[2] / 2}};
    float d = vlength(&h);
    Point u;
    vscale(&u, 1 / d, &h);
    glTranslatef(u.x[0], u.x[1], u.x[2]);
    Matrix r;
    Point z = {{0, 0, 1}};
    grotation(&r, &z, &u);
    glMultMatrixf(r.m);
    glScalef(fig.size / d, fig.size / d, 1);
    glRotatef(fig.rotation, 0, 0, 1);
  }
  int np = (int)fig.pts.size() / 2;
  bool strip = false;
  for (int i : fig.idx) {
    if (i < 0 || i >= np) {
      if (strip) glEnd();
      strip = false;
      continue;
    }
    if (!strip) glBegin(GL_LINE_STRIP);
    strip = true;
    // Points lie in pairs, so index i reads elements 2i and 2i + 1. The range check above keeps
    // both inside the vector: with 3 points, index 2 reads elements 4 and 5 of 6. The x coordinate
    // is mirrored.
    glVertex2f(-fig.pts[2 * (size_t)i], fig.pts[2 * (size_t)i + 1]);
  }
  if (strip) glEnd();
  glPopMatrix();
  glEndList();
  return 1;
}

// usepoly switches all lines and usetextures all figures, while each constellation's state bits
// decide within that. The outer push and pop keep the axis turn from reaching whatever is drawn
// next.
void conste_draw(stuff* st) {
  if (st == nullptr || st->constedata == nullptr) return;
  constestuff* cs = (constestuff*)st->constedata;
  glPushMatrix();
  glRotatef(90, 0, 0, 1);
  glRotatef(90, 1, 0, 0);
  if (st->usepoly) {
    glColor3fv(cs->line_color);
    for (conste& c : cs->constes) {
      if (!(c.state & 1) || c.line_filename.empty()) continue;
      if (c.line_index == 0)
        conste_build_line(&c);
      else
        glCallList(c.line_index);
    }
  }
  if (st->usetextures) {
    glColor3fv(cs->fig_color);
    for (conste& c : cs->constes) {
      if (!(c.state & 2) || c.fig_filename.empty()) continue;
      if (c.fig_index == 0) conste_build_fig(&c);
      glPushMatrix();
      // The figure was built about one unit from the origin, so it is scaled to midway between the
      // nearest and farthest line points: 5 and 10 give 7.5.
      float s = (c.lnear + c.lfar) / 2;
      glScalef(s, s, s);
      // If the figure's file could not be read fig_index is still 0, and glCallList ignores a name
      // that has no list.
      glCallList(c.fig_index);
      glPopMatrix();
    }
  }
  glPopMatrix();
}

// [SECTION] commands

void conste_free(stuff* st) {
  if (st == nullptr) return;
  delete (constestuff*)st->constedata;
  st->constedata = nullptr;
  st->conste = 0;
}

// Returns 0 both for commands that are not its own and for failures, and 1 once a set is loaded.
// The new data is built completely before the old is released, so a failed load leaves the earlier
// constellations in place.
int conste_read(stuff** stp, int argc, char** argv, char* fname, void*) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || strcmp(argv[0], "conste") != 0) return 0;
  if (argc != 2) {
    msg("conste: expected \"conste <file-containing-list-of-filenames>\"");
    return 0;
  }
  stuff* st = stp != nullptr ? *stp : nullptr;
  if (st == nullptr) return 0;
  std::string text;
  if (!slurp(argv[1], &text)) {
    msg("conste %s: data file not found.", argv[1]);
    return 0;
  }
  std::vector<std::string> names = conste_parse_list(text.c_str());
  constestuff* cs = new constestuff();
  cs->num_constes = (int)names.size();
  cs->constes.resize(names.size());
  for (size_t i = 0; i < names.size(); i++) {
    conste& c = cs->constes[i];
    c.name[0] = '\0';
    c.line_index = c.fig_index = 0;
    c.lnear = c.lfar = 0;
    c.state = 0;
    const char* found = findfile(fname, names[i].c_str());
    if (found == nullptr) {
      msg("Data file %s not found.", names[i].c_str());
      continue;
    }
    // The path must be copied: conste_read_data may call findfile for the figure, which frees the
    // string found points to.
    std::string path(found);
    if (!conste_read_data(&c, path.c_str())) {
      // conste_read_data sets the state and line_filename before it opens the file, so both are
      // undone here. The entry stays in the vector, and its empty file names make conste_draw skip
      // it even after "show all".
      c.state = 0;
      c.line_filename.clear();
    }
  }
  const float line[3] = {0.4f, 0.4f, 0.8f}, fig[3] = {0.5f, 0.5f, 0.5f};
  memcpy(cs->line_color, line, sizeof line);
  memcpy(cs->fig_color, fig, sizeof fig);
  // conste_free clears the flag and the pointer, so it has to run before they are set for the new
  // data.
  conste_free(st);
  st->textsize = 1.0f;
  st->conste = 1;
  st->constedata = cs;
  return 1;
}

// Claims every word that starts with "con" and returns 1 for it even when the arguments are wrong,
// with a message in most such cases; 0 is returned only for other words.
int conste_parse_args(stuff** stp, int argc, char** argv, char*, void*) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || strncmp(argv[0], "con", 3) != 0)
    return 0;
  if (argc == 1) return 1;
  stuff* st = stp != nullptr ? *stp : nullptr;
  if (st == nullptr || !st->conste || st->constedata == nullptr) {
    msg("conste: no constellations loaded");
    return 1;
  }
  constestuff* cs = (constestuff*)st->constedata;
  const char* kind = argv[1];
  int bit;
  if (strcmp(kind, "line") == 0 || strcmp(kind, "lines") == 0) {
    bit = 1;
  } else if (strcmp(kind, "fig") == 0 || strcmp(kind, "figs") == 0 || strcmp(kind, "figure") == 0 ||
             strcmp(kind, "figures") == 0) {
    bit = 2;
  } else {
    msg("conste {line|fig} {show|hide} [constname...|all] -or- {line|fig} color [R G B]");
    return 1;
  }
  if (argc < 3) return 1;
  const char* what = argv[2];
  const char* kname = bit == 1 ? "lines" : "figures";
  if (strcmp(what, "show") == 0 || strcmp(what, "hide") == 0) {
    bool show = what[0] == 's';
    std::string report = std::string(what) + " constellation " + kname + " : ";
    for (int i = 3; i < argc; i++) {
      if (strcmp(argv[i], "all") == 0) {
        // Sets or clears the bit on every entry, named or not, without listing them in the report.
        for (conste& c : cs->constes) c.state = show ? (c.state | bit) : (c.state & ~bit);
        continue;
      }
      size_t n = strlen(argv[i]);
      for (conste& c : cs->constes) {
        // The argument is a case-sensitive prefix, so "Ursa" matches both "Ursa Major" and "Ursa
        // Minor". Entries without a name can be reached only through "all".
        if (strncmp(c.name, argv[i], n) != 0 || c.name[0] == '\0') continue;
        if (show == ((c.state & bit) != 0)) continue;
        c.state = show ? (c.state | bit) : (c.state & ~bit);
        // The report lists only constellations whose state changed and stops growing at 1023
        // characters; a name left out has still been switched.
        if (report.size() + strlen(c.name) + 1 <= 1023) report += std::string(c.name) + " ";
      }
    }
    msg("%s", report.c_str());
  } else if (strcmp(what, "color") == 0) {
    float* col = bit == 1 ? cs->line_color : cs->fig_color;
    float v[3];
    int got = 0;
    for (int i = 3; i < argc && i < 6; i++) {
      char* e = nullptr;
      double d = strtod(argv[i], &e);
      if (e == argv[i] || !isfinite(d)) break;
      v[got++] = (float)d;
    }
    // The colour changes only when three finite numbers were read: "0.2 0.4 x" gives two and is
    // dropped. The message below prints the colour in force, so "color" without numbers works as a
    // query.
    if (got == 3) memcpy(col, v, sizeof v);
    msg("%s color %.3f %.3f %.3f (RGB constellation %s color)", kname, col[0], col[1], col[2],
        bit == 1 ? "line" : "figure");
  }
  return 1;
}

// Both handlers check argv[0] themselves and return 0 for words they don't claim.
void conste_init() {
  tovka_add_reader(conste_read, "conste", nullptr);
  tovka_add_commands(conste_parse_args, "conste", nullptr);
}
