#pragma once

#include <Eigen/Core>
#include <cstddef>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"

// Row kernels of the print check (SurfaceTextureSamples::agreement): where the print's points
// land in a frame and the frame's grey value there. The plain C++ version defines the result;
// the AVX2 version (only when UseAvx2()) matches it bit for bit.
namespace OKAVision {
namespace Detail {

// Print points as rows of coordinates: entry k of each row belongs to point k.
struct PrintPointRows {
  const float* mPosition[3] = {nullptr, nullptr, nullptr};  // object frame, metres
  const float* mNormal[3] = {nullptr, nullptr, nullptr};    // of the point's triangle, unit
};

// Where the points are looked at: object-to-camera rotation and translation, the camera with
// its lens, and the frame (camera-sized or not, any stride).
struct PrintView {
  Eigen::Matrix3f mRotation = Eigen::Matrix3f::Identity();
  Eigen::Vector3f mTranslation = Eigen::Vector3f::Zero();
  const CameraF* mCamera = nullptr;
  const GrayImage* mFrame = nullptr;
};

// For the points first + i * stride, i < count: grey[i] = the frame's bilinear grey value at
// the point's projection (CameraF::project, with the lens) when its triangle faces the camera
// ((R n) . X < 0 for X = R p + t) and the projection lies at or right of and below pixel (0, 0)
// and left of and above the last column and row (each sample has a right and a lower
// neighbour); NaN else. The camera and frame must be set and the frame not empty.
void SamplePrintRow(const PrintPointRows& points, std::size_t first, std::size_t stride,
                    std::size_t count, const PrintView& view, float* grey);
void SamplePrintRowAvx2(const PrintPointRows& points, std::size_t first, std::size_t stride,
                        std::size_t count, const PrintView& view, float* grey);

}  // namespace Detail
}  // namespace OKAVision
