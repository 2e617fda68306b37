/*
 * Derives the tracker-side data of a QR-code target. The constructor fixes the number of pyramid
 * levels and the scale table, and fillFrom rebuilds everything else from the loaded detectable
 * data.
 */
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"

#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"

namespace RIRERI {

namespace {
// The template pyramid always halves; the configured factor only feeds the scale table.
constexpr double kQRCodeTemplatePyramidFactor = 0.5;
}  // namespace

QRCodeTargetTrackableData::QRCodeTargetTrackableData(OKAVision::uint8 numLevels,
                                                     double downScale)
    : mScales(makePyramidScales(downScale, numLevels)),
      mNumLevels(numLevels),
      mDownScale(downScale) {}

void QRCodeTargetTrackableData::fillFrom(const QRCodeTargetDetectableData& detectable) {
  mType = kTargetQRCode;
  // Cleared so that a repeated fillFrom replaces the pyramid instead of adding to it.
  mTemplatePyramid.clear();
  OKAVision::BuildImagePyramid(detectable.mImage, mTemplatePyramid, mNumLevels,
                               kQRCodeTemplatePyramidFactor);

  const OKAVision::int32 width = detectable.mImage.width();
  const OKAVision::int32 height = detectable.mImage.height();
  mCamera = OKAVision::CameraD();
  // Unit focal lengths with the principal point at the picture centre: a 375 x 375 picture gives
  // (187.5, 187.5).
  mCamera.setIntrinsics(width, height, 1.0, 1.0, width * 0.5, height * 0.5);

  // Without a model, the previous centre stays.
  if (detectable.mModel) mImageCenter = detectable.mModel->mImageCenter;
  // Width and height only; the reader sets these to (1, 1).
  mSize = detectable.mSize.head<2>();
  mPhysicalSize = detectable.mPhysicalSize;
  mModel = detectable.mModel;
}

}  // namespace RIRERI
