#pragma once

#include <cmath>
#include <cstdint>
#include <random>  // kept for files that draw with std::mt19937 next to this class

#include "support/MersenneTwister.h"

namespace okaapi_test {

// Reproducible random numbers on every platform: the raw output of mt19937 (fully specified by
// the standard; MersenneTwister) mapped by our own formulas, never by the library-defined
// distributions.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint32_t seed) : mEngine(seed) {}

  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(mEngine()) * (1.0 / 4294967296.0); }
  // Uniform in [low, high).
  double uniform(double low, double high) { return low + (high - low) * uniform(); }
  // Whole number in [0, count); count must be > 0.
  std::uint32_t below(std::uint32_t count) {
    return static_cast<std::uint32_t>(uniform() * static_cast<double>(count));
  }
  // Standard normal (Box-Muller; one value per call).
  double normal() {
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  // Two independent standard normals (Marsaglia's polar method: no trigonometry, about half the
  // cost of two normal() calls).
  void normalPair(double& first, double& second) {
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {
      u = 2.0 * uniform() - 1.0;
      v = 2.0 * uniform() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt(-2.0 * std::log(s) / s);
    first = u * factor;
    second = v * factor;
  }

 private:
  MersenneTwister mEngine;
};

}  // namespace okaapi_test
