#include "support/ImageTargetAuthoring.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"
#include "support/ErrorText.h"
#include "support/ScaledPicture.h"
#include "support/StableCorners.h"

namespace okaapi_test {

namespace {

constexpr int kMinimumSide = 64;
constexpr double kMaximumScale = 8.0;
constexpr int kMaximumScalesPerOctave = 12;
constexpr double kPixelsPerDetectionFeature = 10.0 * 10.0;
constexpr OKAVision::int8 kDetectionSuppressionRadius = 2;  // as the detector's frames
constexpr int kMaximumGridCells = 32;  // per side of a detection scale's grid
constexpr int kMaximumTiltDirections = 8;
constexpr int kMaximumViews = 16;

// One set of detection keypoints: the picture under an affine map (a scale, maybe with
// foreshortening), the map back (image pixel q shows picture point toPicture q + offset) and the
// set's share of the corner budget.
struct DetectionSet {
  OKAVision::GrayImage image;
  Eigen::Matrix2d toPicture = Eigen::Matrix2d::Identity();
  Eigen::Vector2d offset = Eigen::Vector2d::Zero();
  std::uint64_t budget = 0;
  double scale = 1.0;  // the picture's size in the set's image
  bool plain = true;   // not foreshortened
};

// Calls work(i) for every i < count on up to `threads` threads (the caller's among them), the
// indices handed out in increasing order; the first exception is rethrown after all have joined.
void RunIndexed(std::size_t count, int threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto run = [&] {
    try {
      for (std::size_t index = next++; index < count; index = next++) work(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  const std::size_t used =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < used; ++t) helpers.emplace_back(run);
  run();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// The picture seen through `forward` (picture pixels -> image pixels, a linear map): the image
// spans the mapped picture; where it shows no picture it is mid grey.
DetectionSet MapPicture(const OKAVision::GrayImage& picture, const Eigen::Matrix2d& forward) {
  DetectionSet set;
  Eigen::Vector2d low = Eigen::Vector2d::Constant(1e300);
  Eigen::Vector2d high = -low;
  for (const Eigen::Vector2d& edge :
       {Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(picture.width(), 0.0),
        Eigen::Vector2d(0.0, picture.height()),
        Eigen::Vector2d(picture.width(), picture.height())}) {
    low = low.cwiseMin(forward * edge);
    high = high.cwiseMax(forward * edge);
  }
  const int w = static_cast<int>(std::lround(high.x() - low.x()));
  const int h = static_cast<int>(std::lround(high.y() - low.y()));
  if (w < kMinimumSide || h < kMinimumSide) return set;
  if (forward(0, 1) == 0.0 && forward(1, 0) == 0.0) {  // a plain scale: exact pixel grid
    set.image = ResamplePicture(picture, w, h);
    set.toPicture = Eigen::Vector2d(static_cast<double>(picture.width()) / w,
                                    static_cast<double>(picture.height()) / h)
                        .asDiagonal();
  } else {
    set.toPicture = forward.inverse();
    const OKAVision::Image<OKAVision::PixelGrayF> light = WarpPictureLight(
        picture, w, h, set.toPicture, set.toPicture * (low + Eigen::Vector2d::Constant(0.5)) -
                                          Eigen::Vector2d::Constant(0.5));
    set.image.allocate(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        set.image.at(x, y)[0] =
            static_cast<OKAVision::uint8>(std::clamp(std::lround(light.at(x, y)[0]), 0L, 255L));
      }
    }
    set.offset = set.toPicture * (low + Eigen::Vector2d::Constant(0.5)) -
                 Eigen::Vector2d::Constant(0.5);
    return set;
  }
  set.offset = 0.5 * set.toPicture.diagonal() - Eigen::Vector2d::Constant(0.5);
  return set;
}

// Corner budget of a view whose image shows `area` pixels of the picture: by area up to
// `perFrame` while the view fits in a frame, then `perFrame` per frame's area.
std::uint64_t ViewBudget(double area, double frameArea, std::uint64_t perFrame) {
  if (area > frameArea) {
    return static_cast<std::uint64_t>(std::lround(static_cast<double>(perFrame) * area / frameArea));
  }
  return std::min<std::uint64_t>(
      perFrame, static_cast<std::uint64_t>(std::lround(area / kPixelsPerDetectionFeature)));
}

// The detection sets of `options`: per scale, largest first, the plain view and the
// foreshortened ones, with their budgets (ViewBudget), each kind's total at most its limit.
std::vector<DetectionSet> MakeDetectionSets(const OKAVision::GrayImage& picture,
                                            const ImageTargetOptions& options) {
  std::vector<DetectionSet> sets;
  const double frameArea = static_cast<double>(options.frameWidth) * options.frameHeight;
  double wanted[2] = {0.0, 0.0};
  std::vector<int> kinds;  // 0 plain, 1 foreshortened
  struct PlannedView {
    double scale;
    Eigen::Matrix2d map;
    int kind;
  };
  std::vector<PlannedView> planned;
  for (double s : ScaleSteps(options.minScale, options.maxScale, options.scalesPerOctave)) {
    planned.push_back({s, s * Eigen::Matrix2d::Identity(), 0});
    if (s <= options.maxTiltedScale) {
      for (const double squeeze : {options.tiltSqueeze, options.steepTiltSqueeze}) {
        if (squeeze <= 0.0) continue;
        for (int d = 0; d < options.tiltDirections; ++d) {
          const Eigen::Matrix2d turn =
              Eigen::Rotation2Dd(3.141592653589793 * d / options.tiltDirections)
                  .toRotationMatrix();
          planned.push_back(
              {s, s * turn * Eigen::Vector2d(squeeze, 1.0).asDiagonal() * turn.transpose(), 1});
        }
      }
    }
  }
  std::vector<DetectionSet> mapped(planned.size());
  RunIndexed(planned.size(), options.threads,
             [&](std::size_t i) { mapped[i] = MapPicture(picture, planned[i].map); });
  for (std::size_t i = 0; i < planned.size(); ++i) {
    DetectionSet& set = mapped[i];
    if (set.image.empty()) continue;
    const int kind = planned[i].kind;
    set.scale = planned[i].scale;
    set.plain = kind == 0;
    const double area =
        std::abs(planned[i].map.determinant()) * picture.width() * picture.height();
    set.budget = ViewBudget(area, frameArea,
                            kind == 0 ? options.featuresPerFrame : options.tiltedFeaturesPerFrame);
    wanted[kind] += static_cast<double>(set.budget);
    kinds.push_back(kind);
    sets.push_back(std::move(set));
  }
  const double limit[2] = {static_cast<double>(options.detectionFeatures),
                           static_cast<double>(options.tiltedFeatures)};
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const int kind = kinds[i];
    if (wanted[kind] > limit[kind]) {
      sets[i].budget =
          static_cast<std::uint64_t>(std::floor(sets[i].budget * limit[kind] / wanted[kind]));
    }
  }
  return sets;
}

// FAST corners with descriptors of one image, spread by a grid of columns x rows. Empty when
// the detector cannot run on the image.
std::vector<OKAVision::FeaturePoint> DescribedCorners(const OKAVision::GrayImage& image,
                                                      std::uint64_t budget, int columns,
                                                      int rows, OKAVision::int8 suppression) {
  OKAVision::FastCornerDetector detector;
  detector.settings().mSuppressionRadius = suppression;
  detector.settings().mGridColumns = columns;
  detector.settings().mGridRows = rows;
  detector.settings().mMaximumFeatures = budget;
  if (budget == 0 || !detector.initialize(image.width(), image.height()) ||
      !detector.detectOnLevels({image}, {1.0})) {
    return {};
  }
  return detector.featurePoints();
}

// Stable corners of a plain detection view per frame-sized window of its image (windows half a
// frame apart, the last one at the image's edge; one window when the image fits a frame).
DetectionSizeCoverage SizeCoverage(const DetectionSet& set, const std::vector<StableCorner>& kept,
                                   int frameWidth, int frameHeight) {
  const auto starts = [](int side, int window) {
    std::vector<int> at{0};
    while (at.back() + window < side) at.push_back(std::min(at.back() + window / 2, side - window));
    return at;
  };
  std::vector<std::uint64_t> counts;
  for (const int y0 : starts(set.image.height(), frameHeight)) {
    for (const int x0 : starts(set.image.width(), frameWidth)) {
      std::uint64_t count = 0;
      for (const StableCorner& corner : kept) {
        count += corner.position.x() >= x0 && corner.position.x() < x0 + frameWidth &&
                 corner.position.y() >= y0 && corner.position.y() < y0 + frameHeight;
      }
      counts.push_back(count);
    }
  }
  std::sort(counts.begin(), counts.end());
  DetectionSizeCoverage coverage;
  coverage.scale = set.scale;
  coverage.keypoints = kept.size();
  coverage.fewest = counts.front();
  coverage.median = counts[counts.size() / 2];
  return coverage;
}

// The stable corners of every detection view (level = index + 1 seeds its simulated views) on
// options.threads threads (RunIndexed): first every view's candidates, then the simulated views
// of all of them, largest detection view first, so that one large view's simulated views share
// the threads too. The thread that measures a view's last simulated view selects its corners
// and reports it done.
std::vector<std::vector<StableCorner>> SelectStableCornersOfSets(
    const OKAVision::GrayImage& image, const std::vector<DetectionSet>& sets,
    const ImageTargetOptions& options) {
  std::vector<std::vector<StableCorner>> kept(sets.size());
  std::vector<StableCornerSelection> selections(sets.size());
  std::size_t done = 0;
  std::mutex progressMutex;
  const auto finish = [&](std::size_t index) {
    kept[index] = selections[index].select();
    selections[index] = StableCornerSelection();  // its views' descriptors are no longer needed
    std::lock_guard<std::mutex> lock(progressMutex);
    ++done;
    if (options.progress) options.progress(done, sets.size());
  };
  RunIndexed(sets.size(), options.threads, [&](std::size_t index) {
    const DetectionSet& set = sets[index];
    const int columns = std::clamp(set.image.width() / kDetectionCell, 1, kMaximumGridCells);
    const int rows = std::clamp(set.image.height() / kDetectionCell, 1, kMaximumGridCells);
    StableCornerOptions stable;
    stable.views = options.views;
    stable.seed = static_cast<std::uint32_t>(index + 1);
    selections[index].prepare(image, set.image, set.toPicture, set.offset, set.budget, columns,
                              rows, stable);
    if (selections[index].viewCount() == 0) finish(index);
  });
  std::vector<std::pair<std::size_t, int>> views;  // (detection view, simulated view)
  std::vector<std::atomic<int>> unmeasured(sets.size());
  for (std::size_t index = 0; index < sets.size(); ++index) {
    const int count = selections[index].viewCount();
    unmeasured[index] = count;
    for (int v = 0; v < count; ++v) views.emplace_back(index, v);
  }
  RunIndexed(views.size(), options.threads, [&](std::size_t task) {
    const auto [index, v] = views[task];
    selections[index].measureView(v);
    if (unmeasured[index].fetch_sub(1) == 1) finish(index);
  });
  return kept;
}

}  // namespace

ImageTargetOptions QuickImageTargetOptions() {
  ImageTargetOptions options;
  options.minScale = 0.5;
  options.maxScale = 1.5;
  options.scalesPerOctave = 2;
  options.tiltDirections = 0;
  options.views = 0;
  return options;
}

TargetPlaneGeometry ImageTargetGeometry(const ImageTargetFileRecord& record) {
  return {record.picture.width(), record.picture.height(), record.width, record.height};
}

std::optional<ImageTargetFileRecord> MakeImageTargetRecord(
    const OKAVision::GrayImage& picture, const ImageTargetOptions& options, std::string* error,
    std::vector<DetectionSizeCoverage>* coverage) {
  if (coverage != nullptr) coverage->clear();
  if (picture.empty()) {
    Fail(error, "the picture is empty");
    return std::nullopt;
  }
  if (picture.width() < kMinimumSide || picture.height() < kMinimumSide) {
    Fail(error, "the picture (" + std::to_string(picture.width()) + " x " +
                    std::to_string(picture.height()) + " pixels) is smaller than 64 x 64 pixels");
    return std::nullopt;
  }
  if (!RIRERI::isSafeTargetName(options.name)) {
    Fail(error, "the name \"" + options.name + "\" cannot be used in a folder name");
    return std::nullopt;
  }
  if (!std::isfinite(options.width) || !(options.width > 0.0)) {
    Fail(error, "the width must be a positive number of metres");
    return std::nullopt;
  }
  if (options.gridColumns < 1 || options.gridRows < 1 || options.maxFeatures < 1) {
    Fail(error, "the corner grid and the feature budget must be at least 1");
    return std::nullopt;
  }
  if (options.frameWidth < kMinimumSide || options.frameHeight < kMinimumSide) {
    Fail(error, "the frame size must be at least 64 x 64 pixels");
    return std::nullopt;
  }
  if (!std::isfinite(options.minScale) || !std::isfinite(options.maxScale) ||
      !(options.minScale > 0.0) || options.maxScale < options.minScale ||
      options.maxScale > kMaximumScale || options.scalesPerOctave < 1 ||
      options.scalesPerOctave > kMaximumScalesPerOctave) {
    Fail(error, "the scales must satisfy 0 < min <= max <= 8 with 1 to 12 steps per octave");
    return std::nullopt;
  }
  if (options.tiltDirections < 0 || options.tiltDirections > kMaximumTiltDirections ||
      !std::isfinite(options.tiltSqueeze) || !(options.tiltSqueeze > 0.0) ||
      options.tiltSqueeze > 1.0 || !std::isfinite(options.steepTiltSqueeze) ||
      options.steepTiltSqueeze < 0.0 || options.steepTiltSqueeze > 1.0 ||
      std::isnan(options.maxTiltedScale) || options.views < 0 || options.views > kMaximumViews) {
    Fail(error,
         "foreshortened views need 0 to 8 directions, a squeeze in (0, 1] and a steep one in "
         "[0, 1]; views 0 to 16");
    return std::nullopt;
  }
  // Contiguous copy: the detector takes region views as they are, but the files store rows.
  const OKAVision::GrayImage image = picture.clone();
  const std::vector<OKAVision::FeaturePoint> tracking =
      DescribedCorners(image, options.maxFeatures, options.gridColumns, options.gridRows,
                       OKAVision::FastCornerDetector::Settings().mSuppressionRadius);

  ImageTargetFileRecord record;
  record.name = options.name;
  record.picture = image;
  const TargetPlaneGeometry geometry =
      TargetPlaneGeometry::ForPicture(image.width(), image.height(), options.width);
  record.width = geometry.width;
  record.height = geometry.height;
  record.templateCount = 1;
  record.boxMin = {-0.5 * geometry.width, -0.5 * geometry.height};
  record.boxMax = {0.5 * geometry.width, 0.5 * geometry.height};
  record.planeValues = {0.0, 0.0, geometry.width, geometry.width};
  record.configValues = {0.0f, 0.0f};
  record.cameraResolution = {image.width(), image.height()};
  record.focalLength = {static_cast<double>(image.width()), static_cast<double>(image.width())};
  record.principalPoint = {0.5 * (image.width() - 1), 0.5 * (image.height() - 1)};
  record.distortion = {0.0, 0.0, 0.0, 0.0, 0.0};

  const auto add = [&](const OKAVision::FeaturePoint& point, const Eigen::Vector2d& position,
                       OKAVision::int32 level) {
    if (point.mDescriptors.empty()) return;
    RIRERI::TargetKeypoint keypoint;
    keypoint.mPos = position;
    keypoint.mPosRes = Eigen::Vector2d(point.mX, point.mY);
    keypoint.mObjPos = geometry.planeOfPixel(position);
    keypoint.mValue = static_cast<float>(point.mScore);
    keypoint.mLevel = level;
    keypoint.mDescriptor = point.mDescriptors.front();
    record.keypoints.push_back(keypoint);
  };
  for (const OKAVision::FeaturePoint& point : tracking) {
    add(point, Eigen::Vector2d(point.mX, point.mY), 0);
  }
  if (record.keypoints.empty()) {
    Fail(error, "the picture has no corners that can be described");
    return std::nullopt;
  }
  std::vector<std::pair<double, RIRERI::TargetKeypoint>> detection;
  const std::vector<DetectionSet> sets = MakeDetectionSets(image, options);
  const std::vector<std::vector<StableCorner>> keptPerSet =
      SelectStableCornersOfSets(image, sets, options);
  for (std::size_t index = 0; index < sets.size(); ++index) {
    const DetectionSet& set = sets[index];
    const OKAVision::int32 level = static_cast<OKAVision::int32>(index + 1);
    const std::vector<StableCorner>& kept = keptPerSet[index];
    if (coverage != nullptr && set.plain) {
      coverage->push_back(SizeCoverage(set, kept, options.frameWidth, options.frameHeight));
    }
    for (const StableCorner& corner : kept) {
      RIRERI::TargetKeypoint keypoint;
      keypoint.mPos = set.toPicture * corner.position + set.offset;
      keypoint.mPosRes = corner.position;
      keypoint.mObjPos = geometry.planeOfPixel(keypoint.mPos);
      keypoint.mValue = static_cast<float>(corner.score);
      keypoint.mLevel = level;
      keypoint.mDescriptor = corner.descriptor;
      detection.emplace_back(corner.meanDistance, keypoint);
    }
  }
  // Most stable first: the detector's tree hands a query the first close enough entry of its
  // leaf, in file order. The tracking corners follow.
  std::stable_sort(detection.begin(), detection.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RIRERI::TargetKeypoint> trackingKeypoints = std::move(record.keypoints);
  record.keypoints.clear();
  record.keypoints.reserve(detection.size() + trackingKeypoints.size());
  for (auto& entry : detection) record.keypoints.push_back(entry.second);
  for (auto& keypoint : trackingKeypoints) record.keypoints.push_back(keypoint);
  return record;
}

bool WriteImageTarget(const std::filesystem::path& targetDataPath,
                      const OKAVision::GrayImage& picture, const ImageTargetOptions& options,
                      std::string* error) {
  const std::optional<ImageTargetFileRecord> record =
      MakeImageTargetRecord(picture, options, error);
  if (!record) return false;
  std::string reason;
  if (!WriteImageTargetFolder(targetDataPath, options.name, *record, &reason)) {
    return Fail(error, reason);
  }
  return true;
}

}  // namespace okaapi_test
