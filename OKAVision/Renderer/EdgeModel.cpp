/*
 * Marks the silhouette edges of the model for a camera. One way moves each edge's normals and
 * midpoint into the camera frame; the other compares against the camera centre in the object
 * frame. Both clamp the stored range bounds before indexing mEdges.
 */
#include "OKAVision/Renderer/EdgeModel.h"

#include <algorithm>

namespace OKAVision {

bool EdgeModel::Edge::isSilhouette(const SE3<float>& T_camera_object) const {
  const Eigen::Vector3f n1 = SE3<float>::rotate(T_camera_object.mRotation, mFaceNormal1);
  const Eigen::Vector3f n2 = SE3<float>::rotate(T_camera_object.mRotation, mFaceNormal2);
  // The camera sits at the origin of its frame, so the transformed midpoint is the vector from the
  // camera to the edge.
  Eigen::Vector3f v = T_camera_object.transform(0.5f * (mEndPointA + mEndPointB));
  const float length = v.norm();
  // Normalising keeps the signs of the dot products; a zero-length v is left as it is.
  if (length > 0.0f) v /= length;
  // Example: n1 (0, 0, -1), n2 (1, 0, 0) and v (0, 0, 1) give -1 < 0 and 0 < 0 false, so the edge
  // is a silhouette.
  return (n1.dot(v) < 0.0f) != (n2.dot(v) < 0.0f);
}

std::size_t EdgeModel::sharpEdgeCount() const {
  return static_cast<std::size_t>(
      std::clamp<int64>(mNumSharpEdges, 0, static_cast<int64>(mEdges.size())));
}

std::size_t EdgeModel::silhouetteRangeEnd() const {
  return static_cast<std::size_t>(
      std::clamp<int64>(mSilhouetteRangeEnd, 0, static_cast<int64>(mEdges.size())));
}

std::vector<bool> EdgeModel::getSilhouetteEdges(const SE3<float>& T_camera_object,
                                                bool fromStart) const {
  std::vector<bool> silhouette(mEdges.size(), false);
  const std::size_t end = silhouetteRangeEnd();
  for (std::size_t i = fromStart ? 0 : sharpEdgeCount(); i < end; ++i) {
    silhouette[i] = mEdges[i].isSilhouette(T_camera_object);
  }
  return silhouette;
}

std::vector<bool> EdgeModel::getSilhouetteEdgesFromCentre(const Eigen::Vector3f& cameraCentre,
                                                          bool fromStart) const {
  std::vector<bool> silhouette(mEdges.size(), false);
  const std::size_t end = silhouetteRangeEnd();
  for (std::size_t i = fromStart ? 0 : sharpEdgeCount(); i < end; ++i) {
    const Edge& edge = mEdges[i];
    const Eigen::Vector3f d = 0.5f * (edge.mEndPointA + edge.mEndPointB) - cameraCentre;
    // A rotation keeps dot products, so testing in the object frame gives the same signs without
    // rotating the normals.
    silhouette[i] = (edge.mFaceNormal1.dot(d) < 0.0f) != (edge.mFaceNormal2.dot(d) < 0.0f);
  }
  return silhouette;
}

}  // namespace OKAVision
