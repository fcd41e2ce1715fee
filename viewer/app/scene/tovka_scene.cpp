// Scene objects for the host functions of the viewer core: name rules, aliases,
// object-to-world matrices, parents, background colour and centre of interest.
#include "tovka_scene.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tovkabrains.h"

namespace {

// Keeps the scene as a table of slots whose index is the object number, next to one current set
// that is reached through a rebindable pointer. tovka_object turns a typed name into a slot,
// creates it through tovka_scene_create if asked, and makes its set current; the other functions
// read or change a slot, or the scene-wide centre and background. Slots can be empty, so a number
// inside the table does not yet mean that a set exists.
struct SceneObject {
  stuff* set = nullptr;
  Matrix o2w = Tidentity;
  int parent = 0;
};

// Growing this vector can move its elements, so a matrix pointer from tovka_scene_o2w must not be
// kept across a creation or a reset.
std::vector<SceneObject> objects;
// The current set: the one commands run on. The shell binds its own variable here so that a
// lookup and the interpreter always agree on it.
stuff* owncurrent = nullptr;
stuff** currentref = &owncurrent;
SClock* sharedclock = nullptr;
TovkaSetFactory factory = nullptr;
Point center = {{0, 0, 0}};
float bg[3] = {0, 0, 0};

stuff* default_factory(int) {
  stuff* st = dazure_init(0, nullptr);
  if (st != nullptr && sharedclock != nullptr) {
    // The private clock dazure_init made is replaced by the shared one.
    free(st->clk);
    st->clk = sharedclock;
  }
  return st;
}

bool valid_objno(int objno) {
  return objno >= 0 && objno < (int)objects.size();
}

// Reads an integer the way "%d" does (blanks, an optional sign, digits) without its overflow:
// a number past TOVKA_MAXOBJNO reads as TOVKA_MAXOBJNO + 1. False when no digit follows.
bool scan_number(const char* s, long* n, const char** end) {
  while (isspace((unsigned char)*s)) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  if (!isdigit((unsigned char)*s)) return false;
  long v = 0;
  // Digits past the limit are still consumed, so that end lands behind the number, but v stops
  // growing: "99999" stops at 9999 and then reads as 4096.
  for (; isdigit((unsigned char)*s); s++)
    if (v <= TOVKA_MAXOBJNO) v = v * 10 + (*s - '0');
  if (v > TOVKA_MAXOBJNO) v = TOVKA_MAXOBJNO + 1;
  *n = negative ? -v : v;
  *end = s;
  return true;
}

// The numeric object names: "gN" or "N", each alone or followed by "=" and anything, and
// "[gN" with anything after the number. False for every other name (an alias).
bool parse_objno(const char* name, long* n) {
  const char* end = nullptr;
  // "g3", "3" and "g3=x" all give 3. "g3x" is left to be looked up as an alias, because the number
  // is followed by something other than "=".
  bool converted = name[0] == 'g' ? scan_number(name + 1, n, &end) : scan_number(name, n, &end);
  if (converted && (*end == '\0' || *end == '=')) return true;
  return name[0] == '[' && name[1] == 'g' && scan_number(name + 2, n, &end);
}

stuff* current_set() {
  return *currentref;
}

// The caller must pass the number of a filled slot; nothing is checked here.
int make_current(int objno, stuff** out) {
  *currentref = objects[objno].set;
  if (out != nullptr) *out = objects[objno].set;
  return objno;
}

// Leaves the current object alone and hands its set to the caller along with the error code.
int not_understood(const char* name, stuff** out) {
  msg("Don't understand object name \"%s\"", name);
  if (out != nullptr) *out = current_set();
  return TOVKA_NOOBJ;
}

}  // namespace

void tovka_scene_setfactory(TovkaSetFactory make) {
  factory = make;
}
void tovka_scene_setclock(SClock* clk) {
  sharedclock = clk;
}
SClock* tovka_scene_clock() {
  return sharedclock;
}

// Asking for an existing object returns its set unchanged. The table grows only after the factory
// has succeeded, so a failure leaves it as it was. Creating object 5 in a table of 2 leaves slots
// 2 to 4 empty.
stuff* tovka_scene_create(int objno) {
  if (objno < 0 || objno > TOVKA_MAXOBJNO) return nullptr;
  if (valid_objno(objno) && objects[objno].set != nullptr) return objects[objno].set;
  stuff* st = (factory != nullptr ? factory : default_factory)(objno);
  if (st == nullptr) return nullptr;
  if (objno >= (int)objects.size()) objects.resize((size_t)objno + 1);
  objects[objno] = SceneObject();
  objects[objno].set = st;
  return st;
}

int tovka_scene_count() {
  return (int)objects.size();
}

stuff* tovka_scene_set(int objno) {
  return valid_objno(objno) ? objects[objno].set : nullptr;
}

const Matrix* tovka_scene_o2w(int objno) {
  return valid_objno(objno) ? &objects[objno].o2w : nullptr;
}

int tovka_scene_parent(int objno) {
  return valid_objno(objno) ? objects[objno].parent : 0;
}

// A bound variable may hold a set that is not in the table; that gives TOVKA_NOOBJ too.
int tovka_scene_current() {
  return current_set() != nullptr ? tovka_idof(current_set()) : TOVKA_NOOBJ;
}

void tovka_scene_setcurrent(int objno) {
  if (valid_objno(objno) && objects[objno].set != nullptr) *currentref = objects[objno].set;
}

// Only the pointer changes: the value of the old variable is not carried over to the new one.
void tovka_scene_bindcurrent(stuff** ref) {
  currentref = ref != nullptr ? ref : &owncurrent;
}

stuff** tovka_scene_currentref() {
  return currentref;
}

const Point* tovka_scene_center() {
  return &center;
}

void tovka_scene_bgrgb(float rgb[3]) {
  for (int i = 0; i < 3; i++) rgb[i] = bg[i];
}

// The factory, the shared clock and the binding of the current set survive a reset.
void tovka_scene_reset(void (*dispose)(stuff*)) {
  for (SceneObject& o : objects)
    if (o.set != nullptr && dispose != nullptr) dispose(o.set);
  objects.clear();
  *currentref = nullptr;
  center = Point{{0, 0, 0}};
  bg[0] = bg[1] = bg[2] = 0;
}

// Tries the name as a camera name, then as a number, then as an alias, and only then creates a new
// object under that alias. "c" and "c0" return TOVKA_NOOBJ without a message and without changing
// the current object.
int tovka_object(const char* name, stuff** out, int create) {
  if (out != nullptr) *out = current_set();
  if (name == nullptr) return tovka_idof(current_set());
  if (strcmp(name, "c") == 0 || strcmp(name, "c0") == 0) return TOVKA_NOOBJ;
  long objno = 0;
  if (parse_objno(name, &objno)) {
    if (objno > TOVKA_MAXOBJNO) return not_understood(name, out);
    if (tovka_scene_set((int)objno) != nullptr) return make_current((int)objno, out);
    if (!create) return not_understood(name, out);
    // A negative number finds no slot, so with create set it means the next free number at the
    // end: "g-1" in a table of 3 makes object 3.
    int slot = objno < 0 ? (int)objects.size() : (int)objno;
    if (tovka_scene_create(slot) != nullptr) return make_current(slot, out);
    return not_understood(name, out);
  }
  // Searching from the end lets the highest number win when two objects share an alias.
  for (int i = (int)objects.size() - 1; i >= 0; i--) {
    stuff* st = objects[i].set;
    if (st != nullptr && st->alias != nullptr && strcmp(st->alias, name) == 0)
      return make_current(i, out);
  }
  if (create) {
    int fresh = (int)objects.size();
    stuff* st = tovka_scene_create(fresh);
    if (st != nullptr) {
      tovka_set_alias(st, name);
      return make_current(fresh, out);
    }
  }
  return not_understood(name, out);
}

// A null alias is stored as an empty string. The set owns its copy.
void tovka_set_alias(stuff* set, const char* alias) {
  if (set == nullptr) return;
  free(set->alias);
  set->alias = shmstrdup(alias != nullptr ? alias : "");
}

const char* tovka_get_alias(stuff* set) {
  return (set == nullptr || set->alias == nullptr) ? "" : set->alias;
}

int tovka_idof(const stuff* set) {
  // A null set finds the first empty slot.
  for (int i = 0; i < (int)objects.size(); i++)
    if (objects[i].set == set) return i;
  return TOVKA_NOOBJ;
}

void tovka_parent(stuff* set, int code) {
  int id = tovka_idof(set);
  if (id >= 0) objects[id].parent = code;
}

void tovka_geto2w(stuff*, int objno, Matrix* out) {
  // The unsigned comparison also turns away negative numbers. out is left untouched then.
  if ((unsigned)objno < (unsigned)objects.size() && out != nullptr) *out = objects[objno].o2w;
}

void tovka_seto2w(stuff*, int objno, const Matrix* m) {
  if ((unsigned)objno < (unsigned)objects.size() && m != nullptr) objects[objno].o2w = *m;
}

void tovka_center(const Point* p) {
  if (p != nullptr) center = *p;
}

// Any single character may separate the numbers. One number sets a grey, so "0.5" gives 0.5 for
// all three; two set red and green and keep blue; text without a leading number changes nothing.
// The reply sits in a static buffer that the next call overwrites.
const char* tovka_bgcolor(const char* text) {
  static char reply[128];
  if (text != nullptr) {
    float v[3];
    int n = sscanf(text, "%f%*c%f%*c%f", &v[0], &v[1], &v[2]);
    if (n == 1) {
      bg[0] = bg[1] = bg[2] = v[0];
    } else {
      for (int i = 0; i < n && i < 3; i++) bg[i] = v[i];
    }
  }
  snprintf(reply, sizeof(reply), "%.3f %.3f %.3f", bg[0], bg[1], bg[2]);
  return reply;
}

void tovka_set_running(stuff* set, int on) {
  if (set == nullptr || set->clk == nullptr) return;
  // Returns early when the state already matches, so walltimed is touched only on a real change.
  if ((clock_running(set->clk) != 0) == (on != 0)) return;
  set->clk->walltimed = 1;
  clock_set_running(set->clk, on);
}

void tovka_set_speed(stuff*, double) {}
void tovka_set_timestep(stuff*, double) {}
void tovka_update() {}
int tovka_move(const char*, stuff**) {
  return -1;
}
