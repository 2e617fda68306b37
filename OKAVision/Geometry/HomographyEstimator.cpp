/*
 * Fits plane-to-plane homographies for a robust estimator. GatheredPoints supplies either the
 * listed sample or all points; estimatePoints optionally normalises both point sets, and solve
 * builds the 2n-row linear system and chooses LU, QR or SVD by method and point count. The
 * normalisation is then undone, and the result is stored only when it is finite. Transfer
 * residuals score a model, refineOnInliers refits on the inliers and rescores, and isValidSample
 * rejects collinear or orientation-inconsistent samples before fitting. PoseFromHomography turns a
 * homography into a plane pose.
 */
#include "OKAVision/Geometry/HomographyEstimator.h"

#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>

// GCC reports Eigen's fixed-size 8 x 9 SVD internals as maybe-uninitialised (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace OKAVision {
namespace {

// The source and target points of the listed indices (all when the list is empty). A sample of
// at most four (RANSAC's case, once per iteration) is copied into fixed arrays, so checking
// and fitting it allocates nothing; all points are read in place.
template <typename T, typename Data>
class GatheredPoints {
 public:
  using Vector2 = Eigen::Matrix<T, 2, 1>;

  // False when an index is out of range for either list.
  bool gather(const Data& data, const std::vector<uint64>& indices) {
    // With no indices the caller's vectors are read in place; the count is the shorter length, but
    // unequal lengths still return false.
    if (indices.empty()) {
      mCount = std::min(data.mSourcePoints.size(), data.mTargetPoints.size());
      mSourcePoints = data.mSourcePoints.data();
      mTargetPoints = data.mTargetPoints.data();
      return data.mSourcePoints.size() == data.mTargetPoints.size();
    }
    // All indices are checked before any copying.
    for (uint64 i : indices) {
      if (i >= data.mSourcePoints.size() || i >= data.mTargetPoints.size()) return false;
    }
    mCount = indices.size();
    Vector2* source = mSmallSource.data();
    Vector2* target = mSmallTarget.data();
    // More than four indices fall back to the heap vectors.
    if (mCount > mSmallSource.size()) {
      mSource.resize(mCount);
      mTarget.resize(mCount);
      source = mSource.data();
      target = mTarget.data();
    }
    for (std::size_t k = 0; k < mCount; ++k) {
      source[k] = data.mSourcePoints[static_cast<std::size_t>(indices[k])];
      target[k] = data.mTargetPoints[static_cast<std::size_t>(indices[k])];
    }
    // These pointers point into this object or into `data`, so source() and target() are valid
    // only while both live and until the next gather().
    mSourcePoints = source;
    mTargetPoints = target;
    return true;
  }

  const Vector2* source() const { return mSourcePoints; }
  const Vector2* target() const { return mTargetPoints; }
  std::size_t size() const { return mCount; }

 private:
  std::array<Vector2, 4> mSmallSource;
  std::array<Vector2, 4> mSmallTarget;
  std::vector<Vector2> mSource;
  std::vector<Vector2> mTarget;
  const Vector2* mSourcePoints = nullptr;
  const Vector2* mTargetPoints = nullptr;
  std::size_t mCount = 0;
};

// Rows 2i and 2i + 1 of the homography system (8 columns, a ninth for the homogeneous form).
template <typename T, typename Matrix>
void FillRows(Matrix& a, std::size_t i, const Eigen::Matrix<T, 2, 1>& s,
              const Eigen::Matrix<T, 2, 1>& t, bool homogeneous) {
  // From t.x (h31 x + h32 y + h33) = h11 x + h12 y + h13: columns 0 to 2 hold H's first row, 3 to
  // 5 its second, 6 and 7 h31 and h32. In the inhomogeneous form h33 = 1, so the right-hand side
  // is t.x and t.y.
  const Eigen::Index r = static_cast<Eigen::Index>(2 * i);
  a(r, 0) = s.x();
  a(r, 1) = s.y();
  a(r, 2) = T(1);
  a(r, 3) = T(0);
  a(r, 4) = T(0);
  a(r, 5) = T(0);
  a(r, 6) = -t.x() * s.x();
  a(r, 7) = -t.x() * s.y();
  a(r + 1, 0) = T(0);
  a(r + 1, 1) = T(0);
  a(r + 1, 2) = T(0);
  a(r + 1, 3) = s.x();
  a(r + 1, 4) = s.y();
  a(r + 1, 5) = T(1);
  a(r + 1, 6) = -t.y() * s.x();
  a(r + 1, 7) = -t.y() * s.y();
  // Column 8 is written only for the homogeneous form; the inhomogeneous matrices have 8 columns.
  if (homogeneous) {
    a(r, 8) = -t.x();
    a(r + 1, 8) = -t.y();
  }
}

template <typename T, typename Vector>
Eigen::Matrix<T, 3, 3> FromSolution(const Vector& h, bool homogeneous) {
  Eigen::Matrix<T, 3, 3> m;
  // The comma initialiser fills row by row, matching the column order of FillRows.
  m << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), homogeneous ? h(8) : T(1);
  return m;
}

// Orientation of the triangle (a, b, c): det of the rows (x, y, 1).
template <typename T>
T Orientation(const Eigen::Matrix<T, 2, 1>& a, const Eigen::Matrix<T, 2, 1>& b,
              const Eigen::Matrix<T, 2, 1>& c) {
  Eigen::Matrix<T, 3, 3> m;
  m << a.x(), a.y(), T(1), b.x(), b.y(), T(1), c.x(), c.y(), T(1);
  return m.determinant();
}

// True when some pair of earlier points among the `count` points is collinear with the last.
template <typename T>
bool HasCollinearTriple(const Eigen::Matrix<T, 2, 1>* points, std::size_t count) {
  if (count < 3) return false;
  const Eigen::Matrix<T, 2, 1>& q = points[count - 1];
  const T tolerance = T(1.192092896e-7);
  // Only triples that contain the last point are tested; for four points those are the pairs (0,
  // 1), (0, 2) and (1, 2) with point 3.
  for (std::size_t i = 1; i + 1 < count; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const Eigen::Matrix<T, 2, 1>& a = points[j];
      const Eigen::Matrix<T, 2, 1>& b = points[i];
      // Twice the signed area of triangle (a, b, q).
      const T cross = (a.x() - q.x()) * (b.y() - q.y()) - (a.y() - q.y()) * (b.x() - q.x());
      // The tolerance scales with the coordinate differences, so the test does not depend on the
      // units of the points.
      const T scale = std::abs(b.y() - q.y()) + std::abs(b.x() - q.x()) +
                      std::abs(a.x() - q.x()) + std::abs(a.y() - q.y());
      if (std::abs(cross) <= tolerance * scale) return true;
    }
  }
  return false;
}

// Target point minus the source point mapped by `model`, for correspondence i.
template <typename T>
Eigen::Matrix<T, 2, 1> TransferResidual(const CorrespondenceData<T, 2, 2>& data,
                                        const Eigen::Matrix<T, 3, 3>& model, std::size_t i) {
  const Eigen::Matrix<T, 2, 1>& s = data.mSourcePoints[i];
  const Eigen::Matrix<T, 3, 1> p = model * Eigen::Matrix<T, 3, 1>(s.x(), s.y(), T(1));
  return data.mTargetPoints[i] - Eigen::Matrix<T, 2, 1>(p.x() / p.z(), p.y() / p.z());
}

}  // namespace

template <typename T>
bool HomographyEstimator<T>::estimate(Matrix3& model, const Data& data, const Indices& sample) {
  GatheredPoints<T, Data> points;
  if (!points.gather(data, sample)) return false;
  // An empty sample gathers every correspondence.
  return estimatePoints(points.source(), points.target(), points.size(), model);
}

template <typename T>
bool HomographyEstimator<T>::estimate(const std::vector<Vector2>& source,
                                      const std::vector<Vector2>& target, Matrix3& homography) {
  if (source.size() != target.size()) return false;
  return estimatePoints(source.data(), target.data(), source.size(), homography);
}

template <typename T>
bool HomographyEstimator<T>::estimatePoints(const Vector2* source, const Vector2* target,
                                            std::size_t count, Matrix3& homography) {
  // Four points give the eight equations needed for eight unknowns.
  if (count < 4) return false;
  Matrix3 h;
  if (mOptions.mNormalize) {
    // Copies are normalised, so the caller's points are left as they were.
    std::vector<Vector2> normalizedSource(source, source + count);
    std::vector<Vector2> normalizedTarget(target, target + count);
    PointNormalization<T> sourceNormalization;
    PointNormalization<T> targetNormalization;
    if (!sourceNormalization.normalize(normalizedSource) ||
        !targetNormalization.normalize(normalizedTarget)) {
      return false;
    }
    Matrix3 normalizedH;
    if (!solve(normalizedSource.data(), normalizedTarget.data(), count, normalizedH)) {
      return false;
    }
    const T s = targetNormalization.mScale;
    const Vector2& c = targetNormalization.mCentroid;
    Matrix3 targetInverse;
    // Undoes the target normalisation: a normalised point u maps back to u / s + c.
    targetInverse << T(1) / s, T(0), c.x(), T(0), T(1) / s, c.y(), T(0), T(0), T(1);
    // H = T_target^-1 * H_normalised * T_source, so H maps the caller's raw coordinates.
    h = targetInverse * normalizedH * sourceNormalization.mTransform;
    mSourceNormalization = sourceNormalization;
    mTargetNormalization = targetNormalization;
  } else if (!solve(source, target, count, h)) {
    return false;
  }
  // A failed fit leaves mHomography and `homography` unchanged.
  if (!h.allFinite()) return false;
  mHomography = h;
  homography = h;
  return true;
}

template <typename T>
bool HomographyEstimator<T>::solve(const Vector2* source, const Vector2* target, std::size_t n,
                                   Matrix3& homography) const {
  const bool homogeneous = mOptions.mMethod != 1;
  // Four points in inhomogeneous form give a square 8 x 8 system; a rank below 8 means the points
  // are degenerate.
  if (!homogeneous && n == 4) {
    Eigen::Matrix<T, 8, 8> a;
    Eigen::Matrix<T, 8, 1> b;
    for (std::size_t i = 0; i < 4; ++i) {
      FillRows<T>(a, i, source[i], target[i], false);
      b(static_cast<Eigen::Index>(2 * i)) = target[i].x();
      b(static_cast<Eigen::Index>(2 * i + 1)) = target[i].y();
    }
    const Eigen::FullPivLU<Eigen::Matrix<T, 8, 8>> lu(a);
    if (lu.rank() < 8) return false;
    homography = FromSolution<T>(Eigen::Matrix<T, 8, 1>(lu.solve(b)), false);
    return true;
  }
  if (!homogeneous) {
    Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> a(2 * n, 8);
    Eigen::Matrix<T, Eigen::Dynamic, 1> b(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      FillRows<T>(a, i, source[i], target[i], false);
      b(static_cast<Eigen::Index>(2 * i)) = target[i].x();
      b(static_cast<Eigen::Index>(2 * i + 1)) = target[i].y();
    }
    // Column-pivoting QR solves it as accurately as an SVD at a fraction of the cost: refits run
    // it on every growing inlier set.
    const Eigen::ColPivHouseholderQR<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>> qr(a);
    if (qr.rank() < 8) return false;  // degenerate points: no unique least-squares solution
    homography = FromSolution<T>(Eigen::Matrix<T, 8, 1>(qr.solve(b)), false);
    return true;
  }
  // The homogeneous form solves a * h = 0. A fixed 8 x 9 matrix avoids allocation, and rank 8
  // leaves a one-dimensional null space, unique up to scale.
  if (n == 4) {
    Eigen::Matrix<T, 8, 9> a;
    for (std::size_t i = 0; i < 4; ++i) FillRows<T>(a, i, source[i], target[i], true);
    const Eigen::JacobiSVD<Eigen::Matrix<T, 8, 9>> svd(a, Eigen::ComputeFullV);
    if (svd.rank() < 8) return false;
    // V's last column belongs to the smallest singular value, which spans the null space.
    homography = FromSolution<T>(Eigen::Matrix<T, 9, 1>(svd.matrixV().col(8)), true);
    return true;
  }
  Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> a(2 * n, 9);
  for (std::size_t i = 0; i < n; ++i) FillRows<T>(a, i, source[i], target[i], true);
  // Full V is 9 x 9 whatever n is, so column 8 always exists; for n > 4 it is the least-squares
  // solution with norm 1.
  const Eigen::JacobiSVD<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>> svd(a, Eigen::ComputeFullV);
  if (svd.rank() < 8) return false;
  homography = FromSolution<T>(Eigen::Matrix<T, 9, 1>(svd.matrixV().col(8)), true);
  return true;
}

template <typename T>
typename HomographyEstimator<T>::Result HomographyEstimator<T>::computeResiduals(
    const Data& data, const Matrix3& model, const Indices& indices) const {
  return ScoreResiduals<T, 2>(data.size(), indices, mOptions.mThreshold,
                              [&](std::size_t i, Vector2& residual) {
                                residual = TransferResidual<T>(data, model, i);
                                return true;
                              });
}

template <typename T>
std::size_t HomographyEstimator<T>::countInliers(const Data& data, const Matrix3& model,
                                                 const Indices& indices) const {
  return CountInliers<T, 2>(data.size(), indices, mOptions.mThreshold,
                            [&](std::size_t i, Vector2& residual) {
                              residual = TransferResidual<T>(data, model, i);
                              return true;
                            });
}

template <typename T>
typename HomographyEstimator<T>::Matrix3 HomographyEstimator<T>::refineOnInliers(
    Result& residuals, const Data& data, const Matrix3& start) {
  Matrix3 refined;
  // An empty inlier list would mean "all correspondences" to estimate().
  if (residuals.mInliers.empty() || !estimate(refined, data, residuals.mInliers)) return start;
  // On success the residuals are replaced by those of the refined model, scored with an empty
  // index list. On failure they are left as they were and `start` is returned.
  residuals = computeResiduals(data, refined, Indices());
  return refined;
}

template <typename T>
bool HomographyEstimator<T>::isValidSample(const Data& data, const Indices& sample) const {
  GatheredPoints<T, Data> points;
  // Unlike estimate(), an empty sample is rejected here rather than read as all points.
  if (sample.empty() || !points.gather(data, sample)) return false;
  const Vector2* source = points.source();
  const Vector2* target = points.target();
  // Only triples ending in the last point are tested, so earlier triples must have been checked as
  // the sample grew.
  if (HasCollinearTriple(source, points.size()) || HasCollinearTriple(target, points.size())) {
    return false;
  }
  // The orientation test applies only to minimal four-point samples.
  if (points.size() != 4) return true;
  // The four triangles of four points, each leaving out one point.
  static const int kTriples[4][3] = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
  int flipped = 0;
  for (const auto& t : kTriples) {
    const T a = Orientation(source[t[0]], source[t[1]], source[t[2]]);
    const T b = Orientation(target[t[0]], target[t[1]], target[t[2]]);
    // A zero product, from a degenerate triangle, is not counted as flipped.
    if (a * b < T(0)) ++flipped;
  }
  // All four kept or all four reversed is accepted; reversing all four is a mirror image, for
  // example x mapped to -x.
  return flipped == 0 || flipped == 4;
}

template <typename T>
SE3<T> PoseFromHomography(const Eigen::Matrix<T, 3, 3>& homography) {
  using Vector3 = Eigen::Matrix<T, 3, 1>;
  Vector3 r1 = homography.col(0);
  Vector3 r2 = homography.col(1);
  const T n1 = r1.norm();
  const T n2 = r2.norm();
  // The mean of the two column norms is the scale shared by the translation column.
  const T scale = (n1 + n2) / T(2);
  // Zero columns are left as they are to avoid dividing by zero.
  if (n1 != T(0)) r1 /= n1;
  if (n2 != T(0)) r2 /= n2;
  const Vector3 r3 = r1.cross(r2);
  // Zero first columns carry no scale: the translation is then left at zero.
  Vector3 t = scale > T(0) ? Vector3(homography.col(2) / scale) : Vector3(Vector3::Zero());
  // Negating r1 and r2 leaves r3 = r1 x r2 unchanged, so the rotation keeps determinant +1 after
  // the flip to positive depth.
  if (t.z() < T(0)) {
    r1 = -r1;
    r2 = -r2;
    t = -t;
  }
  Eigen::Matrix<T, 3, 3> rotation;
  rotation.col(0) = r1;
  rotation.col(1) = r2;
  rotation.col(2) = r3;
  return SE3<T>(rotation, t);
}

// Explicit instantiations that match the extern declarations in the header.
template class HomographyEstimator<double>;
template SE3<double> PoseFromHomography<double>(const Eigen::Matrix<double, 3, 3>&);
template SE3<float> PoseFromHomography<float>(const Eigen::Matrix<float, 3, 3>&);

}  // namespace OKAVision
