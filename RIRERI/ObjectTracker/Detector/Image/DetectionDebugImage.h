#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

class ImageTargetDetectableData;

// Debug pictures of the image-target detector: the frame beside the target's template with the
// inlier matches, the detected pose's axes and the target outline.

// One inlier match: template pixel of the keypoint and frame pixel of the corner.
struct DebugMatch {
  Eigen::Vector2d mTemplatePosition;
  Eigen::Vector2d mFramePosition;
};

// A 640 x 360 frame copied into the top of a new zero 640 x 480 image; other frames as they are
// (sharing pixels).
OKAVision::GrayImage PadDebugImage(const OKAVision::GrayImage& frame);

// Frame (left) and template (right) side by side in colour with every match drawn as a grey line
// from the template position to the frame position and a cyan circle at both ends. Empty when
// the two images differ in size or either is empty.
OKAVision::RGBImage MakeSideBySideImage(const OKAVision::GrayImage& frame,
                                        const OKAVision::GrayImage& templateImage,
                                        const std::vector<DebugMatch>& matches);

// Writes the debug image of one detected target as "detected_image_%05d.png" in `folder`, the
// number counting up over the process's life (thread-safe). Draws the pose's axes (0.1 long) and
// the target rectangle's outline (red), projected with `camera`, on the side-by-side image (on
// the padded frame alone when the sizes differ). Returns false when nothing could be written.
bool WriteDetectionDebugImage(const std::filesystem::path& folder,
                              const OKAVision::GrayImage& frame,
                              const ImageTargetDetectableData& target,
                              const std::vector<DebugMatch>& matches,
                              const OKAVision::CameraD& camera,
                              const OKAVision::SE3<double>& T_camera_target);

// The number the next debug image will carry.
OKAVision::uint32 NextDebugImageNumber();

}  // namespace RIRERI
