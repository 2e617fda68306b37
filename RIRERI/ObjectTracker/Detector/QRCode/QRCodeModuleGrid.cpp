#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeModuleGrid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace RIRERI {

using OKAVision::int32;

namespace {

constexpr int32 kAlignmentModules = 25;
constexpr int32 kMinAlignmentAgreement = 24;

}  // namespace

QRCodeModuleGrid::QRCodeModuleGrid(const Eigen::Matrix3d& homography,
                                   const OKAVision::CameraD& camera,
                                   const QRCodeTargetVer2::QRCodeTarget& model)
    : mHomography(homography),
      mFocalLength(camera.mFocalLength),
      mPrincipalPoint(camera.mPrincipalPoint),
      mFinderCenter(model.mFinderPatterns.empty() ? Eigen::Vector2d::Zero()
                                                  : Eigen::Vector2d(model.mFinderPatterns[0].mCenter.head<2>())),
      mAlignmentCenter(model.mAlignmentPattern.mCenter.head<2>()),
      mModel(&model) {}

bool QRCodeModuleGrid::homographyPixel(const Eigen::Vector3d& modelPoint,
                                       Eigen::Vector2d& pixel) const {
  const Eigen::Vector3d n = mHomography * Eigen::Vector3d(modelPoint.x(), modelPoint.y(), 1.0);
  if (!(n.z() > 0.0)) return false;
  const Eigen::Vector2d result(mFocalLength.x() * n.x() / n.z() + mPrincipalPoint.x(),
                               mFocalLength.y() * n.y() / n.z() + mPrincipalPoint.y());
  if (!std::isfinite(result.x()) || !std::isfinite(result.y())) return false;
  pixel = result;
  return true;
}

bool QRCodeModuleGrid::pixel(const Eigen::Vector3d& modelPoint, Eigen::Vector2d& pixel) const {
  Eigen::Vector2d result;
  if (!homographyPixel(modelPoint, result)) return false;
  const Eigen::Vector2d span = mAlignmentCenter - mFinderCenter;
  if (span.x() != 0.0 && span.y() != 0.0) {
    const double u = std::clamp((modelPoint.x() - mFinderCenter.x()) / span.x(), 0.0, 1.0);
    const double v = std::clamp((modelPoint.y() - mFinderCenter.y()) / span.y(), 0.0, 1.0);
    result += u * v * mAlignmentShift;
  }
  pixel = result;
  return true;
}

bool QRCodeModuleGrid::locateAlignment(const OKAVision::GrayImage& binary) {
  if (binary.empty() || mModel == nullptr) return false;
  const QRCodeTargetVer2::AlignmentPattern& pattern = mModel->mAlignmentPattern;
  std::array<Eigen::Vector2d, kAlignmentModules> predicted;
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    const auto& cell = pattern.mModules[i];
    if (!homographyPixel(mModel->module(cell[0], cell[1]).mCenter, predicted[i])) return false;
  }
  // Module size around the pattern: the larger step between neighbouring module centres.
  const double step = std::max((predicted[1] - predicted[0]).norm(), (predicted[5] - predicted[0]).norm());
  const int32 radius = static_cast<int32>(std::min<double>(kMaxShift, std::ceil(1.5 * step)));

  int32 best = -1;
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  int32 count = 0;
  for (int32 dy = -radius; dy <= radius; ++dy) {
    for (int32 dx = -radius; dx <= radius; ++dx) {
      int32 agree = 0;
      for (std::size_t i = 0; i < predicted.size(); ++i) {
        const double fx = std::floor(predicted[i].x() + dx + 0.5);
        const double fy = std::floor(predicted[i].y() + dy + 0.5);
        if (fx < 0.0 || fy < 0.0 || fx >= binary.width() || fy >= binary.height()) continue;
        const bool dark = binary.at(static_cast<int32>(fx), static_cast<int32>(fy))[0] == 0;
        if (dark == !pattern.mBits.test(i)) ++agree;
      }
      if (agree > best) {
        best = agree;
        sum = Eigen::Vector2d(dx, dy);
        count = 1;
      } else if (agree == best) {
        sum += Eigen::Vector2d(dx, dy);
        ++count;
      }
    }
  }
  if (best < kMinAlignmentAgreement || count == 0) return false;
  const Eigen::Vector2d shift = sum / count;
  // Shifts within the search's own resolution are noise: the homography already fits.
  mAlignmentShift = shift.norm() >= kMinShift ? shift : Eigen::Vector2d::Zero();
  return true;
}

}  // namespace RIRERI
