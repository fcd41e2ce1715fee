// What the synchronized data benchmarks add to the barrier benchmarks' shared helpers
// (raw_send_ack.h: clock, exact reads and writes, slave processes): the slave count they size
// their shared counters by and the counting operator new.
#pragma once

#include "raw_send_ack.h"

constexpr int kMaxSlaves = 8;

// The counting operator new of this executable (defined beside it, in bench_syncdata.cpp):
// switches counting on or off and gives the allocations counted since the last reset.
void benchCountAllocations(bool on, bool reset = false);
long benchAllocations();
