// Frame lock: the graphics card's hardware swap synchronisation between hosts. One module
// per process remembers whether the display description wants it, looks the card's
// functions up, and switches frame lock on and off once per change. Every function is
// serialised by the module's lock and may be called from any thread.
#ifndef AR_FRAMELOCK_H
#define AR_FRAMELOCK_H

#include "arX11Framelock.h"

void ar_useWildcatFramelock(bool use);
// Looks the card's functions up when frame lock is wanted (on a thread with a current
// OpenGL context); each missing one is logged. Does nothing when it is not wanted.
void ar_findWildcatFramelock();
void ar_activateWildcatFramelock();
void ar_deactivateWildcatFramelock();

// For tests: replaces the looked-up functions (null for missing ones) and the lookup itself
// (null restores the card's lookup), and reads the module's flags.
typedef void (*arFramelockLookup)(arFramelockFunction& enable, arFramelockFunction& disable);
void ar_setWildcatFramelockLookup(arFramelockLookup lookup);
void ar_setWildcatFramelockFunctions(arFramelockFunction enable, arFramelockFunction disable);
bool ar_wildcatFramelockActive();
void ar_resetWildcatFramelock();

#endif
