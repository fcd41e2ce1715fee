// The shell's scene bookkeeping, free of the framework: numbered objects each
// holding one particle set, an object-to-world matrix and a parent code; the
// current object; background colour and centre of interest. The host functions
// of tovka_host.h that concern objects are implemented on top of it.
#ifndef TOVKA_SCENE_H
#define TOVKA_SCENE_H

#include "geometry.h"
#include "tovka_host.h"

struct stuff;
struct sclock_;

// Object numbers above this are refused, so a typed name can't allocate without bound.
enum { TOVKA_MAXOBJNO = 4095 };

// Makes the set of a new object; the default is dazure_init(0, NULL) with the scene's clock.
typedef stuff* (*TovkaSetFactory)(int objno);
void tovka_scene_setfactory(TovkaSetFactory make);
// The clock every set of the scene shares; the default factory points new sets at it.
void tovka_scene_setclock(sclock_* clk);
sclock_* tovka_scene_clock();

// Creates (or returns) object objno; null when objno is out of range or the set can't be made.
stuff* tovka_scene_create(int objno);

int tovka_scene_count();            // object slots, numbered 0 .. count-1 (some may be empty)
stuff* tovka_scene_set(int objno);  // null for an empty slot or a number outside the scene
const Matrix* tovka_scene_o2w(int objno);
int tovka_scene_parent(int objno);  // -1 camera, 0 world; 0 outside the scene
int tovka_scene_current();          // the current set's object; TOVKA_NOOBJ without one
void tovka_scene_setcurrent(int objno);
// The variable that holds the current set (the one commands run on). Every lookup of
// tovka_object makes its object current there. Null restores the scene's own variable.
void tovka_scene_bindcurrent(stuff** ref);
stuff** tovka_scene_currentref();
const Point* tovka_scene_center();
void tovka_scene_bgrgb(float rgb[3]);

// Forgets every object, passing each set to dispose (when given); the current
// object, centre and background colour return to their start values.
void tovka_scene_reset(void (*dispose)(stuff*));

// Releases a set made by dazure_init with what the store and the defaults hang on it.
// ownclock: the set's clock is its private one and goes too.
void tovka_scene_freeset(stuff* st, bool ownclock = true);
// tovka_scene_reset with tovka_scene_freeset (a set's clock goes when it is not the scene's).
void tovka_scene_release();

#endif
