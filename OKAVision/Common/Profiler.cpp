/*
 * Keeps one record per registered code site in a process-wide registry. RegisterBlock appends a
 * record and returns its index; ScopedBlock times its own lifetime and adds the elapsed
 * nanoseconds and one run to that record; Totals reads them back. Records sit in a deque so
 * earlier ones never move as new sites register. Indexing still takes the mutex, because the
 * deque's internal map may change during an append.
 */
#include "OKAVision/Common/Profiler.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace OKAVision {
namespace Profiler {
namespace {

struct BlockRecord {
  BlockDescriptor descriptor;
  std::atomic<std::uint64_t> nanoseconds{0};
  std::atomic<std::uint64_t> count{0};
  explicit BlockRecord(const BlockDescriptor& d) : descriptor(d) {}
};

struct Registry {
  std::mutex mutex;              // guards blocks' growth; records never move (deque).
  std::deque<BlockRecord> blocks;
  std::atomic<bool> enabled{false};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // lives until exit; blocks may run during teardown
  return *registry;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::size_t RegisterBlock(const BlockDescriptor& descriptor) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.blocks.emplace_back(descriptor);
  return registry.blocks.size() - 1;
}

std::vector<BlockDescriptor> RegisteredBlocks() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<BlockDescriptor> result;
  result.reserve(registry.blocks.size());
  for (const BlockRecord& record : registry.blocks) result.push_back(record.descriptor);
  return result;
}

void SetEnabled(bool enabled) { TheRegistry().enabled.store(enabled, std::memory_order_relaxed); }

bool IsEnabled() { return TheRegistry().enabled.load(std::memory_order_relaxed); }

BlockTotals Totals(std::size_t index) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (index >= registry.blocks.size()) return {};
  const BlockRecord& record = registry.blocks[index];
  return {record.nanoseconds.load(), record.count.load()};
}

// Only mStartNs decides whether this block records. Enabling profiling after entry records nothing
// for it, while disabling after entry still lets it record.
ScopedBlock::ScopedBlock(std::size_t index) : mIndex(index), mStartNs(IsEnabled() ? NowNs() : -1) {}

ScopedBlock::~ScopedBlock() {
  if (mStartNs < 0) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  BlockRecord& record = registry.blocks[mIndex];
  // steady_clock never goes back, so the difference is non-negative and the cast keeps its value.
  record.nanoseconds += static_cast<std::uint64_t>(NowNs() - mStartNs);
  record.count += 1;
}

}  // namespace Profiler
}  // namespace OKAVision
