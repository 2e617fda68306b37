/*
 * Supplies version-2 code fixtures and a ray-cast renderer for detector tests. Codes are module
 * bitsets, read from text fixtures or altered by FlipDataModules outside the fixed patterns.
 * QRCodeFrameRenderer unprojects every sub-pixel sample once at construction. Each render then
 * intersects those rays with the code planes and shades the hits through QRCodeReflectance.
 * ReachingRays gives each code a box of normalised points so that most rays skip the exact test.
 * The remaining functions write target files verbatim and build viewing poses.
 */
#include "support/QRCodeTestKit.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <Eigen/Geometry>

#include "OKAVision/Image/ImageFile.h"
#include "support/TestPaths.h"

namespace okaapi_test {

using RIRERI::QRCodeTargetVer2::kModulesPerSide;

namespace {

// This is the light margin in modules around each code, used both by QRCodeReflectance and by the
// ray bounds.
constexpr int kQuietZone = 4;

// Modules that belong to the fixed patterns of a version-2 code (finders with separators,
// timing lines, alignment pattern).
bool isFunctionModule(int c, int r) {
  // The top-left finder plus its separator spans modules 0..7 in both directions, and the other
  // two finders mirror this from module 17.
  if (c <= 7 && r <= 7) return true;
  if (c >= 17 && r <= 7) return true;
  if (c <= 7 && r >= 17) return true;
  // The 5 x 5 alignment pattern occupies modules 16..20.
  if (c >= 16 && c <= 20 && r >= 16 && r <= 20) return true;
  // Whatever remains is a function module only if it lies on the timing row or column.
  return c == 6 || r == 6;
}

}  // namespace

QRBits LoadQRCodeFixture(const std::string& letter) {
  // A missing file reads no lines, so the row count check below returns empty bits.
  std::ifstream file(TestDataDir() / "qrcode" / ("code_" + letter + ".txt"));
  QRBits bits;
  std::string line;
  int row = 0;
  while (std::getline(file, line) && row < kModulesPerSide) {
    // A short line makes the fixture malformed. Extra characters, and any lines after the 25th,
    // are ignored.
    if (static_cast<int>(line.size()) < kModulesPerSide) return QRBits();
    for (int c = 0; c < kModulesPerSide; ++c) {
      // Any character other than '#' counts as light.
      bits.set(static_cast<std::size_t>(row * kModulesPerSide + c), line[static_cast<std::size_t>(c)] != '#');
    }
    ++row;
  }
  return row == kModulesPerSide ? bits : QRBits();
}

QRBits FlipDataModules(const QRBits& bits, int count, unsigned seed) {
  std::vector<int> candidates;
  // Only data modules are candidates, so flips never touch the finders, timing lines or alignment
  // pattern.
  for (int i = 0; i < kModulesPerSide * kModulesPerSide; ++i) {
    if (!isFunctionModule(i % kModulesPerSide, i / kModulesPerSide)) candidates.push_back(i);
  }
  std::mt19937 engine(seed);
  // The function shuffles with a fixed seed and flips the first count entries. The entries are
  // distinct, so exactly min(count, candidates) modules change, and a count of 0 or less changes
  // none.
  std::shuffle(candidates.begin(), candidates.end(), engine);
  QRBits flipped = bits;
  for (int k = 0; k < count && k < static_cast<int>(candidates.size()); ++k) {
    flipped.flip(static_cast<std::size_t>(candidates[static_cast<std::size_t>(k)]));
  }
  return flipped;
}

std::string QRCodeConfigText(const std::string& targetName, const std::string& width,
                                   const std::string& height, const std::string& pixelsPerBlock) {
  // Values are pasted in unquoted and unescaped, so the number texts appear in the file exactly as
  // given.
  return "{\n  \"value0\": {\n    \"Target Name\": \"" + targetName +
         "\",\n    \"Target Width (m)\": " + width + ",\n    \"Target Height (m)\": " + height +
         ",\n    \"Pixel per Block\": " + pixelsPerBlock + "\n  }\n}\n";
}

bool WriteQRCodeTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name,
                            const std::string& configJson, const OKAVision::GrayImage& picture) {
  const std::filesystem::path folder = targetDataPath / ("TRACK_" + name);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  // An empty text skips the configuration file, and an empty picture skips the image.
  if (!configJson.empty()) {
    std::ofstream file(folder / "TRACK_QRCODE_TARGET_CONFIG.json", std::ios::binary);
    file << configJson;
    if (!file) return false;
  }
  if (!picture.empty()) {
    return OKAVision::SaveImage(picture, (folder / "TRACK_QRCODE_TARGET_IMG.png").string(), false,
                                80);
  }
  return true;
}

bool QRCodeReflectance(const QRBits& bits, double column, double row, double dark, double light,
                       double& value) {
  // Any coordinate outside [-4, 29) lies beyond the quiet zone.
  if (column < -kQuietZone || row < -kQuietZone || column >= kModulesPerSide + kQuietZone ||
      row >= kModulesPerSide + kQuietZone) {
    return false;
  }
  // This uses floor rather than truncation, so column -0.5 falls in quiet-zone module -1 and not
  // in module 0.
  const int c = static_cast<int>(std::floor(column));
  const int r = static_cast<int>(std::floor(row));
  const bool inside = c >= 0 && r >= 0 && c < kModulesPerSide && r < kModulesPerSide;
  // The quiet zone and light modules both give `light`. Bits are row-major, as in the fixtures.
  value = !inside || bits.test(static_cast<std::size_t>(r * kModulesPerSide + c)) ? light : dark;
  return true;
}

namespace {

// Box around the normalised image points (x, y) whose rays (x, y, 1) can meet the code square
// with its quiet zone, for a code `moduleSize` wide per module at `T_camera_code`. The square is
// enlarged by a tenth of a module first, so that no ray the exact test would take falls outside.
// A square that reaches behind the camera gets an unbounded box (every ray is tested).
Eigen::AlignedBox2d ReachingRays(const OKAVision::SE3<double>& T_camera_code, double moduleSize) {
  // The half side is 16.6 modules: half the code, plus the quiet zone, plus a tenth of a module.
  // For a 0.1 m code with 4 mm modules, that is 66.4 mm.
  const double half = (0.5 * kModulesPerSide + kQuietZone + 0.1) * moduleSize;
  Eigen::AlignedBox2d box;
  for (const double x : {-half, half}) {
    for (const double y : {-half, half}) {
      const Eigen::Vector3d corner = T_camera_code.transform(Eigen::Vector3d(x, y, 0.0));
      // A corner at or behind the camera cannot be projected, so no bound is used.
      if (!(corner.z() > 1e-9 * half) || !corner.allFinite()) {
        const double infinity = std::numeric_limits<double>::infinity();
        return Eigen::AlignedBox2d(Eigen::Vector2d(-infinity, -infinity),
                                   Eigen::Vector2d(infinity, infinity));
      }
      // With all four corners in front, the square projects to a convex quadrilateral with these
      // points as its corners, so their bounding box holds every ray that meets it.
      box.extend(Eigen::Vector2d(corner.x() / corner.z(), corner.y() / corner.z()));
    }
  }
  return box;
}

}  // namespace

QRCodeFrameRenderer::QRCodeFrameRenderer(const OKAVision::CameraD& camera, int samplesPerAxis)
    : mWidth(camera.width()),
      mHeight(camera.height()),
      mSamples(std::clamp(samplesPerAxis, 1, 4)) {
  const int samples = mSamples;
  // The ray order v, u, sy, sx must match the running counter in render.
  mRays.reserve(static_cast<std::size_t>(mWidth) * mHeight * samples * samples);
  for (int v = 0; v < mHeight; ++v) {
    for (int u = 0; u < mWidth; ++u) {
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          // Pixel centres sit on integer coordinates, so with 3 samples the offsets are -1/3, 0
          // and +1/3.
          const Eigen::Vector2d pixel(u - 0.5 + (sx + 0.5) / samples, v - 0.5 + (sy + 0.5) / samples);
          // Lens distortion is removed here once, so render works only in undistorted normalised
          // coordinates.
          mRays.push_back(camera.unproject(pixel).cast<float>());
        }
      }
    }
  }
}

OKAVision::GrayImage QRCodeFrameRenderer::render(const std::vector<QRCodeInScene>& codes,
                                                 double background) const {
  const int samples = mSamples;
  OKAVision::GrayImage frame(mWidth, mHeight, OKAVision::PixelGray8{{0}});
  struct View {
    Eigen::Vector3d origin;   // camera centre in the code frame
    Eigen::Matrix3d rotation;  // camera -> code directions
    double moduleSize;
    const QRBits* bits;
    Eigen::AlignedBox2d rays;  // normalised points whose rays can reach the code
  };
  std::vector<View> views;
  for (const QRCodeInScene& code : codes) {
    // The inverse pose gives the camera centre and the ray directions in the code frame, where the
    // code lies in the plane z = 0.
    const OKAVision::SE3<double> inverse = code.T_camera_code.inverse();
    const double moduleSize = code.width / kModulesPerSide;
    views.push_back(View{inverse.mTranslation, inverse.rotationMatrix(), moduleSize, &code.bits,
                         ReachingRays(code.T_camera_code, moduleSize)});
  }
  std::size_t ray = 0;
  for (int v = 0; v < mHeight; ++v) {
    for (int u = 0; u < mWidth; ++u) {
      double sum = 0.0;
      for (int s = 0; s < samples * samples; ++s, ++ray) {
        // The ray has z = 1 in the camera frame, so the hit distance t equals the camera depth of
        // the hit, and t values can be compared across codes.
        const Eigen::Vector3d direction(mRays[ray].x(), mRays[ray].y(), 1.0);
        double value = background;
        double nearest = std::numeric_limits<double>::max();
        for (const View& view : views) {
          // Rays outside the box miss the code and its quiet zone: skipped before the exact test.
          if (!view.rays.contains(direction.head<2>())) continue;
          const Eigen::Vector3d d = view.rotation * direction;
          // Rays parallel to the code plane never meet it.
          if (std::abs(d.z()) < 1e-12) continue;
          const double t = -view.origin.z() / d.z();
          // Hits behind the camera, or behind a nearer hit already found, are skipped.
          if (!(t > 0.0) || t >= nearest) continue;
          const Eigen::Vector3d p = view.origin + t * d;
          // Converts metres from the centre into modules from the top-left corner, so x = 0
          // becomes column 12.5.
          if (!QRCodeReflectance(*view.bits, p.x() / view.moduleSize + 0.5 * kModulesPerSide,
                                 p.y() / view.moduleSize + 0.5 * kModulesPerSide, 25.0, 235.0,
                                 value)) {
            continue;
          }
          // nearest moves only for hits within the quiet zone, so a ray crossing a nearer code's
          // plane outside its square can still see a farther code.
          nearest = t;
        }
        sum += value;
      }
      // The pixel is a box filter over its samples, rounded to the nearest integer.
      frame.at(u, v)[0] = static_cast<OKAVision::uint8>(std::lround(sum / (samples * samples)));
    }
  }
  return frame;
}

OKAVision::GrayImage RenderQRCodes(const OKAVision::CameraD& camera,
                                   const std::vector<QRCodeInScene>& codes, double background) {
  // This unprojects every ray on each call, so keep a QRCodeFrameRenderer for repeated frames with
  // one camera.
  return QRCodeFrameRenderer(camera).render(codes, background);
}

OKAVision::SE3<double> QRCodeViewPose(double distance, double tiltX, double tiltY, double roll,
                                      double offsetX, double offsetY) {
  // The rightmost factor acts first: tilt about x, then about y, then roll about z.
  const Eigen::Matrix3d rotation =
      (Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitZ()) *
       Eigen::AngleAxisd(tiltY, Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(tiltX, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  // The translation places the code centre at (offsetX, offsetY, distance) in the camera frame.
  return OKAVision::SE3<double>(rotation, Eigen::Vector3d(offsetX, offsetY, distance));
}

}  // namespace okaapi_test
