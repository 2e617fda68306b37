#include "support/ImageTargetAuthoring.h"

#include <cmath>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace okaapi_test {

namespace {

constexpr int kMinimumSide = 64;
constexpr int kMaximumLevels = 8;
constexpr double kLevelFactor = 0.5;

bool fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace

TargetPlaneGeometry ImageTargetGeometry(const ImageTargetFileRecord& record) {
  return {record.picture.width(), record.picture.height(), record.width, record.height};
}

std::optional<ImageTargetFileRecord> MakeImageTargetRecord(const OKAVision::GrayImage& picture,
                                                           const ImageTargetOptions& options,
                                                           std::string* error) {
  if (picture.empty()) {
    fail(error, "the picture is empty");
    return std::nullopt;
  }
  if (picture.width() < kMinimumSide || picture.height() < kMinimumSide) {
    fail(error, "the picture is smaller than 64 x 64 pixels");
    return std::nullopt;
  }
  if (!RIRERI::isSafeTargetName(options.name)) {
    fail(error, "the name \"" + options.name + "\" cannot be used in a folder name");
    return std::nullopt;
  }
  if (!std::isfinite(options.width) || !(options.width > 0.0)) {
    fail(error, "the width must be a positive number of metres");
    return std::nullopt;
  }
  if (options.levels < 1 || options.levels > kMaximumLevels) {
    fail(error, "the number of levels must be 1 to 8");
    return std::nullopt;
  }
  if (options.gridColumns < 1 || options.gridRows < 1 || options.maxFeatures < 1) {
    fail(error, "the corner grid and the feature budget must be at least 1");
    return std::nullopt;
  }

  OKAVision::FastCornerDetector detector;
  detector.settings().mGridColumns = options.gridColumns;
  detector.settings().mGridRows = options.gridRows;
  detector.settings().mMaximumFeatures = options.maxFeatures;
  // Contiguous copy: the detector takes region views as they are, but the files store rows.
  const OKAVision::GrayImage image = picture.clone();
  if (!detector.initialize(image.width(), image.height()) ||
      !detector.detect(image, static_cast<OKAVision::uint8>(options.levels), kLevelFactor,
                       false)) {
    fail(error, "corner detection failed on the picture");
    return std::nullopt;
  }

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

  for (const OKAVision::FeaturePoint& point : detector.featurePoints()) {
    const Eigen::Vector2d position(point.mX, point.mY);
    for (std::size_t level = 0; level < point.mDescriptors.size(); ++level) {
      const double scale = std::pow(kLevelFactor, static_cast<double>(level));
      RIRERI::TargetKeypoint keypoint;
      keypoint.mPos = position;
      keypoint.mPosRes = Eigen::Vector2d(std::trunc(point.mX * scale), std::trunc(point.mY * scale));
      keypoint.mObjPos = geometry.planeOfPixel(position);
      keypoint.mValue = static_cast<float>(point.mScore);
      keypoint.mLevel = static_cast<OKAVision::int32>(level);
      keypoint.mDescriptor = point.mDescriptors[level];
      record.keypoints.push_back(keypoint);
    }
  }
  if (record.keypoints.empty()) {
    fail(error, "the picture has no corners that can be described");
    return std::nullopt;
  }
  return record;
}

bool WriteImageTarget(const std::filesystem::path& targetDataPath,
                      const OKAVision::GrayImage& picture, const ImageTargetOptions& options,
                      std::string* error) {
  const std::optional<ImageTargetFileRecord> record =
      MakeImageTargetRecord(picture, options, error);
  if (!record) return false;
  const std::filesystem::path folder = RIRERI::targetFolder(targetDataPath, options.name);
  if (!WriteImageTargetFiles(folder, *record)) {
    return fail(error, "cannot write the target files into " + folder.string());
  }
  return true;
}

}  // namespace okaapi_test
