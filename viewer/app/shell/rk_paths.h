// Camera paths and sub-cameras of the shell. Kept out of rk_shell.h: the function tovka_frame
// shares its name with the viewer core's frame record type, so only the files that need these
// operations include this header, never beside the core's renderer header.
#ifndef RK_PATHS_H
#define RK_PATHS_H

#include "rk_shell.h"

int tovka_readpath(const char* file);
void tovka_setpath(int nframes, const wfframe* frames, float fps, const float* focallens);
void wf2c2w(Matrix* c2w, const wfframe* f);
int tovka_setframe(int n);
int tovka_frame(const char* text, wfpath** out);
void tovka_play(const char* text);
int tovka_subcam_named(const char* name);
int tovka_make_subcam(const char* name, int argc, char** argv);
const char* tovka_subcam_list();
const char* tovka_get_subcam(int n, char* numbers);
int tovka_select_subcam(int n);
int tovka_current_subcam();
void subcam_matrices(const subcam* s, Matrix* rot, float lrbt[4]);

#endif
