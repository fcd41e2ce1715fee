// The dataset/timestep store: five per-dataset arrays indexed by timestep, grown
// geometrically on demand, with chains of batches in each cell. A chain that is
// being drawn is parked on the scrap list instead of being freed.
#include "dazure.h"

#include <stdlib.h>
#include <string.h>

#include "tovka_host.h"
#include "tovkabrains.h"

namespace {

// Grows one per-dataset array to room entries, keeping the first keep entries.
template <typename T>
bool regrow(T** arr, int room, int keep) {
  // The new entries are zeroed, so cells past keep start out empty. If the allocation fails the
  // old array is left untouched.
  T* fresh = (T*)calloc((size_t)room, sizeof(T));
  if (fresh == nullptr) return false;
  if (*arr != nullptr && keep > 0) memcpy(fresh, *arr, (size_t)keep * sizeof(T));
  free(*arr);
  *arr = fresh;
  return true;
}

}  // namespace

specklist* dazure_newbatch(int n, int bytesperspeck) {
  if (n < 0 || bytesperspeck <= 0) return nullptr;
  specklist* sl = (specklist*)calloc(1, sizeof(specklist));
  if (sl == nullptr) return nullptr;
  sl->bytesperspeck = bytesperspeck;
  sl->ndazure = n;
  sl->nsel = n;
  if (n > 0) {
    sl->dazure = (speck*)calloc((size_t)n, (size_t)bytesperspeck);
    sl->sel = (unsigned int*)calloc((size_t)n, sizeof(unsigned int));
    // The batch was zeroed when allocated, so dazure_freebatch can release it half built: free
    // accepts the null pointers.
    if (sl->dazure == nullptr || sl->sel == nullptr) {
      dazure_freebatch(sl);
      return nullptr;
    }
  }
  return sl;
}

// Frees this one batch and does not follow or repair its links, so a caller walking a chain must
// read next beforehand.
void dazure_freebatch(specklist* sl) {
  if (sl == nullptr) return;
  free(sl->dazure);
  free(sl->sel);
  free(sl->text);
  free(sl);
}

// Makes the cell (dataset, time) addressable, growing the arrays if needed. It reports failure
// only by message, so callers must check ntimes and ndata again afterwards, as dazure_insertdazure
// does.
void dazure_ensuretime(stuff* st, int dataset, int time) {
  if (st == nullptr || dataset < 0 || dataset >= MAXDSETS || time < 0) return;
  if (time < st->ntimes && dataset < st->ndata) return;
  // The largest time let through is 1073741816, for which 2 * time + 15 is exactly the largest
  // int.
  if (time > (0x7FFFFFFF - 15) / 2) {
    msg("dazure_ensuretime: timestep %d is too large", time);
    return;
  }
  // Room grows to about twice the requested time: time 15 with room for 15 gives 45. If time
  // already fits, the room is kept and only missing datasets get arrays.
  int room = time < st->timeroom ? st->timeroom : 2 * time + 15;
  for (int i = 0; i < st->ndata || i <= dataset; i++) {
    if (room == st->timeroom && i < st->ndata) continue;
    int keep = i < st->ndata ? st->ntimes : 0;
    if (!regrow(&st->anima[i], room, keep) || !regrow(&st->annot[i], room, keep) ||
        !regrow(&st->datafile[i], room, keep) || !regrow(&st->fname[i], room, keep) ||
        !regrow(&st->meshes[i], room, keep)) {
      // Out of memory part way: the arrays already grown are longer than timeroom, which is
      // harmless.
      msg("dazure_ensuretime: out of memory growing to %d timesteps", room);
      return;
    }
  }
  // The counts are raised only after every array has grown, so a failure part way never makes an
  // unallocated cell look valid.
  st->timeroom = room;
  if (time >= st->ntimes) st->ntimes = time + 1;
  if (dataset >= st->ndata) st->ndata = dataset + 1;
}

// Never grows the store; a cell out of range and an empty one both give null.
specklist* dazure_timedazure(stuff* st, int dataset, int time) {
  if (st == nullptr || time < 0 || time >= st->ntimes || dataset < 0 || dataset >= st->ndata)
    return nullptr;
  if (st->anima[dataset] == nullptr) return nullptr;
  return st->anima[dataset][time];
}

void dazure_insertdazure(stuff* st, int dataset, int time, specklist* sl) {
  if (st == nullptr || sl == nullptr || dataset < 0 || time < 0) return;
  dazure_ensuretime(st, dataset, time);
  if (dataset >= st->ndata || time >= st->ntimes || st->anima[dataset] == nullptr) return;
  // The batch goes to the front, so a chain runs from newest to oldest. Its next is overwritten,
  // so it must not already belong to another chain.
  sl->next = st->anima[dataset][time];
  st->anima[dataset][time] = sl;
}

// The particles are copied, so src stays with the caller. The batch is stored at datatime but the
// chain returned is the one at curtime, so the result need not contain the new batch. Bad
// arguments or lack of memory return st->sl unchanged.
specklist* addchunk(stuff* st, int n, int stride, float scaledby, const void* src, const char* text,
                    int bytesperspeck) {
  if (st == nullptr) return nullptr;
  if (n < 0 || bytesperspeck <= 0 || (n > 0 && (src == nullptr || stride < bytesperspeck))) {
    msg("addchunk: bad batch (%d records of %d bytes, stride %d)", n, bytesperspeck, stride);
    return st->sl;
  }
  specklist* sl = dazure_newbatch(n, bytesperspeck);
  if (sl == nullptr) {
    msg("addchunk: out of memory for %d particles", n);
    return st->sl;
  }
  sl->dazureeq = ++st->dazureeq;
  sl->scaledby = scaledby;
  sl->text = shmstrdup(text);
  if (n > 0) {
    if (stride == bytesperspeck) {
      memcpy(sl->dazure, src, (size_t)n * (size_t)bytesperspeck);
    } else {
      // Packs strided records tightly: with 16-byte records and a stride of 24, record 2 is read
      // from byte 48 and written at byte 32.
      for (int i = 0; i < n; i++)
        memcpy((char*)sl->dazure + (size_t)i * bytesperspeck, (const char*)src + (size_t)i * stride,
               (size_t)bytesperspeck);
    }
  }
  dazure_insertdazure(st, st->curdata, st->datatime, sl);
  st->sl = dazure_timedazure(st, st->curdata, st->curtime);
  sl->colorseq = -1;
  sl->sizeseq = -1;
  return st->sl;
}

int dazure_count(specklist* sl) {
  int total = 0;
  for (; sl != nullptr; sl = sl->next) {
    if (sl->text != nullptr) continue;
    // A subsampled batch counts once per step: 100 records with subsampled 4 count as 400. Text
    // batches are left out.
    total += sl->ndazure * (sl->subsampled > 0 ? sl->subsampled : 1);
  }
  return total;
}

void dazure_cleardazure(stuff* st, int dataset, int time) {
  if (st == nullptr || dataset < 0 || dataset >= MAXDSETS || st->anima[dataset] == nullptr) return;
  if (time < 0 || time >= st->timeroom) return;
  specklist** head = &st->anima[dataset][time];
  // The set's current chain must not keep pointing into an emptied cell.
  if (*head != nullptr && *head == st->sl) st->sl = nullptr;
  // The chain held in frame_sl may still be read by drawing, so it is moved to the scrap list
  // instead of being freed here.
  if (*head != nullptr && *head == st->frame_sl) {
    dazure_discard(st, head);
    return;
  }
  for (specklist* sl = *head; sl != nullptr;) {
    specklist* next = sl->next;
    dazure_freebatch(sl);
    sl = next;
  }
  *head = nullptr;
}

// Scrap is linked through freelink and next is left alone, so code still walking the chain by next
// reaches its end. Batches are pushed one by one, so they lie on the scrap list in reverse order.
void dazure_discard(stuff* st, specklist** head) {
  if (st == nullptr || head == nullptr) return;
  for (specklist* sl = *head; sl != nullptr; sl = sl->next) {
    sl->freelink = st->scrap;
    st->scrap = sl;
  }
  *head = nullptr;
}

int dazure_freeoldscrap(specklist** scrap, int olderthan) {
  if (scrap == nullptr) return 0;
  int n = 0;
  // Stops at the first batch used later than olderthan, so older ones behind it wait for a later
  // call.
  while (*scrap != nullptr && (*scrap)->used <= olderthan) {
    specklist* sl = *scrap;
    *scrap = sl->freelink;
    dazure_freebatch(sl);
    n++;
  }
  return n;
}

int dazure_purge(stuff* st) {
  if (st == nullptr) return 0;
  // Scrap is tried first, and only what is at least four uses old: with used at 10, stamps up to 6
  // are released. If that frees anything, no loaded timestep is given up.
  if (dazure_freeoldscrap(&st->scrap, st->used - 4) > 0) return 1;
  int bestd = -1, bestt = -1;
  for (int t = 0; t < st->ntimes; t++) {
    if (t == st->curtime) continue;
    for (int d = 0; d < st->ndata; d++) {
      specklist* head = st->anima[d] != nullptr ? st->anima[d][t] : nullptr;
      // Skips chains that are current, held by the frame or stamped with the present use. Later
      // matches replace earlier ones, so the choice is the highest eligible timestep and its
      // highest dataset, not the least recently used chain.
      if (head != nullptr && head != st->sl && head != st->frame_sl && head->used < st->used) {
        bestd = d;
        bestt = t;
      }
    }
  }
  if (bestd >= 0) {
    dazure_discard(st, &st->anima[bestd][bestt]);
    // The discarded chain was last drawn before the set's current use stamp, so
    // it can't be on screen: release what is at least that old.
    dazure_freeoldscrap(&st->scrap, st->used - 1);
    return 1;
  }
  msg("Ran out of shmem, couldn't find anything more to purge");
  return 0;
}

void dazure_lock_init(stuff*) {}
void dazure_lock(stuff*) {}
void dazure_unlock(stuff*) {}
