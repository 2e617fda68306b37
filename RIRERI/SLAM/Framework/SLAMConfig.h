#pragma once

#include "OKAAPI/Private/Parameter.h"

namespace RIRERI {

// Switches of the SLAM pipeline, filled from the extended-tracker JSON file by the generic
// configuration loader. Copied by value: the SLAM framework and every SLAM node keep their own
// copy. "Config.Enabled" and "Config.InitializeMapFromTarget" are loaded but read by nothing.
class SLAMConfig : public TALVIQ::ParameterSet {
 public:
  SLAMConfig() = default;
  SLAMConfig(const SLAMConfig&) = default;
  SLAMConfig& operator=(const SLAMConfig&) = default;

  TALVIQ::Parameter<bool> mEnabled{*this, "Config.Enabled", true, "Enable/Disable the SLAM"};
  TALVIQ::Parameter<bool> mTrackEnabled{*this, "Track.Enabled", true,
                                        "Enalbe/Disable the Track Node"};
  TALVIQ::Parameter<bool> mInitializeMapFromTarget{
      *this, "Config.InitializeMapFromTarget", true, "Initializes SLAM map from an object target"};
  TALVIQ::Parameter<bool> mMapperRunOnBackground{
      *this, "Config.Mapper.RunOnBackground", true,
      "All mapper tasks run on the background thread."};
  TALVIQ::Parameter<bool> mMapperCreateKeyframeEnabled{
      *this, "Config.Mapper.CreateKeyframe.Enabled", true, "Enable/Disable adding new keyframe"};
  TALVIQ::Parameter<bool> mRelocalizerRunOnBackground{
      *this, "Config.Relocalizer.RunOnBackground", true,
      "All relocalizer tasks run on the background thread."};
};

}  // namespace RIRERI
