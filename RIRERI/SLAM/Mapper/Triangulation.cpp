/*
 * Triangulates a map point from two world-to-camera poses and normalised observations. triangulate
 * first gates the pair: it computes camera centres from the inverted poses for the baseline test
 * and feeds the rotated viewing rays to viewingRayCosine for the parallax test. It then solves the
 * linear system in triangulateLinear and optionally refines the result with
 * MapHelper::refinePoint. Every failure leaves the output untouched, except after refinement.
 */
#include "RIRERI/SLAM/Mapper/Triangulation.h"

#include <Eigen/SVD>
#include <cmath>
#include <vector>

#include "RIRERI/SLAM/Common/MapHelper.h"

namespace RIRERI {
namespace SLAM {

namespace {

// Below this homogeneous scale (of a unit null vector) the point is taken to lie at infinity.
constexpr double kMinHomogeneousScale = 1e-12;

}  // namespace

bool triangulateLinear(const OKAVision::SE3d& poseA, const Eigen::Vector2d& observationA,
                       const OKAVision::SE3d& poseB, const Eigen::Vector2d& observationB,
                       Eigen::Vector3d& point) {
  const Eigen::Matrix<double, 3, 4> A = poseA.matrix().topRows<3>();
  const Eigen::Matrix<double, 3, 4> B = poseB.matrix().topRows<3>();
  Eigen::Matrix4d system;
  // Each observation gives two rows from x·(P3·X) − P1·X = 0 and y·(P3·X) − P2·X = 0, where P is
  // the 3 x 4 pose matrix.
  system.row(0) = observationA.y() * A.row(2) - A.row(1);
  system.row(1) = observationA.x() * A.row(2) - A.row(0);
  system.row(2) = observationB.y() * B.row(2) - B.row(1);
  system.row(3) = observationB.x() * B.row(2) - B.row(0);
  if (!system.allFinite()) return false;
  // The null vector is the column of V for the smallest singular value, which Eigen orders last.
  const Eigen::JacobiSVD<Eigen::Matrix4d> svd(system, Eigen::ComputeFullV);
  const Eigen::Vector4d homogeneous = svd.matrixV().col(3);
  // The negated form also rejects a NaN scale.
  if (!(std::abs(homogeneous.w()) > kMinHomogeneousScale)) return false;
  const Eigen::Vector3d candidate = homogeneous.head<3>() / homogeneous.w();
  if (!candidate.allFinite()) return false;
  // Cheirality test in both cameras. Writing it as a negated "> 0" also rejects NaN depths.
  if (!(poseA.transform(candidate).z() > 0.0) || !(poseB.transform(candidate).z() > 0.0)) {
    return false;
  }
  point = candidate;
  return true;
}

double viewingRayCosine(const OKAVision::SE3d& poseCameraToWorldA,
                        const Eigen::Vector2d& observationA,
                        const OKAVision::SE3d& poseCameraToWorldB,
                        const Eigen::Vector2d& observationB) {
  Eigen::Vector3d rayA =
      poseCameraToWorldA.rotationMatrix() * Eigen::Vector3d(observationA.x(), observationA.y(), 1.0);
  Eigen::Vector3d rayB =
      poseCameraToWorldB.rotationMatrix() * Eigen::Vector3d(observationB.x(), observationB.y(), 1.0);
  if (rayA.squaredNorm() > 0.0) rayA.normalize();
  if (rayB.squaredNorm() > 0.0) rayB.normalize();
  return rayA.dot(rayB);
}

bool triangulate(const TriangulationSettings& settings, const OKAVision::SE3d& poseA,
                 const Eigen::Vector2d& observationA, const OKAVision::SE3d& poseB,
                 const Eigen::Vector2d& observationB, bool refine, Eigen::Vector3d& point) {
  // A threshold of zero or less switches its test off. The inversion is only paid when some test
  // is on.
  if (settings.mMinSquaredBaseline > 0.0 || settings.mMinParallaxDegrees > 0.0) {
    const OKAVision::SE3d inverseA = poseA.inverse();
    const OKAVision::SE3d inverseB = poseB.inverse();
    // The inverses are camera-to-world, so their translations are the camera centres.
    if (settings.mMinSquaredBaseline > 0.0 &&
        !((inverseA.mTranslation - inverseB.mTranslation).squaredNorm() >=
          settings.mMinSquaredBaseline)) {
      return false;
    }
    if (settings.mMinParallaxDegrees > 0.0) {
      const double cosine = viewingRayCosine(inverseA, observationA, inverseB, observationB);
      // A larger angle has a smaller cosine, so the pair passes when the cosine is at most
      // cos(minimum). With a 1 degree minimum (cos ≈ 0.99985), rays 0.5 degrees apart (cos ≈
      // 0.99996) fail.
      if (!(cosine <= std::cos(settings.mMinParallaxDegrees * 3.141592653589793 / 180.0))) {
        return false;
      }
    }
  }
  Eigen::Vector3d linear;
  if (!triangulateLinear(poseA, observationA, poseB, observationB, linear)) return false;
  if (!refine) {
    point = linear;
    return true;
  }
  const std::vector<OKAVision::SE3d> poses{poseA, poseB};
  const std::vector<Eigen::Vector2d> observations{observationA, observationB};
  const bool refined = MapHelper::refinePoint(settings, poses, observations, linear,
                                              settings.mMaxRefineIterations, 0.0);
  // `point` receives `linear` after the call, whether or not the refinement succeeded. The caller
  // must check the return value.
  point = linear;
  return refined;
}

}  // namespace SLAM
}  // namespace RIRERI
