// The model plug-in: polygonal models read from OBJ files (materials from a
// scene file) kept in a process-wide registry by name and hung on a particle
// set as MODEL meshes; with the growable arrays, face groups and materials.
#ifndef TOVKA_MODEL_H
#define TOVKA_MODEL_H

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "geometry.h"

struct stuff;
struct mesh;
struct Texture;

// A growable array that may start on a borrowed buffer.
template <typename T>
struct vvec {
  int count, room, ours;
  T* v;

  vvec() { init(); }
  ~vvec() {
    if (ours) free(v);
  }
  vvec(const vvec& o) {
    init();
    *this = o;
  }
  vvec& operator=(const vvec& o) {
    if (this == &o) return *this;
    T* nv = o.count > 0 ? (T*)malloc((size_t)o.count * sizeof(T)) : nullptr;
    if (nv != nullptr) memcpy(nv, o.v, (size_t)o.count * sizeof(T));
    if (ours) free(v);
    v = nv;
    count = room = nv != nullptr ? o.count : 0;
    ours = nv != nullptr;
    return *this;
  }
  void init() {
    count = room = ours = 0;
    v = nullptr;
  }
  void init(int n) {
    if (ours) free(v);
    if (n <= 0) n = 15;
    v = (T*)malloc((size_t)n * sizeof(T));
    room = v != nullptr ? n : 0;
    ours = v != nullptr;
    count = 0;
  }
  void use(T* buffer, int n) {
    if (ours) free(v);
    v = buffer;
    room = n;
    count = 0;
    ours = 0;
  }
  // False when the room can't be had (too large or out of memory); the array is unchanged.
  bool needs(int n) {
    if (n <= room) return true;
    long long nr = 2LL * room;
    if (nr < n) nr = (long long)n + n / 2;
    if (nr > (long long)(INT_MAX / sizeof(T))) nr = n;
    T* nv = (T*)malloc((size_t)nr * sizeof(T));
    if (nv == nullptr) return false;
    if (count > 0) memcpy(nv, v, (size_t)count * sizeof(T));
    if (ours) free(v);
    v = nv;
    room = (int)nr;
    ours = 1;
    return true;
  }
  // Element i (grown to hold it), or null when it can't be had.
  T* val(int i) {
    if (i < 0 || i == INT_MAX || !needs(i + 1)) return nullptr;
    if (count < i + 1) count = i + 1;
    return &v[i];
  }
  T* append() { return val(count); }
  void trim(int extra) {
    if (v == nullptr) return;
    long long want = (long long)count + (extra > 0 ? extra : 0);
    if (want > (long long)(INT_MAX / sizeof(T))) want = count;
    if (want < 1) want = 1;
    T* nv = (T*)malloc((size_t)want * sizeof(T));
    if (nv == nullptr) return;
    if (count > 0) memcpy(nv, v, (size_t)count * sizeof(T));
    if (ours) free(v);
    v = nv;
    room = (int)want;
    ours = 1;
  }
};

struct Appearance;
struct WavFaces;
typedef int (*TextureHookFunc)(int* txno, void* data, Appearance* ap, WavFaces* faces);

// A material, a shading group or a texture node.
struct Appearance {
  char* name;
  Appearance* next;
  Appearance* use;
  int defined;  // 0 not yet, 1 defined, -1 a layered shader that can't be used
  int lighted;
  int smooth;
  int shiny;
  int textured;
  float Kd;
  float Cs[3];
  float Ca[3];
  float shininess;
  float Cspec[3];
  char* txdir;
  char* txfname;
  Texture* txim;
  int txloaded;  // 0 not tried, 1 loaded, -1 failed
  TextureHookFunc hookfunc;
  long hookdata;

  static Appearance* find(Appearance* list, const char* name);
  static Appearance* findCreate(Appearance** list, const char* name);
  Appearance* add(Appearance** list);
  int HookTextures(TextureHookFunc func, void* data, const char* pattern);
  void loadTextures();
  void applyOGL(WavFaces* faces);
};

void survey(Appearance* list);
void freeAppearances(Appearance* list);

struct MayaScene {
  char* fname;
  Appearance* aps;    // shading groups
  Appearance* nodes;  // materials, texture nodes, layered shaders

  int refs;  // models sharing this scene; the last one to go deletes it

  MayaScene();
  ~MayaScene();
  void hold() { refs++; }
  static void release(MayaScene* s) {
    if (s != nullptr && --s->refs <= 0) delete s;
  }
  int readScene(const char* path, int unused);
  void parseConnect(const char* from, const char* to);
};

class Model {
 public:
  char* name;
  char* fname;
  long fmtime;
  int defined;
  Model* next;
  int unused;

  static Model* allModels;
  static Model* trashModels;

  Model();
  virtual ~Model();
  virtual void render() {}
  virtual int HookTextures(TextureHookFunc, void*, const char*) { return 0; }

  void init();
  void add();
  void discard();
  static void preinit();
  static Model* find(const char* name);
  static void purge();
  static int seenFile(const char* path);
};

struct WavObj;

struct WavFaces {
  vvec<int> nfv;  // per face: vertex count, index of its first triplet in fv
  vvec<int> fv;   // per corner: position, texture, normal (0-based, -1 absent)
  Appearance* ap;
  WavObj* obj;
  WavFaces* next;

  static WavFaces* create();
  int nfaces() const { return nfv.count / 2; }
};

struct WavObj : public Model {
  vvec<Point> pt;
  vvec<Point> tx;
  vvec<Point> norm;
  MayaScene* scene;
  WavFaces* faces;

  WavObj();
  ~WavObj() override;
  void render() override;
  int HookTextures(TextureHookFunc func, void* data, const char* pattern) override;

  static WavObj* create();
  static int readFile(const char* name, const char* path, const char* scenefile, int verbose);
  WavObj* addObj(const char* name, const char* group);
};

// Words start.. as whole numbers (strtod), at most max and not past argc; returns how many.
int agetfloats(float* out, int max, int start, int argc, char** argv);
// Where suffix begins when text ends with it, -1 when it doesn't, 0 for a null or shorter text.
int endsWith(const char* text, const char* suffix);

void tovka_model_init();
int tovka_model_read(stuff** stp, int argc, char** argv, char* fname, void* etc);
void qem_model_render(stuff* st, mesh* m);
void QEM_model_preinit();

#endif
