#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OKAVision/Image/Image.h"
#include "support/ImageTargetWriter.h"
#include "support/TargetPlaneGeometry.h"

namespace okaapi_test {

// Settings of an authored image target.
struct ImageTargetOptions {
  std::string name = "target";  // folder "TRACK_" + name and the configured target name
  double width = 0.2;           // printed width in metres; the height follows the picture
  // Tracking corners, described on the picture itself (level 0): the tracker follows them.
  std::uint64_t maxFeatures = 1000;
  int gridColumns = 8;
  int gridRows = 6;
  // Detection scales: the picture resampled to 2^(k / scalesPerOctave) times its size for every
  // whole k other than 0 with minScale <= scale <= maxScale (scale 1 is level 0), as the
  // detector meets a target only at the size it appears in the frame. Steps of 2^(1/4) stay
  // within the descriptors' tolerance to scale; scales above 1 serve close-up views.
  double minScale = 0.15;
  double maxScale = 2.2;
  int scalesPerOctave = 4;
  // Detection corners per view follow what a camera frame of frameWidth x frameHeight pixels
  // shows of it: a view whose picture is no larger than the frame gets one corner per 100
  // pixels of it, at most featuresPerFrame; a larger one
  // featuresPerFrame for every frame's area of its picture, so that the part a close frame sees
  // holds as many as a frame-sized view. Each view's corners are spread over a grid of about
  // kDetectionCell-pixel cells of its image (each cell its share first). The plain views of all
  // scales together hold at most detectionFeatures: every stored corner can draw wrong matches
  // from the rest of a frame and the detector's tree grows with them, so when the views ask
  // for more, every view's share shrinks alike.
  int frameWidth = 640;
  int frameHeight = 480;
  std::uint64_t featuresPerFrame = 600;
  std::uint64_t detectionFeatures = 6000;
  // Foreshortened views of every scale up to maxTiltedScale (the picture squeezed to
  // tiltSqueeze along directions 180 / tiltDirections degrees apart), for targets seen
  // obliquely: 0.7 stands for a tilt of about 45 degrees. Their budgets follow the frame as the
  // plain views' do, tiltedFeaturesPerFrame per view, all together at most tiltedFeatures.
  // Steep views, squeezed to steepTiltSqueeze (0: none) in the same directions, share that
  // budget: 0.5 stands for a tilt of 60 degrees, where few corners of the 45-degree views
  // still match the frame's.
  int tiltDirections = 3;
  double tiltSqueeze = 0.7;
  double steepTiltSqueeze = 0.5;
  double maxTiltedScale = 8.0;
  std::uint64_t tiltedFeaturesPerFrame = 200;
  std::uint64_t tiltedFeatures = 3000;
  // Simulated camera views per detection view (SelectStableCorners): they rank its corners by
  // how alike they are found again, and the stored descriptor is the bitwise majority over them,
  // which a camera's descriptor of the corner meets more closely the more views vote; 0 keeps
  // the strongest corners with their own descriptors.
  int views = 16;
  // Threads that make the detection views and their simulated camera views, each view on one
  // thread; the result is the same for every count (values below 1 count as 1).
  int threads = 1;
  // Called after each detection view with the views done and their total, from the thread that
  // finished the view, one call at a time (may be empty).
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// Options for test scenes that need their targets quickly and meet them at about the picture's
// size: detection views at 1.41, 0.71 and 0.5 times the picture only, not foreshortened, ranked
// by corner strength without simulated views.
ImageTargetOptions QuickImageTargetOptions();

// How the detection keypoints of one plain size cover the views a camera has of it: the
// picture at `scale` times its size cut into windows of the frame's size, half a frame apart
// (one window when it fits a frame), and the keypoints of that size in each.
struct DetectionSizeCoverage {
  double scale = 1.0;
  std::uint64_t keypoints = 0;  // of the size in all
  std::uint64_t fewest = 0;     // in the poorest window
  std::uint64_t median = 0;     // in the median window
};

// Side in pixels of the grid cells that spread a detection scale's corners.
inline constexpr int kDetectionCell = 80;

// The contract between authored image-target files and the planar detector and tracker:
//  - Plane coordinates (mObjPos, bounding box) are metres on the printed picture, origin at its
//    centre, x right, y down (TargetPlaneGeometry): the box is (-w/2, -h/2) .. (w/2, h/2).
//  - The picture's camera ("_CAM") is the ideal camera of the picture: its size, fx = fy = picture
//    width, principal point ((W - 1)/2, (H - 1)/2), no distortion.
//  - The four plane values are, in file order, ox, oy, sx, sy with x = (xn - ox) sx and
//    y = (yn - oy) sy for the undistorted normalised template point (xn, yn) of that camera;
//    authored targets hold (0, 0, w, w), which maps every picture pixel onto mObjPos exactly.
//  - Level 0: the tracking corners (FastCornerDetector on the picture with the options' grid and
//    budget), mPos = mPosRes = the picture pixel. Levels 1, 2, ...: the detection views, scale by
//    scale from the largest (ScaleSteps), each scale's plain view (the picture resampled to
//    round(W s) x round(H s), ResamplePicture) followed by its foreshortened views (scales up to
//    maxTiltedScale), the steep ones after the others. A record of such a level holds the
//    corner's pixel in that view's image in mPosRes and the same point in picture pixels in mPos; its descriptor is the bitwise majority of the view's and the
//    simulated camera views' descriptors (SelectStableCorners). Every record: mObjPos the plane
//    point of mPos, value the corner score. Detection records come first, most stable first,
//    then the tracking corners. Views whose image would be smaller than 64 pixels on a side are
//    left out.
//  - One template image (the picture); the two configuration floats are 0.
//
// Returns the files' content for `picture`, or nullopt with a reason in `error` (may be null)
// for an empty picture, one too small to describe (each side at least 64 pixels), an unsafe
// name (isSafeTargetName), a width that is not positive and finite, an empty grid or tracking
// budget, a frame size below 64 x 64 pixels, a scale range that is not
// 0 < minScale <= maxScale <= 8, scalesPerOctave outside 1..12, tiltDirections outside 0..8, a
// squeeze outside (0, 1], a steep squeeze outside [0, 1], views outside 0..16, or a picture
// without describable corners.
// With `coverage`, also how the keypoints of every plain detection size cover that size's
// frame-sized views, largest size first (empty on failure).
std::optional<ImageTargetFileRecord> MakeImageTargetRecord(
    const OKAVision::GrayImage& picture, const ImageTargetOptions& options,
    std::string* error = nullptr, std::vector<DetectionSizeCoverage>* coverage = nullptr);

// MakeImageTargetRecord, then writes the four files into <targetDataPath>/"TRACK_" + name
// whole (WriteImageTargetFolder: an earlier target of that name stays until the new one is
// complete). False, with the reason in `error`, when the record cannot be made or a file cannot
// be written.
bool WriteImageTarget(const std::filesystem::path& targetDataPath,
                      const OKAVision::GrayImage& picture, const ImageTargetOptions& options,
                      std::string* error = nullptr);

// Where the target's picture lies on its plane.
TargetPlaneGeometry ImageTargetGeometry(const ImageTargetFileRecord& record);

}  // namespace okaapi_test
