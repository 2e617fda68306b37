#pragma once

#include <string>
#include <utility>
#include <vector>

#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Detection/TemplateStore.h"
#include "OKAVision/Detection/Verification/DetectionHypothesis.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {
namespace Linemod {

struct Match;

// A debug picture and the name of the window it is shown in.
struct NamedView {
  std::string mWindow;
  RGBImage mImage;
};

// The detector's detection views of one frame:
// - "CAD_detection_all detections": the frame beside the colour image of its level-0
//   orientations (colorizeOrientations, bit-encoded), with "N Detection" (or "No detection")
//   in green at (10, 20);
// - per hypothesis k (from 1, at most kMaxDetectionViews) "CAD_detection_rendered_img k": the
//   object's mesh rendered for `camera` at the hypothesis's composed pose and blended half and
//   half into the frame, the template's features (drawTemplateFeatures, size 5) at the match
//   position, "confidence: S%" at (10, 20) and "<class> (tid: <id>)" at (10, 50) in green and the
//   match box as a green polygon of thickness 2.
// `matches[k]` is the match hypothesis k came from (lists of equal length; otherwise only the
// first view is made). Renders on the calling thread through the shared OpenGL context; without
// one (or without a readable mesh) the frame is shown without the rendering.
std::vector<NamedView> makeDetectionViews(const GrayImage& frame, const GrayImage& orientations,
                                          const std::vector<DetectionHypothesis>& hypotheses,
                                          const std::vector<Match>& matches,
                                          const TemplateStore& store,
                                          const TemplateCamera& camera);

// Windows beyond this number of hypotheses are not made (each is a window of its own).
constexpr std::size_t kMaxDetectionViews = 10;

}  // namespace Linemod
}  // namespace OKAVision
