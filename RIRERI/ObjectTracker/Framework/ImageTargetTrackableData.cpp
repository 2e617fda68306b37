/*
 * Turns an image target's detectable data into the data the tracker uses. The constructor fixes
 * the level count and builds the scale table. fillFrom is called afterwards: it rebuilds the
 * template pyramid and the tracking points using that table, then copies the size, box, plane
 * values and camera.
 */
#include "RIRERI/ObjectTracker/Framework/ImageTargetTrackableData.h"

#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"

namespace RIRERI {

namespace {
// The template pyramid always halves; the configured factor only feeds the scale table.
constexpr double kImageTemplatePyramidFactor = 0.5;
}  // namespace

// mScales is built once here from the down-scale factor and the level count, so every later
// fillFrom uses the same table.
ImageTargetTrackableData::ImageTargetTrackableData(OKAVision::uint8 numLevels, double downScale)
    : mScales(makePyramidScales(downScale, numLevels)),
      mNumLevels(numLevels),
      mDownScale(downScale) {}

void ImageTargetTrackableData::fillFrom(const ImageTargetDetectableData& detectable) {
  mType = kTargetImage;
  mTemplatePyramid.clear();
  if (!detectable.mTemplateImages.empty()) {
    OKAVision::BuildImagePyramid(detectable.mTemplateImages[0], mTemplatePyramid, mNumLevels,
                                 kImageTemplatePyramidFactor);
  }

  mTrackingPoints.clear();
  OKAVision::int64 kept = 0;
  for (const TargetKeypoint& keypoint : detectable.mKeypoints) {
    // Only level-0 keypoints become tracking points. Ids count kept keypoints only, so keypoints
    // of levels 0, 1, 0 get ids 0 and 1.
    if (keypoint.mLevel != 0) continue;
    TrackingPoint point;
    point.mID = ElementID(kept++, ElementID::kFrameKey);
    point.mObjPos = keypoint.mObjPos;
    // With a scale table of 1 and 0.5, an mPos of (100, 40) gives level positions (100, 40) and
    // then (50, 20).
    for (const double scale : mScales->mScales)
      point.mLevelPositions.push_back(keypoint.mPos * scale);
    point.mValue = static_cast<double>(keypoint.mValue);
    mTrackingPoints.emplace(point.mID, std::move(point));
  }

  // Only width and height are kept; the third component of the detectable size (0 from the
  // configuration) is dropped.
  mSize = detectable.mSize.head<2>();
  mBoundingBoxMin = detectable.mBoundingBoxMin;
  mBoundingBoxMax = detectable.mBoundingBoxMax;
  mPlaneOffset = detectable.mPlaneOffset;
  mPlaneScale = detectable.mPlaneScale;

  const OKAVision::CameraD& source = detectable.mCamera;
  // The camera is rebuilt from a default one, field by field, with setDistortion at the end. As a
  // result, no undistortion table is carried over.
  mCamera = OKAVision::CameraD();
  mCamera.mResolution = source.mResolution;
  mCamera.mFocalLength = source.mFocalLength;
  mCamera.mInverseFocalLength = source.mInverseFocalLength;
  mCamera.mPrincipalPoint = source.mPrincipalPoint;
  mCamera.mIntrinsicMatrix = source.mIntrinsicMatrix;
  const auto& d = source.mDistortion;
  mCamera.setDistortion(d.k1, d.k2, d.p1, d.p2, d.k3);
}

}  // namespace RIRERI
