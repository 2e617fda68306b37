/*
 * Provides a reference renderer and pose helpers for tests. The mesh is moved into the camera
 * frame, and each triangle is intersected with one ray per pixel inside its projected bounding
 * box. A depth buffer keeps the nearest hit with its depth, triangle index and shaded or textured
 * colour. Seeded noise and the grey image are applied after all triangles, from the final RGB.
 */
#include "support/CADRayCaster.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

// A triangle already moved into the camera frame; texture points at the sub-mesh's image without
// owning it, null when untextured.
struct Triangle {
  Vector3d p[3];  // camera frame
  Vector2d uv[3];
  Vector3d normal;
  const OKAVision::RGBImage* texture = nullptr;
};

// Möller-Trumbore: distance t along `direction` and barycentric (b1, b2); false for no hit.
bool Intersect(const Triangle& tri, const Vector3d& direction, double& t, double& b1, double& b2) {
  const Vector3d e1 = tri.p[1] - tri.p[0];
  const Vector3d e2 = tri.p[2] - tri.p[0];
  const Vector3d h = direction.cross(e2);
  // The sign of det is never checked, so triangles are hit from either side; a value near zero
  // means the ray runs parallel to the plane.
  const double det = e1.dot(h);
  if (std::abs(det) < 1e-18) return false;
  const double inv = 1.0 / det;
  const Vector3d s = -tri.p[0];  // ray origin is the camera centre
  b1 = inv * s.dot(h);
  if (b1 < 0.0 || b1 > 1.0) return false;
  const Vector3d q = s.cross(e1);
  b2 = inv * direction.dot(q);
  if (b2 < 0.0 || b1 + b2 > 1.0) return false;
  t = inv * e2.dot(q);
  // Only hits in front of the camera count; points exactly on an edge (b1 or b2 at 0, or b1 + b2
  // at 1) are accepted.
  return t > 1e-9;
}

OKAVision::PixelRGB8 Texel(const OKAVision::RGBImage& texture, const Vector2d& uv) {
  // Keeps the fractional part so (u, v) wraps: 1.25 and -0.75 both become 0.25. The min below
  // catches u of exactly 1, which a tiny negative input can round to.
  const double u = uv.x() - std::floor(uv.x());
  const double v = uv.y() - std::floor(uv.y());
  const int x = std::min(texture.width() - 1, static_cast<int>(u * texture.width()));
  const int y = std::min(texture.height() - 1, static_cast<int>(v * texture.height()));
  return texture.at(x, y);
}

}  // namespace

OKAVision::SE3<double> LookAtOriginFrom(double azimuth, double elevation, double distance) {
  const double degree = 3.14159265358979 / 180.0;
  const double a = azimuth * degree, e = elevation * degree;
  // Azimuth 0 and elevation 0 put the eye on +z; azimuth 90 puts it on +x; positive elevation
  // raises it along +y.
  const Eigen::Vector3d eye(distance * std::cos(e) * std::sin(a), distance * std::sin(e),
                            distance * std::cos(e) * std::cos(a));
  return LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
}

OKAVision::SE3<double> LookAtPose(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                                  const Eigen::Vector3d& up) {
  // The rows of R are the camera axes in the object frame. y = z × x is minus the part of `up`
  // across z, so image y runs down when `up` is up.
  const Vector3d z = (target - eye).normalized();
  const Vector3d x = z.cross(up).normalized();
  const Vector3d y = z.cross(x);
  Eigen::Matrix3d R_camera_object;
  R_camera_object.row(0) = x.transpose();
  R_camera_object.row(1) = y.transpose();
  R_camera_object.row(2) = z.transpose();
  // -R eye puts the eye at the camera origin: the eye maps to R eye - R eye = 0.
  return OKAVision::SE3<double>(R_camera_object, -R_camera_object * eye);
}

RayCastFrame RayCastMesh(const OKAVision::MeshModel& mesh,
                         const OKAVision::SE3<double>& T_camera_object, const RayCastCamera& camera,
                         const RayCastOptions& options) {
  RayCastFrame frame;
  // Depth 0 doubles as "no hit yet" for the depth test below; background pixels keep it.
  frame.rgb = OKAVision::RGBImage(camera.width, camera.height, options.background);
  frame.depth = OKAVision::Image<OKAVision::PixelGrayF>(camera.width, camera.height, {{0.0f}});
  frame.triangle = OKAVision::Image<OKAVision::PixelGray32>(camera.width, camera.height, {{-1}});

  std::vector<Triangle> triangles;
  for (const auto& sub : mesh.mSubMeshes) {
    const std::uint32_t end = sub.mFirstIndex + sub.mIndexCount;
    // Indices are read in threes within each sub-mesh; a trailing group of fewer than three is
    // dropped. The triangle index counts across sub-meshes in order.
    for (std::uint32_t i = sub.mFirstIndex; i + 3 <= end; i += 3) {
      Triangle tri;
      for (int k = 0; k < 3; ++k) {
        const auto& v = mesh.mVertices[mesh.mIndices[i + static_cast<std::uint32_t>(k)]];
        tri.p[k] = T_camera_object.transform(
            Vector3d(v.mPosition[0], v.mPosition[1], v.mPosition[2]));
        tri.uv[k] = Vector2d(v.mTexCoord[0], v.mTexCoord[1]);
      }
      // Only the absolute dot product with the view ray is used, so winding does not change the
      // shading.
      tri.normal = (tri.p[1] - tri.p[0]).cross(tri.p[2] - tri.p[0]).normalized();
      tri.texture = options.useTexture && !sub.mTexture.empty() ? &sub.mTexture : nullptr;
      triangles.push_back(tri);
    }
  }

  for (std::size_t index = 0; index < triangles.size(); ++index) {
    const Triangle& tri = triangles[index];
    // Pixel bounds of the projected triangle; the whole image when a corner is not in front.
    int x0 = 0, y0 = 0, x1 = camera.width - 1, y1 = camera.height - 1;
    // When all corners are in front, the projected box is clamped to the image: u from 100.3 to
    // 150.7 tests columns 100 to 151. A box wholly off the image gives x0 > x1, which tests
    // nothing.
    if (tri.p[0].z() > 1e-6 && tri.p[1].z() > 1e-6 && tri.p[2].z() > 1e-6) {
      double minU = INFINITY, maxU = -INFINITY, minV = INFINITY, maxV = -INFINITY;
      for (const Vector3d& p : tri.p) {
        const double u = camera.fx * p.x() / p.z() + camera.cx;
        const double v = camera.fy * p.y() / p.z() + camera.cy;
        minU = std::min(minU, u), maxU = std::max(maxU, u);
        minV = std::min(minV, v), maxV = std::max(maxV, v);
      }
      x0 = std::max(x0, static_cast<int>(std::floor(minU)));
      x1 = std::min(x1, static_cast<int>(std::ceil(maxU)));
      y0 = std::max(y0, static_cast<int>(std::floor(minV)));
      y1 = std::min(y1, static_cast<int>(std::ceil(maxV)));
    } else if (tri.p[0].z() <= 0 && tri.p[1].z() <= 0 && tri.p[2].z() <= 0) {
      // All corners at or behind the camera: nothing to hit. A triangle that straddles the camera
      // is tested over the whole image.
      continue;
    }
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // The direction has z = 1, so t is the hit's camera-frame z, which is what the depth image
        // stores.
        const Vector3d direction((x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0);
        double t = 0, b1 = 0, b2 = 0;
        if (!Intersect(tri, direction, t, b1, b2)) continue;
        float& depth = frame.depth.at(x, y)[0];
        // The first hit on a pixel is always taken; later hits win only when strictly nearer, so
        // equal depths keep the earlier triangle.
        if (depth != 0.0f && static_cast<float>(t) >= depth) continue;
        depth = static_cast<float>(t);
        frame.triangle.at(x, y)[0] = static_cast<OKAVision::int32>(index);
        const double shade =
            options.ambient + options.diffuse * std::abs(tri.normal.dot(direction.normalized()));
        OKAVision::PixelRGB8 colour = options.surface;
        if (tri.texture != nullptr) {
          // Barycentric weights: corner 0 takes 1 - b1 - b2.
          const Vector2d uv = (1.0 - b1 - b2) * tri.uv[0] + b1 * tri.uv[1] + b2 * tri.uv[2];
          colour = Texel(*tri.texture, uv);
        }
        for (int c = 0; c < 3; ++c) {
          // Rounded and clamped per channel: surface 200 at shade 0.65 gives 130.
          colour[c] = static_cast<OKAVision::uint8>(
              std::clamp(std::lround(colour[c] * shade), 0L, 255L));
        }
        frame.rgb.at(x, y) = colour;
      }
    }
  }

  // The noise is drawn three per pixel in row-major order from a generator started at
  // options.seed.
  SeededRandom random(options.seed);
  frame.grey.allocate(camera.width, camera.height);
  for (int y = 0; y < camera.height; ++y) {
    for (int x = 0; x < camera.width; ++x) {
      OKAVision::PixelRGB8& p = frame.rgb.at(x, y);
      if (options.noiseSigma > 0.0) {
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<OKAVision::uint8>(
              std::clamp(std::lround(p[c] + options.noiseSigma * random.normal()), 0L, 255L));
        }
      }
      // The + 500 rounds the integer division; white (255, 255, 255) gives (255000 + 500) / 1000 =
      // 255.
      frame.grey.at(x, y)[0] =
          static_cast<OKAVision::uint8>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
  }
  return frame;
}

double LargestVertexShiftPx(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& a,
                            const OKAVision::SE3<double>& b, const RayCastCamera& camera) {
  double largest = 0.0;
  for (const auto& vertex : mesh.mVertices) {
    const Eigen::Vector3d X(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]);
    const Eigen::Vector3d p = a.transform(X), q = b.transform(X);
    // Skips vertices at or behind either camera; the negated comparisons also skip a NaN z.
    if (!(p.z() > 0.0) || !(q.z() > 0.0)) continue;
    // The shift is scaled by the focal length: with fx = 600, a normalised difference of 0.01 is 6
    // pixels.
    const Eigen::Vector2d shift(camera.fx * (p.x() / p.z() - q.x() / q.z()),
                                camera.fy * (p.y() / p.z() - q.y() / q.z()));
    largest = std::max(largest, shift.norm());
  }
  // Stays 0 when no vertex is in front of the camera in both poses.
  return largest;
}

}  // namespace okaapi_test
