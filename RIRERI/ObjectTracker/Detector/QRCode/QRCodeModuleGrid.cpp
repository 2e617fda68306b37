#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeModuleGrid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace RIRERI {

using OKAVision::int32;

namespace {

constexpr int32 kAlignmentModules = 25;
constexpr int32 kMinAlignmentAgreement = 24;
// Local windows: centres on columns/rows 3, 9, 15, 21, each 7 x 7 modules.
constexpr int32 kLocalFirst = 3;
constexpr int32 kLocalSpacing = 6;
constexpr int32 kLocalHalf = 3;
constexpr int32 kLocalWindow = (2 * kLocalHalf + 1) * (2 * kLocalHalf + 1);
constexpr int32 kMaxLocalDisagreement = 3;
// A window that no shift pins retries its inner 5 x 5 modules, with at most one disagreeing.
constexpr int32 kInnerWindow = (2 * kLocalHalf - 1) * (2 * kLocalHalf - 1);
constexpr int32 kMaxInnerDisagreement = 1;
// Beyond the outer window centres (the code's edge is 3.5 modules out) the shifts continue
// linearly from the last two windows.
constexpr double kLocalExtrapolation = 0.6;
constexpr double kLocalStepsPerModule = 8.0;

// The shifts of a window of predicted module centres that agree best with the frame: `best` is
// the highest number of centres that, moved by a shift, land inside the frame on a pixel of their
// expected darkness; `sum` adds up the shifts that reach it and `count` counts them.
struct ShiftVote {
  int32 best = -1;
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  int32 count = 0;
};

// Scores every shift (dx, dy) on the lattice of `stride` pixels within `radius` lattice steps,
// row by row.
template <std::size_t N>
ShiftVote voteShift(const OKAVision::GrayImage& binary,
                    const std::array<Eigen::Vector2d, N>& predicted,
                    const std::array<bool, N>& dark, int32 radius, int32 stride) {
  ShiftVote vote;
  for (int32 dy = -radius * stride; dy <= radius * stride; dy += stride) {
    for (int32 dx = -radius * stride; dx <= radius * stride; dx += stride) {
      int32 agree = 0;
      for (std::size_t i = 0; i < N; ++i) {
        const double fx = std::floor(predicted[i].x() + dx + 0.5);
        const double fy = std::floor(predicted[i].y() + dy + 0.5);
        if (!(fx >= 0.0 && fy >= 0.0 && fx < binary.width() && fy < binary.height())) continue;
        if ((binary.at(static_cast<int32>(fx), static_cast<int32>(fy))[0] == 0) == dark[i]) {
          ++agree;
        }
      }
      if (agree > vote.best) {
        vote.best = agree;
        vote.sum = Eigen::Vector2d(dx, dy);
        vote.count = 1;
      } else if (agree == vote.best) {
        vote.sum += Eigen::Vector2d(dx, dy);
        ++vote.count;
      }
    }
  }
  return vote;
}

// The shift of a node that was not kept, continued from kept neighbours as a smooth field
// would: from each kept corner of a parallelogram (two side neighbours and the diagonal one
// between them), else linearly from two kept nodes in a line, else the mean of the kept nodes.
constexpr std::size_t kNodeCount = QRCodeModuleGrid::kLocalNodes * QRCodeModuleGrid::kLocalNodes;
Eigen::Vector2d continuedShift(const std::array<Eigen::Vector2d, kNodeCount>& shifts,
                               const std::array<bool, kNodeCount>& kept, int32 node,
                               const Eigen::Vector2d& fallback) {
  constexpr int32 n = QRCodeModuleGrid::kLocalNodes;
  const int32 column = node % n;
  const int32 row = node / n;
  const auto keptAt = [&](int32 c, int32 r) {
    return c >= 0 && r >= 0 && c < n && r < n && kept[static_cast<std::size_t>(r * n + c)];
  };
  const auto at = [&](int32 c, int32 r) { return shifts[static_cast<std::size_t>(r * n + c)]; };
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  int32 count = 0;
  for (const int32 dc : {-1, 1}) {
    for (const int32 dr : {-1, 1}) {
      if (keptAt(column + dc, row) && keptAt(column, row + dr) && keptAt(column + dc, row + dr)) {
        sum += at(column + dc, row) + at(column, row + dr) - at(column + dc, row + dr);
        ++count;
      }
    }
  }
  if (count == 0) {
    for (const int32 d : {-1, 1}) {
      if (keptAt(column + d, row) && keptAt(column + 2 * d, row)) {
        sum += 2.0 * at(column + d, row) - at(column + 2 * d, row);
        ++count;
      }
      if (keptAt(column, row + d) && keptAt(column, row + 2 * d)) {
        sum += 2.0 * at(column, row + d) - at(column, row + 2 * d);
        ++count;
      }
    }
  }
  return count > 0 ? Eigen::Vector2d(sum / count) : fallback;
}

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
      mModel(&model) {
  mLocalShift.fill(Eigen::Vector2d::Zero());
  if (model.mModules.size() >= 26) {
    mModuleOrigin = model.module(0, 0).mCenter.head<2>();
    mModuleToModel.col(0) = model.module(1, 0).mCenter.head<2>() - mModuleOrigin;
    mModuleToModel.col(1) = model.module(0, 1).mCenter.head<2>() - mModuleOrigin;
  }
}

Eigen::Vector2d QRCodeModuleGrid::moduleCoordinates(const Eigen::Vector3d& modelPoint) const {
  return mModuleToModel.inverse() * (modelPoint.head<2>() - mModuleOrigin);
}

Eigen::Vector2d QRCodeModuleGrid::localShift(const Eigen::Vector2d& cell) const {
  const auto axis = [](double value, int32& index, double& weight) {
    const double t = std::clamp((value - kLocalFirst) / kLocalSpacing, -kLocalExtrapolation,
                                kLocalNodes - 1 + kLocalExtrapolation);
    index = std::clamp(static_cast<int32>(std::floor(t)), 0, kLocalNodes - 2);
    weight = t - index;
  };
  int32 i = 0, j = 0;
  double u = 0.0, v = 0.0;
  axis(cell.x(), i, u);
  axis(cell.y(), j, v);
  const auto node = [this](int32 column, int32 row) {
    return mLocalShift[static_cast<std::size_t>(row * kLocalNodes + column)];
  };
  return (1.0 - v) * ((1.0 - u) * node(i, j) + u * node(i + 1, j)) +
         v * ((1.0 - u) * node(i, j + 1) + u * node(i + 1, j + 1));
}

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
  if (mRefined) result += localShift(moduleCoordinates(modelPoint));
  pixel = result;
  return true;
}

bool QRCodeModuleGrid::locateAlignment(const OKAVision::GrayImage& binary) {
  if (binary.empty() || mModel == nullptr) return false;
  const QRCodeTargetVer2::AlignmentPattern& pattern = mModel->mAlignmentPattern;
  std::array<Eigen::Vector2d, kAlignmentModules> predicted;
  std::array<bool, kAlignmentModules> dark{};
  for (std::size_t i = 0; i < predicted.size(); ++i) {
    const auto& cell = pattern.mModules[i];
    if (!homographyPixel(mModel->module(cell[0], cell[1]).mCenter, predicted[i])) return false;
    dark[i] = !pattern.mBits.test(i);
  }
  // Module size around the pattern: the larger step between neighbouring module centres.
  const double step = std::max((predicted[1] - predicted[0]).norm(), (predicted[5] - predicted[0]).norm());
  const int32 radius = static_cast<int32>(std::min<double>(kMaxShift, std::ceil(1.5 * step)));

  const ShiftVote vote = voteShift(binary, predicted, dark, radius, 1);
  if (vote.best < kMinAlignmentAgreement || vote.count == 0) return false;
  const Eigen::Vector2d shift = vote.sum / vote.count;
  // Shifts within the search's own resolution are noise: the homography already fits.
  mAlignmentShift = shift.norm() >= kMinShift ? shift : Eigen::Vector2d::Zero();
  return true;
}

bool QRCodeModuleGrid::refineLocally(const OKAVision::GrayImage& binary,
                                     const QRCodeTargetVer2::QRCodeTarget& expected,
                                     double searchModules) {
  if (binary.empty() || !(searchModules > 0.0) || expected.mModules.size() != 625 || mModel == nullptr ||
      mModuleToModel.determinant() == 0.0) {
    return false;
  }
  std::array<Eigen::Vector2d, kLocalNodes * kLocalNodes> shifts{};
  std::array<bool, kLocalNodes * kLocalNodes> kept{};
  std::array<Eigen::Vector2d, kLocalWindow> predicted;
  std::array<bool, kLocalWindow> dark{};
  int32 keptCount = 0;
  Eigen::Vector2d keptSum = Eigen::Vector2d::Zero();
  for (int32 row = 0; row < kLocalNodes; ++row) {
    for (int32 column = 0; column < kLocalNodes; ++column) {
      const int32 cx = kLocalFirst + column * kLocalSpacing;
      const int32 cy = kLocalFirst + row * kLocalSpacing;
      std::size_t k = 0;
      bool inside = true;
      for (int32 y = cy - kLocalHalf; y <= cy + kLocalHalf && inside; ++y) {
        for (int32 x = cx - kLocalHalf; x <= cx + kLocalHalf && inside; ++x, ++k) {
          inside = pixel(mModel->module(x, y).mCenter, predicted[k]);
          dark[k] = expected.module(x, y).mIsDark != 0;
        }
      }
      if (!inside) continue;
      const std::size_t centre = kLocalWindow / 2;
      const double step = std::max((predicted[centre + 1] - predicted[centre]).norm(),
                                   (predicted[centre + 2 * kLocalHalf + 1] - predicted[centre]).norm());
      // Shifts on a lattice of about an eighth of a module, so that the cost does not grow with
      // the code's size in the frame.
      const int32 stride = std::max<int32>(1, static_cast<int32>(step / kLocalStepsPerModule));
      const int32 radius = static_cast<int32>(
          std::min<double>(kMaxShift, std::ceil(searchModules * step)) / stride);
      const ShiftVote vote = voteShift(binary, predicted, dark, radius, stride);
      // A plateau wider than about one module's area means the window does not pin the shift.
      const auto pins = [&](const ShiftVote& v, int32 window, int32 maxDisagreement) {
        return v.best >= window - maxDisagreement && v.count > 0 &&
               v.count * stride * stride <= static_cast<int32>(1.5 * step * step) + 1;
      };
      Eigen::Vector2d shift = Eigen::Vector2d::Zero();
      if (pins(vote, kLocalWindow, kMaxLocalDisagreement)) {
        shift = vote.sum / vote.count;
      } else {
        // Where a strongly bent sheet curves away, no single shift fits all 7 x 7 modules; the
        // inner 5 x 5 of them still move together.
        std::array<Eigen::Vector2d, kInnerWindow> innerPredicted;
        std::array<bool, kInnerWindow> innerDark{};
        std::size_t i = 0;
        for (int32 y = 1; y < 2 * kLocalHalf; ++y) {
          for (int32 x = 1; x < 2 * kLocalHalf; ++x, ++i) {
            const std::size_t from = static_cast<std::size_t>(y * (2 * kLocalHalf + 1) + x);
            innerPredicted[i] = predicted[from];
            innerDark[i] = dark[from];
          }
        }
        const ShiftVote inner = voteShift(binary, innerPredicted, innerDark, radius, stride);
        if (!pins(inner, kInnerWindow, kMaxInnerDisagreement)) continue;
        shift = inner.sum / inner.count;
      }
      const std::size_t node = static_cast<std::size_t>(row * kLocalNodes + column);
      shifts[node] = shift;
      kept[node] = true;
      keptSum += shifts[node];
      ++keptCount;
    }
  }
  if (2 * keptCount < kLocalNodes * kLocalNodes) return false;
  const Eigen::Vector2d fallback = keptSum / keptCount;
  for (std::size_t n = 0; n < shifts.size(); ++n) {
    mLocalShift[n] +=
        kept[n] ? shifts[n] : continuedShift(shifts, kept, static_cast<int32>(n), fallback);
  }
  mRefined = true;
  return true;
}

}  // namespace RIRERI
