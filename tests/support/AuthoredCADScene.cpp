/*
 * Builds an end-to-end test scene from a target folder. The CAD model is loaded through
 * ObjectModel with a 0.001 scale, and the first level of one trained template pyramid gives the
 * starting pose. Each later pose adds a growing turn about the mesh centroid and a pull toward the
 * camera. render draws one stored pose over a seeded desk through camera effects, so mPoses must
 * be filled first and `frame` must be below mPoses.size().
 */
#include "support/AuthoredCADScene.h"

#include <Eigen/Geometry>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADSceneFrame.h"
#include "support/CameraEffects.h"

namespace okaapi_test {

AuthoredCADScene MakeAuthoredCADScene(const std::filesystem::path& folder, int frames,
                                      std::size_t templateIndex) {
  AuthoredCADScene scene;
  scene.mCamera.width = 640;
  scene.mCamera.height = 480;
  scene.mCamera.fx = scene.mCamera.fy = 600.0;
  scene.mCamera.cx = 320.0;
  scene.mCamera.cy = 240.0;
  const OKAVision::ObjectModel<float> model(
      OKAVision::WideFromPath(folder / RIRERI::TargetFiles::kCADModelFile), "scene", "",
      Eigen::Vector3f(0, 1, 0), 0.001f);
  scene.mMesh = model.getMeshModel(false);
  OKAVision::Linemod::TrainedTemplateClass templates;
  if (!scene.mMesh->mLoaded ||
      !OKAVision::Linemod::readTemplateFile(folder / RIRERI::TargetFiles::kCADTemplateFile,
                                            templates)
           .ok() ||
      templates.mPyramids.size() <= templateIndex || templates.mPyramids[templateIndex].empty()) {
    // Any failure returns the camera with mPoses empty (mMesh may be set but not loaded), so
    // callers can test mPoses.empty().
    return scene;
  }
  const auto& view = templates.mPyramids[templateIndex][0];
  const OKAVision::SE3<double> start(view.rotation.cast<double>().toRotationMatrix(),
                                     view.translation.cast<double>());
  const Eigen::Vector3d centroid = scene.mMesh->mCentroid.cast<double>();
  constexpr double kDegree = 3.14159265358979 / 180.0;
  for (int f = 0; f < frames; ++f) {
    // s runs from 0 to 1 over the frames: with frames = 5, frame 2 gets s = 0.5, which is 5
    // degrees about y, 2 about x and 0.01 closer. One frame gives s = 0 (only the template view);
    // frames ≤ 0 gives no poses.
    const double s = frames > 1 ? static_cast<double>(f) / (frames - 1) : 0.0;
    // Object motion about its centroid, in the object frame.
    const Eigen::Matrix3d turn(Eigen::AngleAxisd(10.0 * kDegree * s, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(4.0 * kDegree * s, Eigen::Vector3d::UnitX()));
    // The translation centroid - turn * centroid keeps the centroid fixed: motion maps c to turn c
    // + c - turn c = c.
    const OKAVision::SE3<double> motion(turn, centroid - turn * centroid);
    OKAVision::SE3<double> pose = start * motion;
    // Shortens the object-to-camera translation by 0.02 s along its own direction, so the object
    // moves straight toward the camera.
    pose.mTranslation -= 0.02 * s * pose.mTranslation.normalized();
    scene.mPoses.push_back(pose);
  }
  return scene;
}

OKAVision::GrayImage AuthoredCADScene::render(std::size_t frame) const {
  CADSceneOptions options;
  options.seed = 11;
  options.sheets = 3;
  options.coasters = 2;
  // options.seed stays 11 for every frame, while the effects seed follows the frame (frame + 1),
  // so frames differ in their camera effects.
  options.effects = TypicalCameraEffects(static_cast<std::uint32_t>(frame + 1));
  return RenderCADSceneFrame({{mMesh.get(), mPoses[frame]}}, mCamera, options,
                             static_cast<std::uint32_t>(frame));
}

}  // namespace okaapi_test
