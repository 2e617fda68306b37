/*
 * Draws debug overlays of an edge model onto an RGB image at a given pose. Model points go through
 * ProjectModelPoint (pinhole K, no distortion), and the resulting pixels go to DrawLine or
 * DrawCircle. Points that fail projection are dropped one by one, while an edge is dropped whole
 * when either end fails. drawCorrespondences builds on drawCorrespondenceCandidates, adding a
 * random colour and a search line per correspondence.
 */
#include "OKAVision/Tracking/EdgeDebugDrawing.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "OKAVision/Image/Drawing.h"

namespace OKAVision {

namespace {

Point2i Rounded(const Eigen::Vector2f& p) {
  return {static_cast<int32>(std::lround(p.x())), static_cast<int32>(std::lround(p.y()))};
}

// Far outside any image: such points are not drawn (keeps rounding within int32).
bool Drawable(const Eigen::Vector2f& p) {
  // allFinite rejects NaN and infinities; the 1e9 bound keeps the later lround result below the
  // int32 limit of about 2.1e9.
  return p.allFinite() && std::fabs(p.x()) < 1.0e9f && std::fabs(p.y()) < 1.0e9f;
}

void DrawSmallCircle(RGBImage& image, const Eigen::Vector2f& p, PixelRGB8 colour, int32 radius) {
  if (!Drawable(p)) return;
  DrawCircle(image, Rounded(p), colour, radius, 1);
}

}  // namespace

bool ProjectModelPoint(const Eigen::Matrix3f& K, const SE3<float>& T_camera_object,
                       const Eigen::Vector3f& X, Eigen::Vector2f& pixel) {
  const Eigen::Vector3f p = K * T_camera_object.transform(X);
  // Written as a negated comparison so that a NaN depth also fails; z = 0 would divide by zero
  // below.
  if (!(p.z() > 0.0f)) return false;
  const Eigen::Vector2f projected(p.x() / p.z(), p.y() / p.z());
  // Even with a positive depth, a tiny z can overflow the division to infinity; such points are
  // rejected before `pixel` is written.
  if (!projected.allFinite()) return false;
  pixel = projected;
  return true;
}

void drawProjectedEdge(RGBImage& image, const EdgeModel::Edge& edge,
                       const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                       PixelRGB8 colour, int8 thickness) {
  Eigen::Vector2f a;
  Eigen::Vector2f b;
  // Both ends must lie in front of the camera: an edge crossing the image plane is not clipped but
  // left out entirely.
  if (!ProjectModelPoint(K, T_camera_object, edge.mEndPointA, a) ||
      !ProjectModelPoint(K, T_camera_object, edge.mEndPointB, b)) {
    return;
  }
  DrawLine(image, a, b, colour, thickness, false);
}

void drawProjectedEdges(RGBImage& image, const EdgeModel& model, const std::vector<int32>& indices,
                        const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                        PixelRGB8 colour, int8 thickness) {
  for (const int32 e : indices) {
    if (e < 0 || static_cast<std::size_t>(e) >= model.mEdges.size()) continue;
    drawProjectedEdge(image, model.mEdges[static_cast<std::size_t>(e)], T_camera_object, K, colour,
                      thickness);
  }
}

void drawProjectedPoints(RGBImage& image, const std::vector<Eigen::Vector3f>& points,
                         const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                         PixelRGB8 colour) {
  for (const Eigen::Vector3f& X : points) {
    Eigen::Vector2f p;
    if (ProjectModelPoint(K, T_camera_object, X, p)) DrawSmallCircle(image, p, colour, 1);
  }
}

void drawVisibleProjectedPoints(RGBImage& image, const std::vector<Eigen::Vector3f>& points,
                                const std::vector<bool>& visibility,
                                const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                                PixelRGB8 colour) {
  // Stops at the shorter of the two vectors, so points beyond the end of `visibility` are never
  // drawn.
  for (std::size_t k = 0; k < points.size() && k < visibility.size(); ++k) {
    if (!visibility[k]) continue;
    Eigen::Vector2f p;
    if (ProjectModelPoint(K, T_camera_object, points[k], p)) DrawSmallCircle(image, p, colour, 1);
  }
}

void drawCorrespondenceCandidates(RGBImage& image, const EdgeCorrespondence& correspondence,
                                  const SE3<float>& T_camera_object, const Eigen::Matrix3f& K,
                                  PixelRGB8 colour) {
  Eigen::Vector2f p;
  if (ProjectModelPoint(K, T_camera_object, correspondence.mModelPoint, p)) {
    DrawSmallCircle(image, p, colour, 1);
  }
  for (const EdgeCandidate& candidate : correspondence.mCandidates) {
    // Candidate pixels are already image coordinates, so they are drawn without projection, even
    // when the model point itself did not project.
    DrawSmallCircle(image, candidate.mPixel, colour, 2);
  }
}

void drawCorrespondences(RGBImage& image, const SE3<float>& T_camera_object,
                         const Eigen::Matrix3f& K,
                         const std::vector<EdgeCorrespondence>& correspondences, int32 range,
                         std::size_t limit) {
  std::vector<std::size_t> order(correspondences.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  // A locally seeded engine gives each call a different subset; the same engine then supplies the
  // colours.
  std::mt19937 engine(std::random_device{}());
  std::shuffle(order.begin(), order.end(), engine);
  std::uniform_int_distribution<int> channel(0, 255);
  // Example: 30 correspondences with limit 10 draw the first 10 of the shuffled order; limit 0
  // draws nothing.
  const std::size_t count = std::min(limit, order.size());
  for (std::size_t n = 0; n < count; ++n) {
    const EdgeCorrespondence& correspondence = correspondences[order[n]];
    PixelRGB8 colour{};
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<uint8>(channel(engine));
    Eigen::Vector2f p;
    if (ProjectModelPoint(K, T_camera_object, correspondence.mModelPoint, p) && Drawable(p)) {
      // Example: range 8 with normal (0.6, 0.8) gives reach (4.8, 6.4); a negative range only
      // swaps the two halves.
      const Eigen::Vector2f reach = float(range) * correspondence.mNormal;
      // The line is drawn only when both of its ends stay drawable; the candidates below are drawn
      // either way.
      if (Drawable(p + reach) && Drawable(p - reach)) {
        DrawLine(image, p, p + reach, colour, 1, false);
        DrawLine(image, p, p - reach, colour, 1, false);
      }
    }
    drawCorrespondenceCandidates(image, correspondence, T_camera_object, K, colour);
  }
}

}  // namespace OKAVision
