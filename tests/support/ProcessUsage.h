#pragma once

namespace okaapi_test {

// Threads of this process now (entries of /proc/self/task), without the process-wide helper
// pool's: the pool starts helpers as the machine's load allows and keeps them, so they come and
// go with the load, not with what a test creates.
int ThreadCount();

// Resident memory of this process now, in MiB (/proc/self/statm).
double ResidentMegabytes();

}  // namespace okaapi_test
