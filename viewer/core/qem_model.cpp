// The model file readers: OBJ geometry into registered models with face
// groups, and the small part of a Maya-ASCII-style scene (shading groups,
// lambert/blinn/phong materials, file textures, connections) that gives their
// materials. Lines are read whole; every bad line is reported with its number.
//
// [SECTION] helpers     [SECTION] scene     [SECTION] OBJ
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "futil.h"
#include "plugins.h"
#include "tovka_host.h"
#include "tovka_model.h"
#include "tovka_objparse.h"
#include "tovka_reader.h"

// [SECTION] helpers

int agetfloats(float* out, int max, int start, int argc, char** argv) {
  // Fills out from the words at argv[start] on and stops at the first word that is not wholly a
  // number, so the count returned may be less than max. Slots past that count keep their old
  // contents, which is why callers compare the count before using the values.
  int n = 0;
  for (int i = start; i < argc && n < max; i++) {
    const char* w = argv[i];
    char* e = nullptr;
    double v = strtod(w, &e);
    // Scene files end a statement with ';', often right after its last value.
    if (e == w || (*e != '\0' && strcmp(e, ";") != 0)) break;
    // The value is read as a double and goes through tovka_narrow() to become a float. A word such
    // as "0.5;" counts as 0.5, but a lone ";" has no digits and ends the list.
    out[n++] = tovka_narrow(v);
  }
  return n;
}

// Returns the offset where suffix starts, so callers can cut the text there: "lambert2.oc" with
// ".oc" gives 8. A mismatch gives -1, while null, a text shorter than suffix, or a text equal to
// suffix gives 0. Test for > 0 to require a match with something before it.
int endsWith(const char* text, const char* suffix) {
  if (text == nullptr || suffix == nullptr) return 0;
  size_t a = strlen(text), b = strlen(suffix);
  if (a < b) return 0;
  return strcmp(text + a - b, suffix) == 0 ? (int)(a - b) : -1;
}

namespace {

// One whole line (no length limit) without its line end; false at the end of the file.
bool readline(FILE* f, std::string* line) {
  line->clear();
  int c;
  bool any = false;
  while ((c = getc_unlocked(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back((char)c);
  }
  // A last line without a newline still returns true, because any is set by its first character.
  // An empty line also returns true, so only the end of the file stops a caller's loop. The '\r'
  // is dropped for files with CR LF line ends.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// Words of a line (at most max), as the command language splits them. The buffers are kept
// from one line to the next.
struct Words {
  // Each split() rewrites these buffers, so copy a word that must outlive the next line, as
  // readFile() does with the group name.
  std::vector<char> text, buf;
  std::vector<char*> argv;
  int argc = 0;
  explicit Words(int max) : argv((size_t)max + 1) {}
  Words(const std::string& line, int max) : argv((size_t)max + 1) { split(line); }
  void split(const std::string& line) {
    text.assign(line.begin(), line.end());
    text.push_back('\0');
    if (buf.size() < text.size() + 2) buf.resize(text.size() + 2);
    char* comment = nullptr;
    argc = tokenize(text.data(), buf.data(), (int)argv.size(), argv.data(), &comment);
  }
};

// Shininess from ".sro" (1 / (1 - v)) or ".cp", kept where GL takes it; NaN keeps old.
float shininess_of(double v, float old) {
  // NaN has to be tested first, since both range tests are false for it and it would be returned
  // as it is. From ".sro", 0.95 gives about 20, exactly 1 gives infinity and so 128, and a value
  // above 1 gives a negative number and so 0.
  if (isnan(v)) return old;
  if (v < 0) return 0;
  if (v > 128) return 128;
  return (float)v;
}

// Keeps the slash, so "scenes/a.ma" gives "scenes/" and a bare "a.ma" gives "./". The result is a
// new string that the caller owns; parseFileNode() hands it to txdir.
char* dirpart(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return shmstrdup("./");
  std::string d(path, (size_t)(slash - path + 1));
  return shmstrdup(d.c_str());
}

}  // namespace

// [SECTION] scene

MayaScene::MayaScene() : fname(nullptr), aps(nullptr), nodes(nullptr), refs(0) {}

// Shading groups in aps point through use at entries of nodes, and materials in nodes point at
// textures there, so the two lists have to live and go together.
MayaScene::~MayaScene() {
  free(fname);
  freeAppearances(aps);
  freeAppearances(nodes);
}

namespace {

// Attribute lines are told from new statements by this alone. An empty line counts as not indented
// and therefore ends a node.
bool indented(const std::string& l) {
  return !l.empty() && (l[0] == ' ' || l[0] == '\t');
}

// Reads attribute lines of a node; the first line that is not indented is left in *line.
// Returns false at the end of the file (with *line empty).
bool nextattr(FILE* f, std::string* line, int* lineno) {
  // The line that ends a node is already counted in *lineno here, so readScene() must take it over
  // without counting or reading again.
  if (!readline(f, line)) {
    line->clear();
    return false;
  }
  (*lineno)++;
  return indented(*line);
}

// Finds or creates the texture node and looks for its ".ftn" attribute, whose file name is the
// fifth word of the line. Lines before it must be setAttr with at least five words, otherwise the
// returned text makes readScene() give up. Null means success, and *line then holds the first line
// after the node.
const char* parseFileNode(MayaScene* sc, const char* name, FILE* f, std::string* line,
                          int* lineno) {
  Appearance* a = Appearance::findCreate(&sc->nodes, name);
  for (;;) {
    // An empty line can mean a blank line or the end of the file, and feof() tells them apart.
    // Only the end of the file is an error here.
    if (!nextattr(f, line, lineno)) return line->empty() && feof(f) ? "Surprise EOF" : nullptr;
    Words w(*line, 8);
    if (w.argc < 5 || strcmp(w.argv[0], "setAttr") != 0) return "createNode file: expected setAttr";
    if (strcmp(w.argv[1], ".ftn") == 0 && strcmp(w.argv[2], "-type") == 0) {
      if (a != nullptr) {
        // A node name that turns up twice reuses the same entry, so its earlier strings are freed
        // first. txdir is the directory of the scene file, not of the texture.
        free(a->txfname);
        free(a->txdir);
        a->txfname = shmstrdup(w.argv[4]);
        a->txdir = dirpart(sc->fname != nullptr ? sc->fname : "");
      }
      // The node ends here: skip the rest of its lines.
      while (nextattr(f, line, lineno)) {
      }
      return nullptr;
    }
  }
}

// Fills a material from its setAttr lines. The defaults are set first, so attributes the file
// leaves out still have usable values, and a node read again under the same name starts from them
// too. Attributes not known here are skipped, but a line that is not a setAttr of at least three
// words is an error.
const char* parseMatNode(MayaScene* sc, const char* name, FILE* f, std::string* line, int* lineno,
                         const char* type) {
  Appearance* a = Appearance::findCreate(&sc->nodes, name);
  if (a != nullptr) {
    a->defined = 1;
    a->lighted = 1;
    a->smooth = 0;
    a->shiny = strcmp(type, "lambert") != 0;
    a->textured = 0;
    a->Kd = 0.8f;
    for (int k = 0; k < 3; k++) {
      a->Cs[k] = 0.5f;
      a->Ca[k] = 0;
      a->Cspec[k] = 0.5f;
    }
    a->shininess = 20;
  }
  while (nextattr(f, line, lineno)) {
    Words w(*line, 16);
    if (w.argc < 3 || strcmp(w.argv[0], "setAttr") != 0) return "material node: expected setAttr";
    // Without an entry to fill, the lines are still read and checked, so that the reader ends at
    // the same place in the file.
    if (a == nullptr) continue;
    const char* at = w.argv[1];
    float v;
    if (strcmp(at, ".dc") == 0) {
      if (agetfloats(&v, 1, 2, w.argc, w.argv.data()) == 1) a->Kd = v;
    } else if (strcmp(at, ".sro") == 0) {
      if (agetfloats(&v, 1, 2, w.argc, w.argv.data()) == 1)
        a->shininess = shininess_of(1.0 / (1.0 - (double)v), a->shininess);
    } else if (strcmp(at, ".cp") == 0) {
      if (agetfloats(&v, 1, 2, w.argc, w.argv.data()) == 1)
        a->shininess = shininess_of(v, a->shininess);
    } else if (w.argc >= 7 && strcmp(w.argv[2], "-type") == 0 && strcmp(w.argv[3], "float3") == 0) {
      // The line has the form ".c -type float3 r g b", so the values start at word 4 and at least
      // seven words are needed.
      float* dst = strcmp(at, ".c") == 0      ? a->Cs
                   : strcmp(at, ".ambc") == 0 ? a->Ca
                   : strcmp(at, ".sc") == 0   ? a->Cspec
                                              : nullptr;
      float c[3];
      // The three values go through c first, so a line with fewer than three numbers leaves the
      // old colour whole.
      if (dst != nullptr && agetfloats(c, 3, 4, w.argc, w.argv.data()) == 3)
        for (int k = 0; k < 3; k++) dst[k] = c[k];
    }
  }
  return nullptr;
}

// Leaves the first line after the node in *line, just as the node parsers do, so readScene()
// treats all of them alike.
void skipNode(FILE* f, std::string* line, int* lineno) {
  while (nextattr(f, line, lineno)) {
  }
}

}  // namespace

// Joins two nodes already read. From "lambert2.oc" to "lambert2SG.ss" makes the shading group use
// the material; from "file1.oc" to "lambert2.c" makes the material use the texture. Names are
// looked up and not created, so a connection that comes before its nodes is ignored.
void MayaScene::parseConnect(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return;
  int a = endsWith(from, ".oc");
  int b = endsWith(to, ".ss");
  if (a > 0 && b > 0) {
    std::string f(from, (size_t)a), t(to, (size_t)b);
    Appearance* mat = Appearance::find(nodes, f.c_str());
    Appearance* sg = Appearance::find(aps, t.c_str());
    if (mat != nullptr && sg != nullptr) {
      sg->use = mat;
      sg->defined = 1;
    }
    return;
  }
  b = endsWith(to, ".c");
  if (a > 0 && b > 0) {
    std::string f(from, (size_t)a), t(to, (size_t)b);
    Appearance* tex = Appearance::find(nodes, f.c_str());
    Appearance* mat = Appearance::find(nodes, t.c_str());
    // Requiring txfname keeps out sources that are not file nodes with a texture name, and the
    // test against mat prevents a node that uses itself.
    if (tex != nullptr && mat != nullptr && tex != mat && tex->txfname != nullptr) mat->use = tex;
  }
}

int MayaScene::readScene(const char* path, int) {
  FILE* f = path != nullptr ? fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    msg("Can't open Maya scene file %s", path != nullptr ? path : "(null)");
    return 0;
  }
  std::string line;
  int lineno = 0;
  // When set, line already holds the next statement and must be handled before another one is
  // read.
  bool have = false;  // a line handed back by a node parser
  int ok = 1;
  for (;;) {
    if (!have) {
      if (!readline(f, &line)) break;
      lineno++;
    }
    have = false;
    // This only warns; reading goes on, and a file without known statements simply gives an empty
    // scene.
    if (line.size() >= 5 && line.compare(0, 4, "FOR4") == 0 && line[4] == '\0')
      msg("Hmm, is %s a \"Maya binary\" file?  Needs to be saved as \"Maya ASCII\".", path);
    if (line.compare(0, 10, "createNode") == 0) {
      Words w(line, 32);
      if (w.argc < 2) continue;
      const char* name = "";
      // The loop stops one word early so that i + 1 is still a word. A node without "-n" gets an
      // empty name.
      for (int i = 2; i <= w.argc - 2; i++)
        if (strcmp(w.argv[i], "-n") == 0) name = w.argv[i + 1];
      std::string nm(name);
      const char* type = w.argv[1];
      const char* err = nullptr;
      bool parsed = true;
      if (strcmp(type, "file") == 0) {
        err = parseFileNode(this, nm.c_str(), f, &line, &lineno);
      } else if (strcmp(type, "lambert") == 0 || strcmp(type, "blinn") == 0 ||
                 strcmp(type, "phong") == 0) {
        std::string t(type);
        err = parseMatNode(this, nm.c_str(), f, &line, &lineno, t.c_str());
      } else if (strcmp(type, "shadingEngine") == 0) {
        Appearance::findCreate(&aps, nm.c_str());
        skipNode(f, &line, &lineno);
      } else if (strcmp(type, "layeredShader") == 0) {
        Appearance* a = Appearance::findCreate(&nodes, nm.c_str());
        // The value -1 marks a layered shader: known, but not usable. readFile() looks for it in
        // order to give its own message.
        if (a != nullptr) a->defined = -1;
        skipNode(f, &line, &lineno);
      } else {
        // Attribute lines of other node types need no skipping: they are indented, so neither test
        // for a keyword at the start of the line matches them.
        parsed = false;
      }
      if (err != nullptr) {
        msg("Reading Maya file %s line %d: %s", path, lineno, err);
        msg("  %s", line.c_str());
        ok = 0;
        break;
      }
      if (parsed) {
        // Only an empty line at the end of the file means there is nothing to hand back. A last
        // statement without a newline leaves line filled, and it still gets its turn.
        have = !line.empty() || !feof(f);
        if (line.empty() && feof(f)) break;
      }
      continue;
    }
    if (line.compare(0, 11, "connectAttr") == 0) {
      Words w(line, 32);
      if (w.argc > 2) parseConnect(w.argv[1], w.argv[2]);
    }
  }
  fclose(f);
  if (!ok) return 0;
  // Texture names are copied once all connections are known, since a material may be joined to its
  // group before its texture is joined to it. The material gets its own copies, because each entry
  // frees its own strings. The test t != m keeps a name from being freed before it is copied.
  for (Appearance* sg = aps; sg != nullptr; sg = sg->next) {
    Appearance* m = sg->use;
    if (m == nullptr || !m->defined) continue;
    sg->defined = 1;
    Appearance* t = m->use;
    if (t != nullptr && t != m && t->txfname != nullptr) {
      free(m->txfname);
      m->txfname = shmstrdup(t->txfname);
      if (t->txdir != nullptr) {
        free(m->txdir);
        m->txdir = shmstrdup(t->txdir);
      }
    }
  }
  return 1;
}

// [SECTION] OBJ

WavObj* WavObj::addObj(const char* nm, const char* group) {
  // Registers what has been read so far as a new object called "nm:group", or just nm without a
  // group. The face groups move to the new object and this one's list is emptied, so they have one
  // owner and the next object starts without faces.
  WavObj* o = WavObj::create();
  o->pt = pt;
  o->tx = tx;
  o->norm = norm;
  o->scene = scene;
  // The face groups point at appearances that belong to the scene, so each object takes its own
  // hold on it.
  if (scene != nullptr) scene->hold();
  o->faces = faces;
  faces = nullptr;
  o->fname = shmstrdup(fname);
  o->fmtime = fmtime;
  o->defined = defined;
  char buf[260];
  if (group != nullptr)
    snprintf(buf, sizeof buf, "%.127s:%.127s", nm, group);
  else
    snprintf(buf, sizeof buf, "%.127s", nm);
  o->name = shmstrdup(buf);
  o->add();
  for (WavFaces* f = o->faces; f != nullptr; f = f->next) {
    f->nfv.trim(0);
    f->fv.trim(0);
    f->obj = o;
    if (f->ap != nullptr) {
      // An undefined material gets a plain unlit colour. Marking it defined means that later
      // groups which share it neither warn again nor reset it.
      if (!f->ap->defined) {
        msg("Warning: %s: found no def'n for material %s", fname, f->ap->name);
        f->ap->Kd = 1;
        f->ap->Cs[0] = 0.3f;
        f->ap->Cs[1] = 0.5f;
        f->ap->Cs[2] = 0.15f;
        f->ap->defined = 1;
        f->ap->lighted = 0;
      } else {
        f->ap->loadTextures();
      }
    } else {
      msg("Warning: %s: no material for group of %d faces?", fname, f->nfaces());
    }
  }
  return o;
}

int WavObj::readFile(const char* nm, const char* path, const char* scenefile, int verbose) {
  FILE* f = path != nullptr ? fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    if (verbose) msg("Couldn't open model file %s", path != nullptr ? path : "(null)");
    return 0;
  }
  // Geometry gathers in this object, and addObj() turns it into a registered one at a "g" line and
  // at the end of the file. A bad line is reported and reading goes on, so one pass shows all
  // problems.
  WavObj reading;
  reading.fname = shmstrdup(path);
  reading.scene = new MayaScene();
  // A new scene starts with refs at 0, so the reader takes its own hold before addObj() adds
  // others.
  reading.scene->hold();
  reading.scene->fname = shmstrdup(scenefile);
  // The result is not tested, since geometry can be read without a scene; usemtl lines then report
  // that no appearance is known.
  reading.scene->readScene(scenefile, 0);
  reading.pt.init(4000);
  reading.tx.init(4000);
  reading.norm.init(4000);
  float scale[3] = {1, 1, 1};
  std::string group;
  bool hasgroup = false;
  WavFaces* cur = nullptr;
  Appearance* mat = nullptr;
  int lineno = 0;
  bool ok = true;
  std::string line;
  Words w(32);
  std::vector<int> trip;
  while (readline(f, &line)) {
    lineno++;
    w.split(line);
    if (w.argc == 0) continue;
    const char* k = w.argv[0];
    char** av = w.argv.data();
    std::string problem;
    char mbuf[160];
    float v[3] = {0, 0, 0};
    if (strcmp(k, "v") == 0) {
      // A short line is reported but the vertex is still added, with 0 for what is missing, so
      // that the vertices after it keep their numbers.
      if (agetfloats(v, 3, 1, w.argc, av) < 3) problem = "v: expected 3 floats";
      Point* p = reading.pt.append();
      if (p != nullptr)
        for (int c = 0; c < 3; c++) p->x[c] = v[c] * scale[c];
    } else if (strcmp(k, "vt") == 0) {
      if (agetfloats(v, 2, 1, w.argc, av) < 2) problem = "vt: expected 2 floats";
      Point* p = reading.tx.append();
      if (p != nullptr) *p = Point{{v[0], v[1], 0}};
    } else if (strcmp(k, "vn") == 0) {
      if (agetfloats(v, 3, 1, w.argc, av) < 3) problem = "vn: expected 3 floats";
      Point* p = reading.norm.append();
      if (p != nullptr) *p = Point{{v[0], v[1], v[2]}};
    } else if (strcmp(k, "s") == 0) {
    } else if (strcmp(k, "scale") == 0) {
      // A new scale replaces the old one and applies to the vertices that follow, not to those
      // already stored or to texture vertices and normals.
      int n = agetfloats(v, 3, 1, w.argc, av);
      if (n == 1) {
        scale[0] = scale[1] = scale[2] = v[0];
      } else if (n == 3) {
        for (int c = 0; c < 3; c++) scale[c] = v[c];
      } else {
        problem = "scale: expected 1 or 3 floats";
      }
    } else if (strcmp(k, "g") == 0 || strcmp(k, "group") == 0) {
      // Vertices read so far belong to the previous group, so they are registered under its name
      // before the new name is taken. The counts go back to 0, so face numbers after a "g" start
      // again at 1. Before the first vertex, a "g" only sets the name.
      if (reading.pt.count > 0) {
        reading.addObj(nm, hasgroup ? group.c_str() : nullptr);
        reading.pt.count = reading.tx.count = reading.norm.count = 0;
      }
      hasgroup = w.argc > 1;
      group = hasgroup ? w.argv[1] : "";
      // The current face group now belongs to the registered object. mat is kept, so faces that
      // follow without a new usemtl still get the same material.
      cur = nullptr;
    } else if (strcmp(k, "usemtl") == 0) {
      if (w.argc < 2) {
        problem = "usemtl: expected material name";
      } else {
        Appearance* found = nullptr;
        // A line may list several names, and the last known one wins. Layered shaders count as
        // known here, because their value is -1 and not 0, and are turned away below.
        for (int i = w.argc - 1; i >= 1 && found == nullptr; i--) {
          Appearance* a = Appearance::find(reading.scene->aps, av[i]);
          if (a != nullptr && a->defined != 0) found = a;
        }
        if (found == nullptr) {
          problem = "usemtl: no known appearances listed";
        } else if (found->defined < 0 || (found->use != nullptr && found->use->defined < 0)) {
          problem = "usemtl: no layered shaders; try multilister's Convert Solid Texture";
          found->defined = 1;
        } else if (found != mat) {
          if (cur != nullptr) {
            cur->nfv.trim(cur->nfv.room);
            cur->fv.trim(cur->fv.room);
          }
          cur = nullptr;
          // Going back to a material used earlier in this object continues its old group. If there
          // is none, cur stays null and the next "f" line creates the group.
          for (WavFaces* g = reading.faces; g != nullptr; g = g->next)
            if (g->ap == found) cur = g;
          mat = found;
        }
      }
    } else if (strcmp(k, "f") == 0) {
      if (cur == nullptr) {
        cur = WavFaces::create();
        cur->ap = mat;
        cur->nfv.init(250);
        cur->fv.init(3000);
        cur->next = reading.faces;
        reading.faces = cur;
      }
      int n = w.argc - 1;
      // fv holds three ints for each corner, and nfv a pair for each face: corner count and first
      // corner. A triangle followed by a quad gives (3, 0) and (4, 3), as the triangle left 9 ints
      // and 9 / 3 is 3.
      int first = cur->fv.count / 3;
      bool good = true;
      trip.clear();
      for (int i = 1; i <= n && good; i++) {
        objcorner c;
        if (!obj_parse_corner(av[i], &c)) {
          problem = "f: expected series of NN/NN/NN (or just NN) fields for each vertex";
          good = false;
          break;
        }
        // Numbers count from 1 and must refer to vertices already read in this group, so 0 and
        // negative ones are refused. Such a number clears ok and keeps the last object from being
        // registered, while a corner that can't be parsed only drops its face.
        if (c.v < 1 || c.v > reading.pt.count) {
          snprintf(mbuf, sizeof mbuf, "There's no vertex number %lld! Only have %d", c.v,
                   reading.pt.count);
          problem = mbuf;
          ok = good = false;
        } else if (c.hast && (c.t < 1 || c.t > reading.tx.count)) {
          snprintf(mbuf, sizeof mbuf, "There's no texture-vertex number %lld!  Only have %d", c.t,
                   reading.tx.count);
          problem = mbuf;
          ok = good = false;
        } else if (c.hasn && (c.n < 1 || c.n > reading.norm.count)) {
          snprintf(mbuf, sizeof mbuf, "There's no surface-normal number %lld!  Only have %d", c.n,
                   reading.norm.count);
          problem = mbuf;
          ok = good = false;
        }
        // Stored from 0, with -1 for a missing texture vertex or normal: "5//2" becomes 4, -1, 1.
        // Corners out of range are pushed as well, but good is false by then and trip is not used.
        trip.push_back((int)(c.v - 1));
        trip.push_back(c.hast ? (int)(c.t - 1) : -1);
        trip.push_back(c.hasn ? (int)(c.n - 1) : -1);
      }
      // Room for all corners and for the pair is requested before anything is stored, so a face
      // goes in whole or not at all. The appends below rely on it, as they use the returned
      // pointers without a test.
      if (good && n > 0 && cur->fv.needs(cur->fv.count + 3 * n) &&
          cur->nfv.needs(cur->nfv.count + 2)) {
        for (int x : trip) *cur->fv.append() = x;
        *cur->nfv.append() = n;
        *cur->nfv.append() = first;
      }
    } else {
      problem = "Surprise tag: expected \"f\" or \"v\" or \"vt\" or \"vn\" or \"usemtl\"";
    }
    if (!problem.empty()) {
      msg("Reading .obj file %s line %d: %s", path, lineno, problem.c_str());
      msg(" %s", line.c_str());
    }
  }
  fclose(f);
  if (ok) {
    struct stat sb;
    reading.fmtime = stat(path, &sb) == 0 ? (long)sb.st_mtime : 0;
    reading.defined = 1;
    // No "g" line follows the last group, so it is registered here.
    reading.addObj(nm, hasgroup ? group.c_str() : nullptr);
  }
  return ok ? 1 : 0;
}
