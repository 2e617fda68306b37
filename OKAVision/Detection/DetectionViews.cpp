/*
 * Builds the debug windows of one detection frame. makeDetectionViews converts the grey frame to
 * colour once and places it beside the colourised orientations in a summary view. It then calls
 * RenderedView for each hypothesis paired by index with its match. RenderedView copies that colour
 * frame and blends in the mesh rendering when a model, a loaded mesh and a valid renderer are all
 * present. It then draws the template features, the labels and the box over it.
 */
#include "OKAVision/Detection/DetectionViews.h"

#include <cstdio>

#include "OKAVision/Detection/Linemod/DebugImages.h"
#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Detection/TemplateDrawing.h"
#include "OKAVision/Image/ColorConversion.h"
#include "OKAVision/Image/Drawing.h"
#include "OKAVision/Image/TextDrawing.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"

namespace OKAVision {
namespace Linemod {

namespace {

constexpr PixelRGB8 kGreen{{0, 255, 0}};

// Blends the rendered mesh (pixels other than the black background) half and half into `image`.
void BlendRendering(RGBImage& image, const RGBAImage& rendering) {
  // A rendering of another size is ignored, so the view keeps the plain frame.
  if (rendering.width() != image.width() || rendering.height() != image.height()) return;
  for (int32 y = 0; y < image.height(); ++y) {
    for (int32 x = 0; x < image.width(); ++x) {
      const PixelRGBA8& r = rendering(x, y);
      // Pure black counts as background, so mesh pixels that render as exactly black are not
      // blended either.
      if (r[0] == 0 && r[1] == 0 && r[2] == 0) continue;
      PixelRGB8& p = image(x, y);
      // Integer mean per channel: a frame value of 200 and a rendered 100 give 150.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8>((int32{p[c]} + int32{r[c]}) / 2);
    }
  }
}

RGBImage RenderedView(const RGBImage& frame, const DetectionHypothesis& hypothesis,
                      const Match& match, const TemplateStore& store,
                      const TemplateCamera& camera) {
  // Cloned so that each hypothesis view starts from the same unmarked frame.
  RGBImage view = frame.clone();
  if (hypothesis.mObjectModel) {
    const std::shared_ptr<MeshModel> mesh = hypothesis.mObjectModel->getMeshModel(false);
    if (mesh && mesh->mLoaded && !mesh->mIndices.empty()) {
      OpenGL::MeshToImageRenderer renderer(camera, mesh);
      if (renderer.mValid) {
        const HypothesisPose pose = hypothesis.composedPose();
        renderer.render(SE3<float>(pose.rotation, pose.translation));
        BlendRendering(view, renderer.getImage());
      }
    }
  }
  const TemplatePyramid& pyramid = store.getTemplatePyramid(match.classId, match.templateId);
  if (!pyramid.empty()) drawTemplateFeatures(view, pyramid.front(), {match.x, match.y}, 5);
  char text[96];
  // %.3g keeps three significant digits: a similarity of 87.654 prints "confidence: 87.7%".
  std::snprintf(text, sizeof(text), "confidence: %.3g%%", double(match.similarity));
  DrawText(view, {10, 20}, kGreen, text);
  DrawText(view, {10, 50}, kGreen,
           match.classId + " (tid: " + std::to_string(match.templateId) + ")");
  // Corners go clockwise from (box[0], box[1]), with box[2] as the width and box[3] as the height:
  // {10, 20, 30, 40} gives (10,20), (40,20), (40,60), (10,60).
  const auto& box = hypothesis.mBox;
  DrawPolygon(view,
              {{box[0], box[1]}, {box[0] + box[2], box[1]}, {box[0] + box[2], box[1] + box[3]},
               {box[0], box[1] + box[3]}},
              kGreen, 2);
  return view;
}

}  // namespace

std::vector<NamedView> makeDetectionViews(const GrayImage& frame, const GrayImage& orientations,
                                          const std::vector<DetectionHypothesis>& hypotheses,
                                          const std::vector<Match>& matches,
                                          const TemplateStore& store,
                                          const TemplateCamera& camera) {
  std::vector<NamedView> views;
  // An empty frame yields no views at all, not even the summary.
  if (frame.empty()) return views;
  const RGBImage rgb = ConvertGrayToRGB(frame);
  NamedView all;
  all.mWindow = "CAD_detection_all detections";
  concatenateHorizontally({rgb, colorizeOrientations(orientations, true)}, all.mImage);
  const std::string count = hypotheses.empty()
                                ? std::string("No detection")
                                : std::to_string(hypotheses.size()) + " Detection";
  DrawText(all.mImage, {10, 20}, kGreen, count);
  views.push_back(std::move(all));
  // Lists of different length leave the pairing by index undefined, so only the summary is
  // returned.
  if (matches.size() != hypotheses.size()) return views;
  // Names count from 1, so hypothesis 0 becomes "CAD_detection_rendered_img 1".
  for (std::size_t k = 0; k < hypotheses.size() && k < kMaxDetectionViews; ++k) {
    views.push_back({"CAD_detection_rendered_img " + std::to_string(k + 1),
                     RenderedView(rgb, hypotheses[k], matches[k], store, camera)});
  }
  return views;
}

}  // namespace Linemod
}  // namespace OKAVision
