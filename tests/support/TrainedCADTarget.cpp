/*
 * Builds CAD target folders for detection tests and fills their template files.
 * WriteCADTrainingInput writes the folder without templates and loads back the edge model and
 * object model. WriteTrainedCADTarget feeds those to a LinemodTrainer, and WritePrintedBoxTarget
 * and WriteDistractorCylinder are fixed uses of that path. WriteViewTemplateTarget skips training:
 * it ray casts one view of the mesh and cuts a two-level template straight from its gradient
 * orientations. The helpers share only the TRACK_<name> folder layout and its fixed file names.
 */
#include "support/TrainedCADTarget.h"

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Renderer/EdgeModelFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "support/LinemodReference.h"
#include "support/PhotoLikePicture.h"

namespace okaapi_test {

// Each step can fail, and the function then returns at once. A caller sees an empty model and
// empty edges, and also an empty folder when the target write itself failed. The model is built
// only after the edge model loaded.
CADTrainingInput WriteCADTrainingInput(const std::filesystem::path& targetDataPath,
                                       const CADSolid& solid, const CADTargetOptions& options) {
  CADTrainingInput input;
  // A copy with writeTemplates off writes the folder without a template file; training or
  // WriteViewTemplateTarget writes that file later.
  CADTargetOptions noTemplates = options;
  noTemplates.writeTemplates = false;
  if (!WriteCADTarget(targetDataPath, solid, noTemplates)) return input;
  // Matches the folder WriteCADTarget uses, TRACK_<name> under the data path; the edge model and
  // CAD model files are read from it by fixed names.
  input.folder = targetDataPath / ("TRACK_" + options.name);
  const auto loaded = OKAVision::loadEdgeModel(input.folder / "TRACK_CAD_TARGET_EDGE_MODEL.dat");
  if (!loaded.ok()) return input;
  input.edges = loaded.mModel;
  input.model = std::make_shared<const OKAVision::ObjectModel<float>>(
      OKAVision::WideFromPath(input.folder / "TRACK_CAD_TARGET_CAD_MODEL.obj"), options.name, "",
      Eigen::Vector3f(0, 1, 0), 0.001f);
  return input;
}

// With textureSize 0 and no texture set, the cylinder is untextured. The mesh comes from the
// object model just read back, or is null if any step failed.
std::shared_ptr<OKAVision::MeshModel> WriteDistractorCylinder(const std::filesystem::path& folder) {
  CADTargetOptions distractor;
  distractor.name = "cylinder";
  distractor.textureSize = 0;
  const CADTrainingInput input = WriteCADTrainingInput(folder, MakeCylinderSolid(), distractor);
  if (!input.model) return nullptr;
  return input.model->getMeshModel(false);
}

// Only the counts, seed and camera radius range are set; every other field keeps LinemodOptions'
// defaults.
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

// The box carries a photo-like texture passed in directly, and its edge model is sampled at
// spacing 0.002. Training uses 480 templates of 127 features with seed 17.
int WritePrintedBoxTarget(const std::filesystem::path& targetDataPath,
                          const OKAVision::Linemod::TemplateCamera& camera) {
  CADTargetOptions target;
  target.name = "printed";
  target.textureSize = 0;
  target.texture = MakePhotoLikeTexture(256, 4);
  target.edgeOptions.sampleSpacing = 0.002f;
  return WriteTrainedCADTarget(targetDataPath, MakeBoxSolid(), target,
                               QuickTrainingOptions(480, 127, 17u), camera);
}

// The principal point sits at the image centre (320, 240), with the same focal length in x and y;
// the five distortion coefficients are the same for every desk scene lens.
OKAVision::CameraD DeskSceneLens(double focal) {
  OKAVision::CameraD lens;
  lens.setIntrinsics(640, 480, focal, focal, 320.0, 240.0);
  lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
  return lens;
}

int WriteTrainedCADTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                          const CADTargetOptions& target,
                          const OKAVision::Linemod::LinemodOptions& options,
                          const OKAVision::Linemod::TemplateCamera& camera) {
  const CADTrainingInput input = WriteCADTrainingInput(targetDataPath, solid, target);
  // Returns -1 before training when the folder or either model could not be produced. Otherwise it
  // returns the trainer's own result, and the edge model is passed as a raw pointer owned by input
  // for the call.
  if (!input.model || !input.edges) return -1;
  OKAVision::Linemod::LinemodTrainer trainer(options);
  return trainer.train(input.folder / "TRACK_CAD_TARGET_TEMPLATE.dat", *input.model, camera,
                       input.edges.get());
}

// Ray casts the untextured solid at the given pose and takes the quantized gradient orientations
// at full and half resolution. It cuts both around the object's depth bounding box into one
// template pyramid that carries the true pose.
bool WriteViewTemplateTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                             const std::string& name, const OKAVision::SE3<double>& T_camera_object,
                             const RayCastCamera& camera) {
  CADTargetOptions options;
  options.name = name;
  options.textureSize = 0;
  options.writeTemplates = false;
  if (!WriteCADTarget(targetDataPath, solid, options)) return false;
  const auto folder = targetDataPath / ("TRACK_" + name);
  const OKAVision::ObjectModel<float> model(
      OKAVision::WideFromPath(folder / "TRACK_CAD_TARGET_CAD_MODEL.obj"), name, "",
      Eigen::Vector3f(0, 1, 0), 0.001f);
  // The mesh is loaded from the object file just written; mLoaded false means the folder was
  // written but the model could not be read.
  const auto mesh = model.getMeshModel(false);
  if (!mesh->mLoaded) return false;
  const RayCastFrame view = RayCastMesh(*mesh, T_camera_object, camera);
  // A default-constructed LinemodOptions supplies the gradient settings, so the cut template uses
  // the same detection gradient value as default options.
  const OKAVision::Linemod::LinemodOptions detection;
  OKAVision::Linemod::ColorGradientPyramid pyramid(view.grey, std::nullopt,
                                                   detection.mDetectionGradient);
  // Cloned so the full-resolution orientations are kept before pyrDown moves the pyramid to the
  // next level; level1 is read last and is not copied.
  const OKAVision::GrayImage level0 = pyramid.quantizedOrientations().clone();
  pyramid.pyrDown();
  const OKAVision::GrayImage level1 = pyramid.quantizedOrientations();
  // The box starts empty, with the minimum at the image size and the maximum at -1. If no pixel
  // has positive depth, x1 stays below x0 and the object counts as out of view.
  int x0 = camera.width, y0 = camera.height, x1 = -1, y1 = -1;
  for (int y = 0; y < camera.height; ++y) {
    for (int x = 0; x < camera.width; ++x) {
      if (view.depth(x, y)[0] > 0.0f) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < x0) return false;
  // Both corners are made even, and the size is rounded up to even while still covering x1. For
  // example, x0 13 and x1 50 give x0 12 and width (50 - 12 + 2) & ~1 = 40, which is columns 12 to
  // 51. Even values keep the halved level-1 rectangle exact.
  x0 &= ~1, y0 &= ~1;
  const int w = (x1 - x0 + 2) & ~1, h = (y1 - y0 + 2) & ~1;
  OKAVision::Linemod::TrainedTemplateClass file;
  file.mClassId = name;
  file.mCamera = OKAVision::Linemod::TemplateCamera::make(
      camera.width, camera.height, static_cast<float>(camera.fx), static_cast<float>(camera.fy),
      static_cast<float>(camera.cx), static_cast<float>(camera.cy));
  // One pyramid of two levels: the level-1 rectangle is the level-0 one halved, matching the
  // pyrDown between the two orientation images.
  file.mPyramids = {{TemplateFromOrientations(level0, x0, y0, w, h, 127, 0),
                     TemplateFromOrientations(level1, x0 / 2, y0 / 2, w / 2, h / 2, 63, 1)}};
  // Every level of the pyramid gets the same pose, converted from double to float.
  for (auto& t : file.mPyramids[0]) {
    t.rotation = Eigen::Quaternionf(T_camera_object.rotationMatrix().cast<float>());
    t.translation = T_camera_object.mTranslation.cast<float>();
  }
  // The result only tells whether the template file was written.
  return OKAVision::Linemod::writeTemplateFile(folder / "TRACK_CAD_TARGET_TEMPLATE.dat", file).ok();
}

}  // namespace okaapi_test
