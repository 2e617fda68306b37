#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Named profiling blocks. A block is registered once per code site (name, file, line, function)
// on first execution; timing is recorded only while profiling is switched on, which nothing in
// the library does, so a disabled block costs one relaxed atomic load.
namespace OKAVision {
namespace Profiler {

struct BlockDescriptor {
  const char* name;
  const char* file;
  int line;
  const char* function;
};

// Registers a code site; returns its stable index. Thread-safe; each site calls it once.
std::size_t RegisterBlock(const BlockDescriptor& descriptor);

// Snapshot of every block registered so far.
std::vector<BlockDescriptor> RegisteredBlocks();

void SetEnabled(bool enabled);
bool IsEnabled();

// Total nanoseconds and number of runs recorded for a block since profiling was enabled.
struct BlockTotals {
  std::uint64_t nanoseconds = 0;
  std::uint64_t count = 0;
};
BlockTotals Totals(std::size_t index);

// RAII scope timer for one registered block.
class ScopedBlock {
 public:
  explicit ScopedBlock(std::size_t index);
  ~ScopedBlock();
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;

 private:
  std::size_t mIndex;
  std::int64_t mStartNs;  // < 0 when profiling was off at entry.
};

}  // namespace Profiler
}  // namespace OKAVision

#define OKA_PROFILE_CONCAT_INNER(a, b) a##b
#define OKA_PROFILE_CONCAT(a, b) OKA_PROFILE_CONCAT_INNER(a, b)

// Opens a named profiling block that lasts until the end of the enclosing scope.
#define OKA_PROFILE_BLOCK(name)                                                           \
  static const std::size_t OKA_PROFILE_CONCAT(okaProfileIndex_, __LINE__) =               \
      ::OKAVision::Profiler::RegisterBlock({name, __FILE__, __LINE__, __PRETTY_FUNCTION__}); \
  ::OKAVision::Profiler::ScopedBlock OKA_PROFILE_CONCAT(okaProfileScope_, __LINE__)(       \
      OKA_PROFILE_CONCAT(okaProfileIndex_, __LINE__))

// Opens a profiling block named after the enclosing function.
#define OKA_PROFILE_FUNCTION() OKA_PROFILE_BLOCK(__func__)
