#pragma once

#include <Eigen/Core>
#include <array>
#include <optional>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

class MeshModel;

// Points spread over the textured triangles of a mesh, each with the grey value of its texture
// there (averaged over the point's share of the surface), to check a pose by how well the
// object's print agrees with a camera frame. Edge fits cannot tell the outline of a printed
// object from the strong edges of its own print; the print itself can.
//
// Plain data after construction; any thread may call agreement() concurrently.
class SurfaceTextureSamples {
 public:
  // Samples every textured triangle of `mesh` (sub-meshes with a non-empty texture) on a grid
  // of `spacing` metres (at least one point per triangle). Empty for a mesh without textures,
  // an unloaded mesh or a spacing that is not positive.
  SurfaceTextureSamples(const MeshModel& mesh, float spacing);

  bool empty() const { return mAll.mGrey.empty(); }
  std::size_t size() const { return mAll.mGrey.size(); }

  // How well the print agrees with `frame` at `T_camera_object`: the correlation (-1 .. 1) of
  // the texture's grey values with the frame's (bilinear, through `camera` with its lens) over
  // the points whose triangle faces the camera and that project inside the frame, each side's
  // mean taken per face direction (the six axis directions of the object frame), so that faces
  // lit differently do not count against it. Hidden parts of the object are not excluded.
  // Only every `stride`-th point is used (a quick look; 0 counts as 1). Empty without samples,
  // for an empty frame, or when fewer than `minPoints` points are seen or either side has no
  // contrast.
  std::optional<float> agreement(const GrayImage& frame, const CameraF& camera,
                                 const SE3<float>& T_camera_object, std::size_t minPoints = 32,
                                 std::size_t stride = 1) const;

  // Stride of the quick look, whose points are kept as rows of their own.
  static constexpr std::size_t kQuickStride = 4;

  // The samples whose triangle may face a camera whose centre (object frame) lies within
  // `reach` metres of `cameraCentre`, in their order. The others face away from every such
  // camera and count for nothing in agreement() there: at such a camera the result's agreement
  // equals this one's bit for bit, for stride 1 and kQuickStride (other strides pick other
  // points). A local search looks at its poses through fewer points.
  SurfaceTextureSamples facingWithin(const Eigen::Vector3f& cameraCentre, float reach) const;

 private:
  SurfaceTextureSamples() = default;

  // Points as rows: entry k of each row belongs to point k.
  struct Rows {
    std::array<std::vector<float>, 3> mPosition;  // object frame, metres
    std::array<std::vector<float>, 3> mNormal;    // of the point's triangle, unit length
    std::vector<float> mGrey;                     // texture grey value, 0 .. 255
    std::vector<uint8> mDirection;                // 0 .. 5: the normal's dominant axis and sign

    void push(const Rows& from, std::size_t k);
    void reserve(std::size_t count);
  };
  Rows mAll;
  Rows mQuick;  // points 0, kQuickStride, 2 kQuickStride, ... of mAll
};

}  // namespace OKAVision
