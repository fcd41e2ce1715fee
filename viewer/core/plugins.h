// Registries through which command parsers and data-file readers extend the
// core, newest first; plus the small helpers the core shares (string copies,
// byte order, the renderer's random numbers, callback lists).
#ifndef TOVKA_PLUGINS_H
#define TOVKA_PLUGINS_H

struct stuff;

typedef int (*ParseFunc)(stuff** stp, int argc, char** argv, char* fname, void* etc);
typedef void (*CmdTraceFunc)(stuff** stp, int argc, char** argv);

struct parser {
  ParseFunc parsefunc;
  char* whose;
  void* etc;
  parser* next;
};

void tovka_add_commands(ParseFunc parsefunc, const char* whose, void* etc);
void tovka_add_reader(ParseFunc parsefunc, const char* whose, void* etc);
int tovka_parse_args(stuff** stp, int argc, char** argv, char* fname);
int tovka_read(stuff** stp, int argc, char** argv, char* fname);
void tovka_cmdtrace(CmdTraceFunc hook);
// The built-in plug-ins (models, warp, constellations), registered once.
void plugin_init();
// The registries in asking order (newest first).
const parser* tovka_commands();
const parser* tovka_readers();

char* shmstrdup(const char* s);
unsigned my_htonl(unsigned v);
unsigned my_ntohl(unsigned v);

// The core's own generator: a fixed 15-bit linear congruential one drawn twice
// per value, so the renderer's thinning pattern is the same on every machine.
void tovka_srandom(int seed);
int tovka_random();  // 0 .. 2^30 - 1

struct Notify;
typedef void (*NoteFunc)(Notify* list, void* source, void* arg);

struct notifynode_ {
  NoteFunc notefunc;
  void* source;
  void* arg;
  notifynode_* next;
};

struct Notify {
  int notifying;
  notifynode_* first;
};

void notify_add(Notify** list, NoteFunc notefunc, void* source, void* arg);
int notify_remove(Notify* list, NoteFunc notefunc, void* source, void* arg);
void notify_all(Notify* list);

void nethack_init();
void rk_spi_init();

#endif
