#include "support/TrainedCADTarget.h"

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "OKAVision/Renderer/EdgeModelFile.h"

namespace okaapi_test {

CADTrainingInput WriteCADTrainingInput(const std::filesystem::path& targetDataPath,
                                       const CADSolid& solid, const CADTargetOptions& options) {
  CADTrainingInput input;
  CADTargetOptions noTemplates = options;
  noTemplates.writeTemplates = false;
  if (!WriteCADTarget(targetDataPath, solid, noTemplates)) return input;
  input.folder = targetDataPath / ("TRACK_" + options.name);
  const auto loaded = OKAVision::loadEdgeModel(input.folder / "TRACK_CAD_TARGET_EDGE_MODEL.dat");
  if (!loaded.ok()) return input;
  input.edges = loaded.mModel;
  input.model = std::make_shared<const OKAVision::ObjectModel<float>>(
      OKAVision::WideFromPath(input.folder / "TRACK_CAD_TARGET_CAD_MODEL.obj"), options.name, "",
      Eigen::Vector3f(0, 1, 0), 0.001f);
  return input;
}

OKAVision::Linemod::LinemodOptions QuickTrainingOptions(int templates, int features,
                                                        unsigned seed) {
  OKAVision::Linemod::LinemodOptions options;
  options.mNumTemplates = templates;
  options.mNumFeatures = static_cast<OKAVision::uint64>(features);
  options.mSeed = seed;
  options.mMinRadius = 0.3f;
  options.mMaxRadius = 0.45f;
  return options;
}

int WriteTrainedCADTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                          const CADTargetOptions& target,
                          const OKAVision::Linemod::LinemodOptions& options,
                          const OKAVision::Linemod::TemplateCamera& camera) {
  const CADTrainingInput input = WriteCADTrainingInput(targetDataPath, solid, target);
  if (!input.model || !input.edges) return -1;
  OKAVision::Linemod::LinemodTrainer trainer(options);
  return trainer.train(input.folder / "TRACK_CAD_TARGET_TEMPLATE.dat", *input.model, camera,
                       input.edges.get());
}

}  // namespace okaapi_test
