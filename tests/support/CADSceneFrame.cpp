#include "support/CADSceneFrame.h"

#include <algorithm>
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
      light(x, y)[0] = (1 - fy) * ((1 - fx) * g[0] + fx * g[1]) + fy * ((1 - fx) * g[gw] + fx * g[gw + 1]);
    }
  }
  return light;
}

// A round coaster: a disc with a one-pixel soft border.
void AddCoaster(LightImage& light, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double cx = light.width() * unit(rng), cy = light.height() * unit(rng);
  const double radius = 20.0 + 40.0 * unit(rng);
  const double grey = 40.0 + 180.0 * unit(rng);
  for (int y = std::max(0, int(cy - radius - 2)); y < std::min(light.height(), int(cy + radius + 2)); ++y) {
    for (int x = std::max(0, int(cx - radius - 2)); x < std::min(light.width(), int(cx + radius + 2)); ++x) {
      const double inside = std::clamp(radius - std::hypot(x - cx, y - cy) + 0.5, 0.0, 1.0);
      if (inside > 0.0) light(x, y)[0] = static_cast<float>(light(x, y)[0] * (1 - inside) + grey * inside);
    }
  }
}

// A bright sheet of paper: a turned rectangle with a one-pixel soft border.
void AddSheet(LightImage& light, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double cx = light.width() * unit(rng), cy = light.height() * unit(rng);
  const double hw = 30.0 + 70.0 * unit(rng), hh = hw * (1.2 + 0.3 * unit(rng));
  const double angle = 3.14159265 * unit(rng), c = std::cos(angle), s = std::sin(angle);
  const double grey = 190.0 + 40.0 * unit(rng);
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x) {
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
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      const Eigen::Vector2d at = PinholePosition(lens, x, y);
      view(x, y)[0] = static_cast<float>(bilinear_detail::ClampedSample(pinhole, at.x(), at.y()));
    }
  }
  return view;
}

}  // namespace

Eigen::Vector2d PinholePosition(const OKAVision::CameraD& lens, int x, int y) {
  const Eigen::Vector2d ray = lens.unproject(Eigen::Vector2d(x, y));
  return Eigen::Vector2d(lens.mFocalLength.x() * ray.x() + lens.mPrincipalPoint.x(),
                         lens.mFocalLength.y() * ray.y() + lens.mPrincipalPoint.y());
}

OKAVision::GrayImage RenderCADSceneFrame(const std::vector<SceneObject>& objects,
                                         const RayCastCamera& camera,
                                         const CADSceneOptions& options,
                                         std::uint32_t frameIndex) {
  LightImage light = Desk(camera.width, camera.height, options.seed);
  std::mt19937 rng(options.seed * 7919u + 3u);
  for (int k = 0; k < options.sheets; ++k) AddSheet(light, rng);
  for (int k = 0; k < options.coasters; ++k) AddCoaster(light, rng);
  OKAVision::Image<OKAVision::PixelGrayF> nearest(camera.width, camera.height,
                                                  OKAVision::PixelGrayF{{0.0f}});
  for (const SceneObject& object : objects) {
    if (object.mesh == nullptr) continue;
    RayCastOptions render;
    render.useTexture = object.textured;
    const auto grey = static_cast<unsigned char>(std::clamp(options.objectGrey, 0.0, 255.0));
    render.surface = OKAVision::PixelRGB8{{grey, grey, grey}};
    const RayCastFrame frame = RayCastMesh(*object.mesh, object.T_camera_object, camera, render);
    for (int y = 0; y < camera.height; ++y) {
      for (int x = 0; x < camera.width; ++x) {
        const float z = frame.depth(x, y)[0];
        if (z > 0.0f && (nearest(x, y)[0] == 0.0f || z < nearest(x, y)[0])) {
          nearest(x, y)[0] = z;
          light(x, y)[0] = static_cast<float>(frame.grey(x, y)[0] * object.light);
        }
      }
    }
  }
  if (options.lens) light = ThroughLens(light, *options.lens);
  return ApplyCameraEffects(light, {}, options.effects, frameIndex);
}

}  // namespace okaapi_test
