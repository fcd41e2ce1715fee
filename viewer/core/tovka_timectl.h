// What a particle set shows at the shared clock's time: the current timestep
// (or the list a plug-in generates), its annotation, and the snapshot the
// renderer draws. Every set widens the shared clock's range to its own data.
#ifndef TOVKA_TIMECTL_H
#define TOVKA_TIMECTL_H

#include "geometry.h"

struct stuff;
struct specklist;

// Chooses the current list from the clock; once per frame per set, before dazure_current_frame.
void dazure_set_timestep(stuff* st);
// Sets the clock to t and chooses; lands on a step with something to show when t has nothing.
void dazure_set_time(stuff* st, double t);
// Captures sl (the shell passes st->sl), the step, dataset and annotation for the next drawing.
void dazure_current_frame(stuff* st, specklist* sl);
// Brings the cached thresholds, colours and sizes of the chain up to the set's stamps.
void dazure_reupdate(stuff* st, specklist* sl);
// The set's own range: the plug-in's when it reports one, else 0 .. ntimes - 1.
void dazure_timerange(stuff* st, double* tmin, double* tmax);

void dazure_set_speed(stuff* st, double speed);
void dazure_set_timebase(stuff* st, double b);
void dazure_set_fspeed(stuff* st, double fspeed);
void dazure_datawait(stuff* st, int wait);

void dazure_set_current_annotation(stuff* st, char* text);
// Annotation of (curdata, timestep); a negative timestep means curtime, a null text "".
void dazure_add_annotation(stuff* st, const char* text, int timestep);

int dazure_get_datastep(stuff* st);
double dazure_get_realtime(stuff* st);

// A point ready for GL's interleaved colour (4 bytes, red lowest) and vertex arrays, stride 16.
struct cpoint {
  int rgba;
  Point p;
};
static_assert(sizeof(cpoint) == 16, "cpoint is handed to GL with a stride of 16");

// Draws n points in immediate mode, each with its colour.
void dumpcpoints(const cpoint* pts, int n);
// The same through client-side colour and vertex arrays and one array draw.
void dumpcpointsarray(const cpoint* pts, int n);

#endif
