#pragma once

#include <list>
#include <string>
#include <utility>

#include "RIRERI/ObjectTracker/Node/BaseNode.h"

namespace RIRERI {

// A node that collects one `Data` record per step from a framework's shared state of type
// `State` and writes the collection out on request.
//
// The state pointer is set by the framework after construction and not owned. The collected
// records are kept oldest first; they belong to the thread that runs process() (sinks run
// inline, so the stepping thread).
template <typename State, typename Data>
class SinkNode : public BaseNode {
 public:
  SinkNode(std::string name, bool threaded) : BaseNode(std::move(name), threaded) {}

  // Writes the collected records out. Returns false when they could not be written.
  virtual bool saveData() = 0;

  void setState(State* state) { mState = state; }
  State* state() const { return mState; }
  const std::list<Data>& data() const { return mData; }

 protected:
  std::list<Data> mData;
  State* mState = nullptr;
};

}  // namespace RIRERI
