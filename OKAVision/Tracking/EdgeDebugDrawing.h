#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/EdgeCorrespondence.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/EdgeModel.h"

// Debug drawing of an edge model at a pose: model points are projected with the pinhole matrix K
// (K (R X + t), divided by the third coordinate; no lens distortion). Points at or behind the
// camera, or whose projection is not finite, are left out; drawing is clipped to the image. None
// of these functions synchronises: the caller owns `image` while it draws.
namespace OKAVision {

// The pixel of model point `X` seen at `T_camera_object`; false (pixel unchanged) when the point
// lies at or behind the camera or the projection is not finite.
bool ProjectModelPoint(const Eigen::Matrix3f& K, const SE3<float>& T_camera_object,
                       const Eigen::Vector3f& X, Eigen::Vector2f& pixel);

// One model edge as a line between its projected end points.
void drawProjectedEdge(RGBImage& image, const EdgeModel::Edge& edge,
                       const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                       PixelRGB8 colour, int8 thickness);

// drawProjectedEdge for every edge of `indices` (indices outside the model are skipped).
void drawProjectedEdges(RGBImage& image, const EdgeModel& model, const std::vector<int32>& indices,
                        const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                        PixelRGB8 colour, int8 thickness);

// A circle of radius 1 at each projected point.
void drawProjectedPoints(RGBImage& image, const std::vector<Eigen::Vector3f>& points,
                         const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                         PixelRGB8 colour);

// The same for the points whose flag in `visibility` is set (points without a flag are hidden).
void drawVisibleProjectedPoints(RGBImage& image, const std::vector<Eigen::Vector3f>& points,
                                const std::vector<bool>& visibility,
                                const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                                PixelRGB8 colour);

// A circle of radius 1 at the correspondence's projected model point and one of radius 2 at each
// of its candidates' pixel positions.
void drawCorrespondenceCandidates(RGBImage& image, const EdgeCorrespondence& correspondence,
                                  const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                                  PixelRGB8 colour);

// Up to `limit` correspondences, chosen by a shuffle from a freshly seeded generator (the
// system's random device; no shared generator is touched), each in a random colour: the search
// line p - range n .. p + range n through the projected model point p along its normal n, then
// drawCorrespondenceCandidates.
void drawCorrespondences(RGBImage& image, const SE3<float>& T_camera_object,
                         const Eigen::Matrix3f& K,
                         const std::vector<EdgeCorrespondence>& correspondences, int32 range,
                         std::size_t limit);

}  // namespace OKAVision
