#pragma once

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// How closely the image follows a pose's projected model edges.
struct EdgeSupportSettings {
  float mMaxDistancePx = 1.0f;  // an image edge counts within this distance along the normal
  float mMinAlignment = 0.94f;  // least |cos| between the image gradient and the edge normal
  int32 mMinMagnitude = 50;     // least squared Sobel gradient (each component divided by 4)
  float mMinEdgeCoverage = 0.5f;  // share of an edge's visible samples that makes it supported
};

// Support of one pose: of the visible sample points, those with an image edge of their own
// orientation right at their projection, and those lying on model edges that are supported
// along their length (at least mMinEdgeCoverage of their visible samples supported). Wrong poses
// that catch some printed or background edges near a few model edges leave most of the visible
// outline unsupported; a right pose is supported along its outline.
struct EdgeSupport {
  int32 mVisibleSamples = 0;
  int32 mSupportedSamples = 0;
  int32 mSamplesOnSupportedEdges = 0;
  // Mean image shift (pixels) of the visible samples in the last refinement on the frame: small
  // once the pose has settled, large while it is still being pulled towards some edges.
  double mLastShiftPx = 0.0;

  // Add the samples of one model edge: `visible` of them, `supported` of those supported.
  void addEdge(int32 visible, int32 supported, float minEdgeCoverage);
  // Shares of the visible samples (0 without visible samples).
  double sampleShare() const;
  double edgeShare() const;
};

// 3 x 3 Sobel gradient at (x, y), each component divided by 4 (arithmetic shift). (x, y) must lie
// at least one pixel inside the image.
Eigen::Vector2i SobelGradient(const GrayImage& image, int32 x, int32 y);

// True when, at a pixel within settings.mMaxDistancePx of `position` along the unit `normal`
// (whole-pixel steps, nearest pixels), the image has a gradient of at least mMinMagnitude aligned
// with the normal beyond mMinAlignment. False outside the image interior or for a non-finite
// position or normal.
bool EdgeSampleSupported(const GrayImage& image, const Eigen::Vector2f& position,
                         const Eigen::Vector2f& normal, const EdgeSupportSettings& settings);

}  // namespace OKAVision
