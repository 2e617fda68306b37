#include "OKAAPI/Private/InterfaceContext.h"

#include <cstdint>
#include <optional>
#include <string>

#include "OKAAPI/Private/ImageSource/ImageSource.h"
#include "OKAAPI/Private/InterfaceImage.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Node/SLAMNode.h"

namespace TALVIQ {

namespace {

// At exit, destroys a framework that no teardown destroyed (the host left without destroying its
// handle). Made right after the context, so it ends where a context ending with the statics
// would: before the logger and the framework's instance slot, after the host's statics made
// later.
struct ExitTeardown {
  InterfaceContext& context;
  ~ExitTeardown() {
    if (context.framework == nullptr) return;
    context.publish(InterfaceContext::Published::kNoFramework);
    RIRERI::ObjectTrackerFramework::destroyInstance();
    context.framework = nullptr;
  }
};

}  // namespace

InterfaceContext& InterfaceContext::instance() {
  // Never destroyed: host code may call the interface from static destructors and exit handlers
  // that run after the library's own (a host object made before the first handle); the context
  // then answers as one without a framework.
  static InterfaceContext* const context = new InterfaceContext();
  static const ExitTeardown teardown{*context};
  return *context;
}

InterfaceContext::InterfaceContext() {
  // Statics end in the reverse order of their construction: whatever this context uses in its
  // destructor or its teardown is made first.
  Logger::instance();
  RIRERI::ObjectTrackerFramework::peekInstance();
}

RIRERI::ObjectTrackerFramework* InterfaceContext::requireFramework() const {
  if (framework == nullptr) {
    Logger::instance().log(Messages::kFrameworkNotInstantiated);
    return nullptr;
  }
  if (!framework->isInitialized()) {
    Logger::instance().log(Messages::kFrameworkNotInitialized);
    return nullptr;
  }
  return framework;
}

RIRERI::ObjectTrackerFramework* InterfaceContext::initializedFramework() const {
  return framework != nullptr && framework->isInitialized() ? framework : nullptr;
}

void InterfaceContext::publish(Published state) {
  std::lock_guard<std::mutex> lock(lastImageMutex);
  published = state;
}

void InterfaceContext::dropLastImage() {
  std::lock_guard<std::mutex> lock(lastImageMutex);
  lastImage.reset();
}

void InterfaceContext::checkFrameSize(int width, int height, const char* consequence) {
  if (frameSizeWarned || cameraModel == nullptr ||
      (width == cameraModel->width() && height == cameraModel->height())) {
    return;
  }
  frameSizeWarned = true;
  const std::string& file = settings.calibrationFile;
  Logger::instance().log(Messages::kFrameSizeDiffersFromCalibration, width, height,
                         cameraModel->width(), cameraModel->height(),
                         file.empty() ? std::string() : " from \"" + file + "\"", consequence);
}

bool InterfaceContext::processImage(const OKAVision::RGBImage& rgb) {
  if (rgb.empty() || rgb.data() == nullptr) {
    Logger::instance().log(Messages::kEmptyImage);
    return false;
  }
  checkFrameSize(rgb.width(), rgb.height(), Messages::kFrameKeptAtItsSize);
  {
    std::lock_guard<std::mutex> lock(lastImageMutex);
    lastImage = std::make_unique<OKAVision::RGBImage>(rgb);
  }
  sourceEnded = false;
  if (framework->frameworkState() != RIRERI::kFrameworkRunning) {
    framework->setFrameworkState(RIRERI::kFrameworkRunning);
    Logger::instance().log(Messages::kFrameworkStarted);
  }
  RIRERI::InputFrame frame;
  frame.mTimestamp = -1.0;
  frame.mColorImage = rgb;
  frame.mGrayImage = makeGrayImage(rgb, false);
  lastFrameId = framework->pushFrame(frame);
  framework->run();
  reportMapSearch();
  return true;
}

namespace {

// What stopped a relocaliser's search, for kMapTargetNotFound.
const char* SearchOutcomeText(RIRERI::SLAM::RelocalizerNode::Outcome outcome) {
  using Outcome = RIRERI::SLAM::RelocalizerNode::Outcome;
  switch (outcome) {
    case Outcome::kSkipped:
      return "no frame searched yet";
    case Outcome::kNoCorners:
      return "the frame showed no corners";
    case Outcome::kNoVote:
    case Outcome::kNoMap:
      return "no keyframe of the map resembled the view";
    case Outcome::kTooFewMatches:
      return "too few matches for a pose";
    case Outcome::kPoseFailed:
      return "no camera pose fitted enough of the matches";
    case Outcome::kRelocalized:
      return "a pose was found, but tracking from it did not confirm it";
  }
  return "unknown";
}

}  // namespace

void InterfaceContext::reportMapSearch() const {
  const RIRERI::SLAMNode* node = framework->slamNode();
  if (node == nullptr) return;
  const std::optional<RIRERI::SLAMNode::MapSearchReport> report = node->mapSearchReport();
  if (!report || report->mFramesNotFound == 0 ||
      report->mFramesNotFound % static_cast<std::uint64_t>(kMapSearchReportFrames) != 0) {
    return;
  }
  const auto& attempt = report->mLastAttempt;
  Logger::instance().log(Messages::kMapTargetNotFound, report->mMapName, report->mFramesNotFound,
                         attempt.mFrameID.mID, attempt.mMatches, attempt.mInliers,
                         SearchOutcomeText(attempt.mOutcome));
}

void InterfaceContext::reset() {
  Logger& logger = Logger::instance();
  logger.log(Messages::kDestructingFramework);
  if (framework != nullptr && framework->isInitialized()) {
    // Readers of the last image stop looking at the framework before it goes.
    publish(Published::kNoFramework);
    RIRERI::ObjectTrackerFramework::destroyInstance();
    framework = nullptr;
  }
  dropLastImage();
  settings = InterfaceSettings();
  config = FrameworkConfig();
  cameraModel.reset();
  lastFrameId = -1;
  sourceEnded = false;
  logger.log(Messages::kDestructingImageSource);
  imageSource.reset();
}

}  // namespace TALVIQ
