// POSIX and glibc back end of arProcessResources: getrlimit for the descriptor limit, mallopt for
// the mapping threshold and the heaps, and malloc_trim (other C libraries: no change). Depends on
// libc only.
#include "arProcessResources.h"

#include <sys/resource.h>

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

long ar_openFileLimit(long fallback) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return fallback;
  }
  return limit.rlim_cur > rlim_t(LONG_MAX) ? LONG_MAX : long(limit.rlim_cur);
}

void ar_returnLargeBlocksAtOnce(size_t bytes, size_t keptAtEnd) {
#if defined(__GLIBC__)
  // Setting the threshold at all also stops its automatic rise, and with it that of the trim
  // threshold; both then stay where they are set.
  auto clamped = [](size_t n) { return n > size_t(INT_MAX) ? INT_MAX : int(n); };
  mallopt(M_MMAP_THRESHOLD, clamped(bytes));
  mallopt(M_TRIM_THRESHOLD, clamped(keptAtEnd));
#else
  (void)bytes;
  (void)keptAtEnd;
#endif
}

void ar_oneHeapForAllThreads() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ar_returnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
