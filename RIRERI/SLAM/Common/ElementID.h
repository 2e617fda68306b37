#pragma once

#include <cstddef>
#include <functional>
#include <limits>

#include <cereal/cereal.hpp>

#include "OKAVision/Common/Types.h"

namespace RIRERI {
namespace SLAM {

// Identifier of a frame of the object tracker or of an element (keyframe, map point,
// observation) of a SLAM map.
//
// `mID` is a running number; `mKey` names the issuer: 255 for frames, the map's key for map
// elements (every map uses key 0). Frames count from 0; map elements count from 1 per kind.
// A default-constructed id is the invalid id (largest signed 64-bit `mID`, key 255).
//
// Equality and hashing both use `mID` and `mKey`, so equal ids always hash equally and
// elements issued by different maps are never taken for one another. The total order compares
// `mID` as a signed number first and `mKey` second; the invalid id therefore sorts after every
// valid one. Histories that must treat ids with one `mID` as one entry use `ElementIDLessByID`.
struct ElementID {
  static constexpr OKAVision::int64 kInvalidID = std::numeric_limits<OKAVision::int64>::max();
  static constexpr OKAVision::uint8 kFrameKey = 255;

  OKAVision::int64 mID = kInvalidID;
  OKAVision::uint8 mKey = kFrameKey;

  constexpr ElementID() = default;
  constexpr ElementID(OKAVision::int64 id, OKAVision::uint8 key) : mID(id), mKey(key) {}

  // The id of frame number `frameNumber` (key 255).
  static constexpr ElementID Frame(OKAVision::int64 frameNumber) {
    return ElementID(frameNumber, kFrameKey);
  }

  static constexpr ElementID Invalid() { return ElementID(); }

  constexpr bool isValid() const { return !(mID == kInvalidID && mKey == kFrameKey); }

  // Written as `mID` (8 bytes) then `mKey` (1 byte).
  template <class Archive>
  void serialize(Archive& archive) {
    archive(cereal::make_nvp("mID", mID), cereal::make_nvp("mKey", mKey));
  }
};

constexpr bool operator==(const ElementID& a, const ElementID& b) {
  return a.mID == b.mID && a.mKey == b.mKey;
}
constexpr bool operator!=(const ElementID& a, const ElementID& b) { return !(a == b); }
constexpr bool operator<(const ElementID& a, const ElementID& b) {
  return a.mID < b.mID || (a.mID == b.mID && a.mKey < b.mKey);
}
constexpr bool operator>(const ElementID& a, const ElementID& b) { return b < a; }
constexpr bool operator<=(const ElementID& a, const ElementID& b) { return !(b < a); }
constexpr bool operator>=(const ElementID& a, const ElementID& b) { return !(a < b); }

// Orders ids by the signed `mID` alone: ids that differ only in `mKey` are one key. Used by the
// frame histories, whose ids all carry the frame key.
struct ElementIDLessByID {
  constexpr bool operator()(const ElementID& a, const ElementID& b) const { return a.mID < b.mID; }
};

// FNV-1a (64-bit) over the eight bytes of `mID`, low byte first, XOR FNV-1a over `mKey`.
constexpr std::size_t HashElementID(const ElementID& id) {
  constexpr OKAVision::uint64 kOffsetBasis = 14695981039346656037ull;
  constexpr OKAVision::uint64 kPrime = 1099511628211ull;
  OKAVision::uint64 idHash = kOffsetBasis;
  const auto bits = static_cast<OKAVision::uint64>(id.mID);
  for (int byte = 0; byte < 8; ++byte) {
    idHash ^= (bits >> (8 * byte)) & 0xFFu;
    idHash *= kPrime;
  }
  OKAVision::uint64 keyHash = kOffsetBasis;
  keyHash ^= id.mKey;
  keyHash *= kPrime;
  return static_cast<std::size_t>(idHash ^ keyHash);
}

}  // namespace SLAM

// Frames of the object tracker use the same identifier.
using SLAM::ElementID;
using SLAM::ElementIDLessByID;

}  // namespace RIRERI

namespace std {
template <>
struct hash<RIRERI::SLAM::ElementID> {
  std::size_t operator()(const RIRERI::SLAM::ElementID& id) const noexcept {
    return RIRERI::SLAM::HashElementID(id);
  }
};
}  // namespace std
