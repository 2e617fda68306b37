/*
 * Builds template cameras and keeps their derived intrinsics in step with the stored ones; after
 * changing the focal length or principal point, updateDerived must run again.
 */
#include "OKAVision/Geometry/TemplateCamera.h"

namespace OKAVision {
namespace Linemod {

TemplateCamera TemplateCamera::make(int32 width, int32 height, float fx, float fy, float cx,
                                    float cy) {
  TemplateCamera camera;
  camera.mResolution = Eigen::Vector2i(width, height);
  camera.mFocalLength = Eigen::Vector2f(fx, fy);
  camera.mPrincipalPoint = Eigen::Vector2f(cx, cy);
  camera.updateDerived();
  return camera;
}

void TemplateCamera::updateDerived() {
  mInverseFocalLength = Eigen::Vector2f(1.0f / mFocalLength.x(), 1.0f / mFocalLength.y());
  // Eigen's comma initialiser fills row by row, so K is written here in row order.
  mIntrinsicMatrix << mFocalLength.x(), 0.0f, mPrincipalPoint.x(), 0.0f, mFocalLength.y(),
      mPrincipalPoint.y(), 0.0f, 0.0f, 1.0f;
}

}  // namespace Linemod
}  // namespace OKAVision
