/*
 * Measures how well an image backs a pose's projected model edges. EdgeSampleSupported tests one
 * sample by stepping whole pixels along its normal and checking the gradient from SobelGradient.
 * EdgeSupport::addEdge accumulates the per-edge counts from which the two shares are computed.
 */
#include "OKAVision/Tracking/EdgeSupport.h"

#include <cmath>

namespace OKAVision {

void EdgeSupport::addEdge(int32 visible, int32 supported, float minEdgeCoverage) {
  // An edge with no visible samples adds nothing, not even its supported count.
  if (visible <= 0) return;
  mVisibleSamples += visible;
  mSupportedSamples += supported;
  // Example: 5 supported of 10 visible with coverage 0.5 passes and adds all 10 samples; the
  // doubles keep the product unrounded.
  if (double(supported) >= double(minEdgeCoverage) * double(visible)) {
    mSamplesOnSupportedEdges += visible;
  }
}

double EdgeSupport::sampleShare() const {
  return mVisibleSamples > 0 ? double(mSupportedSamples) / double(mVisibleSamples) : 0.0;
}

double EdgeSupport::edgeShare() const {
  return mVisibleSamples > 0 ? double(mSamplesOnSupportedEdges) / double(mVisibleSamples) : 0.0;
}

Eigen::Vector2i SobelGradient(const GrayImage& image, int32 x, int32 y) {
  const auto grey = [&image](int32 u, int32 v) { return int32(image.at(u, v)[0]); };
  const int32 gy = (2 * (grey(x, y + 1) - grey(x, y - 1)) + grey(x + 1, y + 1) +
                    grey(x - 1, y + 1) - grey(x + 1, y - 1) - grey(x - 1, y - 1)) >> 2;
  const int32 gx = (2 * (grey(x + 1, y) - grey(x - 1, y)) + grey(x + 1, y + 1) +
                    grey(x + 1, y - 1) - grey(x - 1, y + 1) - grey(x - 1, y - 1)) >> 2;
  return Eigen::Vector2i(gx, gy);
}

bool EdgeSampleSupported(const GrayImage& image, const Eigen::Vector2f& position,
                         const Eigen::Vector2f& normal, const EdgeSupportSettings& settings) {
  if (!position.allFinite() || !normal.allFinite() || image.empty()) return false;
  // Truncated: a reach of 1.5 px tests offsets -1, 0 and 1.
  const int32 reach = static_cast<int32>(settings.mMaxDistancePx);
  for (int32 k = -reach; k <= reach; ++k) {
    const Eigen::Vector2f q = position + float(k) * normal;
    const float fx = std::floor(q.x() + 0.5f);
    const float fy = std::floor(q.y() + 0.5f);
    // Pixels on the one-pixel border are skipped because the 3 x 3 stencil reads their neighbours.
    if (!(fx >= 1.0f && fy >= 1.0f && fx < float(image.width() - 1) &&
          fy < float(image.height() - 1))) {
      continue;
    }
    const Eigen::Vector2i g = SobelGradient(image, int32(fx), int32(fy));
    const int32 magnitude = g.x() * g.x() + g.y() * g.y();
    if (magnitude < settings.mMinMagnitude) continue;
    const float along = float(g.x()) * normal.x() + float(g.y()) * normal.y();
    // Equal to |cos| > mMinAlignment for a unit normal, without dividing by the magnitude.
    // Example: g = (3, 4) against normal (1, 0) gives 3 against 0.94 x 5 = 4.7, so that pixel
    // fails.
    if (std::abs(along) > settings.mMinAlignment * std::sqrt(float(magnitude))) return true;
  }
  return false;
}

}  // namespace OKAVision
