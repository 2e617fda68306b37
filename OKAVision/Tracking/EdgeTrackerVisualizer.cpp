/*
 * Draws the debug pictures of one edge-tracker frame step over RGB copies of the grey frame, and
 * writes them as image files or shows the overview in a window. The constructor makes six copies
 * of the frame. Four of them are labelled views that collect every particle's edges through
 * drawParticle. One is an undrawn base that writeStateImages and drawParticle clone for their
 * separate pictures. One is the blurred frame used by writeOverview. All drawing and the shared
 * text line counter are held under one process-wide mutex. File writes happen after the mutex is
 * released and go through save, which counts each success or failure for report.
 */
#include "OKAVision/Tracking/EdgeTrackerVisualizer.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "OKAVision/Detection/Linemod/DebugImages.h"
#include "OKAVision/Image/ColorConversion.h"
#include "OKAVision/Image/Colormap.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Image/Resize.h"
#include "OKAVision/Image/TextDrawing.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "OKAVision/Tracking/EdgeDebugDrawing.h"

namespace OKAVision {

namespace {

constexpr PixelRGB8 kRed{{255, 0, 0}};
constexpr PixelRGB8 kBlue{{0, 0, 255}};
constexpr PixelRGB8 kWhite{{255, 255, 255}};
constexpr int32 kLineHeight = 15;
// Upper limit on how many correspondences drawCorrespondences draws into one picture.
constexpr std::size_t kMaxDrawnCorrespondences = 50;
// Quality value handed to SaveImage for every file this visualiser writes.
constexpr int32 kJpegQuality = 80;

// Serialises all drawing of every visualiser in the process (views shared by the refinement
// threads, the text line counter, and the pictures of several trackers).
std::mutex& DrawingMutex() {
  // A function-local static is initialised once, in a thread-safe way, so every visualiser shares
  // this single mutex.
  static std::mutex mutex;
  return mutex;
}

// The fixed 160-byte buffer cuts off longer output. The arguments b and c default to 0 so that
// formats with fewer conversions can still be called; snprintf ignores the extra arguments.
std::string Format(const char* format, int32 a, int32 b = 0, int32 c = 0) {
  char text[160];
  std::snprintf(text, sizeof(text), format, a, b, c);
  return text;
}

std::string StateFilePrefix(int32 frameCounter, int32 particle, int32 iteration) {
  char text[96];
  // %03d pads the frame to three digits, for example frame 7 gives "frame_007"; particle and
  // iteration are not padded.
  std::snprintf(text, sizeof(text), "[CAD_TRACKING]frame_%03d_particle_%d_iter_%d_", frameCounter,
                particle, iteration);
  return text;
}

}  // namespace

EdgeTrackerVisualizer::EdgeTrackerVisualizer(const GrayImage& frame, const EdgeModel& edgeModel,
                                             const std::vector<Eigen::Vector3f>& sharpSamplePoints,
                                             const Eigen::Matrix3f& K,
                                             std::filesystem::path outputPath, bool save)
    : mEdgeModel(edgeModel),
      mSharpSamplePoints(sharpSamplePoints),
      mK(K),
      mOutputPath(std::move(outputPath)),
      mSave(save) {
  // Each view is its own clone, so drawing into one never changes another. mBaseView is never
  // drawn on and serves as the clean background for per-state pictures.
  mBlurredView = ConvertGrayToRGB(frame);
  mBaseView = mBlurredView.clone();
  mInitView = mBlurredView.clone();
  mPredictedView = mBlurredView.clone();
  mNoiseView = mBlurredView.clone();
  mRefinedView = mBlurredView.clone();
  // Labels go at mTextPosition (10, 10). Statistics lines start lower, at 30, because
  // mNextTextLine is advanced before each line is drawn.
  DrawText(mInitView, mTextPosition, kWhite, "init");
  DrawText(mPredictedView, mTextPosition, kWhite, "predicted");
  DrawText(mNoiseView, mTextPosition, kWhite, "predicted + noise");
  DrawText(mRefinedView, mTextPosition, kWhite, "refined");
  // The folder is only made when saving with a non-empty path. Otherwise mFolderReady stays false
  // and every save counts as failed.
  if (mSave && !mOutputPath.empty()) {
    std::error_code error;
    std::filesystem::create_directories(mOutputPath, error);
    // The error_code overloads report problems instead of throwing. A folder that already exists
    // passes the is_directory check.
    mFolderReady = std::filesystem::is_directory(mOutputPath, error) && !error;
  }
}

bool EdgeTrackerVisualizer::save(const RGBImage& image, const std::string& fileName) {
  bool written = false;
  // An empty image or a folder that is not ready also counts as a failure, without touching the
  // disk.
  if (mFolderReady && !image.empty()) {
    written = SaveImage(image, (mOutputPath / fileName).string(), false, kJpegQuality);
  }
  (written ? mWritten : mFailed).fetch_add(1, std::memory_order_relaxed);
  return written;
}

DebugWriteReport EdgeTrackerVisualizer::report() const {
  DebugWriteReport report;
  report.mWritten = mWritten.load();
  report.mFailed = mFailed.load();
  report.mFolder = mOutputPath;
  return report;
}

// Colours repeat every ten particles. Particle 13 gives 1.3, whose fractional part is 0.3.
// Particle -3 gives -0.3, and floor turns that into 0.7.
PixelRGB8 EdgeTrackerVisualizer::particleColour(int32 particle) {
  const double position = double(particle) / 10.0;
  const Eigen::Vector3d colour = MakeColormap(position - std::floor(position)) * 255.0;
  return PixelRGB8{{static_cast<uint8>(colour[0]), static_cast<uint8>(colour[1]),
                    static_cast<uint8>(colour[2])}};
}

std::string EdgeTrackerVisualizer::particleStatistics(int32 particle, int32 inliers,
                                                      int32 visible, int32 covered,
                                                      double cost) {
  // With no visible points the percentage is 0 rather than a division by zero. For example, 30
  // inliers out of 40 visible gives 75.
  const double percent = visible > 0 ? double(inliers) * 100.0 / double(visible) : 0.0;
  char text[200];
  std::snprintf(text, sizeof(text), "%2d: #inliers: %d / %d (%.3g %%), #px: %d, RMSE: %.3g",
                particle, inliers, visible, percent, covered, cost);
  return text;
}

void EdgeTrackerVisualizer::writeStateImages(
    int32 frameCounter, int32 particle, int32 iteration, const SE3<float>& pose,
    const std::vector<int32>& activeEdges, const std::vector<Eigen::Vector3f>& activeSamplePoints,
    const std::vector<bool>& visibility, const std::vector<EdgeCorrespondence>& correspondences,
    int32 range) {
  // Returns before any cloning or drawing when saving is off.
  if (!mSave) return;
  RGBImage edges = mBaseView.clone();
  RGBImage samples = mBaseView.clone();
  RGBImage visible = mBaseView.clone();
  RGBImage matches = mBaseView.clone();
  {
    std::lock_guard<std::mutex> lock(DrawingMutex());
    std::vector<int32> sharp;
    // Lists the edge indices 0 to sharpEdgeCount - 1, so every sharp edge is drawn as the red rim.
    for (int32 e = 0; e < static_cast<int32>(mEdgeModel.sharpEdgeCount()); ++e) sharp.push_back(e);
    // The sharp edges show as a red rim around their blue active line.
    drawProjectedEdges(edges, mEdgeModel, sharp, pose, mK, kRed, 3);
    drawProjectedEdges(edges, mEdgeModel, activeEdges, pose, mK, kBlue, 1);

    drawProjectedPoints(samples, mSharpSamplePoints, pose, mK, kRed);
    const int32 active = static_cast<int32>(activeSamplePoints.size());
    const int32 sharpCount = static_cast<int32>(mSharpSamplePoints.size());
    // The silhouette count is derived as active minus sharp. For example, 120 active and 80 sharp
    // gives 40.
    DrawText(samples, {8, 15}, kRed,
             Format("#sample pts: %d (sharp: %d, silhouette %d)", active, sharpCount,
                    active - sharpCount));

    drawVisibleProjectedPoints(visible, activeSamplePoints, visibility, pose, mK, kRed);
    int32 visibleCount = 0;
    // Counts only as far as the shorter of the two vectors, so a visibility vector of a different
    // length cannot be read past its end.
    for (std::size_t k = 0; k < visibility.size() && k < activeSamplePoints.size(); ++k) {
      visibleCount += visibility[k] ? 1 : 0;
    }
    DrawText(visible, {8, 15}, kRed,
             Format("#correspondences: %d, #visible pts: %d",
                    static_cast<int32>(correspondences.size()), visibleCount));

    drawCorrespondences(matches, pose, mK, correspondences, range, kMaxDrawnCorrespondences);
  }
  // Files are named and written after the lock is released, so disk writes do not hold up other
  // threads' drawing.
  const std::string prefix = StateFilePrefix(frameCounter, particle, iteration);
  save(edges, prefix + "active_edges.png");
  save(samples, prefix + "active_sample_pts.png");
  save(visible, prefix + "visible_sample_pts.png");
  save(matches, prefix + "correspondences.png");
}

void EdgeTrackerVisualizer::drawParticle(const std::vector<int32>& activeEdges, int32 particle,
                                         const PoseParticleState<float>& state,
                                         const std::string& statistics, bool writeStates,
                                         int32 frameCounter) {
  const PixelRGB8 colour = particleColour(particle);
  // The order of the poses matches the order of the views and the file labels: previous,
  // predicted, sampled, refined.
  const SE3<float>* poses[4] = {&state.mPreviousPose, &state.mPredictedPose, &state.mSampledPose,
                                &state.mRefinedPose};
  const bool states = writeStates && mSave;
  RGBImage stateViews[4];
  {
    std::lock_guard<std::mutex> lock(DrawingMutex());
    RGBImage* views[4] = {&mInitView, &mPredictedView, &mNoiseView, &mRefinedView};
    for (int v = 0; v < 4; ++v) {
      drawProjectedEdges(*views[v], mEdgeModel, activeEdges, *poses[v], mK, colour, 1);
    }
    // The counter is advanced under the mutex before drawing. Particles drawn from parallel
    // threads therefore each get their own line, 15 pixels apart.
    mNextTextLine += kLineHeight;
    DrawText(mRefinedView, {10, mNextTextLine}, colour, statistics);
    if (states) {
      for (int v = 0; v < 4; ++v) {
        // The per-state pictures are cloned from the undrawn base, so each shows only this
        // particle at one pose.
        stateViews[v] = mBaseView.clone();
        drawProjectedEdges(stateViews[v], mEdgeModel, activeEdges, *poses[v], mK, colour, 1);
      }
    }
  }
  if (!states) return;
  const char* const labels[4] = {"old", "predicted", "sampled", "refined"};
  for (int v = 0; v < 4; ++v) {
    char name[128];
    std::snprintf(name, sizeof(name), "[CAD_TRACKING]frame_%d_state_%s_particle_%d.png",
                  frameCounter, labels[v], particle);
    save(stateViews[v], name);
  }
}

void EdgeTrackerVisualizer::writeOverview(int32 frameCounter, bool save, bool show) {
  // Without either output there is nothing to build, so the lock is never taken.
  if (!save && !show) return;
  RGBImage overview;
  {
    std::lock_guard<std::mutex> lock(DrawingMutex());
    // The label goes on a clone so mBlurredView keeps no text. The other views are read under the
    // mutex while no particle is drawing.
    RGBImage blurred = mBlurredView.clone();
    DrawText(blurred, {10, 10}, kWhite, "blurred");
    RGBImage top;
    RGBImage bottom;
    Linemod::concatenateHorizontally({blurred, mInitView, mPredictedView}, top);
    // The views form a three-by-two grid in which the refined view fills both of the last two
    // slots, matching kOverviewWindow.
    Linemod::concatenateHorizontally({mNoiseView, mRefinedView, mRefinedView}, bottom);
    overview = Linemod::concatenateVertically({top, bottom});
  }
  // Writing needs both the argument and the member flag. this->save is needed because the
  // parameter named save hides the member function.
  if (save && mSave) {
    char name[96];
    std::snprintf(name, sizeof(name), "[CAD_TRACKING]frame_%03d_overview.png", frameCounter);
    this->save(overview, name);
  }
  if (show) {
    // Scaling to 80 %: a 1920 by 960 overview becomes 1536 by 768. An overview too small to keep
    // one pixel is not shown.
    const int32 width = static_cast<int32>(0.8 * overview.width());
    const int32 height = static_cast<int32>(0.8 * overview.height());
    if (width < 1 || height < 1) return;
    RGBImage scaled;
    scaled.allocate(width, height);
    Resize(overview, scaled);
    OpenGL::WindowManager& windows = OpenGL::WindowManager::getInstance();
    windows.showImage(scaled, kOverviewWindow);
    windows.presentImages();
  }
}

}  // namespace OKAVision
