/*
 * Simulates motion blur by averaging plain warped patches shifted evenly along the smear, writing
 * the patch only once every sample has been extracted.
 */
#include "RIRERI/ObjectTracker/Tracker/SmearedPatch.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace RIRERI {

bool ExtractSmearedPatch(Patch8x8& patch, const OKAVision::GrayImage& image,
                         const PatchWarp& warp, const Eigen::Vector2d& smear) {
  if (!smear.allFinite()) return false;
  const double length = smear.norm();
  if (length < 0.5) return Patch8x8Matcher::extractPatch(patch, image, warp);
  // Example: length 3.2 gives 4 samples, 0.7 gives 1, raised to 2.
  const int samples = std::clamp(static_cast<int>(std::ceil(length)), 2, 16);
  std::array<OKAVision::uint32, 64> sums{};
  Patch8x8 sample{};
  for (int k = 0; k < samples; ++k) {
    // Offsets lie at bin centres, e.g. 4 samples give -0.375, -0.125, 0.125 and 0.375 of the
    // smear, symmetric about the centre.
    const double s = (k + 0.5) / samples - 0.5;
    PatchWarp shifted = warp;
    shifted.cx += s * smear.x();
    shifted.cy += s * smear.y();
    if (!Patch8x8Matcher::extractPatch(sample, image, shifted)) return false;
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += sample[i];
  }
  // Adding half the count rounds each mean to nearest; sums stay at most 16 x 255.
  const OKAVision::uint32 half = static_cast<OKAVision::uint32>(samples) / 2;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    patch[i] = static_cast<OKAVision::uint8>((sums[i] + half) / static_cast<OKAVision::uint32>(samples));
  }
  return true;
}

}  // namespace RIRERI
