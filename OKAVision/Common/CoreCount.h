#pragma once

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Cores this process may run on (its CPU affinity, so `taskset` limits count), at least 1.
// Read once, at the first call.
int32 AvailableCores();

// Threads to use for work configured for `requested` threads (values below 1 count as 1):
// `requested` when the machine has that many cores available, else 1, since a parallel loop
// whose threads outnumber the cores waits on its slowest share.
int32 UsableThreadCount(int32 requested);

}  // namespace OKAVision
