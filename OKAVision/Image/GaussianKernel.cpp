#include "OKAVision/Image/GaussianKernel.h"

#include <cmath>

namespace OKAVision {

bool MakeGaussianTaps(int32 kernelSize, double sigma, double* taps) {
  if (taps == nullptr || !(sigma > 0.0) || !std::isfinite(sigma)) return false;
  if (kernelSize != 3 && kernelSize != 5 && kernelSize != 7) return false;
  const int32 r = (kernelSize - 1) / 2;
  const double s = 2.0 * sigma * sigma;
  const double pi = 3.14159265358979323846;
  // Top row of the k x k Gaussian: u_i = exp(-(r^2 + i^2) / s) / (pi s).
  double u[4] = {0.0, 0.0, 0.0, 0.0};
  for (int32 i = 0; i <= r; ++i)
    u[i] = std::exp(-static_cast<double>(r * r + i * i) / s) / (pi * s);
  double norm = 0.0;
  switch (kernelSize) {
    case 3:
      norm = (u[1] + u[0]) + u[1];
      break;
    case 5:
      norm = ((u[0] + u[2]) + 2.0 * u[1]) + u[2];
      break;
    default:
      norm = ((u[3] + (u[1] + u[1])) + (u[2] + (u[2] + u[0]))) + u[3];
      break;
  }
  if (!(norm > 0.0) || !std::isfinite(norm)) return false;  // a sigma so small that u underflows
  for (int32 j = 0; j < kernelSize; ++j) taps[j] = u[std::abs(j - r)] / norm;
  return true;
}

}  // namespace OKAVision
