// The model plug-in: the "mayaobj" data command, the process-wide model
// registry (replaced models go to a trash list and stay alive, since meshes
// point at them), materials and the OpenGL drawing of a model.
//
// [SECTION] registry     [SECTION] materials     [SECTION] drawing
// [SECTION] data command
#include "tovka_model.h"

#include <GL/gl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "findfile.h"
#include "plugins.h"
#include "textures.h"
#include "tovka_host.h"
#include "tovka_objparse.h"
#include "tovkabrains.h"

// [SECTION] registry

Model* Model::allModels = nullptr;
// Both lists link through Model::next, so a model can be on only one of them at a time.
Model* Model::trashModels = nullptr;

Model::Model() : name(nullptr), fname(nullptr), fmtime(0), defined(0), next(nullptr), unused(0) {}

// Both strings go to free(), so they must be null or come from malloc. The destructor doesn't
// unlink the model; purge() takes it off its list first.
Model::~Model() {
  free(name);
  free(fname);
}

// Drops the string pointers without freeing them, and leaves fmtime and unused as they were.
void Model::init() {
  name = nullptr;
  fname = nullptr;
  next = nullptr;
  defined = 0;
}

void Model::preinit() {
  // Both lists start empty; a second call keeps what is registered.
}

void QEM_model_preinit() {
  Model::preinit();
}

// An exact name wins; otherwise "ship" matches a grouped name such as "ship:hull". Since add()
// puts new models at the head, the last prefix match in the walk is the one registered earliest.
Model* Model::find(const char* nm) {
  if (nm == nullptr) return nullptr;
  for (Model* m = allModels; m != nullptr; m = m->next)
    if (m->name != nullptr && strcmp(m->name, nm) == 0) return m;
  size_t n = strlen(nm);
  Model* last = nullptr;
  for (Model* m = allModels; m != nullptr; m = m->next)
    if (m->name != nullptr && strncmp(m->name, nm, n) == 0 && m->name[n] == ':') last = m;
  return last;
}

// Keeps names unique: a registered model of the same name is unlinked and moved to the trash
// before this one becomes the head.
void Model::add() {
  if (name == nullptr) {
    msg("Model::add(): Can't add a nameless Model!");
    return;
  }
  for (Model** pp = &allModels; *pp != nullptr; pp = &(*pp)->next) {
    Model* m = *pp;
    if (m->name != nullptr && strcmp(m->name, name) == 0) {
      *pp = m->next;
      // Must follow the unlinking, because discard() overwrites m->next with the trash chain. The
      // loop stops here for the same reason.
      m->discard();
      break;
    }
  }
  next = allModels;
  allModels = this;
}

// The caller must already have unlinked the model from allModels. Resetting unused starts its
// purge count afresh.
void Model::discard() {
  unused = 0;
  next = trashModels;
  trashModels = this;
}

// A model outlives three calls after its discard: they raise unused from 0 to 3, and the fourth
// call deletes it.
void Model::purge() {
  for (Model** pp = &trashModels; *pp != nullptr;) {
    Model* m = *pp;
    if (m->unused < 3) {
      m->unused++;
      pp = &m->next;
    } else {
      *pp = m->next;
      delete m;
    }
  }
}

// Returns 0 when the path is null or can't be stat'ed, 1 when a model of that name is at least as
// new as the file, -1 when the file is newer, and -2 when no model has that name.
int Model::seenFile(const char* path) {
  struct stat sb;
  if (path == nullptr || stat(path, &sb) != 0) return 0;
  for (Model* m = allModels; m != nullptr; m = m->next)
    if (m->name != nullptr && strcmp(m->name, path) == 0)
      return m->fmtime >= (long)sb.st_mtime ? 1 : -1;
  return -2;
}

WavFaces* WavFaces::create() {
  WavFaces* f = new WavFaces();
  f->ap = nullptr;
  f->obj = nullptr;
  f->next = nullptr;
  return f;
}

WavObj::WavObj() : scene(nullptr), faces(nullptr) {}

WavObj::~WavObj() {
  // Scenes are shared between models, so this only gives up one reference. The face groups belong
  // to this model alone; deleting one frees its arrays but not the material it points at.
  MayaScene::release(scene);
  for (WavFaces* f = faces; f != nullptr;) {
    WavFaces* n = f->next;
    delete f;
    f = n;
  }
}

WavObj* WavObj::create() {
  return new WavObj();
}

// [SECTION] materials

Appearance* Appearance::find(Appearance* list, const char* nm) {
  if (nm == nullptr) return nullptr;
  for (Appearance* a = list; a != nullptr; a = a->next)
    if (a->name != nullptr && strcmp(a->name, nm) == 0) return a;
  return nullptr;
}

Appearance* Appearance::findCreate(Appearance** list, const char* nm) {
  if (list == nullptr || nm == nullptr) return nullptr;
  Appearance* a = find(*list, nm);
  if (a != nullptr) return a;
  // Zeroed memory means defined and txloaded start at 0, so applyOGL ignores the record until it
  // is defined. It is released with free(), not delete.
  a = (Appearance*)calloc(1, sizeof(Appearance));
  if (a == nullptr) return nullptr;
  a->name = shmstrdup(nm);
  return a->add(list);
}

Appearance* Appearance::add(Appearance** list) {
  if (list == nullptr) return nullptr;
  next = *list;
  *list = this;
  return this;
}

// Frees the records on this list only. The use links are not followed, as their targets may be on
// another list or shared.
void freeAppearances(Appearance* list) {
  while (list != nullptr) {
    Appearance* n = list->next;
    free(list->name);
    free(list->txdir);
    free(list->txfname);
    if (list->txim != nullptr) txfree(list->txim);
    free(list);
    list = n;
  }
}

void survey(Appearance* list) {
  for (Appearance* a = list; a != nullptr; a = a->next)
    fprintf(stderr, "%p: %s[%p]%d  ", (void*)a, a->name != nullptr ? a->name : "", (void*)a->name,
            a->defined);
  fprintf(stderr, "\n");
}

// One match anywhere along the use chain hooks every record visited, not just the matching one,
// because applyOGL may take the hook from a later link. A null pattern matches anything.
int Appearance::HookTextures(TextureHookFunc func, void* data, const char* pattern) {
  // A chain of uses may loop (two nodes naming each other): each record is visited once.
  int hit = 0;
  Appearance* seen[64];
  int nseen = 0;
  for (Appearance* a = this; a != nullptr && nseen < 64; a = a->use) {
    bool again = false;
    for (int i = 0; i < nseen; i++) again = again || seen[i] == a;
    if (again) break;
    seen[nseen++] = a;
    if (pattern == nullptr || (a->txfname != nullptr && strstr(a->txfname, pattern) != nullptr))
      hit = 1;
  }
  if (!hit) return 0;
  for (int i = 0; i < nseen; i++) {
    seen[i]->hookfunc = func;
    seen[i]->hookdata = (long)data;
  }
  return 1;
}

// Counts the shading groups that were hooked, so two groups sharing one texture node count as two.
int WavObj::HookTextures(TextureHookFunc func, void* data, const char* pattern) {
  if (scene == nullptr) return 0;
  int n = 0;
  for (Appearance* a = scene->aps; a != nullptr; a = a->next)
    n += a->HookTextures(func, data, pattern);
  return n;
}

// Loads the image into the first record along the use chain that names a texture not yet tried,
// which need not be this one. A failure sets txloaded to -1, so it isn't tried or reported again.
void Appearance::loadTextures() {
  Appearance* a = this;
  for (int steps = 0; a != nullptr && steps < 64; a = a->use, steps++) {
    if (a->txfname != nullptr && a->txloaded == 0) break;
    if (a->use == a) {
      a = nullptr;
      break;
    }
  }
  // Tested again because the walk can also end at its 64-step limit, on a record that has nothing
  // to load.
  if (a == nullptr || a->txfname == nullptr || a->txloaded != 0) return;
  const char* slash = strrchr(a->txfname, '/');
  const char* base = slash != nullptr ? slash + 1 : a->txfname;
  // The directory is joined without a separator, so txdir has to end in a slash. The "x" added
  // below merely stands for a file name.
  std::string dir = a->txdir != nullptr ? a->txdir : "./";
  // findfile resolves relative to the directory of the file named first.
  std::string super = dir + "x";
  const char* found = findfile(super.c_str(), base);
  if (found == nullptr) {
    msg("Can't find texture image %s", base);
    a->txloaded = -1;
    return;
  }
  std::string path(found);
  a->txim = txmake(&path[0], 2, 3, 7);
  if (a->txim != nullptr && txload(a->txim)) {
    a->txloaded = 1;
    a->textured = 1;
  } else {
    msg("Can't load texture (must be SGI image) %s", path.c_str());
    a->txloaded = -1;
  }
}

// Colours come from the record one use link away, if there is one. When the link after that holds
// a loaded texture, the lighting flag, hook and texture come from there instead. Must be called
// outside glBegin/glEnd.
void Appearance::applyOGL(WavFaces* faces) {
  if (!defined) return;
  Appearance* a = use != nullptr ? use : this;
  glDisable(GL_LIGHTING);
  // With colour material on, glColor calls could overwrite the material values set below.
  glDisable(GL_COLOR_MATERIAL);
  static const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 0};
  if (a->textured) {
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, a->shiny ? white : black);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
  } else {
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, a->shiny ? a->shininess : 10);
    float ca[4] = {a->Ca[0], a->Ca[1], a->Ca[2], 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ca);
    float cs[4] = {a->Cspec[0], a->Cspec[1], a->Cspec[2], 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, a->shiny ? cs : black);
    float d[4] = {a->Kd * a->Cs[0], a->Kd * a->Cs[1], a->Kd * a->Cs[2], 1};
    // With lighting off OpenGL ignores materials, so an unlit surface gets its diffuse colour
    // through glColor.
    if (a->lighted)
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
    else
      glColor3fv(d);
  }
  if (a->use != nullptr && a->use != a && a->use->textured && a->use->txloaded >= 1) a = a->use;
  if (a->lighted) glEnable(GL_LIGHTING);
  int txno = -1;
  // A nonzero return means the hook has dealt with the texture, so the binding below is skipped.
  // Otherwise the txno it may have changed is passed to txbind.
  if (a->hookfunc != nullptr && a->hookfunc(&txno, (void*)a->hookdata, a, faces) != 0) return;
  if (a->textured && a->txloaded > 0) {
    txbind(a->txim, &txno);
    glEnable(GL_ALPHA_TEST);
    // Drops fragments with alpha of one half or less, giving cut-out edges that need no depth
    // sorting.
    glAlphaFunc(GL_GREATER, 0.5f);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  } else {
    txbind(nullptr, nullptr);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
  }
}

// [SECTION] drawing

void WavObj::render() {
  // applyOGL resets the texture matrix to identity, so the caller's matrix is saved here and
  // restored at the end.
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  for (WavFaces* f = faces; f != nullptr; f = f->next) {
    if (f->ap != nullptr) f->ap->applyOGL(f);
    GLenum open = GL_POLYGON + 1;  // none
    for (int k = 0; k + 1 < f->nfv.count; k += 2) {
      int n = f->nfv.v[k], first = f->nfv.v[k + 1];
      // Skips a face whose triplets run past fv: n = 4 and first = 10 need 3 * 14 = 42 entries.
      // The sum is done in long long so that large values can't overflow.
      if (n < 1 || first < 0 || (long long)3 * ((long long)first + n) > f->fv.count) continue;
      GLenum prim = n == 1   ? GL_POINTS
                    : n == 2 ? GL_LINES
                    : n == 3 ? GL_TRIANGLES
                    : n == 4 ? GL_QUADS
                             : GL_POLYGON;
      // Consecutive faces of the same kind share one glBegin. Polygons each need their own, or
      // their corners would merge into a single outline.
      if (prim != open || prim == GL_POLYGON) {
        if (open != GL_POLYGON + 1) glEnd();
        glBegin(prim);
        open = prim;
      }
      for (int c = 0; c < n; c++) {
        const int* t = &f->fv.v[3 * (first + c)];
        // Normal and texture coordinate go before the position, since glVertex emits the corner
        // with the current attributes. An absent index (-1) leaves the previous attribute in
        // force, while a bad position drops the corner.
        if (t[2] >= 0 && t[2] < norm.count) glNormal3fv(norm.v[t[2]].x);
        if (t[1] >= 0 && t[1] < tx.count) glTexCoord2fv(tx.v[t[1]].x);
        if (t[0] >= 0 && t[0] < pt.count) glVertex3fv(pt.v[t[0]].x);
      }
    }
    // Closed before the next group, because material changes are not allowed between glBegin and
    // glEnd.
    if (open != GL_POLYGON + 1) glEnd();
  }
  txbind(nullptr, nullptr);
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

// Sets the colour used until a material replaces it. The constant colour keeps red, green and blue
// in cmin, cmax and mean, as in dazure_recolor.
void qem_model_render(stuff* st, mesh* m) {
  if (st == nullptr || m == nullptr || m->wavobj == nullptr) return;
  int d = st->curdata >= 0 && st->curdata < MAXDSETS ? st->curdata : 0;
  if (st->coloredby == CONSTVAL) {
    const valdesc& v = st->vdesc[d][CONSTVAL];
    glColor4f(v.cmin, v.cmax, v.mean, st->alpha);
  } else {
    glColor4f(1, 1, 1, st->alpha);
  }
  ((Model*)m->wavobj)->render();
}

// [SECTION] data command

int tovka_model_read(stuff** stp, int argc, char** argv, char* fname, void*) {
  // Returns 0 only when the line isn't a mayaobj command; after this test the result is 1 even on
  // failure.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || strcmp(argv[0], "mayaobj") != 0)
    return 0;
  stuff* st = stp != nullptr ? *stp : nullptr;
  const char* from = fname != nullptr ? fname : "mayaobj";
  if (st == nullptr) {
    msg("%s: mayaobj: no current object", from);
    return 1;
  }
  int timestep = st->datatime, cindex = 0;
  bool isstatic = false;
  const char* scenefile = nullptr;
  int i = 1;
  // For "mayaobj -ti 3 -c 2 ship.obj", i goes 1, 3, 5 and stops at argc - 1, the file name. An
  // unknown option ends the loop early, and the check below then rejects any words left after it.
  for (; i < argc && argv[i][0] == '-'; i++) {
    const char* o = argv[i];
    if (strcmp(o, "-static") == 0) {
      isstatic = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (strncmp(o, "-ti", 3) == 0) {
      char* e = nullptr;
      long t = strtol(argv[i + 1], &e, 10);
      // Rejects a word with no leading digits, and checks the range before narrowing to int.
      // Trailing text is accepted, so "3abc" gives 3.
      if (e == argv[i + 1] || t < 0 || t > INT_MAX) {
        msg("%s: mayaobj -time: expected a timestep, not %s", from, argv[i + 1]);
        return 1;
      }
      timestep = (int)t;
    } else if (strncmp(o, "-c", 2) == 0) {
      cindex = atoi(argv[i + 1]);
    } else if (strcmp(o, "-scene") == 0) {
      scenefile = argv[i + 1];
    } else {
      break;
    }
    i++;
  }
  if (i != argc - 1) {
    msg("%s: expected [-scene scenename.ma] objmodel.obj", from);
    return 1;
  }
  const char* word = argv[i];
  const char* found = findfile(fname, word);
  if (found == nullptr) {
    msg("%s: %s: can't find model file", from, word);
    return 1;
  }
  std::string path(found);
  std::string scene;
  if (scenefile != nullptr) {
    scene = scenefile;
  } else {
    // "ship.obj" gives at = 4 and so "ship.scene". Without the suffix, or when nothing precedes
    // it, ".scene" is appended to the whole path.
    int at = endsWith(path.c_str(), ".obj");
    scene = at > 0 ? path.substr(0, (size_t)at) + ".scene" : path + ".scene";
  }
  if (!WavObj::readFile(word, path.c_str(), scene.c_str(), 1)) return 1;
  // Looks up the word as typed, which may also find a grouped name beginning with "word:".
  Model* model = Model::find(word);
  if (model == nullptr) return 1;
  mesh* m = (mesh*)calloc(1, sizeof(mesh));
  if (m == nullptr) return 1;
  m->type = MODEL;
  m->style = S_SOLID;
  m->cindex = cindex;
  m->objrender = qem_model_render;
  // A plain pointer, with no reference count. It is stored as Model*, the type qem_model_render
  // casts it back to.
  m->wavobj = model;
  file_mesh(st, m, isstatic, timestep, "mayaobj");
  return 1;
}

void tovka_model_init() {
  Model::preinit();
  QEM_model_preinit();
  tovka_add_reader(tovka_model_read, "mayaobj", nullptr);
}
