// The animation clock that tells particle sets which time to show: stepped or
// wall-timed, forward or backward, wrapping inside a range after a dead band.
#ifndef TOVKA_SCLOCK_H
#define TOVKA_SCLOCK_H

struct sclock_;
typedef struct sclock_ SClock;

struct sclock_ {
  int seqno;
  int running;
  int fwd;
  int walltimed;
  int continuous;
  double speed;
  double deltatime;
  double curtime;
  double basetime;
  double (*wallfunc)(SClock*);
  double tmin, tmax;
  double wrapband;
  double walllasttick;
  int waswalltimed;
  SClock* parent;
};

void clock_init(SClock* c);
void clock_set_time(SClock* c, double t);
double clock_time(SClock* c);
int clock_set_fwd(SClock* c, int f);
int clock_fwd(const SClock* c);
void clock_set_speed(SClock* c, double s);
double clock_speed(const SClock* c);
void clock_set_timebase(SClock* c, double b);
double clock_timebase(const SClock* c);
void clock_set_step(SClock* c, double d);
void clock_add(SClock* c, double x);
void clock_step(SClock* c, double k);
void clock_tick(SClock* c);
void clock_set_running(SClock* c, int r);
int clock_running(const SClock* c);
void clock_set_range(SClock* c, double tmin, double tmax, double wrapband);
double wallclock_time();

#endif
