/*
 * Builds a synthetic set of plane-to-image matches for a steeply tilted close view, each labelled
 * right or wrong, ordered the way the detector ranks them. Right matches cluster around five
 * random plane spots and are mapped through the view into a 640 x 480 frame with pixel noise and
 * jittered scale. Wrong matches pair uniform frame positions with uniform plane points at scales
 * spread around the view's typical scale. All randomness comes from one std::mt19937 seeded by
 * `seed`, so the order of draws fixes the scene.
 */
#include "support/PairMatchScene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "RIRERI/ObjectTracker/Detector/Image/NeighbourSupport.h"
#include "support/PlaneHomography.h"

namespace okaapi_test {

namespace {

// The principal point, at the centre of the 640 x 480 frame; it is added after scaling by the
// focal length.
const Eigen::Vector2d kSceneCentre(320.0, 240.0);

}  // namespace

Eigen::Matrix3d SteepCloseUpView() {
  return TiltedPlaneHomography(50.0, Eigen::Vector3d(0.0, 0.0, 0.2));
}

PairMatchScene MakePairMatchScene(int rightCount, int wrongCount, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> planeX(-0.1, 0.1), planeY(-0.08, 0.08);
  std::uniform_real_distribution<double> frameX(0.0, 640.0), frameY(0.0, 480.0);
  std::uniform_real_distribution<double> scaleError(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  PairMatchScene scene;
  scene.mView = SteepCloseUpView();
  const Eigen::Matrix3d& view = scene.mView;
  // The scale at the plane origin; the wrong matches' scales are spread around it.
  const double typicalScale = LocalPixelScale(view, Eigen::Vector2d::Zero(), kPairSceneFocal);
  // Right matches lie on a few textured spots of the picture, as in a picture of little detail.
  std::vector<Eigen::Vector2d> spots;
  for (int i = 0; i < 5; ++i) spots.emplace_back(planeX(rng), planeY(rng));
  std::uniform_real_distribution<double> spotOffset(-0.02, 0.02);
  std::vector<RIRERI::PairMatch> matches;
  std::vector<char> right;
  while (static_cast<int>(matches.size()) < rightCount) {
    // Chooses the spot by match count, so a rejected draw retries the same spot and right matches
    // spread evenly over the five.
    const Eigen::Vector2d& spot = spots[matches.size() % spots.size()];
    const Eigen::Vector2d plane = spot + Eigen::Vector2d(spotOffset(rng), spotOffset(rng));
    // Rejected points draw fresh offsets; the loop runs until rightCount points pass both checks.
    if (std::abs(plane.x()) > 0.1 || std::abs(plane.y()) > 0.08) continue;
    const Eigen::Vector2d frame = kPairSceneFocal * MapPlanePoint(view, plane) + kSceneCentre +
                                  Eigen::Vector2d(noise(rng), noise(rng));
    if (frame.x() < 0.0 || frame.y() < 0.0 || frame.x() >= 640.0 || frame.y() >= 480.0) continue;
    // pow(1.25, e) with e in -1 .. 1 puts the scale between 0.8 and 1.25 times the true local
    // scale.
    const double scale =
        LocalPixelScale(view, plane, kPairSceneFocal) * std::pow(1.25, scaleError(rng));
    // The normalised image point comes from the noisy frame position, so it carries the same pixel
    // noise.
    matches.push_back({frame, plane, (frame - kSceneCentre) / kPairSceneFocal, scale});
    right.push_back(1);
  }
  for (int i = 0; i < wrongCount; ++i) {
    const Eigen::Vector2d frame(frameX(rng), frameY(rng));
    // Wrong scales span half to twice the typical scale.
    const double scale = typicalScale * std::pow(2.0, scaleError(rng));
    matches.push_back({frame, Eigen::Vector2d(planeX(rng), planeY(rng)),
                       (frame - kSceneCentre) / kPairSceneFocal, scale});
    right.push_back(0);
  }
  // Random order, then best supported first, as the detector ranks its matches.
  std::vector<std::size_t> order(matches.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Shuffling before the stable sort means matches with equal support end up in random order
  // rather than right ones first.
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<RIRERI::SupportPoint> points;
  for (const RIRERI::PairMatch& m : matches) points.push_back({m.mFrame, m.mPlane, m.mScale});
  // Support is indexed by original match index, which is why the comparator looks up support[a]
  // and not a position in `order`.
  std::vector<OKAVision::uint32> support = RIRERI::NeighbourSupport(points, 40.0, 1.4);
  // Counts below 4 become 0, so weakly supported matches tie with unsupported ones and stay
  // shuffled among them.
  for (OKAVision::uint32& s : support) s = s >= 4 ? s : 0;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return support[a] > support[b]; });
  // mMatches and mRight are filled in the same order, so index i of each refers to the same match.
  for (std::size_t i : order) {
    scene.mMatches.push_back(matches[i]);
    scene.mRight.push_back(right[i]);
  }
  return scene;
}

}  // namespace okaapi_test
