#pragma once

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <string>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Framework/Target.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {

// A map target: a SLAM map with its settings. Filled by readMapTarget (loading) or by the
// framework before writeMapTarget (saving); read-only once registered by the target manager.
class MapTargetDetectableData : public Target {
 public:
  MapTargetDetectableData() = default;
  MapTargetDetectableData(const MapTargetDetectableData&) = delete;
  MapTargetDetectableData& operator=(const MapTargetDetectableData&) = delete;

  TargetType getType() const override { return kTargetMap; }

  std::string mTargetName = "ZIRODO_Dorodor";  // "mTargetName" of the settings file
  std::shared_ptr<SLAM::Map> mMap = std::make_shared<SLAM::Map>(0, std::string());
  double mAxisSize = 0.1;  // "mAxisSize": length of the axes drawn for the target
  // Min x, max x, min y, max y, min z, max z over the map points (filled by the reader).
  std::array<double, 6> mBoundingBox{};
  std::atomic<OKAVision::uint64> mVersion{0};  // map version when saved ("mVersion")
};

}  // namespace RIRERI
