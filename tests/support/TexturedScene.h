#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "support/MipTexture.h"
#include "support/TargetPlaneGeometry.h"

namespace okaapi_test {

using SE3d = OKAVision::SE3<double>;

// One flat textured rectangle of the scene, seen from both sides. Plane coordinates follow
// TargetPlaneGeometry (centred, x right, y down, z = 0); T_world_plane maps them to the world.
struct TexturedPlane {
  std::string name;                          // label in ground-truth files
  std::shared_ptr<const MipTexture> texture;  // shared by planes that show the same picture
  TargetPlaneGeometry geometry;              // picture size and physical size
  SE3d T_world_plane;
};

// The flat pieces a frame renderer draws: planar targets, boxes and walls, over a uniform
// background. A plain value; built once, then only read (by any number of threads).
class TexturedScene {
 public:
  // Grey level of rays that hit nothing.
  double mBackground = 128.0;

  // Adds `picture` printed `width` metres wide (height from its aspect ratio) at T_world_target.
  // Returns the plane's index, or -1 (nothing added) for an empty picture or a width that is
  // not positive and finite.
  int addPlanarTarget(const std::string& name, const OKAVision::GrayImage& picture, double width,
                      const SE3d& T_world_target);

  // Adds `picture` stretched over a width x height rectangle. -1 as above, also for a height
  // that is not positive and finite.
  int addPlane(const std::string& name, const OKAVision::GrayImage& picture, double width,
               double height, const SE3d& T_world_plane);

  // A closed box of size (sx, sy, sz) metres centred at T_world_box, each face covered with its
  // own corner-rich picture of `texelsPerMetre` (seeds seed .. seed + 5). Faces are named
  // name + "/+x", "/-x", ... Returns false (nothing added) for a non-positive size or density.
  bool addBox(const std::string& name, const SE3d& T_world_box, double sx, double sy, double sz,
              std::uint32_t seed, double texelsPerMetre = 400.0);

  // A wall of width x height metres with a corner-rich picture of `texelsPerMetre`.
  int addWall(const std::string& name, const SE3d& T_world_wall, double width, double height,
              std::uint32_t seed, double texelsPerMetre = 400.0);

  const std::vector<TexturedPlane>& planes() const { return mPlanes; }

 private:
  std::vector<TexturedPlane> mPlanes;
};

}  // namespace okaapi_test
