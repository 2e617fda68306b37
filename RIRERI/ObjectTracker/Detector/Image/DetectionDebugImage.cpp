/*
 * Builds and writes debug pictures of an image-target detection. A 640 x 360 frame is first padded
 * to 640 x 480. It is then joined with the target's first template into one colour image with the
 * matches drawn. The pose's axes and the target rectangle are projected onto the frame half, and
 * the result is saved under a number from a process-wide counter.
 */
#include "RIRERI/ObjectTracker/Detector/Image/DetectionDebugImage.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "OKAVision/Image/ColorConversion.h"
#include "OKAVision/Image/Drawing.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Image/PoseDrawing.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"

namespace RIRERI {

using OKAVision::GrayImage;
using OKAVision::Point2i;
using OKAVision::RGBImage;

namespace {

// fetch_add gives each written image its own number even when several threads write at once.
std::atomic<OKAVision::uint32> gDebugImageNumber{0};

constexpr double kAxisLength = 0.1;
constexpr OKAVision::int32 kJpegQuality = 80;

// Nearest pixel of a position, or nullopt-like false for one that cannot be drawn.
bool ToPixel(const Eigen::Vector2d& p, double shiftX, Point2i& out) {
  const double x = std::round(p.x() + shiftX);
  const double y = std::round(p.y());
  // The negated test also turns away NaN, since every comparison with NaN is false; the 1e9 bound
  // keeps the cast inside int32.
  if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) return false;
  out = Point2i{static_cast<OKAVision::int32>(x), static_cast<OKAVision::int32>(y)};
  return true;
}

}  // namespace

GrayImage PadDebugImage(const GrayImage& frame) {
  // Only exactly 640 x 360 is padded. Rows 360 .. 479 are left as allocate() makes them, and any
  // other size is returned unchanged.
  if (frame.width() != 640 || frame.height() != 360) return frame;
  GrayImage padded;
  padded.allocate(640, 480);
  for (OKAVision::int32 y = 0; y < frame.height(); ++y) {
    std::copy(frame.row(y), frame.row(y) + frame.width(), padded.row(y));
  }
  return padded;
}

RGBImage MakeSideBySideImage(const GrayImage& frame, const GrayImage& templateImage,
                             const std::vector<DebugMatch>& matches) {
  if (frame.empty() || templateImage.empty() || frame.width() != templateImage.width() ||
      frame.height() != templateImage.height()) {
    return RGBImage();
  }
  const OKAVision::int32 w = frame.width();
  GrayImage both;
  both.allocate(2 * w, frame.height());
  for (OKAVision::int32 y = 0; y < frame.height(); ++y) {
    std::copy(frame.row(y), frame.row(y) + w, both.row(y));
    // The template fills the right half, starting at column w of each row.
    std::copy(templateImage.row(y), templateImage.row(y) + w, both.row(y) + w);
  }
  RGBImage image = OKAVision::ConvertGrayToRGB(both);
  const OKAVision::PixelRGB8 grey{192, 192, 192};
  const OKAVision::PixelRGB8 cyan{0, 255, 255};
  for (const DebugMatch& match : matches) {
    Point2i from;
    Point2i to;
    // Template positions are shifted right by the frame width to land in the right half. A match
    // with either end unusable is skipped.
    if (!ToPixel(match.mTemplatePosition, w, from) || !ToPixel(match.mFramePosition, 0.0, to)) {
      continue;
    }
    OKAVision::DrawLine(image, from, to, grey, 1, false);
    OKAVision::DrawCircle(image, from, cyan, 2, 1);
    OKAVision::DrawCircle(image, to, cyan, 2, 1);
  }
  return image;
}

bool WriteDetectionDebugImage(const std::filesystem::path& folder, const GrayImage& frame,
                              const ImageTargetDetectableData& target,
                              const std::vector<DebugMatch>& matches,
                              const OKAVision::CameraD& camera,
                              const OKAVision::SE3<double>& T_camera_target) {
  const GrayImage padded = PadDebugImage(frame);
  const GrayImage templateImage =
      target.mTemplateImages.empty() ? GrayImage() : target.mTemplateImages.front();
  RGBImage image = MakeSideBySideImage(padded, templateImage, matches);
  // With no template, or one of another size, only the padded frame is drawn on. The image is
  // empty only when the frame itself is.
  if (image.empty()) image = OKAVision::ConvertGrayToRGB(padded);
  if (image.empty()) return false;
  // Frame pixels are the left half's pixels, so the projections line up with the frame.
  OKAVision::DrawAxes(camera, T_camera_target, kAxisLength, image, 1);
  const Eigen::Vector2d& lo = target.mBoundingBoxMin;
  const Eigen::Vector2d& hi = target.mBoundingBoxMax;
  OKAVision::DrawProjectedPoints(
      camera, T_camera_target,
      {{lo.x(), lo.y(), 0.0}, {hi.x(), lo.y(), 0.0}, {hi.x(), hi.y(), 0.0}, {lo.x(), hi.y(), 0.0}},
      OKAVision::PixelRGB8{255, 0, 0}, image, 1);
  char name[32];
  // The name fits the buffer for any uint32: 15 letters, at most 10 digits and ".png".
  std::snprintf(name, sizeof(name), "detected_image_%05u.png", gDebugImageNumber.fetch_add(1));
  return OKAVision::SaveImage(image, (folder / name).string(), false, kJpegQuality);
}

// Under concurrent writes, another thread may already have taken this number.
OKAVision::uint32 NextDebugImageNumber() { return gDebugImageNumber.load(); }

}  // namespace RIRERI
