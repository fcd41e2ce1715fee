// Plug-in registries (command parsers and data-file readers, newest first) and
// the small helpers the core shares.
#include "plugins.h"

#include <stdlib.h>
#include <string.h>

#include "conste.h"
#include "tovka_model.h"
#include "warp.h"

namespace {

// Keeps two linked lists of parse functions, one for commands and one for data readers, and offers
// each request to a list until an entry accepts it. New entries go to the front, so a later
// registration can take over what an earlier one handles. The lists, the trace hook and the random
// state are plain globals without locking. The callback lists further down are separate objects
// that tolerate changes while they are being walked.
parser* commands = nullptr;
parser* readers = nullptr;
CmdTraceFunc cmdtrace = nullptr;

void add_parser(parser** list, ParseFunc parsefunc, const char* whose, void* etc) {
  parser* p = (parser*)calloc(1, sizeof(parser));
  if (p == nullptr) return;
  p->parsefunc = parsefunc;
  // The label is copied, so the caller's string need not outlive the call; etc is kept as the bare
  // pointer and must stay valid.
  p->whose = shmstrdup(whose);
  p->etc = etc;
  p->next = *list;
  *list = p;
}

// A zero result means "not mine" and passes the request on; the first nonzero result, whatever its
// sign, ends the search and is returned.
int dispatch(parser* list, stuff** stp, int argc, char** argv, char* fname) {
  for (parser* p = list; p != nullptr; p = p->next) {
    if (p->parsefunc == nullptr) continue;
    int r = p->parsefunc(stp, argc, argv, fname, p->etc);
    if (r != 0) return r;
  }
  return 0;
}

// 15-bit linear congruential generator (the classic portable rand()).
unsigned long rngstate = 1;

int rand15() {
  rngstate = rngstate * 1103515245UL + 12345UL;
  // Only bits 16 to 30 are used, and they depend on no higher bits, so a 32-bit and a 64-bit long
  // give the same sequence.
  return (int)((rngstate >> 16) & 0x7FFF);
}

}  // namespace

void tovka_add_commands(ParseFunc parsefunc, const char* whose, void* etc) {
  add_parser(&commands, parsefunc, whose, etc);
}

void tovka_add_reader(ParseFunc parsefunc, const char* whose, void* etc) {
  add_parser(&readers, parsefunc, whose, etc);
}

int tovka_parse_args(stuff** stp, int argc, char** argv, char* fname) {
  if (cmdtrace != nullptr) cmdtrace(stp, argc, argv);
  return dispatch(commands, stp, argc, argv, fname);
}

int tovka_read(stuff** stp, int argc, char** argv, char* fname) {
  return dispatch(readers, stp, argc, argv, fname);
}

const parser* tovka_commands() {
  return commands;
}

const parser* tovka_readers() {
  return readers;
}

void tovka_cmdtrace(CmdTraceFunc hook) {
  cmdtrace = hook;
}

// The copy comes from malloc and belongs to the caller; null is returned for a null input or when
// memory runs out.
char* shmstrdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = (char*)malloc(n);
  if (d != nullptr) memcpy(d, s, n);
  return d;
}

unsigned my_htonl(unsigned v) {
  // Reverses the four bytes: 0x11223344 becomes 0x44332211. Applying it twice restores the value,
  // which is why my_ntohl can reuse it.
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

unsigned my_ntohl(unsigned v) {
  return my_htonl(v);
}

void tovka_srandom(int seed) {
  rngstate = (unsigned long)(unsigned)seed;
}

int tovka_random() {
  // The high half is drawn in its own statement because C++ does not fix the order of two calls
  // within one expression, and the sequence must not vary.
  int hi = rand15();
  return (hi << 15) | rand15();
}

void notify_add(Notify** list, NoteFunc notefunc, void* source, void* arg) {
  if (list == nullptr || notefunc == nullptr) return;
  if (*list == nullptr) {
    *list = (Notify*)calloc(1, sizeof(Notify));
    if (*list == nullptr) return;
  }
  notifynode_* n = (notifynode_*)malloc(sizeof(notifynode_));
  if (n == nullptr) return;
  n->notefunc = notefunc;
  n->source = source;
  n->arg = arg;
  // Inserting at the front means that a callback added during notify_all is first called on the
  // next round.
  n->next = (*list)->first;
  (*list)->first = n;
}

int notify_remove(Notify* list, NoteFunc notefunc, void* source, void* arg) {
  if (list == nullptr) return 0;
  int removed = 0;
  for (notifynode_** pp = &list->first; *pp != nullptr;) {
    notifynode_* n = *pp;
    // The null test skips nodes already retired, so they are not counted again.
    if (n->notefunc != nullptr && n->notefunc == notefunc && n->source == source && n->arg == arg) {
      removed++;
      if (list->notifying) {
        // notify_all may hold this node as its next step: retire it, it is unlinked afterwards.
        n->notefunc = nullptr;
        pp = &n->next;
        continue;
      }
      *pp = n->next;
      free(n);
    } else {
      pp = &n->next;
    }
  }
  return removed;
}

void notify_all(Notify* list) {
  // A callback that notifies the same list again returns at once, which prevents endless recursion
  // and an early sweep of nodes still in use.
  if (list == nullptr || list->notifying) return;
  list->notifying = 1;
  // A callback may remove any node, its own included; removed nodes are only
  // retired while the walk runs and freed once it is over.
  for (notifynode_* n = list->first; n != nullptr; n = n->next)
    if (n->notefunc != nullptr) n->notefunc(list, n->source, n->arg);
  list->notifying = 0;
  for (notifynode_** pp = &list->first; *pp != nullptr;) {
    notifynode_* n = *pp;
    if (n->notefunc == nullptr) {
      *pp = n->next;
      free(n);
    } else {
      pp = &n->next;
    }
  }
}

void plugin_init() {
  static bool done = false;
  if (done) return;
  // Set before the calls, so a nested plugin_init returns immediately. Parsers registered by a
  // later call are asked first, so reordering the calls can change which one answers.
  done = true;
  tovka_model_init();
  warp_init();
  conste_init();
}

void nethack_init() {}
void rk_spi_init() {}
