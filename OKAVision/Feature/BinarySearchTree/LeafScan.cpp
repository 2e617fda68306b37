#include "OKAVision/Feature/BinarySearchTree/LeafScan.h"

#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"

namespace OKAVision {

namespace {

// Bits set in `v`, counted in parallel within the word (no instruction needed).
inline uint32 BitCount(uint64 v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32>((v * 0x0101010101010101ull) >> 56);
}

}  // namespace

uint32 DistanceLimit(double maximumDistance) {
  if (!(maximumDistance > 0.0)) return 0;
  if (maximumDistance > 257.0) return 257;
  return static_cast<uint32>(std::ceil(maximumDistance));
}

namespace detail {

std::size_t FirstWithinDistancePlain(const PackedDescriptor* packed, std::size_t count,
                                     const PackedDescriptor& query, uint32 limit,
                                     uint32& distance) {
  for (std::size_t i = 0; i < count; ++i) {
    const PackedDescriptor& d = packed[i];
    const uint32 bits = BitCount(d[0] ^ query[0]) + BitCount(d[1] ^ query[1]) +
                        BitCount(d[2] ^ query[2]) + BitCount(d[3] ^ query[3]);
    if (bits < limit) {
      distance = bits;
      return i;
    }
  }
  return count;
}

__attribute__((target("popcnt"))) std::size_t FirstWithinDistancePopcnt(
    const PackedDescriptor* packed, std::size_t count, const PackedDescriptor& query,
    uint32 limit, uint32& distance) {
  for (std::size_t i = 0; i < count; ++i) {
    const PackedDescriptor& d = packed[i];
    const uint32 bits = static_cast<uint32>(
        __builtin_popcountll(d[0] ^ query[0]) + __builtin_popcountll(d[1] ^ query[1]) +
        __builtin_popcountll(d[2] ^ query[2]) + __builtin_popcountll(d[3] ^ query[3]));
    if (bits < limit) {
      distance = bits;
      return i;
    }
  }
  return count;
}

std::size_t ClosestWithinDistancePlain(const PackedDescriptor* packed, std::size_t count,
                                       const PackedDescriptor& query, uint32 limit,
                                       uint32& distance) {
  std::size_t best = count;
  for (std::size_t i = 0; i < count; ++i) {
    const PackedDescriptor& d = packed[i];
    const uint32 bits = BitCount(d[0] ^ query[0]) + BitCount(d[1] ^ query[1]) +
                        BitCount(d[2] ^ query[2]) + BitCount(d[3] ^ query[3]);
    if (bits < limit) {
      limit = bits;  // later entries must be strictly closer
      best = i;
    }
  }
  if (best < count) distance = limit;
  return best;
}

__attribute__((target("popcnt"))) std::size_t ClosestWithinDistancePopcnt(
    const PackedDescriptor* packed, std::size_t count, const PackedDescriptor& query,
    uint32 limit, uint32& distance) {
  std::size_t best = count;
  for (std::size_t i = 0; i < count; ++i) {
    const PackedDescriptor& d = packed[i];
    const uint32 bits = static_cast<uint32>(
        __builtin_popcountll(d[0] ^ query[0]) + __builtin_popcountll(d[1] ^ query[1]) +
        __builtin_popcountll(d[2] ^ query[2]) + __builtin_popcountll(d[3] ^ query[3]));
    if (bits < limit) {
      limit = bits;
      best = i;
    }
  }
  if (best < count) distance = limit;
  return best;
}

}  // namespace detail

std::size_t ClosestWithinDistance(const PackedDescriptor* packed, std::size_t count,
                                  const PackedDescriptor& query, uint32 limit, uint32& distance) {
  if (UsePopcnt()) {
    return detail::ClosestWithinDistancePopcnt(packed, count, query, limit, distance);
  }
  return detail::ClosestWithinDistancePlain(packed, count, query, limit, distance);
}

std::size_t FirstWithinDistance(const PackedDescriptor* packed, std::size_t count,
                                const PackedDescriptor& query, uint32 limit, uint32& distance) {
  if (UsePopcnt()) return detail::FirstWithinDistancePopcnt(packed, count, query, limit, distance);
  return detail::FirstWithinDistancePlain(packed, count, query, limit, distance);
}

}  // namespace OKAVision
