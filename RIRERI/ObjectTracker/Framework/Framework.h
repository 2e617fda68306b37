#pragma once

#include <deque>
#include <map>
#include <string>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Node/BaseNode.h"

namespace RIRERI {

// Framework states (`mFrameworkState`); 2 is never produced.
enum FrameworkStateValue : OKAVision::int32 {
  kFrameworkIdle = 0,
  kFrameworkRunning = 1,
  kFrameworkStopped = 3,
};

// A processing graph: named nodes, links between node names, a root and an execution order.
//
// A derived framework creates and owns its nodes, enters them with addNode(), links them, sets
// mRoot and assigns buildExecutionOrder() to mExecutionOrder, all in its initialize(); run()
// then steps the nodes with stepNodes() any number of times. This base never creates or
// deletes nodes: its tables hold plain pointers, valid while the derived framework lives.
//
// Threads: everything here belongs to the one stepping thread. The tables are written only
// during initialize() and read afterwards.
class Framework {
 public:
  Framework() = default;
  Framework(const Framework&) = delete;
  Framework& operator=(const Framework&) = delete;

  // Builds the graph; the base does nothing and succeeds.
  virtual bool initialize();

  // Enters `node` under its name. Returns false (tables unchanged) for a null node or a name
  // that is already entered: the first node entered under a name stays.
  virtual bool addNode(BaseNode* node);

  // Appends the link first -> next by node names; links leaving one node keep the order in
  // which they were made. Nothing else is checked (the nodes need not be entered yet, a pair
  // may be stored twice). Returns false, storing nothing, when either pointer is null.
  virtual bool link(const BaseNode* first, const BaseNode* next);

  // One step of the framework.
  virtual void run() = 0;

  // The breadth-first execution order from mRoot over mLinks: each node, then the entered
  // nodes its links name, in link order. No visited set is kept, so a node reachable along two
  // paths appears once per path; names never entered are passed over, with everything reached
  // only through them. Empty when mRoot is null, and also when the links reachable from the
  // root form a cycle (the walk would never end); a non-null root otherwise always appears.
  std::deque<BaseNode*> buildExecutionOrder() const;

  OKAVision::int32 frameworkState() const { return mFrameworkState; }
  void setFrameworkState(OKAVision::int32 state) { mFrameworkState = state; }

  const std::deque<BaseNode*>& executionOrder() const { return mExecutionOrder; }
  // The node entered under `name`, or null.
  BaseNode* findNode(const std::string& name) const;

 protected:
  // Not virtual: nothing deletes a framework through a base pointer.
  ~Framework() = default;

  // Visits every node of mExecutionOrder once, in order (BaseNode::visit).
  void stepNodes();

  // stopThread() on every node of the execution order; then the state becomes stopped.
  void stopNodes();

  BaseNode* mRoot = nullptr;
  std::deque<BaseNode*> mExecutionOrder;
  std::map<std::string, BaseNode*> mNodes;
  std::multimap<std::string, std::string> mLinks;
  OKAVision::int32 mFrameworkState = kFrameworkIdle;

 private:
  // Whether a link cycle is reachable from mRoot along the links that the walk follows.
  bool hasReachableCycle() const;
};

}  // namespace RIRERI
