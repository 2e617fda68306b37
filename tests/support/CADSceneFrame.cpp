/*
 * Renders a synthetic grey camera frame of a desk with CAD solids on it. Desk builds a smooth
 * textured background, and AddSheet and AddCoaster paint shapes over it from one seeded generator.
 * RenderCADSceneFrame then ray-casts each object, keeping the nearest depth per pixel and, for
 * objects with a previous pose, the image motion of the pixels they win. With a lens set, the
 * image and the motion field are resampled through the per-pixel positions of PinholePositions.
 * That result is cached per thread and reused by both resampling steps, before ApplyCameraEffects
 * finishes the frame.
 */
#include "support/CADSceneFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "support/BilinearSample.h"
#include "support/PhotoLikePicture.h"

namespace okaapi_test {

namespace {

using LightImage = OKAVision::Image<OKAVision::PixelGrayF>;

LightImage Desk(int width, int height, std::uint32_t seed) {
  const FractalNoise grain(seed, 40.0, 3);
  const FractalNoise patches(seed + 7, 160.0, 2);
  // The texture is smooth: computed on a grid of every other pixel and interpolated.
  const int gw = width / 2 + 2, gh = height / 2 + 2;
  // Grid node (i, j) holds the texture at pixel (2i, 2j). The two extra columns and rows keep the
  // interpolation's right and lower neighbour in range: for width 5, gw is 4, and pixel x = 4
  // reads nodes 2 and 3.
  std::vector<float> grid(static_cast<std::size_t>(gw) * gh);
  for (int j = 0; j < gh; ++j) {
    for (int i = 0; i < gw; ++i) {
      // Grain stretched along x like wood, over slow patches of light.
      const double x = 2.0 * i, y = 2.0 * j;
      grid[static_cast<std::size_t>(j) * gw + i] =
          static_cast<float>(105.0 + 18.0 * grain(0.25 * x, 2.0 * y) + 20.0 * patches(x, y));
    }
  }
  LightImage light;
  light.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    const int j = y / 2;
    const float fy = 0.5f * static_cast<float>(y % 2);
    for (int x = 0; x < width; ++x) {
      const int i = x / 2;
      const float fx = 0.5f * static_cast<float>(x % 2);
      const float* g = &grid[static_cast<std::size_t>(j) * gw + i];
      // Even pixels take a grid node as it is (fx or fy is 0). Odd pixels lie halfway between
      // nodes, so x = 3 averages nodes 1 and 2 with weight 0.5 each.
      light(x, y)[0] = (1 - fy) * ((1 - fx) * g[0] + fx * g[1]) + fy * ((1 - fx) * g[gw] + fx * g[gw + 1]);
    }
  }
  return light;
}

// A round coaster: a disc with a one-pixel soft border.
void AddCoaster(LightImage& light, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Four draws per coaster, in a fixed order: centre x, centre y, radius, grey. Changing that
  // order alters every later shape of the same seed. The centre may lie anywhere in the frame, so
  // the border can cut a coaster.
  const double cx = light.width() * unit(rng), cy = light.height() * unit(rng);
  const double radius = 20.0 + 40.0 * unit(rng);
  const double grey = 40.0 + 180.0 * unit(rng);
  for (int y = std::max(0, int(cy - radius - 2)); y < std::min(light.height(), int(cy + radius + 2)); ++y) {
    for (int x = std::max(0, int(cx - radius - 2)); x < std::min(light.width(), int(cx + radius + 2)); ++x) {
      // Coverage falls linearly from 1 at distance radius - 0.5 to 0 at radius + 0.5, so a pixel
      // centred on the circle is blended halfway into the desk. The loop bounds reach two pixels
      // beyond the radius and so cover every pixel with coverage above 0.
      const double inside = std::clamp(radius - std::hypot(x - cx, y - cy) + 0.5, 0.0, 1.0);
      if (inside > 0.0) light(x, y)[0] = static_cast<float>(light(x, y)[0] * (1 - inside) + grey * inside);
    }
  }
}

// A bright sheet of paper: a turned rectangle with a one-pixel soft border.
void AddSheet(LightImage& light, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double cx = light.width() * unit(rng), cy = light.height() * unit(rng);
  // The half width is 30 .. 100 px and the half height is 1.2 to 1.5 times that, so before turning
  // a sheet is always taller than it is wide.
  const double hw = 30.0 + 70.0 * unit(rng), hh = hw * (1.2 + 0.3 * unit(rng));
  // Half a turn is enough because a rectangle looks the same turned by pi.
  const double angle = 3.14159265 * unit(rng), c = std::cos(angle), s = std::sin(angle);
  const double grey = 190.0 + 40.0 * unit(rng);
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x) {
      // (u, v) is the pixel's offset turned into the sheet's axes, which is why the whole frame is
      // scanned. Coverage is the distance to the nearer edge plus 0.5, clamped like the coaster's
      // border.
      const double u = c * (x - cx) + s * (y - cy), v = -s * (x - cx) + c * (y - cy);
      const double inside = std::clamp(std::min(hw - std::abs(u), hh - std::abs(v)) + 0.5, 0.0, 1.0);
      if (inside > 0.0) light(x, y)[0] = static_cast<float>(light(x, y)[0] * (1 - inside) + grey * inside);
    }
  }
}

// `pinhole` as `lens` sees it: each pixel samples where its undistorted ray meets the pinhole
// image.
LightImage ThroughLens(const LightImage& pinhole, const OKAVision::CameraD& lens) {
  LightImage view;
  view.allocate(pinhole.width(), pinhole.height());
  const std::vector<Eigen::Vector2d>& positions =
      PinholePositions(lens, view.width(), view.height());
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      // Positions are read row by row with the view's width as stride, the order in which
      // PinholePositions fills them.
      const Eigen::Vector2d& at =
          positions[std::size_t(y) * std::size_t(view.width()) + std::size_t(x)];
      view(x, y)[0] = static_cast<float>(bilinear_detail::ClampedSample(pinhole, at.x(), at.y()));
    }
  }
  return view;
}

// Image motion of pixel (x, y), showing `object` at camera depth `z`, since the object stood at
// its pose before (zero when it was behind the camera then).
Eigen::Vector2f MotionSincePreviousFrame(const RayCastCamera& camera, const SceneObject& object,
                                         int x, int y, float z) {
  // Back-projects the pixel through the pinhole intrinsics to the camera point at depth z. It
  // carries that point into the object frame with the current pose, back out with the previous
  // pose, then reprojects it. With equal poses the point reprojects onto (x, y), and the motion is
  // zero.
  const Eigen::Vector3d seen((x - camera.cx) / camera.fx * z, (y - camera.cy) / camera.fy * z, z);
  const Eigen::Vector3d point = object.T_camera_object.inverse().transform(seen);
  // Dereferences the previous pose unchecked, so callers must only call this when
  // T_camera_object_before is set. The negated test below also returns zero for a NaN depth.
  const Eigen::Vector3d before = object.T_camera_object_before->transform(point);
  if (!(before.z() > 0.0)) return Eigen::Vector2f::Zero();
  const Eigen::Vector2d was(camera.fx * before.x() / before.z() + camera.cx,
                            camera.fy * before.y() / before.z() + camera.cy);
  return (Eigen::Vector2d(x, y) - was).cast<float>();
}

// The pinhole image's motion field as `lens` sees it (nearest pinhole pixel).
std::vector<Eigen::Vector2f> MotionThroughLens(const std::vector<Eigen::Vector2f>& pinhole,
                                               const RayCastCamera& camera,
                                               const OKAVision::CameraD& lens) {
  std::vector<Eigen::Vector2f> view(pinhole.size(), Eigen::Vector2f::Zero());
  const std::vector<Eigen::Vector2d>& positions =
      PinholePositions(lens, camera.width, camera.height);
  for (int y = 0; y < camera.height; ++y) {
    for (int x = 0; x < camera.width; ++x) {
      const Eigen::Vector2d& at =
          positions[std::size_t(y) * std::size_t(camera.width) + std::size_t(x)];
      // Motion is not interpolated: each view pixel takes the vector of its nearest pinhole pixel.
      // View pixels whose position rounds outside the frame keep zero motion.
      const int px = static_cast<int>(std::lround(at.x())), py = static_cast<int>(std::lround(at.y()));
      if (px < 0 || py < 0 || px >= camera.width || py >= camera.height) continue;
      view[std::size_t(y) * std::size_t(camera.width) + std::size_t(x)] =
          pinhole[std::size_t(py) * std::size_t(camera.width) + std::size_t(px)];
    }
  }
  return view;
}

}  // namespace

Eigen::Vector2d PinholePosition(const OKAVision::CameraD& lens, int x, int y) {
  // The ray from lens.unproject is mapped through the distortion-free camera's focal length and
  // principal point, giving where that ray lands in the pinhole image.
  const Eigen::Vector2d ray = lens.unproject(Eigen::Vector2d(x, y));
  return Eigen::Vector2d(lens.mFocalLength.x() * ray.x() + lens.mPrincipalPoint.x(),
                         lens.mFocalLength.y() * ray.y() + lens.mPrincipalPoint.y());
}

const std::vector<Eigen::Vector2d>& PinholePositions(const OKAVision::CameraD& lens, int width,
                                                     int height) {
  // Everything the positions depend on; a lens with an undistortion table starts its search
  // there, so the table's presence is part of it.
  const std::array<double, 12> key = {
      double(width),           double(height),          lens.mFocalLength.x(),
      lens.mFocalLength.y(),   lens.mPrincipalPoint.x(), lens.mPrincipalPoint.y(),
      lens.mDistortion.k1,     lens.mDistortion.k2,     lens.mDistortion.p1,
      lens.mDistortion.p2,     lens.mDistortion.k3,     lens.hasUndistortionTable() ? 1.0 : 0.0};
  struct Cached {
    std::array<double, 12> key{};
    std::vector<Eigen::Vector2d> positions;
  };
  // There is one cache per thread, so threads never share it. The returned reference points into
  // it and stays valid only until a call on this thread with another key rebuilds it.
  thread_local Cached cached;
  // An empty vector also forces a rebuild, so a zero-sized frame is recomputed on every call.
  if (cached.positions.empty() || cached.key != key) {
    cached.key = key;
    cached.positions.clear();
    // Negative sizes reserve nothing, and the loops then add nothing.
    cached.positions.reserve(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) cached.positions.push_back(PinholePosition(lens, x, y));
    }
  }
  return cached.positions;
}

OKAVision::GrayImage RenderCADSceneFrame(const std::vector<SceneObject>& objects,
                                         const RayCastCamera& camera,
                                         const CADSceneOptions& options,
                                         std::uint32_t frameIndex) {
  LightImage light = Desk(camera.width, camera.height, options.seed);
  // Desk takes its noise from options.seed directly, while the sheets and coasters use a generator
  // seeded from a value derived from it. The same seed therefore gives the same desk, sheets and
  // coasters in every frame. Sheets are drawn first, so adding coasters leaves the sheets
  // unchanged, while changing the sheet count moves every coaster.
  std::mt19937 rng(options.seed * 7919u + 3u);
  for (int k = 0; k < options.sheets; ++k) AddSheet(light, rng);
  for (int k = 0; k < options.coasters; ++k) AddCoaster(light, rng);
  // Depth 0 marks a pixel no object has covered yet. A nearer positive depth replaces the stored
  // one.
  OKAVision::Image<OKAVision::PixelGrayF> nearest(camera.width, camera.height,
                                                  OKAVision::PixelGrayF{{0.0f}});
  // Image motion since the previous frame of the pixels showing a moving object.
  std::vector<Eigen::Vector2f> motion;
  for (const SceneObject& object : objects) {
    if (object.mesh == nullptr) continue;
    RayCastOptions render;
    render.useTexture = object.textured;
    // Clamped before the cast, so grey values outside 0 .. 255 saturate instead of being converted
    // out of range.
    const auto grey = static_cast<unsigned char>(std::clamp(options.objectGrey, 0.0, 255.0));
    render.surface = OKAVision::PixelRGB8{{grey, grey, grey}};
    const RayCastFrame frame = RayCastMesh(*object.mesh, object.T_camera_object, camera, render);
    for (int y = 0; y < camera.height; ++y) {
      for (int x = 0; x < camera.width; ++x) {
        const float z = frame.depth(x, y)[0];
        // The strict '<' keeps the earlier object at equal depth. The winning object's shade
        // replaces the desk rather than blending with it.
        if (z > 0.0f && (nearest(x, y)[0] == 0.0f || z < nearest(x, y)[0])) {
          nearest(x, y)[0] = z;
          light(x, y)[0] = static_cast<float>(frame.grey(x, y)[0] * object.light);
          if (object.T_camera_object_before) {
            // The motion field is only allocated once a moving object wins a pixel. A scene
            // without any leaves it empty, and ApplyCameraEffects then gets an empty field.
            if (motion.empty()) {
              motion.assign(std::size_t(camera.width) * std::size_t(camera.height),
                            Eigen::Vector2f::Zero());
            }
            motion[std::size_t(y) * std::size_t(camera.width) + std::size_t(x)] =
                MotionSincePreviousFrame(camera, object, x, y, z);
          }
        }
      }
    }
  }
  if (options.lens) {
    // Both resamplings ask PinholePositions for the camera's size, since the light image has that
    // size. The second call therefore reuses the positions cached by the first.
    light = ThroughLens(light, *options.lens);
    if (!motion.empty()) motion = MotionThroughLens(motion, camera, *options.lens);
  }
  return ApplyCameraEffects(light, motion, options.effects, frameIndex);
}

}  // namespace okaapi_test
