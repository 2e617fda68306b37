#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarkerRefiner.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <cmath>
#include <vector>

#include <Eigen/Eigenvalues>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeEdgeProfile.h"

namespace RIRERI {

namespace {

constexpr double kProfileRadius = 2.5;  // pixels either side of the traced side
constexpr double kProfileStep = 0.5;
constexpr int kProfileSamples = static_cast<int>(2 * kProfileRadius / kProfileStep) + 1;
static_assert(kProfileSamples == kQRCodeEdgeProfileSamples && kProfileRadius == 2.5 && kProfileStep == 0.5,
              "the edge profile samples -2.5 .. 2.5 pixels in half-pixel steps");
// A corner may move by this many pixels, or by a seventh of the traced outline's shortest side
// (a module of a finder's outer ring) when that is more: the traced corner of a large finder
// seen at a steep angle lies several pixels inside its blurred tip.
constexpr double kMaxCornerMove = 3.0;
constexpr double kSideFractionOfCornerMove = 1.0 / 7.0;
constexpr std::size_t kMinEdgePoints = 3;
constexpr int kCodeModules = 25;
constexpr int kEdgeModules = 7;          // modules along each edge next to the open corner
constexpr int kMaxEdgeModules = 12;      // ... taken further while an edge has too few points
constexpr double kMinEdgeContrast = 24.0;
constexpr int kLast = kCodeModules - 1;
constexpr double kEdgeProfileStep = 0.25;  // pixels
constexpr double kEdgeSearchInside = 1.0;   // modules inside a module's centre
constexpr double kEdgeSearchOutside = 2.5;  // modules beyond it, within the 4-module quiet zone
constexpr double kMaxEdgeResidual = 0.3;    // modules off an edge's fitted line
constexpr double kMaxCornerOffset = 2.0;    // modules from where the grid puts the corner

// Line (a, b, c), a^2 + b^2 = 1, through the points by total least squares.
bool fitLine(const std::vector<Eigen::Vector2d>& points, Eigen::Vector3d& line) {
  if (points.size() < kMinEdgePoints) return false;
  Eigen::Vector2d mean = Eigen::Vector2d::Zero();
  for (const Eigen::Vector2d& p : points) mean += p;
  mean /= static_cast<double>(points.size());
  Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
  for (const Eigen::Vector2d& p : points) scatter += (p - mean) * (p - mean).transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
  if (solver.info() != Eigen::Success) return false;
  const Eigen::Vector2d normal = solver.eigenvectors().col(0);  // smallest eigenvalue
  line = Eigen::Vector3d(normal.x(), normal.y(), -normal.dot(mean));
  return true;
}

// Line through an edge's points, refitted without its worst point while that one lies more than
// `maxResidual` off the line; false when fewer than 3 points remain.
bool fitEdge(std::vector<Eigen::Vector2d> points, double maxResidual, Eigen::Vector3d& line) {
  while (fitLine(points, line)) {
    std::size_t worst = 0;
    double worstResidual = -1.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double residual = std::abs(line.dot(points[i].homogeneous()));
      if (residual > worstResidual) {
        worstResidual = residual;
        worst = i;
      }
    }
    if (worstResidual <= maxResidual) return true;
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(worst));
  }
  return false;
}

}  // namespace

bool RefineMarkerCorners(const OKAVision::GrayImage& grey, QRCodeMarker& marker) {
  if (grey.empty()) return false;
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();
  for (const Eigen::Vector2d& c : marker.mCorners) centre += c;
  centre /= 4.0;

  std::array<Eigen::Vector3d, 4> lines;
  std::vector<Eigen::Vector2d> edgePoints;
  double shortestSide = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < 4; ++k) {
    const Eigen::Vector2d& from = marker.mCorners[k];
    const Eigen::Vector2d& to = marker.mCorners[(k + 1) % 4];
    const double length = (to - from).norm();
    if (!(length > 4.0)) return false;
    shortestSide = std::min(shortestSide, length);
    const Eigen::Vector2d along = (to - from) / length;
    Eigen::Vector2d outward(along.y(), -along.x());
    if (outward.dot(0.5 * (from + to) - centre) < 0.0) outward = -outward;
    const int count = std::max(4, std::min(24, static_cast<int>(length / 2.0)));
    edgePoints.clear();
    for (int i = 0; i < count; ++i) {
      const double t = 0.2 + 0.6 * (i + 0.5) / count;
      const Eigen::Vector2d base = from + t * (to - from);
      std::array<double, kProfileSamples> profile;
      if (!QRCodeEdgeProfile(grey, base, outward, profile.data())) continue;
      // Strongest rise from the dark ring (inside) to the light surround (outside).
      int best = -1;
      double bestRise = 0.0;
      for (int s = 1; s + 1 < kProfileSamples; ++s) {
        const double rise = profile[static_cast<std::size_t>(s + 1)] - profile[static_cast<std::size_t>(s - 1)];
        if (rise > bestRise) {
          bestRise = rise;
          best = s;
        }
      }
      if (best < 2 || best > kProfileSamples - 3) continue;
      const double left = profile[static_cast<std::size_t>(best)] - profile[static_cast<std::size_t>(best - 2)];
      const double right = profile[static_cast<std::size_t>(best + 2)] - profile[static_cast<std::size_t>(best)];
      const double centreRise = bestRise;
      // Parabola through the three neighbouring rises.
      const double denominator = left - 2.0 * centreRise + right;
      const double offset = denominator < 0.0 ? 0.5 * (left - right) / denominator : 0.0;
      const double position = -kProfileRadius + (best + std::max(-0.5, std::min(0.5, offset))) * kProfileStep;
      edgePoints.push_back(base + position * outward);
    }
    if (!fitLine(edgePoints, lines[k])) return false;
  }

  const double maxMove = std::max(kMaxCornerMove, kSideFractionOfCornerMove * shortestSide);
  QRCodeMarker refined = marker;
  for (std::size_t k = 0; k < 4; ++k) {
    // Corner k lies on sides k - 1 and k.
    const Eigen::Vector3d point = lines[(k + 3) % 4].cross(lines[k]);
    if (std::abs(point.z()) < 1e-9) return false;
    refined.mCorners[k] = point.head<2>() / point.z();
    if ((refined.mCorners[k] - marker.mCorners[k]).norm() > maxMove) return false;
  }
  const Eigen::Vector2d& c0 = refined.mCorners[0];
  const Eigen::Vector2d& c1 = refined.mCorners[1];
  const Eigen::Vector2d& c2 = refined.mCorners[2];
  const Eigen::Vector2d& c3 = refined.mCorners[3];
  const Eigen::Vector2d d02 = c2 - c0;
  const Eigen::Vector2d d13 = c3 - c1;
  const double g = d02.x() * d13.y() - d02.y() * d13.x();
  if (g == 0.0) return false;
  const double t =
      ((c0.y() - c1.y()) * (c3.x() - c1.x()) - (c0.x() - c1.x()) * (c3.y() - c1.y())) / g;
  refined.mCenter = c0 + t * d02;
  marker = refined;
  return true;
}

namespace {

// The edges next to the open (bottom-right) corner of a code, probed along their normals on the
// grey image, with the module grid giving the pixel of each fractional module position (column,
// row; module centres are integers).
class OpenCornerProbe {
 public:
  OpenCornerProbe(const OKAVision::GrayImage& grey, const QRCodeModuleGrid& grid,
                  const QRCodeTargetVer2::QRCodeTarget& model)
      : mGrey(grey),
        mGrid(grid),
        mModel(model),
        mOrigin(model.module(0, 0).mCenter),
        mColumn(model.module(1, 0).mCenter - mOrigin),
        mRow(model.module(0, 1).mCenter - mOrigin) {}

  // The grid's corner and the module size in pixels; false when the grid cannot place them.
  bool locateCorner() {
    Eigen::Vector2d inside;
    if (!pixelAt(kLast + 0.5, kLast + 0.5, mPredicted) ||
        !pixelAt(kLast - 0.5, kLast - 0.5, inside)) {
      return false;
    }
    mModule = (mPredicted - inside).norm() / std::sqrt(2.0);
    return true;
  }

  // Intersection of the two edges' lines, found with the near (`wide` false) or the wide edge
  // points, when it lies within `maxOffset` modules of the grid's corner.
  bool measure(bool wide, int maxEdgeModules, double maxResidual, double maxOffset,
               Eigen::Vector2d& measured) const {
    const auto edgePoint = [&](double c, double r, double dc, double dr,
                               std::vector<Eigen::Vector2d>& points) {
      if (wide) {
        wideEdgePoint(c, r, dc, dr, points);
      } else {
        nearEdgePoint(c, r, dc, dr, points);
      }
    };
    std::vector<Eigen::Vector2d> right, bottom;
    for (int k = kLast; k > kLast - kEdgeModules; --k) {
      if (mModel.module(kLast, k).mIsDark != 0) edgePoint(kLast, k, 1.0, 0.0, right);
      if (mModel.module(k, kLast).mIsDark != 0) edgePoint(k, kLast, 0.0, 1.0, bottom);
    }
    // An edge with too few dark modules next to the corner takes further ones, nearest first.
    for (int k = kLast - kEdgeModules; k > kLast - maxEdgeModules; --k) {
      if (right.size() < kMinEdgePoints && mModel.module(kLast, k).mIsDark != 0) {
        edgePoint(kLast, k, 1.0, 0.0, right);
      }
      if (bottom.size() < kMinEdgePoints && mModel.module(k, kLast).mIsDark != 0) {
        edgePoint(k, kLast, 0.0, 1.0, bottom);
      }
    }
    Eigen::Vector3d rightLine, bottomLine;
    if (!fitEdge(right, maxResidual * mModule, rightLine) ||
        !fitEdge(bottom, maxResidual * mModule, bottomLine)) {
      return false;
    }
    const Eigen::Vector3d point = rightLine.cross(bottomLine);
    if (std::abs(point.z()) < 1e-9) return false;
    measured = point.head<2>() / point.z();
    return (measured - mPredicted).norm() <= maxOffset * mModule;
  }

 private:
  bool pixelAt(double c, double r, Eigen::Vector2d& pixel) const {
    return mGrid.pixel(mOrigin + c * mColumn + r * mRow, pixel);
  }

  // Near: edge point between a dark module's centre and the quiet zone one module beyond the
  // edge, where the grid holds the edge modules.
  void nearEdgePoint(double c, double r, double dc, double dr,
                     std::vector<Eigen::Vector2d>& points) const {
    Eigen::Vector2d from, to;
    if (!pixelAt(c, r, from) || !pixelAt(c + 1.5 * dc, r + 1.5 * dr, to)) return;
    double dark = 0.0, light = 0.0;
    if (!QRCodeSampleGrey(mGrey, from.x(), from.y(), dark) || !QRCodeSampleGrey(mGrey, to.x(), to.y(), light)) return;
    if (light - dark < kMinEdgeContrast) return;
    const double middle = 0.5 * (dark + light);
    const double length = (to - from).norm();
    const int steps = static_cast<int>(length / kEdgeProfileStep);
    double previous = dark;
    for (int s = 1; s <= steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      const Eigen::Vector2d p = from + t * (to - from);
      double value = 0.0;
      if (!QRCodeSampleGrey(mGrey, p.x(), p.y(), value)) return;
      if (value >= middle) {
        const double back = (value - middle) / std::max(value - previous, 1e-9) / steps;
        points.push_back(from + (t - back) * (to - from));
        return;
      }
      previous = value;
    }
  }

  // Wide: on the profile from inside the module to well into the quiet zone, the outermost
  // half-way crossing from its darkest value to its light end. This keeps the edge in reach
  // where a bent sheet has carried the grid a module or more off it near this corner.
  void wideEdgePoint(double c, double r, double dc, double dr,
                     std::vector<Eigen::Vector2d>& points) const {
    Eigen::Vector2d from, to;
    if (!pixelAt(c - kEdgeSearchInside * dc, r - kEdgeSearchInside * dr, from) ||
        !pixelAt(c + kEdgeSearchOutside * dc, r + kEdgeSearchOutside * dr, to)) {
      return;
    }
    const int steps = static_cast<int>((to - from).norm() / kEdgeProfileStep);
    if (steps < 4) return;
    std::vector<double> profile(static_cast<std::size_t>(steps) + 1);
    for (int s = 0; s <= steps; ++s) {
      const Eigen::Vector2d p = from + (static_cast<double>(s) / steps) * (to - from);
      if (!QRCodeSampleGrey(mGrey, p.x(), p.y(), profile[static_cast<std::size_t>(s)])) return;
    }
    const double light = profile.back();
    const double dark = *std::min_element(profile.begin(), profile.end());
    if (light - dark < kMinEdgeContrast) return;
    const double middle = 0.5 * (dark + light);
    int s = steps;
    while (s > 0 && profile[static_cast<std::size_t>(s)] >= middle) --s;
    if (s == 0 || s == steps) return;
    const double below = profile[static_cast<std::size_t>(s)];
    const double above = profile[static_cast<std::size_t>(s + 1)];
    const double t = (s + (middle - below) / std::max(above - below, 1e-9)) / steps;
    points.push_back(from + t * (to - from));
  }

  const OKAVision::GrayImage& mGrey;
  const QRCodeModuleGrid& mGrid;
  const QRCodeTargetVer2::QRCodeTarget& mModel;
  Eigen::Vector3d mOrigin;
  Eigen::Vector3d mColumn;
  Eigen::Vector3d mRow;
  Eigen::Vector2d mPredicted = Eigen::Vector2d::Zero();
  double mModule = 0.0;
};

}  // namespace

bool MeasureOpenCodeCorner(const OKAVision::GrayImage& grey, const QRCodeModuleGrid& grid,
                           const QRCodeTargetVer2::QRCodeTarget& model, Eigen::Vector2d& corner) {
  if (grey.empty() || model.mModules.size() != static_cast<std::size_t>(kCodeModules * kCodeModules)) {
    return false;
  }
  OpenCornerProbe probe(grey, grid, model);
  if (!probe.locateCorner()) return false;
  Eigen::Vector2d measured;
  if (!probe.measure(false, kEdgeModules, std::numeric_limits<double>::infinity(), 1.0, measured) &&
      !probe.measure(true, kMaxEdgeModules, kMaxEdgeResidual, kMaxCornerOffset, measured)) {
    return false;
  }
  corner = measured;
  return true;
}

}  // namespace RIRERI
