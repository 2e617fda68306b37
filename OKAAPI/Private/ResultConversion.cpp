/*
 * Converts tracker output into the interface's value types. Tracking results and map points are
 * mirrored into interface axes by negating y and z, while meshes are copied field by field. The
 * three functions share no state and can be called in any order.
 */
#include "OKAAPI/Private/ResultConversion.h"

#include <Eigen/Geometry>

namespace TALVIQ {

ObjectTrackResult convertTrackingResult(const std::string& name,
                                        const RIRERI::TargetResult& result) {
  // F is its own inverse. Non-CAD rotations get the full change of basis F R F. CAD rotations are
  // multiplied on the left only, so an identity CAD rotation becomes diag(1, -1, -1).
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  const Eigen::Matrix3d rotation = result.mOrientation.toRotationMatrix();
  // Every status other than kTargetNotFound counts as tracked.
  const bool tracked = result.mStatus != RIRERI::kTargetNotFound;
  // An untracked record reports the identity whatever its kind: the CAD axes' flip would turn
  // its identity into a half turn.
  const Eigen::Matrix3d converted =
      !tracked ? Eigen::Matrix3d::Identity()
      : result.mTargetType == RIRERI::kTargetCAD ? Eigen::Matrix3d(flip * rotation)
                                                 : Eigen::Matrix3d(flip * rotation * flip);
  // The position is flipped even for untracked records, for example (1, 2, 3) becomes (1, -2, -3).
  const Eigen::Vector3d translation = flip * result.mPosition;
  ObjectTrackResult out;
  out.targetName = name;
  out.targetType = result.mTargetType;
  out.trackingState = tracked ? 1 : 0;
  out.frameId = result.mFrameID.mID;
  for (int i = 0; i < 3; ++i) out.translation[i] = translation[i];
  // Row-major copy: element (row, col) lands at row * 3 + col, so (1, 2) goes to index 5.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out.rotation[row * 3 + col] = converted(row, col);
  }
  return out;
}

Vec3<double> convertMapPoint(const Eigen::Vector3d& point) {
  // Applies the same y and z negation as the tracking translation.
  return Vec3<double>{point.x(), -point.y(), -point.z()};
}

CADModel convertCADModel(const OKAVision::MeshModel& mesh) {
  CADModel model;
  // Indices are copied unchanged, so each one still refers to the vertex at the same position in
  // the output list.
  model.indices.assign(mesh.mIndices.begin(), mesh.mIndices.end());
  // The output has exactly one vertex per mesh vertex, so reserving avoids reallocation during the
  // pushes.
  model.vertices.reserve(mesh.mVertices.size());
  for (const OKAVision::MeshModel::Vertex& v : mesh.mVertices) {
    CADModelVertex out;
    out.x = v.mPosition[0];
    out.y = v.mPosition[1];
    out.z = v.mPosition[2];
    out.r = v.mColor[0];
    out.g = v.mColor[1];
    out.b = v.mColor[2];
    out.a = v.mColor[3];
    out.u = v.mTexCoord[0];
    out.v = v.mTexCoord[1];
    out.nx = v.mNormal[0];
    out.ny = v.mNormal[1];
    out.nz = v.mNormal[2];
    model.vertices.push_back(out);
  }
  return model;
}

}  // namespace TALVIQ
