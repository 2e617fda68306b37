/*
 * Authors an image target into a fresh temporary folder, loads it back through a
 * default-configured TargetManager and takes the manager's entry under the target's name. The
 * folder is deleted before returning, and the result is null when authoring, writing or loading
 * fails.
 */
#include "support/AuthoredImageTarget.h"

#include <filesystem>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/ImageTargetWriter.h"
#include "support/TestPaths.h"

namespace okaapi_test {

std::shared_ptr<RIRERI::ImageTargetDetectableData> AuthoredImageDetectableData(
    const OKAVision::GrayImage& picture, const ImageTargetOptions& options) {
  const std::filesystem::path root = MakeTempDir("authored_image_target");
  TALVIQ::FrameworkConfig config;
  RIRERI::TargetManager manager(config);
  std::shared_ptr<RIRERI::ImageTargetDetectableData> target;
  const auto record = MakeImageTargetRecord(picture, options);
  // Short-circuit order: files are written only for a made record, and loading is tried only after
  // writing succeeds.
  if (record && WriteImageTargetFiles(RIRERI::targetFolder(root, options.name), *record) &&
      manager.loadImageTarget(options.name, root)) {
    target = manager.mImageDetectableData.at(options.name);
  }
  // Runs on success and failure alike, so no temporary folder is left behind.
  std::filesystem::remove_all(root);
  return target;
}

}  // namespace okaapi_test
