/*
 * Keeps the processing graph's tables and turns them into an execution order. addNode and link
 * fill the name tables. buildExecutionOrder first runs hasReachableCycle, a depth-first walk, and
 * only then a breadth-first walk, which keeps no visited set and would never end on a cycle.
 * stepNodes and stopNodes then walk the stored order.
 */
#include "RIRERI/ObjectTracker/Framework/Framework.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace RIRERI {

bool Framework::initialize() { return true; }

bool Framework::addNode(BaseNode* node) {
  if (node == nullptr) return false;
  // emplace leaves an existing entry in place, so a duplicate name returns false.
  return mNodes.emplace(node->name(), node).second;
}

bool Framework::link(const BaseNode* first, const BaseNode* next) {
  if (first == nullptr || next == nullptr) return false;
  // multimap insertion keeps equal keys in insertion order.
  mLinks.emplace(first->name(), next->name());
  return true;
}

BaseNode* Framework::findNode(const std::string& name) const {
  const auto found = mNodes.find(name);
  return found == mNodes.end() ? nullptr : found->second;
}

bool Framework::hasReachableCycle() const {
  // Iterative depth-first search with colours over the followed links: a link back to a node
  // on the current path is a cycle.
  enum class Colour { kOnPath, kDone };
  // Colours are keyed by node pointer; a node absent from the map is unvisited.
  std::unordered_map<const BaseNode*, Colour> colours;
  struct Frame {
    const BaseNode* node;
    std::multimap<std::string, std::string>::const_iterator next;
    std::multimap<std::string, std::string>::const_iterator end;
  };
  std::vector<Frame> path;
  const auto enter = [&](const BaseNode* node) {
    colours[node] = Colour::kOnPath;
    const auto range = mLinks.equal_range(node->name());
    path.push_back({node, range.first, range.second});
  };
  // Callers check mRoot for null first; enter dereferences it.
  enter(mRoot);
  while (!path.empty()) {
    // `top` must not be used after enter(), whose push_back may reallocate `path`.
    Frame& top = path.back();
    if (top.next == top.end) {
      colours[top.node] = Colour::kDone;
      path.pop_back();
      continue;
    }
    // The iterator advances before the child is looked up, so a skipped or entered child is never
    // revisited from this frame; names never entered are passed over, as in buildExecutionOrder.
    const BaseNode* child = findNode((top.next++)->second);
    if (child == nullptr) continue;
    const auto seen = colours.find(child);
    if (seen == colours.end()) {
      enter(child);
    } else if (seen->second == Colour::kOnPath) {
      return true;
    }
  }
  return false;
}

std::deque<BaseNode*> Framework::buildExecutionOrder() const {
  std::deque<BaseNode*> order;
  if (mRoot == nullptr || hasReachableCycle()) return order;
  std::deque<BaseNode*> work{mRoot};
  while (!work.empty()) {
    BaseNode* node = work.front();
    work.pop_front();
    order.push_back(node);
    const auto range = mLinks.equal_range(node->name());
    for (auto link = range.first; link != range.second; ++link) {
      // No visited check: in that diamond, C is queued once per path and appears twice.
      if (BaseNode* next = findNode(link->second)) work.push_back(next);
    }
  }
  return order;
}

void Framework::stepNodes() {
  for (BaseNode* node : mExecutionOrder) node->visit();
}

void Framework::stopNodes() {
  for (BaseNode* node : mExecutionOrder) node->stopThread();
  // Set only after every node has been asked to stop.
  mFrameworkState = kFrameworkStopped;
}

}  // namespace RIRERI
