#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <vector>

#include "OKAVision/Renderer/EdgeModel.h"

namespace OKAVision {

// Edges of an edge model that no part of their mesh can hide while they lie on its outline. An
// edge is exposed when every mesh vertex lies on or behind both planes through the edge with its
// two face normals: the mesh then stays inside the wedge of those planes. Seen from a camera in
// front of one plane and behind the other, the edge is an outline edge, and every ray that
// passes it on the far side of the front plane misses the wedge: a point drawn on the edge (as
// the occlusion tester draws it, a few pixels across) is never wholly covered by the mesh, and
// nothing of the mesh lies between it and the camera. Every edge of a convex mesh is exposed.
//
// Plain data after construction; any thread may read it.
class ExposedEdges {
 public:
  // Up to this many vertex-edge products are spent on the construction; a larger mesh and edge
  // model get no exposed edge (every query then answers false).
  static constexpr std::size_t kMaxWork = std::size_t(1) << 26;

  ExposedEdges() = default;
  // Checks every edge of `edges` against `meshVertices` (object frame). Vertices up to a
  // millionth of the mesh's size in front of a plane count as on it.
  ExposedEdges(const std::vector<Eigen::Vector3f>& meshVertices, const EdgeModel& edges);

  std::size_t size() const { return mEdges.size(); }
  // True when edge `e` is exposed (false past the last edge).
  bool exposed(std::size_t e) const { return e < mEdges.size() && mEdges[e].mExposed; }
  // True when edge `e` is exposed and `cameraCentre` (object frame) lies clearly in front of one
  // of its face planes and behind the other, at each of its end and sample points: the edge is
  // on the outline there and every one of its points shows (within the image).
  bool outlineAt(std::size_t e, const Eigen::Vector3f& cameraCentre) const;

 private:
  struct Edge {
    bool mExposed = false;
    Eigen::Vector3f mNormal1 = Eigen::Vector3f::Zero();
    Eigen::Vector3f mNormal2 = Eigen::Vector3f::Zero();
    // Least and largest n . p over the edge's end and sample points, per normal.
    float mLow1 = 0.0f, mHigh1 = 0.0f, mLow2 = 0.0f, mHigh2 = 0.0f;
  };
  std::vector<Edge> mEdges;
  float mTolerance = 0.0f;
};

}  // namespace OKAVision
