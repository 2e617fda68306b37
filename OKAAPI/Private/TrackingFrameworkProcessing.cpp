/*
 * Handles frame input, result queries and the getters that need a framework. Frames from either
 * process overload, or from the image source, are turned into an RGB image and passed to
 * context.processImage. The result getters read the framework and convert through
 * ResultConversion, filling in untracked entries from the target manager. State shared between
 * calls includes sourceEnded, which process() sets and saveMapTarget reads, and lastImage, which
 * is read under lastImageMutex.
 */
#include <algorithm>

#include "OKAAPI/Private/Guarded.h"
#include "OKAAPI/Private/ImageSource/ImageSource.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Private/InterfaceImage.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAAPI/Private/ResultConversion.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Resize.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"

// Frame processing, results and the getters that need a running framework.
namespace TALVIQ {

namespace {

// The map-target name that getMapPoints and getMapVersion use; empty when there is none.
std::string ResolveMapTargetName(const InterfaceSettings& settings, const std::string& name) {
  // Example: with name "" and targetNames {"a", "b"} the result is "a". With generation enabled
  // and mapTargetName "m" the result is "m" whatever name was passed.
  std::string resolved = name;
  if (resolved.empty() && !settings.targetNames.empty()) resolved = settings.targetNames.front();
  if (settings.mapTargetGenerationEnabled) resolved = settings.mapTargetName;
  return resolved;
}

}  // namespace

bool TrackingFramework::process(const Image<3>& image) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    if (context.requireFramework() == nullptr) return false;
    // An empty or short image yields no value and is reported with the empty-image message.
    std::optional<OKAVision::RGBImage> rgb = copyToRGB(image);
    if (!rgb) {
      Logger::instance().log(Messages::kEmptyImage);
      return false;
    }
    return context.processImage(*rgb);
  });
}

bool TrackingFramework::process(const Image<4>& image) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    if (context.requireFramework() == nullptr) return false;
    std::optional<OKAVision::RGBAImage> rgba = copyToRGBA(image);
    if (!rgba) {
      Logger::instance().log(Messages::kEmptyImage);
      return false;
    }
    // The size check uses the incoming frame's size, before any resize.
    context.checkFrameSize(rgba->width(), rgba->height(), Messages::kFrameResizedToCalibration);
    // The camera model is the one built by initialize(); its size is the calibration size.
    const OKAVision::CameraD& camera = *context.cameraModel;
    // Only a frame whose size differs is resized, for example 1280 x 720 down to a 640 x 480
    // calibration.
    if (rgba->width() != camera.width() || rgba->height() != camera.height()) {
      OKAVision::RGBAImage resized;
      resized.allocate(camera.width(), camera.height());
      if (!OKAVision::Resize(*rgba, resized)) {
        Logger::instance().log(Messages::kEmptyImage);
        return false;
      }
      // The resized image replaces the original inside the optional.
      rgba = std::move(resized);
    }
    // Alpha is dropped only after the resize, so the frame passed on is RGB at the calibration
    // size.
    return context.processImage(dropAlpha(*rgba));
  });
}

bool TrackingFramework::process() {
  return Guarded(false, [] {
    InterfaceContext& context = InterfaceContext::instance();
    RIRERI::ObjectTrackerFramework* framework = context.requireFramework();
    if (framework == nullptr) return false;
    if (context.imageSource == nullptr) {
      Logger::instance().log(Messages::kNoImageSource);
      return false;
    }
    const OKAVision::RGBImage image = context.imageSource->getNextImage();
    // An empty image, or one with no data, is treated as the end of the source.
    if (!image.empty() && image.data() != nullptr) return context.processImage(image);
    Logger::instance().log(Messages::kImageSourceFinished);
    // The state is set to stopped and sourceEnded is set, so saveMapTarget can still save the map;
    // the last image is then dropped.
    framework->setFrameworkState(RIRERI::kFrameworkStopped);
    context.sourceEnded = true;
    context.dropLastImage();
    return false;
  });
}

std::unordered_map<std::string, ObjectTrackResult> TrackingFramework::getTrackingResult() const {
  using Results = std::unordered_map<std::string, ObjectTrackResult>;
  return Guarded(Results(), [] {
    InterfaceContext& context = InterfaceContext::instance();
    const RIRERI::ObjectTrackerFramework* framework = context.requireFramework();
    Results results;
    if (framework == nullptr) return results;
    // Framework results are read only while the framework is running. In any other state every
    // entry comes from the fill loop below.
    if (framework->frameworkState() == RIRERI::kFrameworkRunning) {
      for (const auto& [name, result] : framework->getTrackingResult()) {
        results[name] = convertTrackingResult(name, result);
      }
      // Only counts are compared: with two target names and two results the fill step is skipped.
      if (results.size() == context.settings.targetNames.size()) return results;
    }
    const auto& manager = framework->frameState()->mTargetManager;
    if (manager == nullptr) return results;
    // Each loaded target without a result gets the default pose, trackingState 0 and the last
    // frame id. Targets that already have a result are left as they are.
    for (const auto& [name, information] : manager->getTargetInformation()) {
      if (results.count(name) != 0) continue;
      ObjectTrackResult untracked;
      untracked.targetName = name;
      untracked.targetType = information.targetType;
      untracked.trackingState = 0;
      untracked.frameId = context.lastFrameId;
      results.emplace(name, untracked);
    }
    return results;
  });
}

std::vector<ObjectTrackResult> TrackingFramework::getConcurrentTrackingResult(
    unsigned char maxCount) const {
  return Guarded(std::vector<ObjectTrackResult>(), [&] {
    std::vector<ObjectTrackResult> tracked;
    // A maxCount of 0 yields an empty list.
    if (maxCount == 0) return tracked;
    // The map's iteration order is unspecified, so which tracked results are kept when there are
    // more than maxCount is not fixed.
    for (const auto& entry : getTrackingResult()) {
      if (entry.second.trackingState == 0) continue;
      tracked.push_back(entry.second);
      // For example, with five tracked results and maxCount 2, two are returned.
      if (tracked.size() >= maxCount) break;
    }
    return tracked;
  });
}

Image<3> TrackingFramework::getLastProcessedImage() const {
  return Guarded(Image<3>(), [] {
    InterfaceContext& context = InterfaceContext::instance();
    // The lock is held while the state is checked and the image copied, because another thread may
    // call this method at the same time.
    std::lock_guard<std::mutex> lock(context.lastImageMutex);
    // Decides from the published state rather than the framework, so this path never touches the
    // framework.
    if (context.published == InterfaceContext::Published::kNoFramework) {
      Logger::instance().log(Messages::kFrameworkNotInstantiated);
      return Image<3>();
    }
    if (context.published == InterfaceContext::Published::kNotInitialized) {
      Logger::instance().log(Messages::kFrameworkNotInitialized);
      return Image<3>();
    }
    if (context.lastImage == nullptr) {
      Logger::instance().log(Messages::kNoLastImage);
      return Image<3>();
    }
    return toInterfaceImage(*context.lastImage);
  });
}

std::unordered_map<std::string, TargetInformation> TrackingFramework::getTargetInformation() const {
  using Information = std::unordered_map<std::string, TargetInformation>;
  return Guarded(Information(), [] {
    const RIRERI::ObjectTrackerFramework* framework =
        InterfaceContext::instance().requireFramework();
    if (framework == nullptr || framework->frameState()->mTargetManager == nullptr) {
      return Information();
    }
    return framework->frameState()->mTargetManager->getTargetInformation();
  });
}

bool TrackingFramework::setTargetInformation(
    const std::unordered_map<std::string, TargetInformation>& info) {
  return Guarded(false, [&] {
    const RIRERI::ObjectTrackerFramework* framework =
        InterfaceContext::instance().requireFramework();
    // Returns false here without logging.
    if (framework == nullptr || framework->frameState()->mTargetManager == nullptr) return false;
    // Every entry is validated before anything is applied, so a bad entry leaves all target
    // information unchanged.
    for (const auto& [key, entry] : info) {
      if (key != entry.targetName) {
        Logger::instance().log(Messages::kTargetNameMismatch, key, entry.targetName);
        return false;
      }
      // Equal minimum and maximum values are accepted, as in a flat box.
      if (entry.minX > entry.maxX || entry.minY > entry.maxY || entry.minZ > entry.maxZ) {
        Logger::instance().log(Messages::kTargetDimensionNegative, key);
        return false;
      }
    }
    return framework->frameState()->mTargetManager->setTargetInformation(info);
  });
}

std::vector<Vec3<double>> TrackingFramework::getMapPoints(const std::string& name) const {
  return Guarded(std::vector<Vec3<double>>(), [&] {
    InterfaceContext& context = InterfaceContext::instance();
    const RIRERI::ObjectTrackerFramework* framework = context.requireFramework();
    std::vector<Vec3<double>> points;
    if (framework == nullptr) return points;
    const std::string resolved = ResolveMapTargetName(context.settings, name);
    if (resolved.empty()) return points;
    // A stride of 0 or below becomes 1.
    const auto stride = std::max<std::int64_t>(1, context.settings.mapPointStride);
    for (const auto& point : framework->getMapPoints(resolved, stride)) {
      // Only the point's coordinates are converted; its key is dropped.
      points.push_back(convertMapPoint(point.second));
    }
    return points;
  });
}

std::uint64_t TrackingFramework::getMapVersion(const std::string& name) const {
  return Guarded<std::uint64_t>(0, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    const RIRERI::ObjectTrackerFramework* framework = context.requireFramework();
    if (framework == nullptr) return std::uint64_t{0};
    const std::string resolved = ResolveMapTargetName(context.settings, name);
    if (resolved.empty()) return std::uint64_t{0};
    return static_cast<std::uint64_t>(framework->getMapVersion(resolved));
  });
}

bool TrackingFramework::saveMapTarget() {
  return Guarded(false, [] {
    InterfaceContext& context = InterfaceContext::instance();
    RIRERI::ObjectTrackerFramework* framework = context.initializedFramework();
    // A source that ran dry stops tracking but keeps the map recorded so far: it is saved as
    // while running.
    const bool savable =
        framework != nullptr &&
        (framework->frameworkState() == RIRERI::kFrameworkRunning ||
         (framework->frameworkState() == RIRERI::kFrameworkStopped && context.sourceEnded));
    // The state is checked before the generation setting, so a framework that is not running
    // reports the state message even if generation is off.
    if (!savable) {
      Logger::instance().log(Messages::kSaveMapTargetNotRunning);
      return false;
    }
    if (!context.settings.mapTargetGenerationEnabled) {
      Logger::instance().log(Messages::kSaveMapTargetNotRecording);
      return false;
    }
    return framework->runMapTargetCreator();
  });
}

CADModel TrackingFramework::getCADModel() const {
  return Guarded(CADModel(), [] {
    OKA_PROFILE_BLOCK("TALVIQ::TrackingFramework::getCADModel");
    InterfaceContext& context = InterfaceContext::instance();
    const RIRERI::ObjectTrackerFramework* framework = context.requireFramework();
    if (framework == nullptr) return CADModel();
    // The configuration flag is checked before the framework is asked for a mesh.
    if (!context.config.mDetectCADTargetEnabled.value) {
      Logger::instance().log(Messages::kCADTrackingNotEnabled);
      return CADModel();
    }
    const std::shared_ptr<OKAVision::MeshModel> mesh = framework->getCADModel();
    // A mesh with vertices but no indices, or the reverse, counts as unusable.
    if (mesh == nullptr || mesh->mVertices.empty() || mesh->mIndices.empty()) {
      Logger::instance().log(Messages::kCADModelInvalid);
      return CADModel();
    }
    return convertCADModel(*mesh);
  });
}

}  // namespace TALVIQ
