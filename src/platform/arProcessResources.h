// What a long-running server asks of its own process: how many files it may open, that the C
// library give large freed blocks back to the system at once rather than keep them for reuse,
// and that it give back what it keeps of smaller ones when asked.
#pragma once

#include <cstddef>

// The soft limit on open descriptors; `fallback` when there is none or it cannot be read.
long ar_openFileLimit(long fallback);

// Blocks of at least `bytes` are mapped on their own and unmapped when freed, whatever sizes were
// freed before (the C library otherwise raises that threshold as large blocks come and go, and
// then keeps what a burst of large blocks left behind); free memory at the end of the heap goes
// back when it passes `keptAtEnd`. No effect where the allocator is not the C library's own
// (under the sanitizers).
void ar_returnLargeBlocksAtOnce(size_t bytes, size_t keptAtEnd);

// Every thread allocates from the one main heap, before any thread starts: the free memory at the
// end of a heap of a thread's own could not be given back but by that thread's next free, which
// may never come. No effect where the allocator is not the C library's own.
void ar_oneHeapForAllThreads();

// Gives the whole pages of memory freed but kept by the C library back to the system; a block
// kept for reuse costs a fault per page when it is used again. No effect where the allocator is
// not the C library's own.
void ar_returnFreeMemory();
