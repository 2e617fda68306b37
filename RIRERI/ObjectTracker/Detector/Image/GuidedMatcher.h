#pragma once

#include <Eigen/Core>
#include <unordered_map>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"

namespace RIRERI {

// Pairs a target's keypoints with the frame corners found near where a homography puts them.
// A detection's homography comes from a few matches, often of one part of the target; the
// corners it predicts everywhere else confirm it and pin it down.
//
// Use: setCorners() once per frame (or per set of searched levels), then match() per homography.
class GuidedMatcher {
 public:
  // A frame corner: level-0 pixel, level-0 pixels per pixel of the level it was found on, and its
  // descriptor (not owned; must outlive the searches).
  struct Corner {
    Eigen::Vector2d mPixel;
    double mToFrame = 1.0;
    const OKAVision::BinaryDescriptor* mDescriptor = nullptr;
  };
  // A keypoint (index into the keypoint list) paired with a corner (index into the corners).
  struct Pair {
    OKAVision::uint32 mKeypoint = 0;
    OKAVision::uint32 mCorner = 0;
    OKAVision::uint32 mDistance = 0;  // Hamming distance of their descriptors
  };

  // Buckets `corners` of a width x height frame for the searches (corners outside it, or with a
  // null descriptor or non-positive level factor, are never paired).
  void setCorners(std::vector<Corner> corners, OKAVision::int32 width, OKAVision::int32 height);
  const std::vector<Corner>& corners() const { return mCorners; }

  // For every keypoint whose level scale is known (`levelScales`: view pixels per plane unit),
  // the pixel where `homography` (plane (x, y, 1) to normalised image coordinates) and `camera`
  // put its plane point; the corners within `radius` level-0 pixels of it whose level shows the
  // target at the keypoint's view scale (within a factor `scaleTolerance`, from the
  // homography's local scale) are compared, and the closest below `maxDistance` is paired.
  // A corner keeps only its closest keypoint. Pairs in keypoint order; `searched` (when given)
  // receives how many keypoints were looked for (in the frame, at a searched level's scale).
  std::vector<Pair> match(const std::vector<TargetKeypoint>& keypoints,
                          const std::unordered_map<OKAVision::int32, double>& levelScales,
                          const Eigen::Matrix3d& homography, const OKAVision::CameraD& camera,
                          double radius, double scaleTolerance, OKAVision::uint32 maxDistance,
                          std::size_t* searched = nullptr) const;

 private:
  static constexpr OKAVision::int32 kCell = 16;  // bucket side in level-0 pixels

  std::vector<Corner> mCorners;
  std::vector<double> mLevelFactors;  // the distinct level factors of the bucketed corners
  OKAVision::int32 mWidth = 0;
  OKAVision::int32 mHeight = 0;
  OKAVision::int32 mColumns = 0;
  OKAVision::int32 mRows = 0;
  std::vector<OKAVision::uint32> mCellStart;  // mColumns * mRows + 1 offsets into mCellCorners
  std::vector<OKAVision::uint32> mCellCorners;
};

}  // namespace RIRERI
