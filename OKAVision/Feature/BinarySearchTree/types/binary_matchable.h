#pragma once

#include <array>
#include <map>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"

namespace srrg_hbst {

using OKAVision::uint32;
using OKAVision::uint64;

// A descriptor stored in (or queried against) a BinaryTree, with the object it stands for.
// `ObjectType_` is the object value type, `kDescriptorBits` the descriptor length (multiple of 64).
// Plain data; its owner (usually a BinaryMatchablePool) decides its lifetime.
template <typename ObjectType_, uint32 kDescriptorBits>
class BinaryMatchable {
 public:
  using ObjectType = ObjectType_;
  static constexpr uint32 kBits = kDescriptorBits;
  static constexpr uint32 kWords = kDescriptorBits / 64;
  using Descriptor = std::array<uint64, kWords>;
  static_assert(kDescriptorBits % 64 == 0, "descriptor length must be a multiple of 64 bits");

  BinaryMatchable() = default;
  BinaryMatchable(const Descriptor& descriptor, ObjectType object, uint64 imageIdentifier = 0)
      : mDescriptor(descriptor),
        mObjects{{imageIdentifier, object}},
        mNumberOfObjects(1),
        mImageIdentifier(imageIdentifier),
        mObject(object) {}
  virtual ~BinaryMatchable() = default;

  // Bit i of the descriptor (bit i % 64 of word i / 64).
  bool bit(uint32 i) const { return ((mDescriptor[i >> 6] >> (i & 63)) & 1u) != 0; }

  // Sum of the population counts of the exclusive-or words.
  uint32 distance(const BinaryMatchable& other) const {
    uint32 count = 0;
    for (uint32 w = 0; w < kWords; ++w) {
      count += static_cast<uint32>(__builtin_popcountll(mDescriptor[w] ^ other.mDescriptor[w]));
    }
    return count;
  }

  // The object a match reports: that of the first objects entry (the object itself when empty).
  ObjectType firstObject() const { return mObjects.empty() ? mObject : mObjects.begin()->second; }

  Descriptor mDescriptor{};
  std::map<uint64, ObjectType> mObjects;  // image identifier -> object
  uint64 mNumberOfObjects = 0;
  uint64 mImageIdentifier = 0;
  ObjectType mObject{};
};

// The matchable of 256-bit descriptors used throughout the library.
using BinaryMatchable256 = BinaryMatchable<uint64, 256>;

// The tree's descriptor words of a BinaryDescriptor (same bit layout).
inline BinaryMatchable256::Descriptor ToMatchableDescriptor(
    const OKAVision::BinaryDescriptor& descriptor) {
  return descriptor.words;
}

}  // namespace srrg_hbst
