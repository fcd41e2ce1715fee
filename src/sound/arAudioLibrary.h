// Access to the audio library: the one audio system of the process, created and its version
// tested on first use, and the one check that every caller applies to a library result.
#ifndef AR_AUDIO_LIBRARY_H
#define AR_AUDIO_LIBRARY_H

#include "arAudio.h"

// The system, or null: after a failed creation for good, after a failed or too old version
// until the next call, which tries again. The first call must come before other threads use
// sound.
FMOD_SYSTEM* ar_fmod();
// True for FMOD_OK; otherwise logs "file:line fmod: <text>" (file as its path below the source
// tree's "src/" folder) at error level and returns false. Any thread may call it.
bool ar_fmodcheck3(FMOD_RESULT result, const char* file, int line);
// Releases the system, if there is one, and forgets it: the next ar_fmod() makes a new one.
void ar_fmodRelease();
// Forgets the system (without releasing it) and a failed creation, so a test process can start
// again with another back end.
void ar_fmodResetForTesting();

#endif
