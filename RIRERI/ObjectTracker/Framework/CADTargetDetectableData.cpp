/*
 * Builds the detector's data for a CAD target from its name alone: a read-only object model,
 * shared with later copies, of the target folder's model file in millimetres, with no edge model
 * until readCADTarget sets one.
 */
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"

#include "OKAVision/Common/WidePath.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

namespace RIRERI {

namespace {

// Passed to the object model as its unit scale, e.g. a coordinate of 250 in the file stands for
// 0.25 m.
constexpr float kCADUnitScale = 0.001f;  // model files are in millimetres

}  // namespace

CADTargetDetectableData::CADTargetDetectableData(const std::filesystem::path& targetDataPath,
                                                 const std::string& name,
                                                 const std::string& description,
                                                 const Eigen::Vector3f& upVector) {
  mName = name;
  const std::filesystem::path model =
      targetFolder(targetDataPath, name) / TargetFiles::kCADModelFile;
  mObjectModel = std::make_shared<const OKAVision::ObjectModel<float>>(
      OKAVision::WideFromPath(model), name, description, upVector, kCADUnitScale);
}

}  // namespace RIRERI
