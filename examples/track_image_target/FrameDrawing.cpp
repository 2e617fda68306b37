/*
 * Converts each tracked target's reported pose into the library's axes and draws its axes and box
 * outline on a copy of a camera frame, then writes that copy as a PNG file. WriteTrackedFrame
 * checks the frame's layout, copies it row by row into an RGB image, and builds a camera from the
 * calibration and its five distortion coefficients. It then calls DrawTarget for each target, and
 * DrawTarget takes its pose from LibraryPose.
 */
#include "FrameDrawing.h"

#include <cstdint>
#include <cstring>

#include <Eigen/Core>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImageCodec.h"
#include "OKAVision/Image/PoseDrawing.h"

namespace track_image_target {

namespace {

// The interface reports poses with the y and z axes turned round (F = diag(1, -1, -1)); drawing
// works in the library's own axes, in which the target box is given. A planar or map target's
// rotation is reported as F R F, a CAD target's, whose frame is the mesh's own, as F R.
OKAVision::SE3d LibraryPose(const TALVIQ::ObjectTrackResult& result) {
  // Only this type gets the left-side flip alone; every other type is flipped on both sides.
  constexpr std::int32_t kCADTargetType = 3;
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  Eigen::Matrix3d rotation;
  // Row-major fill: i = 5 lands in row 1, column 2.
  for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = result.rotation[i];
  const Eigen::Vector3d translation(result.translation[0], result.translation[1],
                                    result.translation[2]);
  // Both branches are wrapped in Matrix3d so the conditional operator sees one type rather than
  // two different product expressions.
  const Eigen::Matrix3d libraryRotation =
      result.targetType == kCADTargetType ? Eigen::Matrix3d(flip * rotation)
                                          : Eigen::Matrix3d(flip * rotation * flip);
  // The translation is flipped too: (1, 2, 3) becomes (1, -2, -3).
  return OKAVision::SE3d(libraryRotation, Eigen::Vector3d(flip * translation));
}

void DrawTarget(const OKAVision::CameraD& camera, const DrawnTarget& target,
                OKAVision::RGBImage& image) {
  const TALVIQ::TargetInformation& box = target.information;
  const OKAVision::SE3d pose = LibraryPose(target.result);
  const double width = box.maxX - box.minX;
  // A zero or inverted extent on either axis counts as no box.
  const bool hasBox = width > 0.0 && box.maxY > box.minY;
  // A box from minX -0.1 to maxX 0.3 gives axes 0.2 long.
  OKAVision::DrawAxes(camera, pose, hasBox ? 0.5 * width : 0.05, image, 2);
  if (!hasBox) return;
  // The corners lie in the target's z = 0 plane, listed so that consecutive points go round the
  // box.
  const std::vector<Eigen::Vector3d> corners = {{box.minX, box.minY, 0.0},
                                                {box.maxX, box.minY, 0.0},
                                                {box.maxX, box.maxY, 0.0},
                                                {box.minX, box.maxY, 0.0}};
  OKAVision::DrawProjectedPoints(camera, pose, corners, OKAVision::PixelRGB8{{255, 255, 0}}, image,
                                 2);
}

}  // namespace

bool WriteTrackedFrame(const TALVIQ::Image<3>& frame, const TALVIQ::CameraCalibration& calibration,
                       const std::vector<DrawnTarget>& targets, const std::string& path) {
  // A 640 x 480 frame must have step 1920 and exactly 921600 bytes; row padding or a short buffer
  // is refused.
  if (frame.width <= 0 || frame.height <= 0 || frame.step != frame.width * 3 ||
      frame.data.size() != static_cast<std::size_t>(frame.step) * frame.height) {
    return false;
  }
  OKAVision::RGBImage image;
  image.allocate(frame.width, frame.height);
  // The copy goes row by row so that the image's own row stride is used.
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(image.row(y), frame.data.data() + static_cast<std::size_t>(y) * frame.step,
                static_cast<std::size_t>(frame.step));
  }
  const double coefficients[5] = {calibration.distortion[0], calibration.distortion[1],
                                  calibration.distortion[2], calibration.distortion[3],
                                  calibration.distortion[4]};
  const OKAVision::CameraD camera(calibration.width, calibration.height, calibration.fx,
                                  calibration.fy, calibration.cx, calibration.cy, coefficients);
  for (const DrawnTarget& target : targets) {
    // Only targets in tracking state 1 are drawn; the others leave the frame as it is.
    if (target.result.trackingState == 1) DrawTarget(camera, target, image);
  }
  // The encoder reads from row 0 with the image's stride, and its result is the function's result.
  return OKAVision::ImageCodec::EncodePng(path, image.width(), image.height(), 3,
                                          reinterpret_cast<const OKAVision::uint8*>(image.row(0)),
                                          image.rowBytes());
}

}  // namespace track_image_target
