// What the viewer core needs from its host (the application shell, or the test
// host): replies, elapsed time, the scene's objects, camera and background.
// The core calls nothing else outside viewer/core.
#ifndef TOVKA_HOST_H
#define TOVKA_HOST_H

#include "geometry.h"

struct stuff;

// The object number meaning "no object" (also the camera).
enum { TOVKA_NOOBJ = -3 };

// One reply line; a newline is added. Text built from input must be an argument, never the format.
int msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
double ambrel_time();

int tovka_object(const char* name, stuff** out, int create);
void tovka_set_alias(stuff* set, const char* alias);
const char* tovka_get_alias(stuff* set);
int tovka_idof(const stuff* set);
void tovka_parent(stuff* set, int code);
void tovka_geto2w(stuff* set, int objno, Matrix* out);
void tovka_seto2w(stuff* set, int objno, const Matrix* m);
void tovka_getc2w(Matrix* out);
void tovka_center(const Point* p);
const char* tovka_bgcolor(const char* text);
void tovka_set_running(stuff* set, int on);
void tovka_set_speed(stuff* set, double speed);
void tovka_set_timestep(stuff* set, double time);
void tovka_update();
int tovka_move(const char* word, stuff** current);
void tovka_allobjs(int argc, char** argv, int verbose);

int rk_read(stuff** stp, int argc, char** argv, char* fname, void* etc);
int rk_parse_args(stuff** stp, int argc, char** argv, char* fname, void* etc);

#endif
