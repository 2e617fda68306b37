#include "OKAVision/Common/HelperPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "OKAVision/Common/CoreCount.h"

namespace OKAVision {

struct HelperPool::Job {
  PartFunction function = nullptr;
  void* context = nullptr;
  int32 parts = 0;
  std::atomic<int32> next{0};  // the next part to take
  int32 active = 0;            // helpers inside the job (under mMutex)
};

namespace {

void TakeParts(std::atomic<int32>& next, int32 parts, HelperPool::PartFunction function,
               void* context) {
  for (int32 part = next.fetch_add(1); part < parts; part = next.fetch_add(1)) {
    function(context, part);
  }
}

}  // namespace

HelperPool& HelperPool::Instance() {
  // Intentionally never destroyed: helpers may still sleep on its condition variable at exit.
  static HelperPool* pool = new HelperPool();
  return *pool;
}

void HelperPool::run(int32 parts, int32 helpers, PartFunction function, void* context) {
  if (parts <= 0) return;
  Job job;
  job.function = function;
  job.context = context;
  job.parts = parts;
  const int32 wanted = std::min({helpers, parts - 1, AvailableCores() - 1});
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (wanted <= 0 || mJob != nullptr) {
      job.parts = 0;  // not published: run alone below
    } else {
      while (mHelpers < wanted) {
        // Named here, not in the helper: once `run` returns, every helper it started carries
        // the pool's name, however late the scheduler first runs it.
        std::thread helper([this] { helperLoop(); });
        pthread_setname_np(helper.native_handle(), kHelperThreadName);
        helper.detach();
        ++mHelpers;
      }
      mJob = &job;
      ++mGeneration;
    }
  }
  if (job.parts == 0) {
    for (int32 part = 0; part < parts; ++part) function(context, part);
    return;
  }
  mWake.notify_all();
  TakeParts(job.next, parts, function, context);
  std::unique_lock<std::mutex> lock(mMutex);
  mJob = nullptr;  // no helper joins from here on
  mDone.wait(lock, [&job] { return job.active == 0; });
}

void HelperPool::helperLoop() {
  uint64 seen = 0;
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mWake.wait(lock, [&] { return mJob != nullptr && mGeneration != seen; });
    seen = mGeneration;
    Job& job = *mJob;
    ++job.active;
    lock.unlock();
    TakeParts(job.next, job.parts, job.function, job.context);
    lock.lock();
    if (--job.active == 0) mDone.notify_all();
  }
}

}  // namespace OKAVision
