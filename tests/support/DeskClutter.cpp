/*
 * Builds a seeded clutter layout around a planar target and adds it to the scene: one desk plane,
 * a number of cards kept off the target, and two boxes, all posed in the target's frame. A single
 * SeededRandom drives the card and box layouts in a fixed order, so the same seed and inputs give
 * the same scene. Textures come from the photo-like and corner-rich picture generators, using
 * seeds derived from the caller's seed.
 */
#include "support/DeskClutter.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <string>

#include "support/PhotoLikePicture.h"
#include "support/ProceduralPicture.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

constexpr double kTexelsPerMetre = 1200.0;  // cards and desk, coarser than a target's print

bool PositiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

// Texture side in texels, clamped to 16..1024; for example, a 0.2 m card at 1200 texels per metre
// gets 240.
int Texels(double metres, double density) {
  return std::clamp(static_cast<int>(std::lround(metres * density)), 16, 1024);
}

// A pose in target-plane coordinates: a turn about the plane normal, followed by the offset (x, y,
// z).
SE3d InPlane(double x, double y, double z, double turn) {
  return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitZ())),
              Eigen::Vector3d(x, y, z));
}

}  // namespace

bool AddDeskClutter(TexturedScene& scene, const SE3d& T_world_target, double targetWidth,
                    double targetHeight, std::uint32_t seed, double extent) {
  if (!PositiveFinite(targetWidth) || !PositiveFinite(targetHeight) || !std::isfinite(extent) ||
      extent < 1.5) {
    return false;
  }
  SeededRandom random(seed);
  const double side = extent * std::max(targetWidth, targetHeight);
  // The desk texture is capped at 1024 texels per side. With extent 4 and a 0.2 m target the side
  // is 0.8 m, and 1024 / 0.8 gives 1280 per metre. So 1200 is kept and the texture is 960 texels.
  const double deskDensity = std::min(kTexelsPerMetre, 1024.0 / side);
  scene.addPlane("desk",
                 MakePhotoLikePicture(Texels(side, deskDensity), Texels(side, deskDensity),
                                      seed * 2 + 1),
                 side, side, T_world_target * InPlane(0.0, 0.0, 0.001, 0.0));

  // Cards: rejected where their bounding circle would reach over the target.
  const double size = std::max(targetWidth, targetHeight);
  // The card count grows with the desk area: extent 4 gives 32 cards, and extent 1.5 gives 5
  // (lround of 4.5).
  const int cards = static_cast<int>(std::lround(2.0 * extent * extent));
  int placed = 0;
  // Attempts are limited to 50 per card, so a crowded layout ends with fewer cards instead of
  // looping.
  for (int attempt = 0; attempt < 50 * cards && placed < cards; ++attempt) {
    const double w = size * random.uniform(0.3, 0.6);
    const double h = w * random.uniform(0.6, 1.4);
    const double x = random.uniform(-0.5, 0.5) * side;
    const double y = random.uniform(-0.5, 0.5) * side;
    const double reach = 0.5 * std::hypot(w, h);
    // A centre is rejected when, on both axes, it lies within the target's half-size plus the
    // card's bounding radius, so no turn of the card can cover the target.
    if (std::abs(x) < 0.5 * targetWidth + reach && std::abs(y) < 0.5 * targetHeight + reach) {
      continue;
    }
    // Each placed card gets its own seed; even-numbered cards are photo-like and odd-numbered ones
    // corner-rich.
    const std::uint32_t pictureSeed = seed * 131 + static_cast<std::uint32_t>(placed);
    const OKAVision::GrayImage picture =
        placed % 2 == 0
            ? MakePhotoLikePicture(Texels(w, kTexelsPerMetre), Texels(h, kTexelsPerMetre),
                                   pictureSeed)
            : MakeCornerRichPicture(Texels(w, kTexelsPerMetre), Texels(h, kTexelsPerMetre),
                                    pictureSeed);
    // Cards lie between desk and target, each a little above the last.
    const double z = 0.0009 - 0.00001 * placed;
    scene.addPlane("card" + std::to_string(placed), picture, w, h,
                   T_world_target * InPlane(x, y, z, random.uniform(0.0, 6.283185307179586)));
    ++placed;
  }

  // Boxes standing on the desk (towards the camera, plane z < 0), far from the target.
  for (int b = 0; b < 2; ++b) {
    const double sx = size * random.uniform(0.2, 0.4);
    const double sy = size * random.uniform(0.2, 0.4);
    const double sz = size * random.uniform(0.1, 0.25);
    const double angle = random.uniform(0.0, 6.283185307179586);
    const double distance = random.uniform(0.35, 0.45) * side;
    // Each box is posed half its height on the camera side of the desk plane at z = 1 mm, at a
    // random direction and distance from the target centre and with a random turn about the
    // normal.
    scene.addBox("box" + std::to_string(b),
                 T_world_target * InPlane(distance * std::cos(angle), distance * std::sin(angle),
                                          0.001 - 0.5 * sz, random.uniform(0.0, 3.14)),
                 sx, sy, sz, seed * 17 + static_cast<std::uint32_t>(b) * 6, 600.0);
  }
  return true;
}

}  // namespace okaapi_test
