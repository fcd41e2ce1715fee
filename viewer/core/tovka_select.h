// Named selections (bits of each particle's 32-bit mask), the selection
// operands that test and assign masks, their small expression language and
// text form, counting of selected particles, and decoding of GL pick hits.
#ifndef TOVKA_SELECT_H
#define TOVKA_SELECT_H

#include "tovkabrains.h"

// Selection numbers beyond the 30 user names.
enum { SEL_PICK = 31, SEL_THRESH = 32, SEL_ALL = 33, SEL_OFF = 34 };

enum SelToken { SEL_ERR = 0, SEL_EOF = 1, SEL_WORD = 2, SEL_EQUALS = 3 };

// Selection number of a name (0 = none); with create, a new user name takes
// the lowest free slot, or slot 1 when all 30 are named.
int selname(stuff* st, const char* name, int create);

// Appends op (when not 0), the name of selection n cut to 15 characters and a
// blank at pos; returns the new end. Writes at most 18 bytes with the NUL.
char* selcat(stuff* st, char* pos, int n, int op);

// One line showing an assignment and/or a test; "null" with neither. The text
// lives in a buffer shared by every call, valid until the next one.
const char* show_selexpr(stuff* st, const SelOp* dest, const SelOp* src);

// Next token of an expression; word receives at most 15 characters and a NUL.
SelToken seltoken(const char** cursor, int* op, char word[SELNAMELEN]);

// Add one term to an assignment / a test. op is 0, '+', '-' or '^'. 1 = ok.
int seldest(stuff* st, SelOp* sel, int n, int op);
int selsrc(stuff* st, SelOp* sel, int n, int op);

void seldest2src(stuff* st, const SelOp* in, SelOp* out);
void selsrc2dest(stuff* st, const SelOp* in, SelOp* out);
void seldestinvert(stuff* st, SelOp* sel);

// Parses "[dest [=]] src-term ...". Returns 1 when a destination was stored
// plus 2 when a source was; 0 on error (message "<cmdname>: um, <text>" when
// cmdname is given, nothing stored) or on empty text.
int parse_selexpr(stuff* st, const char* text, SelOp* dest, SelOp* src, const char* cmdname);

// "N of M": particles of the chain's plain batches that pass the test.
// The text lives in a buffer shared by every call.
const char* selcounts(stuff* st, specklist* chain, const SelOp* sel);

// Installs the pick callback and its argument; returns the previous callback.
DazurePickFunc dazure_all_picks(stuff* st, DazurePickFunc func, void* arg);

// Finds the nearest particle of object objid in a GL selection-mode hit buffer
// whose names are (object id, batch number from 1 along the frame's chain,
// particle index). 1 when found: *bestz, *slp, *specknop and *pos are filled.
int dazure_partial_pick_decode(stuff* st, int objid, int nhits, int buflen, unsigned int* hitbuf,
                               unsigned int* bestz, specklist** slp, int* specknop, Point* pos);

#endif
