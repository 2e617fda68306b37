#include "OKAVision/Tracking/Detail/PrintSampleRows.h"

#include <limits>

namespace OKAVision {
namespace Detail {

namespace {

// Bilinear grey value of `image` at `p`; false outside the pixels with a right and lower
// neighbour (compared before the pixel index is taken, so far-off positions stay outside).
bool SampleGrey(const GrayImage& image, const Eigen::Vector2f& p, float& grey) {
  if (!(p.x() >= 0.0f) || !(p.y() >= 0.0f)) return false;
  if (!(p.x() < float(image.width() - 1)) || !(p.y() < float(image.height() - 1))) return false;
  const int32 x = static_cast<int32>(p.x());
  const int32 y = static_cast<int32>(p.y());
  const float fx = p.x() - float(x);
  const float fy = p.y() - float(y);
  const float top = (1.0f - fx) * float(image.at(x, y)[0]) + fx * float(image.at(x + 1, y)[0]);
  const float bottom =
      (1.0f - fx) * float(image.at(x, y + 1)[0]) + fx * float(image.at(x + 1, y + 1)[0]);
  grey = (1.0f - fy) * top + fy * bottom;
  return true;
}

}  // namespace

void SamplePrintRow(const PrintPointRows& points, std::size_t first, std::size_t stride,
                    std::size_t count, const PrintView& view, float* grey) {
  const Eigen::Matrix3f& R = view.mRotation;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = first + i * stride;
    grey[i] = std::numeric_limits<float>::quiet_NaN();
    const Eigen::Vector3f p(points.mPosition[0][k], points.mPosition[1][k], points.mPosition[2][k]);
    const Eigen::Vector3f n(points.mNormal[0][k], points.mNormal[1][k], points.mNormal[2][k]);
    const Eigen::Vector3f X = R * p + view.mTranslation;
    if ((R * n).dot(X) >= 0.0f) continue;  // faces away
    CameraF::Vector2 pixel;
    if (!view.mCamera->project(X, pixel)) continue;
    float value = 0.0f;
    if (SampleGrey(*view.mFrame, pixel, value)) grey[i] = value;
  }
}

}  // namespace Detail
}  // namespace OKAVision
