#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "OKAVision/Image/Image.h"
#include "support/ImageTargetWriter.h"
#include "support/TargetPlaneGeometry.h"

namespace okaapi_test {

// Settings of an authored image target.
struct ImageTargetOptions {
  std::string name = "target";  // folder "TRACK_" + name and the configured target name
  double width = 0.2;           // printed width in metres; the height follows the picture
  int levels = 4;               // template levels described, each half the size of the last (1..8)
  std::uint64_t maxFeatures = 1000;
  int gridColumns = 8;
  int gridRows = 6;
};

// The contract between authored image-target files and the planar detector and tracker:
//  - Plane coordinates (mObjPos, bounding box) are metres on the printed picture, origin at its
//    centre, x right, y down (TargetPlaneGeometry): the box is (-w/2, -h/2) .. (w/2, h/2).
//  - The picture's camera ("_CAM") is the ideal camera of the picture: its size, fx = fy = picture
//    width, principal point ((W - 1)/2, (H - 1)/2), no distortion.
//  - The four plane values are, in file order, ox, oy, sx, sy with x = (xn - ox) sx and
//    y = (yn - oy) sy for the undistorted normalised template point (xn, yn) of that camera;
//    authored targets hold (0, 0, w, w), which maps every picture pixel onto mObjPos exactly.
//  - One keypoint record per corner and level it was described on (FastCornerDetector on the
//    picture with `levels` levels of factor 0.5): mPos the level-0 pixel, mPosRes the level's
//    pixel where that level's descriptor was taken (the level-0 position times 0.5^level,
//    truncated), mObjPos the plane point of mPos, value the corner score, level, descriptor.
//  - One template image (the picture); the two configuration floats are 0.
//
// Returns the files' content for `picture`, or nullopt with a reason in `error` (may be null)
// for an empty picture, one too small to describe (each side at least 64 pixels), an unsafe
// name (isSafeTargetName), a width that is not positive and finite, levels outside 1..8, an
// empty grid or feature budget, or a picture without describable corners.
std::optional<ImageTargetFileRecord> MakeImageTargetRecord(const OKAVision::GrayImage& picture,
                                                           const ImageTargetOptions& options,
                                                           std::string* error = nullptr);

// MakeImageTargetRecord, then writes the four files into <targetDataPath>/"TRACK_" + name
// (created when missing). False, with the reason in `error`, when the record cannot be made or
// a file cannot be written.
bool WriteImageTarget(const std::filesystem::path& targetDataPath,
                      const OKAVision::GrayImage& picture, const ImageTargetOptions& options,
                      std::string* error = nullptr);

// Where the target's picture lies on its plane.
TargetPlaneGeometry ImageTargetGeometry(const ImageTargetFileRecord& record);

}  // namespace okaapi_test
