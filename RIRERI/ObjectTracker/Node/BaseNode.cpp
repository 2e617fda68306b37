#include "RIRERI/ObjectTracker/Node/BaseNode.h"

#include <utility>

namespace RIRERI {

BaseNode::BaseNode(std::string name, bool threaded) : mName(std::move(name)), mThreaded(threaded) {
  if (mThreaded) mThread = std::thread(&BaseNode::runThread, this);
}

BaseNode::~BaseNode() {
  if (!mThreaded) return;
  stopThread();
  if (mThread.joinable()) mThread.join();
}

bool BaseNode::precondition() { return true; }

BaseNode::VisitOutcome BaseNode::visit() {
  if (!mEnabled.load()) return VisitOutcome::kDisabled;
  if (!mThreaded) {
    if (!precondition()) return VisitOutcome::kDeclined;
    process();
    return VisitOutcome::kRanInline;
  }
  if (!mRunning.load()) return VisitOutcome::kStopped;
  std::unique_lock<std::mutex> lock(mMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (mHasWork.load()) return VisitOutcome::kBusy;
    // No work pending or running: the worker holds the mutex only around its wait (loop top,
    // or between clearing has-work and unlocking), and cannot start work that only this
    // thread hands out. Taking the mutex now waits for a few instructions, never for process().
    lock.lock();
  }
  // The worker is waiting (or has not yet picked up an earlier hand-over), so precondition()
  // cannot overlap process(); a declined step leaves nothing marked for the worker.
  if (!precondition()) return VisitOutcome::kDeclined;
  mHasWork.store(true);
  lock.unlock();
  mCondition.notify_one();
  return VisitOutcome::kHandedOver;
}

bool BaseNode::runOnWorker(const std::function<void()>& work) {
  if (!mThreaded) return false;
  std::unique_lock<std::mutex> lock(mMutex);
  // Between the frames a pending hand-over is waited for first.
  mWorkDone.wait(lock, [this] { return !mHasWork.load() || !mRunning.load(); });
  if (!mRunning.load()) return false;
  mJob = work;
  mHasWork.store(true);
  mCondition.notify_one();
  mWorkDone.wait(lock, [this] { return !mHasWork.load() || !mRunning.load(); });
  return true;
}

void BaseNode::stopThread() {
  if (!mThreaded) return;
  mRunning.store(false);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mHasWork.store(true);
  }
  mCondition.notify_one();
}

void BaseNode::runThread() {
  while (mRunning.load()) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mHasWork.load(); });
    if (!mRunning.load()) return;
    try {
      if (mJob) {
        const std::function<void()> job = std::move(mJob);
        mJob = nullptr;
        job();
      } else {
        process();
      }
    } catch (...) {
      // A failed frame must not end the worker: the node would never run again.
      mFailedWorkerRuns.fetch_add(1);
    }
    mHasWork.store(false);
    mWorkDone.notify_all();
  }
}

}  // namespace RIRERI
