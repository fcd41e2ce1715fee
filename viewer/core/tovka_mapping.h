// Data values to the derived per-particle values the renderer reads: packed
// colour, size factor and the threshold bits of the selection masks. Each call
// recomputes one batch and stamps it with the set's matching setting stamp.
#ifndef TOVKA_MAPPING_H
#define TOVKA_MAPPING_H

struct stuff;
struct specklist;

// Colours of one batch from variable `by` (29 = the constant colour of vdesc[.][29]).
void dazure_recolor(stuff* st, specklist* sl, int by);
// Sizes of one batch from variable `by` (29 = constant), with emphasis when it is on.
void dazure_resize(stuff* st, specklist* sl, int by);
// Threshold bits of one batch from variable `by` (-1 = the size field).
void dazure_rethresh(stuff* st, specklist* sl, int by);

// Copies at most size - 1 bytes of src and a terminating NUL; returns dst.
// A size below 1 writes nothing; a null src copies as "".
char* strncpyt(char* dst, const char* src, int size);

#endif
