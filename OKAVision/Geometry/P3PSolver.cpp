/*
 * Solves the perspective-three-point problem in closed form. SolveP3PMinimal builds orthonormal
 * frames from the three points and the first two bearings and forms a quartic in the cosine of an
 * unknown angle. It solves that quartic with SolveQuartic (Ferrari's method), polishes the roots
 * by Newton steps and turns each root with |cos| <= 1 into a rotation and a translation. solveP3P
 * lifts normalised image points to unit bearings, runs the minimal solver on the first three, and
 * ranks candidates by a fourth point when there is one.
 */
#include "OKAVision/Geometry/P3PSolver.h"

#include "OKAVision/Geometry/Rotation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace OKAVision {
namespace {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;
using Complex = std::complex<double>;

double EvaluateQuartic(const std::array<double, 5>& a, double x) {
  return (((a[0] * x + a[1]) * x + a[2]) * x + a[3]) * x + a[4];
}

double EvaluateQuarticDerivative(const std::array<double, 5>& a, double x) {
  return ((4.0 * a[0] * x + 3.0 * a[1]) * x + 2.0 * a[2]) * x + a[3];
}

}  // namespace

std::array<double, 4> SolveQuartic(const std::array<double, 5>& coefficients) {
  const double a4 = coefficients[0];
  const double a3 = coefficients[1];
  const double a2 = coefficients[2];
  const double a1 = coefficients[3];
  const double a0 = coefficients[4];
  const double a4Squared = a4 * a4;
  const double a3Squared = a3 * a3;
  // p, q and r define the depressed quartic y^4 + p y^2 + q y + r, reached by substituting x = y +
  // b, with b = -a3 / (4 a4) as below.
  const double p = (8.0 * a2 * a4 - 3.0 * a3Squared) / (8.0 * a4Squared);
  const double q = (a3Squared * a3 - 4.0 * a2 * a3 * a4 + 8.0 * a1 * a4Squared) / (8.0 * a4Squared * a4);
  const double r = (256.0 * a0 * a4Squared * a4 - 3.0 * a3Squared * a3Squared -
                    64.0 * a1 * a3 * a4Squared + 16.0 * a2 * a4 * a3Squared) /
                   (256.0 * a4Squared * a4Squared);
  const double p3 = (p * p / 12.0 + r) / 3.0;
  const double q3 = (72.0 * r * p - 2.0 * p * p * p - 27.0 * q * q) / 432.0;
  const Complex root = std::sqrt(Complex(q3 * q3 - p3 * p3 * p3, 0.0));
  // The sign of root is matched to -q3 so the two terms add in magnitude instead of cancelling.
  const Complex w = q3 >= 0.0 ? -root - q3 : root - q3;
  double t;
  // A real w means the discriminant q3^2 - p3^3 is non-negative, so the real cube root gives the
  // resolvent root t directly.
  if (w.imag() == 0.0) {
    const double cube = std::cbrt(w.real());
    t = 2.0 * (cube + p3 / cube);
  } else {
    // With a negative discriminant |w|^2 = p3^3, so p3 / cube is the conjugate of the cube root
    // and 2 (cube + p3 / cube) reduces to four times its real part.
    t = 4.0 * std::pow(w, 1.0 / 3.0).real();
  }
  const Complex m = std::sqrt(Complex(-2.0 * p / 3.0 + t, 0.0));
  const double b = -a3 / (4.0 * a4);
  const double c1 = 4.0 * p / 3.0 + t;
  const Complex c2 = 2.0 * q / m;
  // Only real parts are kept, so a complex pair of roots reports its shared real part b ± m/2
  // twice.
  const double plus = std::sqrt(-(c1 + c2)).real() / 2.0;
  const double minus = std::sqrt(-(c1 - c2)).real() / 2.0;
  return {b + m.real() / 2.0 + plus, b + m.real() / 2.0 - plus, b - m.real() / 2.0 + minus,
          b - m.real() / 2.0 - minus};
}

std::vector<P3PSolution> SolveP3PMinimal(const std::array<Vector3, 3>& points,
                                         const std::array<Vector3, 3>& bearings) {
  std::vector<P3PSolution> solutions;
  const Vector3& p1 = points[0];
  const Vector3& p2 = points[1];
  const Vector3& p3 = points[2];
  const Vector3& b1 = bearings[0];
  const Vector3& b2 = bearings[1];
  const Vector3& b3 = bearings[2];

  // A zero p12 (coincident p1 and p2) or a zero b12Norm (parallel first two bearings) makes k1 or
  // k3 NaN. That NaN reaches the quartic, and the finiteness check below catches it.
  const double p12 = (p1 - p2).norm();
  const Vector3 k1 = (p1 - p2) / p12;
  const Vector3 b12 = b1.cross(b2);
  const double b12Norm = b12.norm();
  // b1, k3 and w = b1 x k3 form an orthonormal frame when b1 has unit length, because k3 is
  // perpendicular to b1.
  const Vector3 k3 = b12 / b12Norm;
  const Vector3 w = b1.cross(k3);
  const Vector3 u1 = p1 - p3;
  const Vector3 v1 = b1.cross(b3);
  const Vector3 v2 = b2.cross(b3);
  const Vector3 u1k1 = u1.cross(k1);
  // delta is the distance from p3 to the line through p1 and p2, and n is the unit normal of the
  // three points' plane.
  const double delta = u1k1.norm();
  const Vector3 n = u1k1 / delta;

  const double k3b3 = k3.dot(b3);
  const double u1DotK1 = u1.dot(k1);
  const double wv2 = w.dot(v2);
  const double f11 = delta * k3b3;
  const double f13 = delta * k3.dot(v1);
  const double f15 = -u1DotK1 * k3b3;
  const double f21 = delta * wv2;
  const double f22 = delta * b12Norm * k3b3;
  const double f23 = delta * k3.dot(v2);
  const double f24 = (u1DotK1 - p12) * b12Norm * k3b3;
  const double f25 = -(u1DotK1 - p12) * wv2;
  const double g1 = f13 * f22;
  const double g2 = f13 * f25 - f15 * f23;
  const double g3 = f11 * f23 - f13 * f21;
  const double g4 = -f13 * f24;
  const double g5 = f11 * f22;
  const double g6 = f11 * f25 - f15 * f21;
  const double g7 = -f15 * f24;

  const std::array<double, 5> quartic = {
      g5 * g5 + g1 * g1 + g3 * g3,
      2.0 * (g5 * g6 + g1 * g2 + g3 * g4),
      g6 * g6 + 2.0 * g5 * g7 + g2 * g2 + g4 * g4 - g1 * g1 - g3 * g3,
      2.0 * (g6 * g7 - g1 * g2 - g3 * g4),
      g7 * g7 - g2 * g2 - g4 * g4};
  for (double v : quartic) {
    if (!std::isfinite(v)) return solutions;  // degenerate points or bearings
  }
  std::array<double, 4> roots = SolveQuartic(quartic);
  // Two Newton passes sharpen the closed-form roots; a root where the derivative is zero is left
  // as it is.
  for (int pass = 0; pass < 2; ++pass) {
    for (double& x : roots) {
      const double derivative = EvaluateQuarticDerivative(quartic, x);
      if (derivative != 0.0) x -= EvaluateQuartic(quartic, x) / derivative;
    }
  }

  Matrix3 basisB;
  basisB.col(0) = b1;
  basisB.col(1) = k3;
  basisB.col(2) = w;
  Matrix3 basisK;
  basisK.col(0) = k1;
  basisK.col(1) = n;
  basisK.col(2) = k1.cross(n);
  for (const double c : roots) {
    // c is a cosine, so roots outside [-1, 1], and NaN roots, give no candidate.
    if (!(std::abs(c) <= 1.0)) continue;
    double s = std::sqrt(1.0 - c * c);
    if (!(k3b3 > 0.0)) s = -s;
    const double n3 = s / ((g5 * c + g6) * c + g7);
    const double gamma = (g1 * c + g2) * n3;
    const double sigma = (g3 * c + g4) * n3;
    Matrix3 cMatrix;
    cMatrix << gamma, 0.0, -sigma, s * sigma, c, s * gamma, c * sigma, -s, c * gamma;
    P3PSolution solution;
    solution.mRotation = basisB * cMatrix.transpose() * basisK.transpose();
    // This makes R p3 + t equal (s delta / k3b3) b3, so p3 lands on its own bearing ray.
    solution.mTranslation = s * (delta / k3b3) * b3 - solution.mRotation * p3;
    solution.mError = std::numeric_limits<double>::max();
    if (solution.mRotation.allFinite() && solution.mTranslation.allFinite()) {
      solutions.push_back(solution);
    }
  }
  return solutions;
}

bool solveP3P(const std::vector<Vector3>& points, const std::vector<Eigen::Vector2d>& observations,
              std::vector<SE3<double>>& poses) {
  poses.clear();
  if (points.size() < 3 || points.size() != observations.size()) return false;
  std::array<Vector3, 3> world;
  std::array<Vector3, 3> bearings;
  for (std::size_t i = 0; i < 3; ++i) {
    world[i] = points[i];
    bearings[i] = Vector3(observations[i].x(), observations[i].y(), 1.0).normalized();
  }
  std::vector<P3PSolution> solutions = SolveP3PMinimal(world, bearings);
  // Only exactly four correspondences are ranked; with more than four, the extra points are
  // ignored and candidates keep the solver's order.
  if (points.size() == 4) {
    for (P3PSolution& s : solutions) {
      const Vector3 x = s.mRotation * points[3] + s.mTranslation;
      const double e = (Eigen::Vector2d(x.x() / x.z(), x.y() / x.z()) - observations[3]).squaredNorm();
      // A fourth point at depth <= 0 cannot be seen: such a candidate sorts last.
      s.mError = (x.z() > 0.0 && std::isfinite(e)) ? e : std::numeric_limits<double>::max();
    }
    // stable_sort keeps the solver's order among equal errors, for example several candidates that
    // all put the fourth point behind the camera.
    std::stable_sort(solutions.begin(), solutions.end(),
                     [](const P3PSolution& a, const P3PSolution& b) { return a.mError < b.mError; });
  }
  for (const P3PSolution& s : solutions) {
    poses.emplace_back(Matrix3(ProjectToSO3(s.mRotation)), s.mTranslation);
  }
  return !poses.empty();
}

}  // namespace OKAVision
