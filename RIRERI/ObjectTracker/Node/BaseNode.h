#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// One unit of per-frame work in a processing graph (see Framework).
//
// A node runs either inline on the thread that steps its framework, or, when constructed
// threaded, on a worker thread of its own. The stepping thread hands work to the worker with a
// try-lock and never waits for the worker's process(): a frame that arrives while the worker
// has work is dropped for this node. A hand-over carries no data; the worker processes whatever the
// framework's shared state holds as the current frame when it runs.
//
// States of a threaded node: idle (worker waiting), pending (work handed over, worker not yet
// running), processing (worker inside process() holding mMutex), stopped (after stopThread();
// visits hand work to nobody). An unthreaded node is never stopped.
//
// Threads: the constructor, visit(), setEnabled() and stopThread() belong to the stepping
// thread. process() runs on the worker for a threaded node, else on the stepping thread.
// precondition() always runs on the stepping thread; for a threaded node it runs while the
// stepping thread holds mMutex, so it never overlaps the node's own process().
class BaseNode {
 public:
  // What one visit did with the node.
  enum class VisitOutcome {
    kDisabled,    // mEnabled is false: skipped.
    kStopped,     // threaded node whose worker has ended: skipped.
    kBusy,        // threaded node still has an earlier frame to process: this one is missed.
    kDeclined,    // precondition() returned false: skipped.
    kHandedOver,  // threaded node: work handed to the worker.
    kRanInline,   // unthreaded node: process() ran on the calling thread.
  };

  // Stores the name and, when `threaded`, starts the worker thread (waiting for work).
  // Throws std::system_error when the thread cannot be started; the node is then not created.
  BaseNode(std::string name, bool threaded);

  // Stops the worker when that has not been done (waiting for a running process() to end)
  // and joins it; returns at once for an unthreaded or already stopped node. A derived node
  // whose process() uses its own members must be stopped (stopThread(), normally through the
  // framework's stop) before its own destructor runs.
  virtual ~BaseNode();

  BaseNode(const BaseNode&) = delete;
  BaseNode& operator=(const BaseNode&) = delete;

  // The node's work for the current frame of the shared state.
  virtual void process() = 0;

  // Whether the node takes part in the current step; the base accepts every step.
  virtual bool precondition();

  // One visit of the node by a framework step (stepping thread only):
  // 1. disabled -> kDisabled; 2. threaded and stopped -> kStopped;
  // 3. threaded: try-lock mMutex; when the worker holds it with work pending or running ->
  //    kBusy (no retry, nothing queued). When it holds it without work (the few instructions
  //    around its wait), the lock is taken after that short hand-over, never after a
  //    process(). Under the lock: precondition() false -> kDeclined, true -> set has-work,
  //    wake the worker -> kHandedOver. A pending hand-over stays a single one;
  // 4. unthreaded: precondition() false -> kDeclined, else process() inline -> kRanInline.
  // Exceptions of an inline process() propagate to the caller.
  VisitOutcome visit();

  // Threaded node, stepping thread, while no frame is handed over (before the first visit):
  // runs `work` on the worker in place of a process() and waits for its end. Exceptions of
  // `work` are dropped there (counted as a failed worker run). False, without running `work`,
  // for an unthreaded or stopped node.
  bool runOnWorker(const std::function<void()>& work);

  // Ends the worker: clears the running flag, waits for a running process() to finish and
  // wakes the worker so that it exits. Does not join (the destructor does). Idempotent; does
  // nothing for an unthreaded node.
  void stopThread();

  const std::string& name() const { return mName; }
  bool isThreaded() const { return mThreaded; }
  bool isEnabled() const { return mEnabled.load(); }
  void setEnabled(bool enabled) { mEnabled.store(enabled); }
  // True until stopThread() (also for unthreaded nodes, which never clear it).
  bool isRunning() const { return mRunning.load(); }
  // Threaded node: work handed over and not yet processed to the end (a visit now is kBusy,
  // or joins the pending hand-over).
  bool hasPendingWork() const { return mHasWork.load(); }

  // Number of process() calls on the worker that ended in an exception (dropped there so that
  // the worker keeps serving later frames).
  OKAVision::uint64 failedWorkerRuns() const { return mFailedWorkerRuns.load(); }

 private:
  // Worker loop: wait for has-work, process() (or the job of runOnWorker) under mMutex, clear
  // has-work; end when the running flag is cleared.
  void runThread();

  std::string mName;
  std::atomic<bool> mEnabled{true};
  const bool mThreaded;
  // Lock order: a node's mMutex is a leaf lock; process() and precondition() run while it is
  // held and must not take it again. Guards the writes of mHasWork.
  std::mutex mMutex;
  std::condition_variable mCondition;
  std::condition_variable mWorkDone;  // has-work cleared (runOnWorker waits for it)
  std::function<void()> mJob;         // runOnWorker's work, under mMutex
  std::atomic<bool> mRunning{true};
  // Written only under mMutex; atomic so that a failed try-lock can tell a busy worker from
  // one that only holds the mutex around its wait.
  std::atomic<bool> mHasWork{false};
  std::atomic<OKAVision::uint64> mFailedWorkerRuns{0};
  std::thread mThread;  // last member: started once every other member is constructed.
};

}  // namespace RIRERI
