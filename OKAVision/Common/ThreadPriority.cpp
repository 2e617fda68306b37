/*
 * Reads and raises the nice value of the calling thread alone, addressing it by its kernel thread
 * id.
 */
#include "OKAVision/Common/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace OKAVision {

namespace {

constexpr int32 kHighestNice = 19;

// The calling thread's kernel id: PRIO_PROCESS with it addresses that thread alone.
id_t CallingThreadId() { return static_cast<id_t>(syscall(SYS_gettid)); }

}  // namespace

int32 CallingThreadNice() {
  // getpriority may legitimately return -1, so only errno tells an error apart.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, CallingThreadId());
  return errno == 0 ? static_cast<int32>(nice) : 0;
}

bool LowerCallingThreadPriorityTo(int32 nice) {
  const int32 wanted = std::min(nice, kHighestNice);
  if (CallingThreadNice() >= wanted) return true;
  if (setpriority(PRIO_PROCESS, CallingThreadId(), wanted) != 0) return false;
  // The value is read back to confirm the change; for example, asking for 25 sets and checks 19.
  return CallingThreadNice() >= wanted;
}

}  // namespace OKAVision
