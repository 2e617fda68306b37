#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <memory>
#include <string>

#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/Target.h"

namespace RIRERI {

// The detector's part of a CAD target: its object model (model file, name, unit scale 0.001,
// mesh read once by readCADTarget and cached in the model) and its edge model, which is empty
// when the target has no edge-model file (such a target is detected but has nothing to track
// along).
class CADTargetDetectableData : public Target {
 public:
  // Object model of <targetDataPath>/"TRACK_" + name/TRACK_CAD_TARGET_CAD_MODEL.obj named `name`
  // with the given description and up vector; no edge model yet (readCADTarget loads it).
  // Precondition: isSafeTargetName(name).
  CADTargetDetectableData(const std::filesystem::path& targetDataPath, const std::string& name,
                          const std::string& description, const Eigen::Vector3f& upVector);

  TargetType getType() const override { return kTargetCAD; }

  std::shared_ptr<const OKAVision::ObjectModel<float>> mObjectModel;
  std::shared_ptr<OKAVision::EdgeModel> mEdgeModel;  // empty without an edge-model file
};

// The tracker's part: the same models under the target's name.
struct CADTargetTrackableData {
  std::string mName;
  std::shared_ptr<const OKAVision::ObjectModel<float>> mObjectModel;
  std::shared_ptr<OKAVision::EdgeModel> mEdgeModel;  // empty without an edge-model file
};

}  // namespace RIRERI
