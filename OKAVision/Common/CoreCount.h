#pragma once

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Cores this process may run on (its CPU affinity, so `taskset` limits count), at least 1.
// Read once, at the first call.
int32 AvailableCores();

// True when more threads are ready to run than the machine has processors (the one-minute load
// average exceeds the online processors by more than half a processor): a helper thread would
// mostly wait for a core. Read at most every half second.
bool MachineBusy();

// Threads to use for work configured for `requested` threads (values below 1 count as 1):
// `requested` when the process may use that many cores and the machine is not busy, else 1,
// since a parallel loop whose threads outnumber the free cores waits on its slowest share.
int32 UsableThreadCount(int32 requested);

}  // namespace OKAVision
