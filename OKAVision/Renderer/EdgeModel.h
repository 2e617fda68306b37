#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// The edges a CAD target is followed along: crease and outline edges of its mesh, each with the
// normals of its two adjacent faces, its end points and points sampled along it, all in the
// object frame in metres. Prepared offline and read by loadEdgeModel (EdgeModelFile.h); held as
// shared_ptr<EdgeModel> and not changed after loading, so any thread may read it.
//
// Invariant of a loaded model: 0 <= mNumSharpEdges <= mEdges.size() and mSilhouetteRangeEnd >= 0
// (it may exceed the edge count; silhouetteRangeEnd() clamps it).
class EdgeModel {
 public:
  struct Edge {
    Eigen::Vector3f mFaceNormal1 = Eigen::Vector3f::Zero();
    Eigen::Vector3f mFaceNormal2 = Eigen::Vector3f::Zero();
    Eigen::Vector3f mEndPointA = Eigen::Vector3f::Zero();
    Eigen::Vector3f mEndPointB = Eigen::Vector3f::Zero();
    std::vector<Eigen::Vector3f> mSamplePoints;

    // True when, seen from the camera of T_camera_object, exactly one of the two adjacent faces
    // faces away: with n1, n2 the rotated face normals and v the direction from the camera to
    // the edge's midpoint (unnormalised when its length is 0), exactly one of n1.v < 0 and
    // n2.v < 0 holds.
    bool isSilhouette(const SE3<float>& T_camera_object) const;
  };

  // Four values of the offline generator, kept as read. The test kit's generator uses the first
  // as the sample spacing (metres) and the second as the crease angle (degrees).
  struct GenerationParameters {
    float mSampleSpacing = 0.004f;
    float mCreaseAngle = 44.0f;
    float mThird = 1.0f;
    int32 mFourth = 1000;
  };

  // mNumSharpEdges clamped to 0 .. edge count.
  std::size_t sharpEdgeCount() const;
  // mSilhouetteRangeEnd clamped to 0 .. edge count.
  std::size_t silhouetteRangeEnd() const;

  // One flag per edge, set for the silhouette edges (Edge::isSilhouette) among the candidates:
  // edges sharpEdgeCount() (or 0 when `fromStart`) up to silhouetteRangeEnd(). All other flags
  // are clear.
  std::vector<bool> getSilhouetteEdges(const SE3<float>& T_camera_object, bool fromStart) const;
  // The same flags from the camera's centre in the object frame (the translation of
  // T_camera_object.inverse()): with d the direction from the centre to an edge's midpoint,
  // exactly one of n1.d < 0 and n2.d < 0 holds, without rotating each edge's normals into the
  // camera. The flags differ from getSilhouetteEdges only by rounding, for an edge seen edge-on.
  std::vector<bool> getSilhouetteEdgesFromCentre(const Eigen::Vector3f& cameraCentre,
                                                 bool fromStart) const;

  std::vector<Edge> mEdges;  // the sharp edges first
  int32 mNumSharpEdges = 0;
  int32 mSilhouetteRangeEnd = 0;
  GenerationParameters mGenerationParameters;
  int32 mReservedValue = 0;  // not in the file
  bool mReservedFlag = false;  // not in the file
};

}  // namespace OKAVision
