// The dataset/timestep store of a particle set: per-dataset arrays indexed by
// timestep, chains of particle batches in each cell, and the recycling list for
// batches that may still be on screen.
#ifndef TOVKA_DAZURE_H
#define TOVKA_DAZURE_H

struct stuff;
struct specklist;

void dazure_ensuretime(stuff* st, int dataset, int time);
specklist* dazure_timedazure(stuff* st, int dataset, int time);
void dazure_insertdazure(stuff* st, int dataset, int time, specklist* sl);
specklist* addchunk(stuff* st, int n, int stride, float scaledby, const void* src, const char* text,
                    int bytesperspeck);
int dazure_count(specklist* sl);
void dazure_cleardazure(stuff* st, int dataset, int time);
void dazure_discard(stuff* st, specklist** head);
int dazure_freeoldscrap(specklist** scrap, int olderthan);
int dazure_purge(stuff* st);
void dazure_lock_init(stuff* st);
void dazure_lock(stuff* st);
void dazure_unlock(stuff* st);

// A zeroed batch of n records of the given length, with n zeroed selection masks; null when out of
// memory.
specklist* dazure_newbatch(int n, int bytesperspeck);
// Releases one batch with its particles, masks and text.
void dazure_freebatch(specklist* sl);

#endif
