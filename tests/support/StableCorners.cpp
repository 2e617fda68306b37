/*
 * Picks corners of an image that survive simulated re-viewing of the picture it shows. prepare
 * detects three candidates per budgeted corner and keeps those whose descriptor disc maps onto the
 * picture. It also draws random view parameters. measureView renders one view with camera effects,
 * re-detects corners and records each candidate's nearest match. select scores candidates by
 * summed Hamming distance, spreads picks over the grid and merges descriptors by majority. Calls
 * go prepare, then measureView per view, then select; the picture must outlive them.
 */
#include "support/StableCorners.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <array>
#include <cmath>

#include "OKAVision/Feature/BinaryDescriptorExtractor.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "support/CameraEffects.h"
#include "support/ScaledPicture.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

constexpr int BinaryDescriptorRadius() { return OKAVision::BinaryDescriptorExtractor::kBorder; }

using OKAVision::BinaryDescriptor;
using OKAVision::FeaturePoint;
using OKAVision::GrayImage;

constexpr double kMissed = 128.0;       // distance charged for a view that lost the corner
constexpr double kCandidateFactor = 3;  // candidates per kept corner
constexpr OKAVision::int8 kSuppression = 2;  // as the detector's frames
constexpr double kPixelsPerViewCorner = 100.0;

// A zero budget returns nothing. Points without descriptors are dropped, so every returned point
// has at least one, which later .front() calls rely on.
std::vector<FeaturePoint> Corners(const GrayImage& image, std::uint64_t budget, int columns,
                                  int rows) {
  OKAVision::FastCornerDetector detector;
  detector.settings().mGridColumns = columns;
  detector.settings().mGridRows = rows;
  detector.settings().mMaximumFeatures = budget;
  detector.settings().mSuppressionRadius = kSuppression;
  detector.settings().mThreadCount = 1;  // many small images: threads would mostly wait
  if (budget == 0 || !detector.initialize(image.width(), image.height()) ||
      !detector.detectOnLevels({image}, {1.0})) {
    return {};
  }
  std::vector<FeaturePoint> points;
  for (FeaturePoint& p : detector.featurePoints()) {
    if (!p.mDescriptors.empty()) points.push_back(std::move(p));
  }
  return points;
}

// One simulated view: the picture mapped by `forward` (picture pixel -> view pixel).
struct View {
  Eigen::Matrix2d forward;
  Eigen::Vector2d offset;
  GrayImage image;
};

// The view's map (picture pixel -> view pixel before the margin offset) for the drawn turn,
// foreshortening axis and squeeze, and zoom.
Eigen::Matrix2d ViewForward(const Eigen::Matrix2d& base, double turn, double axis, double squeeze,
                            double zoom) {
  // tilt shrinks by `squeeze` along direction `axis` and keeps the perpendicular direction, as
  // foreshortening does. Squeeze 0.7 leaves 70% along that axis. Turn and zoom apply after `base`.
  const Eigen::Rotation2Dd along(axis);
  const Eigen::Matrix2d tilt =
      along.toRotationMatrix() * Eigen::Vector2d(squeeze, 1.0).asDiagonal() *
      along.toRotationMatrix().transpose();
  return zoom * Eigen::Rotation2Dd(turn).toRotationMatrix() * tilt * base;
}

View MakeView(const GrayImage& picture, const Eigen::Matrix2d& forward, std::uint32_t viewSeed) {
  View view;
  view.forward = forward;
  // View size: the picture's corners (pixel edges) mapped, plus a margin.
  Eigen::Vector2d low = Eigen::Vector2d::Constant(1e300);
  Eigen::Vector2d high = -low;
  for (const Eigen::Vector2d& corner :
       {Eigen::Vector2d(-0.5, -0.5), Eigen::Vector2d(picture.width() - 0.5, -0.5),
        Eigen::Vector2d(-0.5, picture.height() - 0.5),
        Eigen::Vector2d(picture.width() - 0.5, picture.height() - 0.5)}) {
    const Eigen::Vector2d v = view.forward * corner;
    low = low.cwiseMin(v);
    high = high.cwiseMax(v);
  }
  const double margin = 20.0;
  // The offset moves the mapped bounding box to start at (20, 20). A box spanning 300.2 gives
  // ceil(340.2) = 341 pixels.
  view.offset = Eigen::Vector2d(margin, margin) - low;
  const int width = static_cast<int>(std::ceil(high.x() - low.x() + 2 * margin));
  const int height = static_cast<int>(std::ceil(high.y() - low.y() + 2 * margin));
  const Eigen::Matrix2d inverse = view.forward.inverse();
  // Around the picture: a flat mid grey, as unknown as a real background. One bilinear sample
  // per pixel where the view enlarges: the camera's defocus below smooths it anyway.
  OKAVision::Image<OKAVision::PixelGrayF> light =
      WarpPictureLight(picture, width, height, inverse, -inverse * view.offset, 128.0, 1);
  CameraEffects effects = TypicalCameraEffects(viewSeed);
  effects.exposure = 0.0;
  effects.jpegQuality = 0;  // costly on large views, and adds little to noise and blur
  view.image = ApplyCameraEffects(light, {}, effects);
  return view;
}

// Index of the nearest corner of `corners` within `radius` of `p` (a bucket grid), or -1.
class CornerLookup {
 public:
  // Keeps a reference to `corners`, which must outlive the lookup. Buckets are 8-pixel squares.
  CornerLookup(const std::vector<FeaturePoint>& corners, int width, int height)
      : mCorners(corners), mColumns(width / kBucket + 1), mRows(height / kBucket + 1),
        mBuckets(static_cast<std::size_t>(mColumns) * mRows) {
    for (std::size_t i = 0; i < corners.size(); ++i) {
      // Clamping keeps corners on or past the last edge in the border buckets.
      const int c = std::clamp(static_cast<int>(corners[i].mX) / kBucket, 0, mColumns - 1);
      const int r = std::clamp(static_cast<int>(corners[i].mY) / kBucket, 0, mRows - 1);
      mBuckets[static_cast<std::size_t>(r) * mColumns + c].push_back(static_cast<int>(i));
    }
  }

  int nearest(const Eigen::Vector2d& p, double radius) const {
    const int c0 = static_cast<int>(std::floor(p.x() / kBucket));
    const int r0 = static_cast<int>(std::floor(p.y() / kBucket));
    int best = -1;
    double bestDistance = radius * radius;
    for (int r = r0 - 1; r <= r0 + 1; ++r) {
      for (int c = c0 - 1; c <= c0 + 1; ++c) {
        if (r < 0 || c < 0 || r >= mRows || c >= mColumns) continue;
        for (int i : mBuckets[static_cast<std::size_t>(r) * mColumns + c]) {
          const FeaturePoint& q = mCorners[static_cast<std::size_t>(i)];
          const double d = (Eigen::Vector2d(q.mX, q.mY) - p).squaredNorm();
          // Using <= lets a corner exactly at `radius` match; among equal distances the later
          // index wins.
          if (d <= bestDistance) {
            bestDistance = d;
            best = i;
          }
        }
      }
    }
    return best;
  }

 private:
  static constexpr int kBucket = 8;
  const std::vector<FeaturePoint>& mCorners;
  int mColumns;
  int mRows;
  std::vector<std::vector<int>> mBuckets;
};

// `votes` must not be empty. The first vote is the candidate's own descriptor.
BinaryDescriptor Majority(const std::vector<const BinaryDescriptor*>& votes) {
  std::array<int, OKAVision::BinaryDescriptor::kBits> ones{};
  for (const BinaryDescriptor* d : votes) {
    for (int bit = 0; bit < OKAVision::BinaryDescriptor::kBits; ++bit) ones[bit] += d->bit(bit);
  }
  BinaryDescriptor out = *votes.front();
  for (int bit = 0; bit < OKAVision::BinaryDescriptor::kBits; ++bit) {
    // Ties keep the scale's own bit (the first vote).
    const int twice = 2 * ones[bit];
    const int count = static_cast<int>(votes.size());
    if (twice != count) out.setBit(bit, twice > count);
  }
  return out;
}

}  // namespace

std::vector<StableCorner> SelectStableCorners(const GrayImage& picture, const GrayImage& image,
                                              const Eigen::Matrix2d& toPicture,
                                              const Eigen::Vector2d& offset, std::uint64_t budget,
                                              int columns, int rows,
                                              const StableCornerOptions& options) {
  StableCornerSelection selection;
  if (!selection.prepare(picture, image, toPicture, offset, budget, columns, rows, options)) {
    return {};
  }
  for (int v = 0; v < selection.viewCount(); ++v) selection.measureView(v);
  return selection.select();
}

bool StableCornerSelection::prepare(const GrayImage& picture, const GrayImage& image,
                                    const Eigen::Matrix2d& toPicture,
                                    const Eigen::Vector2d& offset, std::uint64_t budget,
                                    int columns, int rows, const StableCornerOptions& options) {
  *this = StableCornerSelection();
  if (picture.empty() || image.empty() || budget == 0 || columns < 1 || rows < 1 ||
      !toPicture.allFinite() || std::abs(toPicture.determinant()) < 1e-12) {
    return false;
  }
  // ceil(3 * budget) candidates, e.g. 300 for a budget of 100.
  const std::vector<FeaturePoint> found = Corners(
      image, static_cast<std::uint64_t>(std::ceil(kCandidateFactor * budget)), columns, rows);
  // Only corners whose descriptor disc lies on the picture: off it the image shows a made-up
  // background.
  const Eigen::Matrix2d base = toPicture.inverse();
  // The largest singular value is the most an image distance can stretch on the picture. With
  // radius r and value 2, a candidate must map at least 2(r + 1) pixels inside the picture's edge.
  const double reach = (BinaryDescriptorRadius() + 1) *
                       Eigen::JacobiSVD<Eigen::Matrix2d>(toPicture).singularValues()(0);
  for (const FeaturePoint& c : found) {
    const Eigen::Vector2d p = toPicture * Eigen::Vector2d(c.mX, c.mY) + offset;
    if (p.x() < reach - 0.5 || p.y() < reach - 0.5 || p.x() > picture.width() - 0.5 - reach ||
        p.y() > picture.height() - 0.5 - reach) {
      continue;
    }
    mCandidates.push_back(c);
    mOnPicture.push_back(p);
  }
  if (mCandidates.empty()) return false;
  mPicture = &picture;
  mImageWidth = image.width();
  mImageHeight = image.height();
  mBase = base;
  mBudget = budget;
  mColumns = columns;
  mRows = rows;
  mOptions = options;
  // Mixing in the picture scale (|det| in units of 1e-4) gives each scale its own draws for the
  // same seed.
  SeededRandom random(options.seed * 7919u +
                      static_cast<std::uint32_t>(std::lround(std::abs(base.determinant()) * 1e4)));
  // A negative view count gives no views.
  mViews.resize(static_cast<std::size_t>(std::max(0, options.views)));
  for (std::size_t v = 0; v < mViews.size(); ++v) {
    SimulatedView& view = mViews[v];
    view.turn = random.uniform(0.0, 6.283185307179586);
    view.axis = random.uniform(0.0, 3.141592653589793);
    // squeeze lies in (1 - maxTilt, 1] and zoom in [2^-scaleJitter, 2^scaleJitter).
    view.squeeze = 1.0 - random.uniform(0.0, options.maxTilt);
    view.zoom = std::exp2(random.uniform(-options.scaleJitter, options.scaleJitter));
    view.seed = options.seed + 31u * static_cast<std::uint32_t>(v);
  }
  return true;
}

// index must be below viewCount(); this view's earlier matches are replaced.
void StableCornerSelection::measureView(int index) {
  SimulatedView& drawn = mViews[static_cast<std::size_t>(index)];
  const View view = MakeView(
      *mPicture, ViewForward(mBase, drawn.turn, drawn.axis, drawn.squeeze, drawn.zoom), drawn.seed);
  const int viewColumns = std::max(1, view.image.width() / 80);
  const int viewRows = std::max(1, view.image.height() / 80);
  // One corner per 100 square pixels: a 400 x 300 view gets a budget of 1200, over a grid of about
  // one cell per 80 pixels.
  const auto viewBudget = static_cast<std::uint64_t>(view.image.width() * view.image.height() /
                                                     kPixelsPerViewCorner);
  const std::vector<FeaturePoint> found = Corners(view.image, viewBudget, viewColumns, viewRows);
  const CornerLookup lookup(found, view.image.width(), view.image.height());
  drawn.found.clear();
  for (std::size_t i = 0; i < mCandidates.size(); ++i) {
    // The candidate's picture point is mapped by the same forward map and offset that built the
    // view.
    const Eigen::Vector2d where = view.forward * mOnPicture[i] + view.offset;
    const int match = lookup.nearest(where, mOptions.redetectRadius);
    if (match >= 0) {
      // Matches are appended in rising candidate index, which select's single merge walk relies
      // on.
      drawn.found.emplace_back(i, found[static_cast<std::size_t>(match)].mDescriptors.front());
    }
  }
}

std::vector<StableCorner> StableCornerSelection::select() const {
  std::vector<StableCorner> kept;
  if (mCandidates.empty()) return kept;
  // Each candidate's distances in view order; a view that lost it charges kMissed.
  std::vector<double> distanceSum(mCandidates.size(), 0.0);
  std::vector<std::vector<const BinaryDescriptor*>> seen(mCandidates.size());
  for (const SimulatedView& view : mViews) {
    // A one-pass merge: `next` advances only when its candidate index is reached.
    auto next = view.found.begin();
    for (std::size_t i = 0; i < mCandidates.size(); ++i) {
      if (next == view.found.end() || next->first != i) {
        distanceSum[i] += kMissed;
        continue;
      }
      distanceSum[i] += static_cast<double>(
          OKAVision::HammingDistance(mCandidates[i].mDescriptors.front(), next->second));
      seen[i].push_back(&next->second);
      ++next;
    }
  }

  // Most stable first; each grid cell takes its share, then the best leftovers fill the budget.
  std::vector<std::size_t> order(mCandidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // At least 1, so a zero view count cannot divide by zero.
  const double views = std::max(1, mOptions.views);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return distanceSum[a] < distanceSum[b];
  });
  const std::size_t cells = static_cast<std::size_t>(mColumns) * mRows;
  // Budget 100 over a 4 x 3 grid gives a quota of 8 per cell.
  const std::uint64_t quota = std::max<std::uint64_t>(1, mBudget / cells);
  std::vector<std::uint64_t> taken(cells, 0);
  std::vector<bool> chosen(mCandidates.size(), false);
  std::vector<std::size_t> picks;
  // Pass 0 fills each cell up to its quota in stability order. Pass 1 ignores quotas and fills the
  // rest of the budget with the best leftovers.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i : order) {
      if (picks.size() >= mBudget) break;
      // Candidates above maxMeanDistance are skipped in both passes.
      if (chosen[i] || distanceSum[i] / views > mOptions.maxMeanDistance) continue;
      // The cell comes from the image position: x 500 in a 640-wide image with 4 columns gives 3.
      const int c = std::clamp(static_cast<int>(mCandidates[i].mX * mColumns / mImageWidth), 0,
                               mColumns - 1);
      const int r = std::clamp(static_cast<int>(mCandidates[i].mY * mRows / mImageHeight), 0,
                               mRows - 1);
      const std::size_t cell = static_cast<std::size_t>(r) * mColumns + c;
      if (pass == 0 && taken[cell] >= quota) continue;
      ++taken[cell];
      chosen[i] = true;
      picks.push_back(i);
    }
  }
  for (std::size_t i : picks) {
    StableCorner corner;
    corner.position = Eigen::Vector2d(mCandidates[i].mX, mCandidates[i].mY);
    corner.score = mCandidates[i].mScore;
    corner.meanDistance = distanceSum[i] / views;
    // The candidate's own descriptor goes first, so Majority's ties keep its bits.
    std::vector<const BinaryDescriptor*> votes{&mCandidates[i].mDescriptors.front()};
    votes.insert(votes.end(), seen[i].begin(), seen[i].end());
    corner.descriptor = Majority(votes);
    kept.push_back(corner);
  }
  return kept;
}

}  // namespace okaapi_test
