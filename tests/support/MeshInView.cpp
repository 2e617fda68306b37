/*
 * Tests whether a mesh placed at a pose projects wholly into a region of a camera image. A shared
 * helper moves each vertex by the pose, projects it through the lens and applies a region test,
 * stopping at the first vertex that fails. The two public checks differ only in the region test
 * they pass in.
 */
#include "support/MeshInView.h"

#include <Eigen/Core>

namespace okaapi_test {

namespace {

// Whether `inside` holds for the pixel of every vertex of `mesh` at `pose`; false when a vertex
// does not project.
template <typename Inside>
bool EveryVertexProjects(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& pose,
                         const OKAVision::CameraD& lens, Inside inside) {
  for (const auto& vertex : mesh.mVertices) {
    const Eigen::Vector3d p = pose.transform(
        Eigen::Vector3d(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]));
    Eigen::Vector2d pixel;
    // A vertex that does not project makes the whole mesh count as out of view, whatever the
    // region.
    if (!lens.project(p, pixel) || !inside(pixel)) return false;
  }
  // An empty mesh has no vertex to fail, so it counts as inside.
  return true;
}

}  // namespace

bool MeshInsideDetectionEllipse(const OKAVision::MeshModel& mesh,
                                const OKAVision::SE3<double>& T_camera_mesh,
                                const OKAVision::CameraD& lens) {
  const double width = lens.width(), height = lens.height();
  return EveryVertexProjects(mesh, T_camera_mesh, lens, [&](const Eigen::Vector2d& pixel) {
    // Scales so the ellipse with semi-axes width / 3 and height / 3 becomes the unit circle; for a
    // 640-wide image, pixel x 533.3 gives u = 1.
    const double u = (pixel.x() - 0.5 * width) / (width / 3.0);
    const double v = (pixel.y() - 0.5 * height) / (height / 3.0);
    return u * u + v * v <= 1.0;
  });
}

bool MeshInsideImage(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& T_camera_mesh,
                     const OKAVision::CameraD& lens) {
  // The last pixel-centre coordinates; a vertex at exactly width - 1 counts as inside, one at
  // width - 0.5 does not.
  const double right = lens.width() - 1.0, bottom = lens.height() - 1.0;
  return EveryVertexProjects(mesh, T_camera_mesh, lens, [&](const Eigen::Vector2d& pixel) {
    return pixel.x() >= 0.0 && pixel.y() >= 0.0 && pixel.x() <= right && pixel.y() <= bottom;
  });
}

}  // namespace okaapi_test
