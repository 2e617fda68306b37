#pragma once

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// The calling thread's nice value (Linux schedules each thread by its own; higher runs less
// when threads compete for a core). 0 when it cannot be read.
int32 CallingThreadNice();

// Raises the calling thread's nice value to `nice` (clamped to 19) when it is lower, so that it
// yields its core to threads of lower values; threads it starts afterwards inherit the value.
// An unprivileged thread cannot lower its value again, so a thread that already runs at `nice`
// or above is left alone. True when the thread then runs at `nice` or above.
bool LowerCallingThreadPriorityTo(int32 nice);

}  // namespace OKAVision
