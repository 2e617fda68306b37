/*
 * Aligns a grey template with an image by ESM for translation, area-preserving affine or
 * homography warps. run() resets the histories and picks a model; align<N> first measures the
 * start warp with warpAndMeasure<N>, then repeats while mayContinue() allows. Each pass builds
 * normal equations from the mean of template and warped gradients, solves for an update, composes
 * exp(-A(d)) onto the warp and measures again. warpAndMeasure fills mSpans and mErodedSpans, and
 * align reuses the eroded spans so every gradient it reads comes from sampled pixels.
 */
#include "RIRERI/ObjectTracker/Tracker/EsmState.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/LU>
#include <unsupported/Eigen/MatrixFunctions>

#include "OKAVision/Image/SampleBilinear.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// Appended when no pixel could be compared, and returned by lastError() on an empty history; as
// the largest double it never falls below errorThreshold.
constexpr double kNoError = std::numeric_limits<double>::max();

// Jacobian row and Lie-algebra element of each motion model, in template pixel coordinates.
template <int N>
struct WarpModel;

template <>
struct WarpModel<2> {
  static void jacobian(double gx, double gy, double x, double y, double* row) {
    row[0] = gx;
    row[1] = gy;
  }
  // The matrix is nilpotent, so its exponential is exactly a translation by (d0, d1).
  static Eigen::Matrix3d algebra(const Eigen::Matrix<double, 2, 1>& d) {
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    a(0, 2) = d[0];
    a(1, 2) = d[1];
    return a;
  }
  // Image position of template pixel (x, y): the warp's translation only.
  static bool apply(const Eigen::Matrix3d& w, double x, double y, double& u, double& v) {
    u = x + w(0, 2);
    v = y + w(1, 2);
    return true;
  }
  // Row of the template: u = au x + bu, v = av x + bv, denominator aw x + bw.
  static void rowLine(const Eigen::Matrix3d& w, double y, double line[6]) {
    // Example: translation (3, -2) on row y = 5 gives u = x + 3, v = 3 and denominator 1.
    line[0] = 1.0;
    line[1] = w(0, 2);
    line[2] = 0.0;
    line[3] = y + w(1, 2);
    line[4] = 0.0;
    line[5] = 1.0;
  }
};

template <>
struct WarpModel<5> {
  static void jacobian(double gx, double gy, double x, double y, double* row) {
    row[0] = gx;
    row[1] = gy;
    row[2] = gx * y;
    row[3] = gy * x;
    // Pairs with diag(d4, -d4) in algebra(); that generator has zero trace, so det(exp(A)) = 1 and
    // area is preserved.
    row[4] = gx * x - gy * y;
  }
  static Eigen::Matrix3d algebra(const Eigen::Matrix<double, 5, 1>& d) {
    Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
    a(0, 2) = d[0];
    a(1, 2) = d[1];
    a(0, 1) = d[2];
    a(1, 0) = d[3];
    a(0, 0) = d[4];
    a(1, 1) = -d[4];
    return a;
  }
  static bool apply(const Eigen::Matrix3d& w, double x, double y, double& u, double& v) {
    u = w(0, 0) * x + w(0, 1) * y + w(0, 2);
    v = w(1, 0) * x + w(1, 1) * y + w(1, 2);
    return true;
  }
  static void rowLine(const Eigen::Matrix3d& w, double y, double line[6]) {
    line[0] = w(0, 0);
    line[1] = w(0, 1) * y + w(0, 2);
    line[2] = w(1, 0);
    line[3] = w(1, 1) * y + w(1, 2);
    line[4] = 0.0;
    line[5] = 1.0;
  }
};

template <>
struct WarpModel<8> {
  static void jacobian(double gx, double gy, double x, double y, double* row) {
    WarpModel<5>::jacobian(gx, gy, x, y, row);
    const double radial = gx * x + gy * y;
    // Pairs with a(2,2) += d5 and a(1,1) -= d5: to first order u/w moves by -x d5 and v/w by -2 y
    // d5.
    row[5] = -gx * x - 2.0 * gy * y;
    // Perspective terms: w = 1 + d6 x + d7 y divides both coordinates, so the change is -x (or -y)
    // times the radial gradient.
    row[6] = -x * radial;
    row[7] = -y * radial;
  }
  static Eigen::Matrix3d algebra(const Eigen::Matrix<double, 8, 1>& d) {
    Eigen::Matrix3d a = WarpModel<5>::algebra(d.head<5>());
    a(2, 2) += d[5];
    a(1, 1) -= d[5];
    a(2, 0) = d[6];
    a(2, 1) = d[7];
    return a;
  }
  static bool apply(const Eigen::Matrix3d& w, double x, double y, double& u, double& v) {
    const double z = w(2, 0) * x + w(2, 1) * y + w(2, 2);
    // Rejects points on or behind the vanishing line; a NaN denominator also fails this test.
    if (!(z > 0.0)) return false;
    u = (w(0, 0) * x + w(0, 1) * y + w(0, 2)) / z;
    v = (w(1, 0) * x + w(1, 1) * y + w(1, 2)) / z;
    return true;
  }
  static void rowLine(const Eigen::Matrix3d& w, double y, double line[6]) {
    WarpModel<5>::rowLine(w, y, line);
    line[4] = w(2, 0);
    line[5] = w(2, 1) * y + w(2, 2);
  }
};

// Narrows [lo, hi] to the x with slope x + offset >= 0.
void Constrain(double slope, double offset, double& lo, double& hi) {
  // Example: slope 2, offset -6 keeps x >= 3. With zero slope, a negative or NaN offset empties
  // the range by setting lo above hi.
  if (slope > 0.0) {
    lo = std::max(lo, -offset / slope);
  } else if (slope < 0.0) {
    hi = std::min(hi, -offset / slope);
  } else if (!(offset >= 0.0)) {
    hi = -1.0;
    lo = 1.0;
  }
}

// Columns [first, end) of a template row of `width` pixels whose warped position
// (au x + bu, av x + bv) / (aw x + bw) lies in [0, maxU] x [0, maxV] with a positive denominator.
EsmState::Span ClipRow(const double line[6], int32 width, double maxU, double maxV) {
  double lo = 0.0;
  double hi = static_cast<double>(width - 1);
  // Keeps the denominator at least 1e-12. The bounds below multiply through by the denominator,
  // which holds only while it is positive.
  Constrain(line[4], line[5] - 1e-12, lo, hi);  // in front: denominator > 0
  Constrain(line[0], line[1], lo, hi);          // u >= 0
  Constrain(maxU * line[4] - line[0], maxU * line[5] - line[1], lo, hi);  // u <= maxU
  Constrain(line[2], line[3], lo, hi);          // v >= 0
  Constrain(maxV * line[4] - line[2], maxV * line[5] - line[3], lo, hi);  // v <= maxV
  // An empty interval yields span {0, 0}, so the row samples nothing.
  if (!(lo <= hi)) return {0, 0};
  // Example: lo = 2.3, hi = 7.9 gives first 3 and end 8, so columns 3 to 7.
  const int32 first = static_cast<int32>(std::ceil(lo));
  const int32 end = static_cast<int32>(std::floor(hi)) + 1;
  return first < end ? EsmState::Span{first, end} : EsmState::Span{0, 0};
}

}  // namespace

// Reads x ± 1 and y ± 1, so callers pass only interior pixels. Example: a raw response of -5
// shifts to -2.
PixelVec2I32 SobelQuarter(const GrayImage& image, int32 x, int32 y) {
  const auto at = [&](int32 u, int32 v) { return static_cast<int32>(image.at(u, v)[0]); };
  const int32 gx = 2 * (at(x + 1, y) - at(x - 1, y)) + at(x + 1, y - 1) + at(x + 1, y + 1) -
                   at(x - 1, y - 1) - at(x - 1, y + 1);
  const int32 gy = 2 * (at(x, y + 1) - at(x, y - 1)) + at(x - 1, y + 1) + at(x + 1, y + 1) -
                   at(x - 1, y - 1) - at(x + 1, y - 1);
  return PixelVec2I32{{gx >> 2, gy >> 2}};
}

void EsmState::setTemplate(const GrayImage& region) {
  // Resets the whole state, settings and warp included.
  if (region.empty()) {
    *this = EsmState{};
    return;
  }
  mTemplate = region.clone();
  const int32 width = mTemplate.width();
  const int32 height = mTemplate.height();
  mTemplateGradient.allocate(width, height);
  for (int32 y = 1; y + 1 < height; ++y) {
    for (int32 x = 1; x + 1 < width; ++x) mTemplateGradient.at(x, y) = SobelQuarter(mTemplate, x, y);
  }
  // Sized once here, so warpAndMeasure and align can index any template pixel on each run.
  mWarped.allocate(width, height);
  mWarpedGradient.allocate(width, height);
}

double EsmState::lastError() const { return mErrors.empty() ? kNoError : mErrors.back(); }

// Only run() clears the histories; the three run variants append to them.
void EsmState::run(const GrayImage& image, const Eigen::Matrix3d& initialWarp) {
  mErrors.clear();
  mUpdateNorms.clear();
  mIterations = 0;
  mWarp = initialWarp;
  switch (mSettings.motionModel) {
    case 8:
      runHomography(image);
      break;
    case 5:
      run5(image);
      break;
    case 2:
      runTranslation(image);
      break;
    // Unknown models keep the initial warp and leave errors empty.
    default:
      break;
  }
}

void EsmState::runTranslation(const GrayImage& image) { align<2>(image); }
void EsmState::run5(const GrayImage& image) { align<5>(image); }
void EsmState::runHomography(const GrayImage& image) { align<8>(image); }

bool EsmState::mayContinue() const {
  // The counter is checked before each update, so up to maxIterations + 1 updates run (21 by
  // default).
  if (mIterations > mSettings.maxIterations) return false;
  if (mErrors.empty() || mErrors.back() < mSettings.errorThreshold) return false;
  if (!mUpdateNorms.empty() && mUpdateNorms.back() < mSettings.updateThreshold) return false;
  if (mErrors.size() >= 2) {
    const double last = mErrors.back();
    const double before = mErrors[mErrors.size() - 2];
    // Example: errors 60 then 59.5 with a minimumErrorChange of 1 stop here, as any growth does.
    if (last > before || std::fabs(last - before) < mSettings.minimumErrorChange) return false;
  }
  return true;
}

template <int N>
void EsmState::warpAndMeasure(const GrayImage& image) {
  const int32 width = mTemplate.width();
  const int32 height = mTemplate.height();
  // Pixels outside the spans stay 0.
  mWarped.fill(PixelGray8{{0}});
  mSpans.assign(static_cast<std::size_t>(height), Span{0, 0});
  mErodedSpans.assign(static_cast<std::size_t>(height), Span{0, 0});
  // Empty spans leave align no pixel, so it returns at its valid < N test.
  if (image.empty()) {
    mErrors.push_back(kNoError);
    return;
  }
  const double maxU = image.width() - 1;
  const double maxV = image.height() - 1;
  for (int32 y = 0; y < height; ++y) {
    double line[6];
    WarpModel<N>::rowLine(mWarp, y, line);
    const Span span = ClipRow(line, width, maxU, maxV);
    mSpans[static_cast<std::size_t>(y)] = span;
    PixelGray8* out = mWarped.row(y);
    for (int32 x = span.first; x < span.second; ++x) {
      double u = 0.0;
      double v = 0.0;
      uint8 value = 0;
      // Pixels where apply() fails keep the value 0.
      if (WarpModel<N>::apply(mWarp, x, y, u, v) && u >= 0.0 && v >= 0.0) {
        SampleBilinear(image, u, v, value);
      }
      out[x][0] = value;
    }
  }

  // Columns whose 3 x 3 neighbourhood lies inside the spans of the row and both neighbours.
  double sum = 0.0;
  int64 count = 0;
  for (int32 y = 1; y + 1 < height; ++y) {
    const Span& above = mSpans[static_cast<std::size_t>(y - 1)];
    const Span& here = mSpans[static_cast<std::size_t>(y)];
    const Span& below = mSpans[static_cast<std::size_t>(y + 1)];
    // Shrinks and intersects the spans so Sobel on mWarped reads only sampled pixels. Example:
    // [2,10), [1,12) and [3,11) give [4,9).
    const int32 first = std::max({above.first, here.first, below.first}) + 1;
    const int32 end = std::min({above.second, here.second, below.second}) - 1;
    if (first >= end) continue;
    mErodedSpans[static_cast<std::size_t>(y)] = {first, end};
    const PixelGray8* warped = mWarped.row(y);
    const PixelGray8* templ = mTemplate.row(y);
    for (int32 x = first; x < end; ++x) {
      const double e = static_cast<double>(warped[x][0]) - static_cast<double>(templ[x][0]);
      sum += e * e;
    }
    count += end - first;
  }
  // RMS of warped minus template over the eroded pixels.
  mErrors.push_back(count > 0 ? std::sqrt(sum / static_cast<double>(count)) : kNoError);
}

template <int N>
void EsmState::align(const GrayImage& image) {
  // Without a template nothing is appended and the warp stays as given.
  if (!hasTemplate()) return;
  using Vector = Eigen::Matrix<double, N, 1>;
  using Matrix = Eigen::Matrix<double, N, N>;
  warpAndMeasure<N>(image);
  while (mayContinue()) {
    Matrix jtj = Matrix::Zero();
    Vector jte = Vector::Zero();
    int64 valid = 0;
    for (int32 y = 1; y + 1 < mTemplate.height(); ++y) {
      const Span& span = mErodedSpans[static_cast<std::size_t>(y)];
      for (int32 x = span.first; x < span.second; ++x) {
        const PixelVec2I32 warpedGradient = SobelQuarter(mWarped, x, y);
        mWarpedGradient.at(x, y) = warpedGradient;
        const PixelVec2I32& templateGradient = mTemplateGradient.at(x, y);
        // Each SobelQuarter is about twice the per-pixel derivative, so the sum times 0.25 is the
        // mean derivative of the two images.
        const double gx = static_cast<double>(templateGradient[0] + warpedGradient[0]) * 0.25;
        const double gy = static_cast<double>(templateGradient[1] + warpedGradient[1]) * 0.25;
        const double e =
            static_cast<double>(mWarped.at(x, y)[0]) - static_cast<double>(mTemplate.at(x, y)[0]);
        Vector j;
        WarpModel<N>::jacobian(gx, gy, x, y, j.data());
        // Gauss-Newton normal equations J^T J d = J^T e, where e is warped minus template.
        jtj.noalias() += j * j.transpose();
        jte.noalias() += j * e;
        ++valid;
      }
    }
    // Fewer samples than parameters cannot determine d; the run ends without appending a norm.
    if (valid < N) return;
    const Vector d = jtj.fullPivLu().solve(jte);
    // A solution that is not finite ends the run.
    if (!d.allFinite()) return;
    mUpdateNorms.push_back(d.squaredNorm());
    // Negated because e is warped minus template. Right composition applies the step in template
    // coordinates.
    const Eigen::Matrix3d step = (-WarpModel<N>::algebra(d)).exp();
    mWarp = mWarp * step;
    warpAndMeasure<N>(image);
    // Counted after the new error is appended, so errors holds iterations + 1 entries once a
    // template is set.
    ++mIterations;
  }
}

}  // namespace RIRERI
