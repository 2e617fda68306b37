#pragma once

namespace okaapi_test {

// Threads of this process now (entries of /proc/self/task).
int ThreadCount();

// Resident memory of this process now, in MiB (/proc/self/statm).
double ResidentMegabytes();

}  // namespace okaapi_test
