#pragma once

#include <string>
#include <utility>

#include "RIRERI/ObjectTracker/Node/BaseNode.h"

namespace RIRERI {

// A node that works on a framework's shared state of type `State`.
//
// The framework sets the state right after it creates the node and before the first step; the
// node does not own it (the framework holds it through a shared pointer that outlives its
// nodes). Null until set.
template <typename State>
class ProcessNode : public BaseNode {
 public:
  ProcessNode(std::string name, bool threaded) : BaseNode(std::move(name), threaded) {}

  // Stepping thread, before the first visit.
  void setState(State* state) { mState = state; }
  State* state() const { return mState; }

 protected:
  State* mState = nullptr;
};

}  // namespace RIRERI
