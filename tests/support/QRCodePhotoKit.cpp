/*
 * Renders photo-like frames of QR codes printed on flat or cylindrically bent sheets, and draws
 * random test cases for them. The renderer casts 2 x 2 sub-pixel rays through the camera's
 * unprojection into each sheet's code frame and keeps the nearest hit that QRCodeReflectance
 * accepts. It then scales the result by a light ramp and a soft shadow and passes the float image
 * to ApplyCameraEffects. RandomQRCodePhotoCase picks a seeded module size, tilt, bend, placement,
 * grey levels and effects, using QRCodeSheetCorners to keep the code inside the frame. The
 * clutter, noise and random-bits generators supply backgrounds, distractor frames and codes.
 */
#include "support/QRCodePhotoKit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "support/MathConstants.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

using RIRERI::QRCodeTargetVer2::kModulesPerSide;

namespace {

// Used only to size each sheet's pixel box, so the box also covers a quiet zone 4 modules wide
// around the code.
constexpr int kPhotoQuietZone = 4;
constexpr int kSamplesPerAxis = 2;

// Point of the sheet at code-plane position (a, b) (arc length along x, metres) in the code frame.
Eigen::Vector3d sheetPoint(const QRCodeSheet& sheet, double a, double b) {
  // The arc length a becomes the angle a / r on a cylinder whose axis is at z = r, so a = 0 maps
  // to the origin and the sheet curves towards +z; for r = 0.2 and a = 0.05, x ≈ 0.0495 and z ≈
  // 0.0062.
  if (sheet.bendRadius <= 0.0) return Eigen::Vector3d(a, b, 0.0);
  const double r = sheet.bendRadius;
  const double theta = a / r;
  return Eigen::Vector3d(r * std::sin(theta), b, r * (1.0 - std::cos(theta)));
}

// Where a ray (code frame: origin o, direction d) meets the sheet: the ray parameter and the
// code-plane position, or false.
bool hitSheet(const QRCodeSheet& sheet, const Eigen::Vector3d& o, const Eigen::Vector3d& d,
              double& t, double& a, double& b) {
  if (sheet.bendRadius <= 0.0) {
    // A ray parallel to the plane has no hit; t > 0 keeps only hits in front of the ray origin.
    if (std::abs(d.z()) < 1e-12) return false;
    t = -o.z() / d.z();
    a = o.x() + t * d.x();
    b = o.y() + t * d.y();
    return t > 0.0;
  }
  const double r = sheet.bendRadius;
  // Solves x² + (z − r)² = r² for the ray; y plays no part because the axis runs along y, and qa
  // is near zero for rays parallel to the axis.
  const double qa = d.x() * d.x() + d.z() * d.z();
  const double qb = 2.0 * (o.x() * d.x() + (o.z() - r) * d.z());
  const double qc = o.x() * o.x() + (o.z() - r) * (o.z() - r) - r * r;
  const double disc = qb * qb - 4.0 * qa * qc;
  if (qa < 1e-18 || disc < 0.0) return false;
  // The smaller root is where the ray first enters the cylinder.
  t = (-qb - std::sqrt(disc)) / (2.0 * qa);
  if (!(t > 0.0)) return false;
  const Eigen::Vector3d p = o + t * d;
  // A hit with z ≥ r lies more than a quarter turn from the code's centre, which sheetPoint never
  // reaches for a code narrower than that.
  if (r - p.z() <= 0.0) return false;  // far side of the cylinder
  // Inverts sheetPoint: x = r sin θ and r − z = r cos θ, so θ = atan2(x, r − z) and the arc length
  // is r θ.
  a = r * std::atan2(p.x(), r - p.z());
  b = p.y();
  return true;
}

OKAVision::uint8 toByte(double value) {
  // Rounds first and then clamps, so 255.6 gives 255 and −0.4 gives 0.
  return static_cast<OKAVision::uint8>(std::clamp(std::lround(value), 0L, 255L));
}

// Fraction of the light that reaches pixel (u, v) under the gradient and the shadow.
double lightAt(const QRCodePhotoEffects& effects, int u, int v, int width, int height) {
  const double du = u - 0.5 * width;
  const double dv = v - 0.5 * height;
  // The position along the gradient direction, as a fraction of the diagonal, plus 0.5: in a 640 x
  // 480 frame at angle 0, the right edge gives 320 / 800 + 0.5 = 0.9.
  const double ramp = std::clamp(
      (du * std::cos(effects.gradientAngle) + dv * std::sin(effects.gradientAngle)) /
              std::hypot(width, height) + 0.5,
      0.0, 1.0);
  // The signed pixel distance past the shadow edge; clamp(0.5 + s / 6) makes a 6-pixel soft edge,
  // with full light at s ≤ −3 and the full shadow depth at s ≥ 3.
  const double s = du * std::cos(effects.shadowAngle) + dv * std::sin(effects.shadowAngle) -
                   effects.shadowOffset;
  // The two losses multiply: a gradient of 0.4 at ramp 0.9 leaves 0.64, and a 0.3-deep shadow then
  // leaves 0.448.
  return (1.0 - effects.lightGradient * ramp) *
         (1.0 - effects.shadowDepth * std::clamp(0.5 + s / 6.0, 0.0, 1.0));
}

}  // namespace

std::array<Eigen::Vector2d, 4> QRCodeSheetCorners(const OKAVision::CameraD& camera,
                                                  const QRCodeSheet& sheet) {
  const double h = 0.5 * sheet.width;
  const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
  std::array<Eigen::Vector2d, 4> pixels;
  for (std::size_t k = 0; k < 4; ++k) {
    // Preset to NaN, and comparisons with NaN are all false, so a NaN corner fails the in-view
    // test in RandomQRCodePhotoCase.
    pixels[k] = Eigen::Vector2d::Constant(std::numeric_limits<double>::quiet_NaN());
    camera.project(sheet.T_camera_code.transform(sheetPoint(sheet, corners[k][0], corners[k][1])),
                   pixels[k]);
  }
  return pixels;
}

OKAVision::GrayImage RenderQRCodePhoto(const OKAVision::CameraD& camera,
                                       const std::vector<QRCodeSheet>& sheets,
                                       const OKAVision::GrayImage& background,
                                       const QRCodePhotoEffects& effects, std::uint32_t seed) {
  const int width = camera.width();
  const int height = camera.height();
  // A background of any other size, including an empty one, is ignored, and the frame stays plain
  // grey 110.
  const bool hasBackground = background.width() == width && background.height() == height;
  OKAVision::GrayImage frame(width, height, OKAVision::PixelGray8{{110}});
  if (hasBackground) {
    for (int v = 0; v < height; ++v)
      for (int u = 0; u < width; ++u) frame.at(u, v)[0] = background.at(u, v)[0];
  }

  // Holds each sheet's inverse pose, so every sample ray can be turned into the code frame with
  // one rotation.
  struct View {
    const QRCodeSheet* sheet;
    Eigen::Vector3d origin;    // camera centre in the code frame
    Eigen::Matrix3d rotation;  // camera -> code directions
    double module;
    int u0, v0, u1, v1;        // pixel box that can see the sheet
  };
  std::vector<View> views;
  for (const QRCodeSheet& sheet : sheets) {
    const OKAVision::SE3<double> inverse = sheet.T_camera_code.inverse();
    // The box starts inverted (u0 = width, u1 = −1), so the first projected point sets it; if no
    // point projects, it stays inverted after clamping and covers no pixel.
    View view{&sheet, inverse.mTranslation, inverse.rotationMatrix(), sheet.width / kModulesPerSide,
              width, height, -1, -1};
    const double extent = 0.5 * sheet.width + kPhotoQuietZone * view.module;
    // A 17 x 17 grid of sheet points from −extent to +extent in steps of extent / 8, widened by 3
    // pixels on each side.
    for (int i = 0; i <= 16; ++i) {
      for (int j = 0; j <= 16; ++j) {
        Eigen::Vector2d pixel;
        const Eigen::Vector3d p = sheet.T_camera_code.transform(
            sheetPoint(sheet, -extent + extent * i / 8.0, -extent + extent * j / 8.0));
        if (!camera.project(p, pixel)) continue;
        view.u0 = std::min(view.u0, static_cast<int>(std::floor(pixel.x())) - 3);
        view.v0 = std::min(view.v0, static_cast<int>(std::floor(pixel.y())) - 3);
        view.u1 = std::max(view.u1, static_cast<int>(std::ceil(pixel.x())) + 3);
        view.v1 = std::max(view.v1, static_cast<int>(std::ceil(pixel.y())) + 3);
      }
    }
    view.u0 = std::max(view.u0, 0);
    view.v0 = std::max(view.v0, 0);
    view.u1 = std::min(view.u1, width - 1);
    view.v1 = std::min(view.v1, height - 1);
    views.push_back(view);
  }

  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      bool covered = false;
      for (const View& view : views) {
        covered = covered || (u >= view.u0 && u <= view.u1 && v >= view.v0 && v <= view.v1);
      }
      // Pixels outside every sheet's box keep their background value and cast no rays.
      if (!covered) continue;
      const double backgroundValue = frame.at(u, v)[0];
      double sum = 0.0;
      for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
        for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
          // With 2 samples per axis, the sample centres are at u − 0.25 and u + 0.25, and likewise
          // for v.
          const Eigen::Vector2d ray = camera.unproject(Eigen::Vector2d(
              u - 0.5 + (sx + 0.5) / kSamplesPerAxis, v - 0.5 + (sy + 0.5) / kSamplesPerAxis));
          const Eigen::Vector3d direction(ray.x(), ray.y(), 1.0);
          double value = backgroundValue;
          double nearest = std::numeric_limits<double>::max();
          for (const View& view : views) {
            double t = 0.0, a = 0.0, b = 0.0;
            // All views rotate the same camera-frame direction without changing its length, so t
            // is comparable across sheets and the nearest accepted hit wins.
            if (!hitSheet(*view.sheet, view.origin, view.rotation * direction, t, a, b) ||
                t >= nearest) {
              continue;
            }
            // Converts metres from the code's centre into module coordinates counted from its
            // corner; a hit that QRCodeReflectance rejects is not kept as the nearest.
            if (!QRCodeReflectance(view.sheet->bits, a / view.module + 0.5 * kModulesPerSide,
                                   b / view.module + 0.5 * kModulesPerSide, view.sheet->dark,
                                   view.sheet->light, value)) {
              continue;
            }
            nearest = t;
          }
          sum += value;
        }
      }
      frame.at(u, v)[0] = toByte(sum / (kSamplesPerAxis * kSamplesPerAxis));
    }
  }

  // The light is applied in float, so no rounding happens between lighting and the camera effects.
  OKAVision::Image<OKAVision::PixelGrayF> light(width, height, OKAVision::PixelGrayF{{0.0f}});
  for (int v = 0; v < height; ++v) {
    for (int u = 0; u < width; ++u) {
      light.at(u, v)[0] =
          static_cast<float>(frame.at(u, v)[0] * lightAt(effects, u, v, width, height));
    }
  }
  CameraEffects lens = effects.camera;
  // Mixes the render seed into the effects' seed, so the same effects with different render seeds
  // give different noise.
  lens.seed = lens.seed * 2654435761u + seed;
  const OKAVision::GrayImage result = ApplyCameraEffects(std::move(light), {}, lens);
  // If the camera effects return an empty image, the unlit frame is returned instead.
  return result.empty() ? frame : result;
}

OKAVision::GrayImage QRCodeClutterBackground(int width, int height, std::uint32_t seed) {
  SeededRandom random(seed);
  OKAVision::GrayImage image(width, height, OKAVision::PixelGray8{{0}});
  const double base = random.uniform(70.0, 170.0);
  // Each slope spreads up to ±60 grey levels across the full width or height.
  const double slopeX = random.uniform(-60.0, 60.0) / width;
  const double slopeY = random.uniform(-60.0, 60.0) / height;
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u) image.at(u, v)[0] = toByte(base + slopeX * u + slopeY * v);

  // Clips each rectangle to the image, so rectangles near the right or bottom edge are cut off.
  const auto fill = [&image, width, height](int x0, int y0, int w, int h, double value) {
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) image.at(x, y)[0] = toByte(value);
  };
  for (int k = 0; k < 40; ++k) {  // plain rectangles
    fill(static_cast<int>(random.below(static_cast<std::uint32_t>(width))),
         static_cast<int>(random.below(static_cast<std::uint32_t>(height))),
         4 + static_cast<int>(random.below(80)), 4 + static_cast<int>(random.below(80)),
         random.uniform(0.0, 255.0));
  }
  for (int k = 0; k < 10; ++k) {  // squares with square holes and a centre, like finder patterns
    // Concentric 7s, 5s and 3s squares give dark, light and dark rings one s wide: for s = 4, a
    // 28-pixel square, a light 20 at offset 4 and a dark 12 at offset 8.
    const int s = 2 + static_cast<int>(random.below(8));
    const int x = static_cast<int>(random.below(static_cast<std::uint32_t>(width)));
    const int y = static_cast<int>(random.below(static_cast<std::uint32_t>(height)));
    const double dark = random.uniform(0.0, 80.0);
    const double light = random.uniform(160.0, 255.0);
    fill(x, y, 7 * s, 7 * s, dark);
    fill(x + s, y + s, 5 * s, 5 * s, light);
    fill(x + 2 * s, y + 2 * s, 3 * s, 3 * s, dark);
  }
  for (int k = 0; k < 6; ++k) {  // stripe patches
    const int x = static_cast<int>(random.below(static_cast<std::uint32_t>(width)));
    const int y = static_cast<int>(random.below(static_cast<std::uint32_t>(height)));
    // 60 x 60 patches alternate 30 and 220 every `period` pixels, clipped at the right and bottom
    // edges.
    const int period = 2 + static_cast<int>(random.below(10));
    const bool vertical = random.below(2) == 0;
    for (int dy = 0; dy < 60 && y + dy < height; ++dy)
      for (int dx = 0; dx < 60 && x + dx < width; ++dx)
        image.at(x + dx, y + dy)[0] = ((vertical ? dx : dy) / period) % 2 == 0 ? 30 : 220;
  }
  // One speckle per 50 pixels (6144 draws for 640 x 480); positions may repeat.
  for (int k = 0; k < width * height / 50; ++k) {  // speckle
    image.at(static_cast<int>(random.below(static_cast<std::uint32_t>(width))),
             static_cast<int>(random.below(static_cast<std::uint32_t>(height))))[0] =
        toByte(random.uniform(0.0, 255.0));
  }
  return image;
}

OKAVision::GrayImage DenseNoiseFrame(int width, int height, std::uint32_t seed) {
  SeededRandom random(seed);
  OKAVision::GrayImage image(width, height, OKAVision::PixelGray8{{0}});
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u) image.at(u, v)[0] = static_cast<OKAVision::uint8>(random.below(256));
  return image;
}

QRBits RandomQRCodeBits(std::uint32_t seed) {
  SeededRandom random(seed);
  QRBits bits;
  // Bits are stored row-major, at index row * kModulesPerSide + column.
  const auto set = [&bits](int c, int r, bool light) {
    bits.set(static_cast<std::size_t>(r * kModulesPerSide + c), light);
  };
  for (int r = 0; r < kModulesPerSide; ++r)
    for (int c = 0; c < kModulesPerSide; ++c) set(c, r, random.below(2) == 1);
  // Writes an n x n block from `text`, row-major, at (ox, oy); with `separator`, the one-module
  // ring around it is set true; anything outside the code is clipped.
  const auto pattern = [&set](int ox, int oy, int n, const char* text, bool separator) {
    for (int r = -1; r <= n; ++r) {
      for (int c = -1; c <= n; ++c) {
        const int x = ox + c, y = oy + r;
        if (x < 0 || y < 0 || x >= kModulesPerSide || y >= kModulesPerSide) continue;
        if (r < 0 || c < 0 || r == n || c == n) {
          if (separator) set(x, y, true);
          continue;
        }
        set(x, y, text[r * n + c] == '1');
      }
    }
  };
  for (const auto& origin : RIRERI::QRCodeTargetVer2::kFinderPatternOrigins) {
    pattern(origin[0], origin[1], 7, RIRERI::QRCodeTargetVer2::kFinderPatternBits, true);
  }
  // Row 6 and column 6 alternate between the finder patterns, with true on odd indices; they are
  // written after the finders and before the alignment pattern, which overwrites any overlap.
  for (int k = 8; k < kModulesPerSide - 8; ++k) {
    set(k, 6, k % 2 == 1);
    set(6, k, k % 2 == 1);
  }
  pattern(RIRERI::QRCodeTargetVer2::kAlignmentPatternOrigin[0],
          RIRERI::QRCodeTargetVer2::kAlignmentPatternOrigin[1], 5,
          RIRERI::QRCodeTargetVer2::kAlignmentPatternBits, false);
  set(8, kModulesPerSide - 8, false);
  return bits;
}

QRCodePhotoCase RandomQRCodePhotoCase(const OKAVision::CameraD& camera, const QRBits& bits,
                                      double minPixelsPerModule, double maxTiltRadians,
                                      std::uint32_t seed) {
  SeededRandom random(seed);
  QRCodePhotoCase result;
  QRCodeSheet& sheet = result.sheet;
  sheet.bits = bits;
  sheet.width = 0.1;
  // Pixels per module as seen in the frame: across the tilt the modules are narrower by
  // cos(tilt), so the un-tilted size is scaled up to keep the narrow side at the drawn size. On a
  // bent sheet the tilt is that of the most tilted part of the surface: the code's plane turns
  // by up to half the bend angle towards its edges.
  const double module = minPixelsPerModule * std::exp(random.uniform(0.0, std::log(3.0)));
  const double tiltFraction = random.uniform(0.0, 1.0);
  const double azimuth = random.uniform(0.0, 2.0 * kPi);
  const double roll = random.uniform(0.0, 2.0 * kPi);
  const bool bent = random.below(3) == 0;
  // Drawn even for a flat sheet, so the later draws from the same seed do not depend on `bent`.
  const double bendWidths = random.uniform(1.5, 4.0);
  double halfBend = 0.0;
  if (bent) {
    sheet.bendRadius = sheet.width * bendWidths;
    // Half the bend angle: at 2 widths, r = 0.2 and halfBend = 0.25 rad.
    halfBend = 0.5 * sheet.width / sheet.bendRadius;
  }
  // Leaves room for the bend, so that tilt + halfBend stays within maxTiltRadians.
  result.tiltRadians = tiltFraction * std::max(0.0, maxTiltRadians - halfBend);
  // Solves the pinhole size f · width · cos / distance = kModulesPerSide · module for the
  // distance.
  double distance = camera.mFocalLength.x() * sheet.width *
                    std::cos(result.tiltRadians + halfBend) / (kModulesPerSide * module);
  const Eigen::Matrix3d rotation =
      (Eigen::AngleAxisd(result.tiltRadians,
                         Eigen::Vector3d(std::cos(azimuth), std::sin(azimuth), 0.0)) *
       Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitZ()))
          .toRotationMatrix();
  sheet.dark = random.uniform(15.0, 70.0);
  sheet.light = random.uniform(150.0, 235.0);

  // A code too large to fit anywhere in the frame is moved away until it fits: a partly visible
  // code is not a case of its own here.
  const double margin = 6.0;
  // On the optical axis at the computed distance; this pose is kept if none of the 90 attempts
  // fits.
  sheet.T_camera_code = OKAVision::SE3<double>(rotation, Eigen::Vector3d(0.0, 0.0, distance));
  bool placed = false;
  for (int attempt = 0; attempt < 90 && !placed; ++attempt) {
    // Attempts 0–29 use the distance as drawn, 30–59 use 1.25 times it, and 60–89 use 1.5625 times
    // it.
    if (attempt > 0 && attempt % 30 == 0) distance *= 1.25;
    const double u = random.uniform(0.15, 0.85) * camera.width();
    const double v = random.uniform(0.15, 0.85) * camera.height();
    // The tilt is taken against the line of sight to the code's centre, so that a code placed
    // off the optical axis is not seen more obliquely (and its modules narrower) than drawn.
    const Eigen::Vector2d ray = camera.unproject(Eigen::Vector2d(u, v));
    const Eigen::Vector3d sight = Eigen::Vector3d(ray.x(), ray.y(), 1.0).normalized();
    // Turns the code's pose so its tilt is measured against the sight line, and places the code
    // along that line at `distance`.
    const Eigen::Matrix3d towardsSight =
        Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), sight).toRotationMatrix();
    const OKAVision::SE3<double> candidate(towardsSight * rotation, sight * distance);
    QRCodeSheet moved = sheet;
    moved.T_camera_code = candidate;
    bool inView = true;
    for (const Eigen::Vector2d& corner : QRCodeSheetCorners(camera, moved)) {
      inView = inView && corner.x() > margin && corner.y() > margin &&
               corner.x() < camera.width() - margin && corner.y() < camera.height() - margin;
    }
    if (inView) {
      sheet.T_camera_code = candidate;
      placed = true;
    }
  }

  QRCodePhotoEffects& effects = result.effects;
  effects.lightGradient = random.uniform(0.0, 0.6);
  effects.gradientAngle = random.uniform(0.0, 2.0 * kPi);
  // Half the cases get a shadow; otherwise shadowDepth stays 0 and lightAt applies none.
  if (random.below(2) == 0) {
    effects.shadowDepth = random.uniform(0.2, 0.5);
    effects.shadowAngle = random.uniform(0.0, 2.0 * kPi);
    effects.shadowOffset = random.uniform(-0.2, 0.2) * camera.width();
  }
  effects.camera.defocusSigma = random.uniform(0.3, 1.0);
  effects.camera.readNoise = random.uniform(1.0, 5.0);
  effects.camera.shotNoise = random.uniform(0.0, 0.1);
  // Half the cases get a JPEG quality of 60 plus below(36); the others get 0.
  effects.camera.jpegQuality = random.below(2) == 0 ? 60 + static_cast<int>(random.below(36)) : 0;
  // One case in four gets a single glare spot.
  if (random.below(4) == 0) {
    SpecularHighlight glare;
    glare.centre = Eigen::Vector2d(random.uniform(0.0, camera.width()), random.uniform(0.0, camera.height()));
    glare.radius = random.uniform(20.0, 60.0);
    glare.strength = random.uniform(30.0, 90.0);
    effects.camera.highlights.push_back(glare);
  }
  if (random.below(2) == 0) {
    // Seeded from the case seed, so the same seed gives the same background; otherwise the
    // background stays empty and the render uses plain grey.
    result.background = QRCodeClutterBackground(camera.width(), camera.height(), seed ^ 0x9e3779b9u);
  }
  return result;
}

}  // namespace okaapi_test
