/*
 * Ray-casts a scene of textured planes into grey camera frames, depth maps and per-pixel motion.
 * The constructor validates the options and precomputes one normalised ray per subsample. Each
 * render call builds a PlaneView for each textured plane at the given camera pose, then asks
 * nearestHit for the closest plane along each ray. A frame is the box-averaged light of s by s
 * subsamples, then gain and offset, an optional blur and seeded Gaussian noise, rounded into 8-bit
 * pixels.
 */
#include "support/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OKAVision/Common/Profiler.h"
#include "support/CameraEffects.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

using OKAVision::GrayImage;
using OKAVision::Image;
using OKAVision::PixelGrayF;

// A per-call cache of one plane's pose relative to the camera, built by viewsOf and read for every
// ray of that call.
struct FrameRenderer::PlaneView {
  const TexturedPlane* plane = nullptr;
  Eigen::Matrix3d R_plane_camera;
  Eigen::Vector3d cameraInPlane;  // camera centre in plane coordinates
  // Where the plane can appear: bounds of its corners' normalised image points when all lie in
  // front of the camera (a convex quadrilateral then holds every ray that meets the plane).
  bool bounded = false;
  Eigen::Vector2d low = Eigen::Vector2d::Zero();
  Eigen::Vector2d high = Eigen::Vector2d::Zero();
};

// Depth starts at infinity, so the first valid intersection always replaces it.
struct FrameRenderer::Hit {
  const PlaneView* view = nullptr;  // null when the ray meets no plane
  double depth = std::numeric_limits<double>::infinity();
  Eigen::Vector2d planePoint = Eigen::Vector2d::Zero();
};

namespace {

constexpr int kMaxSupersampling = 8;

// Intersection of the camera ray through the normalised point `ray` with the plane z = 0 of a
// view: depth along the camera's z axis and the plane point. False when the ray runs parallel
// or the plane lies behind the camera.
bool intersect(const Eigen::Matrix3d& R_plane_camera, const Eigen::Vector3d& cameraInPlane,
               const Eigen::Vector2d& ray, double& depth, Eigen::Vector2d& planePoint) {
  // Rotates the ray (x, y, 1) into plane coordinates. Solving cameraInPlane.z + depth·d.z = 0
  // gives the depth, which is measured along the camera's z axis because the ray's z component is
  // 1.
  const Eigen::Vector3d d = R_plane_camera * Eigen::Vector3d(ray.x(), ray.y(), 1.0);
  if (std::abs(d.z()) < 1e-12) return false;
  depth = -cameraInPlane.z() / d.z();
  // Written as !(depth > 0), so a NaN depth is rejected too.
  if (!(depth > 0.0)) return false;
  planePoint = cameraInPlane.head<2>() + depth * d.head<2>();
  return true;
}

}  // namespace

FrameRenderer::FrameRenderer(const OKAVision::CameraD& camera, const RenderOptions& options)
    : mCamera(camera), mOptions(options) {
  // An invalid renderer makes every render method return an empty result.
  mValid = mCamera.isValid() && options.supersampling >= 1 &&
           options.supersampling <= kMaxSupersampling && std::isfinite(options.blurSigma) &&
           options.blurSigma >= 0.0 && std::isfinite(options.gain) &&
           std::isfinite(options.offset) && std::isfinite(options.noiseSigma) &&
           options.noiseSigma >= 0.0;
  if (!mValid) return;
  const int s = options.supersampling;
  mSamplesX = mCamera.width() * s;
  mSamplesY = mCamera.height() * s;
  mRays.reserve(static_cast<std::size_t>(mSamplesX) * mSamplesY);
  for (int sy = 0; sy < mSamplesY; ++sy) {
    for (int sx = 0; sx < mSamplesX; ++sx) {
      // Subsample centres are in pixel units, with pixel centres at integers. For s = 2 the two
      // samples of pixel 0 sit at -0.25 and +0.25, and for s = 1 they are the pixel centres.
      const Eigen::Vector2d pixel((sx + 0.5) / s - 0.5, (sy + 0.5) / s - 0.5);
      // Rays are stored row by row at index sy·mSamplesX + sx, and every lookup below relies on
      // that order.
      mRays.push_back(mCamera.unproject(pixel));
    }
  }
}

FrameRenderer::Hit FrameRenderer::nearestHit(const std::vector<PlaneView>& views,
                                              const Eigen::Vector2d& ray) const {
  Hit hit;
  for (const PlaneView& view : views) {
    // The bounds test is a cheap rejection; rays inside the bounds still need intersect and
    // contains.
    if (view.bounded && (ray.x() < view.low.x() || ray.y() < view.low.y() ||
                         ray.x() > view.high.x() || ray.y() > view.high.y())) {
      continue;
    }
    double depth;
    Eigen::Vector2d point;
    if (!intersect(view.R_plane_camera, view.cameraInPlane, ray, depth, point)) continue;
    // A strictly smaller depth is required, so of two planes at equal depth the one listed first
    // in the scene stays.
    if (depth >= hit.depth || !view.plane->geometry.contains(point)) continue;
    hit.view = &view;
    hit.depth = depth;
    hit.planePoint = point;
  }
  return hit;
}

double FrameRenderer::shade(const std::vector<PlaneView>& views, int sx, int sy,
                            double background) const {
  const Eigen::Vector2d& ray = mRays[static_cast<std::size_t>(sy) * mSamplesX + sx];
  const Hit hit = nearestHit(views, ray);
  if (hit.view == nullptr) return background;
  const PlaneView* nearest = hit.view;
  const Eigen::Vector2d& nearestPoint = hit.planePoint;

  const TargetPlaneGeometry& geometry = nearest->plane->geometry;
  const Eigen::Vector2d texel = geometry.pixelOfPlane(nearestPoint);
  // Texels between this sample and its neighbours: the spacing the texture must be averaged to.
  double footprint = 0.0;
  // Takes the right and lower neighbours, or the left and upper ones at the last column or row.
  const int nx = sx + 1 < mSamplesX ? sx + 1 : sx - 1;
  const int ny = sy + 1 < mSamplesY ? sy + 1 : sy - 1;
  for (const Eigen::Vector2d* neighbour :
       {&mRays[static_cast<std::size_t>(sy) * mSamplesX + nx],
        &mRays[static_cast<std::size_t>(ny) * mSamplesX + sx]}) {
    double depth;
    Eigen::Vector2d point;
    // Neighbours are intersected with the same infinite plane, ignoring its edges, so the
    // footprint stays defined at borders; neighbours landing 3 texels away give a footprint of 3.
    if (intersect(nearest->R_plane_camera, nearest->cameraInPlane, *neighbour, depth, point)) {
      footprint = std::max(footprint, (geometry.pixelOfPlane(point) - texel).norm());
    }
  }
  return nearest->plane->texture->sample(texel.x(), texel.y(), footprint);
}

std::vector<FrameRenderer::PlaneView> FrameRenderer::viewsOf(const TexturedScene& scene,
                                                             const SE3d& T_camera_world) const {
  std::vector<PlaneView> views;
  const SE3d T_world_camera = T_camera_world.inverse();
  for (const TexturedPlane& plane : scene.planes()) {
    // Planes without a texture, or with an empty one, are left out, so they neither render nor
    // hide other planes.
    if (!plane.texture || plane.texture->empty()) continue;
    const SE3d T_plane_camera = plane.T_world_plane.inverse() * T_world_camera;
    // The rotation and translation of T_plane_camera: the camera's axes and centre expressed in
    // plane coordinates.
    PlaneView view{&plane, T_plane_camera.rotationMatrix(), T_plane_camera.mTranslation};
    const SE3d T_camera_plane = T_plane_camera.inverse();
    const double hw = 0.5 * plane.geometry.width;
    const double hh = 0.5 * plane.geometry.height;
    view.bounded = true;
    view.low = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity());
    view.high = -view.low;
    for (const Eigen::Vector3d& corner : {Eigen::Vector3d(-hw, -hh, 0.0), Eigen::Vector3d(hw, -hh, 0.0),
                                         Eigen::Vector3d(hw, hh, 0.0), Eigen::Vector3d(-hw, hh, 0.0)}) {
      const Eigen::Vector3d c = T_camera_plane.transform(corner);
      // A corner at or behind the camera makes the projected outline unbounded. The view is then
      // marked unbounded, and every ray is intersected.
      if (!(c.z() > 1e-9)) {
        view.bounded = false;
        break;
      }
      const Eigen::Vector2d n = c.head<2>() / c.z();
      view.low = view.low.cwiseMin(n);
      view.high = view.high.cwiseMax(n);
    }
    // A margin for the rounding of the intersection near the edges.
    view.low -= Eigen::Vector2d::Constant(1e-9);
    view.high += Eigen::Vector2d::Constant(1e-9);
    views.push_back(view);
  }
  return views;
}

std::vector<Eigen::Vector2f> FrameRenderer::imageMotion(const TexturedScene& scene,
                                                        const SE3d& T_camera_world,
                                                        const SE3d& T_camera_world_before) const {
  if (!mValid) return {};
  const std::vector<PlaneView> views = viewsOf(scene, T_camera_world);
  // Maps a point from the current camera frame into the previous one.
  const SE3d T_before_now = T_camera_world_before * T_camera_world.inverse();
  const int s = mOptions.supersampling;
  std::vector<Eigen::Vector2f> motion;
  motion.reserve(static_cast<std::size_t>(mCamera.width()) * mCamera.height());
  for (int y = 0; y < mCamera.height(); ++y) {
    for (int x = 0; x < mCamera.width(); ++x) {
      const Eigen::Vector2d& ray =
          mRays[static_cast<std::size_t>(y * s + s / 2) * mSamplesX + (x * s + s / 2)];
      const Hit hit = nearestHit(views, ray);
      // A ray that misses every plane is treated as a point at depth 100, so camera motion still
      // moves it in the image.
      const double depth = hit.view != nullptr ? hit.depth : 100.0;
      const Eigen::Vector3d pointNow = depth * Eigen::Vector3d(ray.x(), ray.y(), 1.0);
      Eigen::Vector2d now;
      Eigen::Vector2d before;
      if (mCamera.project(pointNow, now) &&
          mCamera.project(T_before_now.transform(pointNow), before)) {
        // Motion is the current image position minus the previous one; a point that fails to
        // project in either frame gets zero.
        motion.emplace_back((now - before).cast<float>());
      } else {
        motion.emplace_back(0.0f, 0.0f);
      }
    }
  }
  return motion;
}

Image<PixelGrayF> FrameRenderer::renderDepth(const TexturedScene& scene,
                                             const SE3d& T_camera_world) const {
  if (!mValid) return Image<PixelGrayF>();
  const std::vector<PlaneView> views = viewsOf(scene, T_camera_world);
  const int s = mOptions.supersampling;
  Image<PixelGrayF> depth;
  depth.allocate(mCamera.width(), mCamera.height());
  for (int y = 0; y < mCamera.height(); ++y) {
    for (int x = 0; x < mCamera.width(); ++x) {
      // With an odd sample count the middle sample lies on the pixel centre: its ray is ready.
      const Eigen::Vector2d ray =
          s % 2 == 1 ? mRays[static_cast<std::size_t>(y * s + s / 2) * mSamplesX + (x * s + s / 2)]
                     : mCamera.unproject(Eigen::Vector2d(x, y));
      const Hit hit = nearestHit(views, ray);
      // Zero marks pixels where no plane is hit.
      depth.at(x, y)[0] = hit.view != nullptr ? static_cast<float>(hit.depth) : 0.0f;
    }
  }
  return depth;
}

Image<PixelGrayF> FrameRenderer::renderLight(const TexturedScene& scene,
                                             const SE3d& T_camera_world) const {
  OKA_PROFILE_BLOCK("okaapi_test::FrameRenderer::renderLight");
  if (!mValid) return Image<PixelGrayF>();
  const std::vector<PlaneView> views = viewsOf(scene, T_camera_world);
  const int s = mOptions.supersampling;
  // Each pixel is the plain mean of its s·s subsamples, for example with weight 0.25 for s = 2.
  const double weight = 1.0 / (s * s);
  Image<PixelGrayF> light;
  light.allocate(mCamera.width(), mCamera.height());
  for (int y = 0; y < mCamera.height(); ++y) {
    for (int x = 0; x < mCamera.width(); ++x) {
      double sum = 0.0;
      for (int j = 0; j < s; ++j) {
        // Subsamples that miss every plane count as scene.mBackground.
        for (int i = 0; i < s; ++i) sum += shade(views, x * s + i, y * s + j, scene.mBackground);
      }
      light.at(x, y)[0] = static_cast<float>(sum * weight);
    }
  }
  return light;
}

GrayImage FrameRenderer::render(const TexturedScene& scene, const SE3d& T_camera_world,
                                std::uint32_t frameIndex) const {
  Image<PixelGrayF> light = renderLight(scene, T_camera_world);
  if (light.empty()) return GrayImage();
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x) {
      float& v = light.at(x, y)[0];
      // Gain and offset act on the light before the blur and noise, so the noise is added at
      // output scale.
      v = static_cast<float>(mOptions.gain * v + mOptions.offset);
    }
  }
  if (mOptions.blurSigma > 0.0) BlurFloatImage(light, mOptions.blurSigma);
  // The seed combines noiseSeed with frameIndex, so each frame index gets its own repeatable
  // noise.
  SeededRandom random(mOptions.noiseSeed * 2654435761u + frameIndex);
  GrayImage frame;
  frame.allocate(light.width(), light.height());
  const bool noisy = mOptions.noiseSigma > 0.0;
  double noise[2] = {0.0, 0.0};
  int pending = 0;  // normals left in `noise`, drawn in pairs
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x) {
      double v = light.at(x, y)[0];
      if (noisy) {
        if (pending == 0) {
          random.normalPair(noise[0], noise[1]);
          pending = 2;
        }
        // Uses noise[1] and then noise[0] of each pair before drawing the next pair; pixels are
        // visited row by row, so the pattern is fixed for a given seed.
        v += mOptions.noiseSigma * noise[--pending];
      }
      // Rounds to the nearest level and clamps into 0..255.
      frame.at(x, y)[0] = static_cast<OKAVision::uint8>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return frame;
}

}  // namespace okaapi_test
