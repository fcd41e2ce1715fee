// The animation clock shared by particle sets. basetime is kept consistent by
// every operation that moves curtime, so a parent-driven clock stays continuous.
#include "sclock.h"

#include <math.h>
#include <string.h>

#include "tovka_host.h"

void clock_init(SClock* c) {
  // Everything but the direction starts at 0: the clock is stopped, has no range, and with speed 0
  // a wall-timed clock stands still until clock_set_speed().
  if (c == nullptr) return;
  memset(c, 0, sizeof(*c));
  c->fwd = 1;
}

void clock_set_time(SClock* c, double t) {
  if (c == nullptr) return;
  // basetime moves by the same amount, so the sum in clock_tick() for a clock with a parent gives
  // the new time and not the old one.
  c->basetime += t - c->curtime;
  c->curtime = t;
}

double clock_time(SClock* c) {
  if (c == nullptr) return 0;
  // Reading can also move the clock. With range 0 to 10 and wrapband 2, a curtime of 11 shows 10
  // and stays stored, while 13 is 3 past the end, wraps to 1 and is stored. If range and band are
  // both 0, fmod() gives NaN, the comparison fails and the limit is returned.
  double span = (c->tmax - c->tmin) + 2 * c->wrapband;
  double t = c->curtime;
  if (c->curtime < c->tmin) {
    double d = fmod(c->tmin - c->curtime, span);
    if (d > c->wrapband) {
      t = c->tmax - (d - c->wrapband);
      clock_set_time(c, t);
    } else {
      t = c->tmin;
    }
  } else if (c->curtime > c->tmax) {
    double d = fmod(c->curtime - c->tmax, span);
    if (d > c->wrapband) {
      t = c->tmin + (d - c->wrapband);
      clock_set_time(c, t);
    } else {
      t = c->tmax;
    }
  }
  return c->continuous ? t : nearbyint(t);
}

int clock_set_fwd(SClock* c, int f) {
  int dir = f > 0 ? 1 : -1;
  if (c == nullptr) return dir;
  // Mirrors basetime around curtime so that the reversed sum gives the same time. With curtime 7
  // and basetime 3, the parent's share changes from 4 to -4 and basetime becomes 11.
  if (dir != c->fwd) c->basetime = c->basetime + 2 * (c->curtime - c->basetime);
  c->fwd = dir;
  return dir;
}

int clock_fwd(const SClock* c) {
  return c == nullptr ? 0 : (c->fwd > 0 ? 1 : -1);
}

void clock_set_speed(SClock* c, double s) {
  if (c == nullptr || s == c->speed) return;
  if (c->speed != 0) c->basetime += c->fwd * (1 - s / c->speed) * (c->curtime - c->basetime);
  c->speed = s;
}

double clock_speed(const SClock* c) {
  return c == nullptr ? 0 : c->speed;
}

void clock_set_timebase(SClock* c, double b) {
  if (c != nullptr) c->basetime = b;
}

double clock_timebase(const SClock* c) {
  return c == nullptr ? 0 : c->basetime;
}

void clock_set_step(SClock* c, double d) {
  if (c != nullptr) c->deltatime = d;
}

void clock_add(SClock* c, double x) {
  if (c == nullptr) return;
  c->seqno++;
  c->curtime += x;
  c->basetime += x;
}

void clock_step(SClock* c, double k) {
  if (c != nullptr) clock_add(c, c->deltatime * k);
}

void clock_tick(SClock* c) {
  if (c == nullptr || !c->running) return;
  if (c->parent != nullptr) {
    // The parent is read but not ticked here, so its owner must tick it. Taking over its seqno
    // lets both show the same change.
    c->curtime = c->fwd * (clock_time(c->parent) * c->speed) + c->basetime;
    c->seqno = c->parent->seqno;
    return;
  }
  c->seqno++;
  if (c->walltimed) {
    double now = c->wallfunc != nullptr ? c->wallfunc(c) : wallclock_time();
    // The first wall-timed tick after a start only notes the time. clock_set_running() clears
    // waswalltimed, so a pause does not count as elapsed time.
    if (c->waswalltimed) c->curtime += c->fwd * c->speed * (now - c->walllasttick);
    c->walllasttick = now;
  } else {
    clock_step(c, c->fwd);
  }
  c->waswalltimed = c->walltimed;
}

void clock_set_running(SClock* c, int r) {
  if (c == nullptr) return;
  c->running = r;
  c->waswalltimed = 0;
}

int clock_running(const SClock* c) {
  return c == nullptr ? 0 : c->running;
}

void clock_set_range(SClock* c, double tmin, double tmax, double wrapband) {
  if (c == nullptr) return;
  c->tmin = tmin;
  c->tmax = tmax;
  c->wrapband = (wrapband > 0) ? wrapband : 0;  // also catches NaN
}

double wallclock_time() {
  return ambrel_time();
}
