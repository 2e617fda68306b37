/*
 * Trains Linemod templates for one object. train() samples camera poses around the mesh centroid
 * and works through them in batches as large as one pass of the occlusion tester. For each pose it
 * projects the edge model's sharp and silhouette edge samples and keeps those the tester finds
 * visible. extractTemplateFeatures() then quantises each kept sample's edge angle, picks
 * spread-out points and builds one feature template per pyramid level. These are added to mStore
 * as they are made. Only after mNumTemplates views succeeded are the class's camera set and its
 * file written; mLastTraining counts sampled, tried and made views along the way.
 */
#include "OKAVision/Detection/LinemodTrainer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <system_error>
#include <thread>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Detection/TemplateDrawing.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Detection/ViewSampling.h"
#include "OKAVision/Renderer/ProjectedEdge.h"
#include "OKAVision/Geometry/Sort.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"

namespace OKAVision {
namespace Linemod {

namespace {

constexpr float kPi = 3.14159265358979f;

// Seed of the feature shuffle when no seed is set: drawn once per process (the static's
// initialisation is thread-safe).
uint32 ProcessShuffleSeed() {
  static const uint32 seed = std::random_device{}();
  return seed;
}

struct QuantizedCandidate {
  Eigen::Vector2i point;
  uint8 label = 0;
};

// Rejects NaN, infinities and values whose truncation would fall outside int32, so the cast below
// is always defined.
bool ToPixel(float value, int32& out) {
  // Truncation toward zero must stay inside int32.
  if (!std::isfinite(value) || value <= -2147483520.0f || value >= 2147483520.0f) return false;
  out = static_cast<int32>(value);
  return true;
}

// The candidates of one view before visibility: every sample of the first sharpCount edges, and
// the samples of the view's silhouette edges (their 3-D points in `silhouettePoints`).
struct ViewCandidates {
  std::vector<EdgeCandidate> sharp;
  std::vector<EdgeCandidate> silhouette;
  std::vector<Eigen::Vector3f> silhouettePoints;
};

void AppendProjected(const EdgeModel::Edge& edge, const SE3<float>& pose, const Eigen::Matrix3f& K,
                     std::vector<EdgeCandidate>& out) {
  const ProjectedEdge projected = projectEdge(edge, pose, K);
  for (const Eigen::Vector2f& point : projected.mPoints) {
    out.push_back({point, projected.mNormalAngle});
  }
}

// Sharp edges are the first sharpCount entries of mEdges, and the silhouette flags are indexed
// like mEdges. The loop stops at the shorter of the two, so a short flag list only drops edges.
ViewCandidates CollectCandidates(const EdgeModel& edgeModel, const SE3<float>& pose,
                                 const Eigen::Matrix3f& K) {
  ViewCandidates view;
  const std::size_t sharpCount = edgeModel.sharpEdgeCount();
  for (std::size_t e = 0; e < sharpCount; ++e) AppendProjected(edgeModel.mEdges[e], pose, K, view.sharp);
  const std::vector<bool> silhouette = edgeModel.getSilhouetteEdges(pose, false);
  for (std::size_t e = 0; e < silhouette.size() && e < edgeModel.mEdges.size(); ++e) {
    if (!silhouette[e]) continue;
    const EdgeModel::Edge& edge = edgeModel.mEdges[e];
    view.silhouettePoints.insert(view.silhouettePoints.end(), edge.mSamplePoints.begin(),
                                 edge.mSamplePoints.end());
    AppendProjected(edge, pose, K, view.silhouette);
  }
  return view;
}

// Candidates and flags are paired by index; any surplus on either side is ignored.
void AppendVisible(const std::vector<EdgeCandidate>& candidates, const std::vector<bool>& visible,
                   std::vector<EdgeCandidate>& out) {
  for (std::size_t k = 0; k < candidates.size() && k < visible.size(); ++k) {
    if (visible[k]) out.push_back(candidates[k]);
  }
}

// Copies channels 0 to 2 of each pixel; an empty image gives an empty image.
RGBImage DropAlpha(const RGBAImage& image) {
  RGBImage rgb;
  if (image.empty()) return rgb;
  rgb.allocate(image.width(), image.height());
  for (int32 y = 0; y < image.height(); ++y) {
    for (int32 x = 0; x < image.width(); ++x) {
      const PixelRGBA8& p = image(x, y);
      rgb(x, y) = PixelRGB8{{p[0], p[1], p[2]}};
    }
  }
  return rgb;
}

// The tester's tile of pose `k` of a batch (tiles in rows of four); empty when out of range.
RGBImage TesterTile(const RGBImage& grid, std::size_t k, const TemplateCamera& camera) {
  const int32 w = camera.mResolution.x();
  const int32 h = camera.mResolution.y();
  const int32 x = static_cast<int32>(k % 4) * w;
  const int32 y = static_cast<int32>(k / 4) * h;
  if (grid.empty() || x + w > grid.width() || y + h > grid.height()) return RGBImage();
  return grid.getROI(x, y, w, h);
}

// The candidates of every pose of a batch, computed on up to `workers` threads (each pose's
// candidates depend on that pose alone, so the result is the same for any number of threads).
std::vector<ViewCandidates> CollectBatchCandidates(const EdgeModel& edgeModel,
                                                   const std::vector<SE3<float>>& poses,
                                                   const Eigen::Matrix3f& K, int32 workers) {
  std::vector<ViewCandidates> candidates(poses.size());
  // Thread t handles poses t, t + threads, and so on; with 10 poses and 4 threads, thread 1 takes
  // 1, 5 and 9. Each pose's slot is written by one thread only. With no poses, threads is 0 and no
  // work runs.
  const std::size_t threads =
      std::min<std::size_t>(poses.size(), static_cast<std::size_t>(std::max(1, workers)));
  auto work = [&](std::size_t first) {
    for (std::size_t k = first; k < poses.size(); k += threads) {
      candidates[k] = CollectCandidates(edgeModel, poses[k], K);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
  work(0);
  for (std::thread& helper : helpers) helper.join();
  return candidates;
}

// The template file's folder: its path up to the last slash or backslash (empty without one).
std::filesystem::path TemplateFileFolder(const std::filesystem::path& file) {
  const std::string text = file.string();
  const std::size_t separator = text.find_last_of("/\\");
  return separator == std::string::npos ? std::filesystem::path()
                                        : std::filesystem::path(text.substr(0, separator));
}

}  // namespace

// Maps the angle onto bins of width pi/8 with rounding, then keeps 3 bits, so opposite directions
// share a bin. For example, 0 gives (pi)(8/pi) + 0.5 = 8.5, then 8 & 7 = 0; pi/2 gives 12 and bin
// 4.
uint8 quantizeEdgeAngle(float angle) {
  const int32 bin = static_cast<int32>((angle + kPi) * 8.0f / kPi + 0.5f);
  return static_cast<uint8>(bin & 7);
}

LinemodTrainer::LinemodTrainer(const LinemodOptions& options) : mOptions(options) {}

int32 LinemodTrainer::train(const std::filesystem::path& templateFile,
                            const ObjectModel<float>& model, const TemplateCamera& camera,
                            const EdgeModel* edgeModel) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::LinemodTrainer::train");
  // Statistics are reset first, so a failed run reports only its own counts.
  mLastTraining = TrainingStatistics();
  if (edgeModel == nullptr) return kTrainingNoModel;
  const std::shared_ptr<MeshModel> mesh = model.getMeshModel(true);
  if (!mesh || !mesh->mLoaded || mesh->mIndices.empty()) return kTrainingNoModel;
  if (mesh->mMaxDistance > mOptions.mMaxRadius) return kTrainingObjectTooLarge;

  // The camera is rebuilt from resolution, focal lengths and principal point. Its intrinsic matrix
  // K is used for every projection and is the camera later stored with the class.
  const TemplateCamera trainingCamera =
      TemplateCamera::make(camera.mResolution.x(), camera.mResolution.y(), camera.mFocalLength.x(),
                           camera.mFocalLength.y(), camera.mPrincipalPoint.x(),
                           camera.mPrincipalPoint.y());
  std::vector<Eigen::Vector3f> vertices;
  vertices.reserve(mesh->mVertices.size());
  for (const MeshModel::Vertex& v : mesh->mVertices) {
    vertices.emplace_back(v.mPosition[0], v.mPosition[1], v.mPosition[2]);
  }
  std::vector<Eigen::Vector3f> sharpSamples;
  for (std::size_t e = 0; e < edgeModel->sharpEdgeCount(); ++e) {
    const auto& samples = edgeModel->mEdges[e].mSamplePoints;
    sharpSamples.insert(sharpSamples.end(), samples.begin(), samples.end());
  }
  // The tester is built with the sharp samples; silhouette samples differ per pose and are passed
  // with each batch.
  OpenGL::MultiPoseMeshOcclusionTester tester(trainingCamera, vertices, mesh->mIndices,
                                              sharpSamples);
  if (!tester.mValid) return kTrainingNoOcclusionTester;
  tester.setProjection(0.1f, 30.0f);
  tester.mDrawColour = mOptions.mSaveTemplateImages;  // the template pictures show its tiles

  const std::vector<SE3<float>> views = generateViews(mesh->mCentroid, model, mOptions);
  mLastTraining.mViewsSampled = static_cast<int32>(views.size());
  const Eigen::Matrix3f& K = trainingCamera.mIntrinsicMatrix;
  // One template per detection level (two with the defaults).
  const int32 levels = static_cast<int32>(std::max<std::size_t>(1, mOptions.mTValues.size()));
  int32 made = 0;
  // Views are tested in batches as large as one pass of the tester; the templates come out in
  // view order as with one view per test.
  const std::size_t batch = static_cast<std::size_t>(std::max(1, tester.mMaxPoses));
  // Projection and the silhouette test of a batch's poses run on mNumThreads threads.
  const int32 workers = std::max(1, mOptions.mNumThreads);
  // The outer and inner loops both stop once mNumTemplates templates exist, even in the middle of
  // a batch.
  for (std::size_t first = 0; first < views.size() && made < mOptions.mNumTemplates;
       first += batch) {
    const std::size_t last = std::min(views.size(), first + batch);
    const std::vector<SE3<float>> poses(views.begin() + static_cast<std::ptrdiff_t>(first),
                                        views.begin() + static_cast<std::ptrdiff_t>(last));
    const std::vector<ViewCandidates> candidates =
        CollectBatchCandidates(*edgeModel, poses, K, workers);
    std::vector<std::vector<Eigen::Vector3f>> silhouettePoints;
    for (const ViewCandidates& view : candidates) silhouettePoints.push_back(view.silhouettePoints);
    const auto sharpVisible = tester.calculateVisibleSamplePoints(poses);
    const auto silhouetteVisible = tester.calculateVisibleSamplePoints(poses, silhouettePoints);
    // One visibility list per pose is required. On a mismatch, templates already added from
    // earlier views stay in the store, but no camera or file is written.
    if (sharpVisible.size() != poses.size() || silhouetteVisible.size() != poses.size()) {
      return kTrainingNoOcclusionTester;
    }
    RGBImage drawn;  // the tester's tiles of this batch, read only for template pictures
    for (std::size_t k = 0; k < poses.size() && made < mOptions.mNumTemplates; ++k) {
      ++mLastTraining.mViewsTried;
      std::vector<EdgeCandidate> visible;
      AppendVisible(candidates[k].sharp, sharpVisible[k], visible);
      AppendVisible(candidates[k].silhouette, silhouetteVisible[k], visible);
      // A negative id means the view had too few usable candidates, or a level lost too many
      // features to merging. Such views are skipped and the store is left unchanged.
      const int32 id = extractTemplateFeatures(visible, model.mName, poses[k], levels, nullptr);
      if (id < 0) continue;
      if (mOptions.mSaveTemplateImages) {
        // The tester's image is read at most once per batch, and only when a picture is wanted.
        if (drawn.empty()) drawn = DropAlpha(tester.getImage());
        renderTemplate(TesterTile(drawn, k, trainingCamera), model, id, poses[k],
                       TemplateFileFolder(templateFile), trainingCamera);
      }
      ++made;
      mLastTraining.mTemplatesMade = made;
    }
    // Progress is reported once per batch, after its last view.
    if (mProgress) mProgress(made, mOptions.mNumTemplates);
  }
  // Templates made so far remain in the store, without a camera and without a file.
  if (made < mOptions.mNumTemplates) return kTrainingTooFewViews;

  mStore.setCamera(model.mName, trainingCamera);
  const TemplateFileResult written = writeTemplateFile(
      templateFile, mStore.templateClass(model.mName, mOptions.mTValues.size()));
  return written.ok() ? kTrainingSaved : kTrainingWriteFailed;
}

int32 LinemodTrainer::extractTemplateFeatures(const std::vector<EdgeCandidate>& candidates,
                                              const std::string& classId, const SE3<float>& pose,
                                              int32 levels, Eigen::Vector4i* box) {
  const std::size_t wanted = static_cast<std::size_t>(mOptions.mNumFeatures);
  // The level cap keeps the 1 << level shifts below, and those in cropTemplates, inside int32.
  if (candidates.size() < wanted || levels <= 0 || levels > 30) return -1;
  std::vector<QuantizedCandidate> quantized;
  quantized.reserve(candidates.size());
  for (const EdgeCandidate& candidate : candidates) {
    QuantizedCandidate q;
    if (!ToPixel(candidate.mPoint.x(), q.point.x()) || !ToPixel(candidate.mPoint.y(), q.point.y()) ||
        !std::isfinite(candidate.mAngle)) {
      continue;
    }
    q.label = quantizeEdgeAngle(candidate.mAngle);
    quantized.push_back(q);
  }
  if (quantized.size() < wanted) return -1;
  // A set seed makes the shuffle repeatable across runs. Without one, every call in the process
  // uses the same drawn seed.
  std::mt19937 shuffleEngine(mOptions.mSeed ? *mOptions.mSeed : ProcessShuffleSeed());
  std::shuffle(quantized.begin(), quantized.end(), shuffleEngine);

  std::vector<Eigen::Vector2i> points;
  points.reserve(quantized.size());
  for (const QuantizedCandidate& q : quantized) points.push_back(q.point);
  // For example, 127 wanted features give a spread count of 190 (190.5 truncated). order holds
  // indices into quantized.
  const std::size_t spread = static_cast<std::size_t>(static_cast<double>(wanted) * 1.5);
  const std::vector<int32> order = sortByPairDistance(points, 0, spread, mOptions.mSeed);

  TemplatePyramid pyramid;
  for (int32 level = 0; level < levels; ++level) {
    const int32 scale = 1 << level;
    Template tmpl;
    tmpl.pyramidLevel = level;
    tmpl.rotation = pose.mRotation;
    tmpl.translation = pose.mTranslation;
    std::vector<int32> merged;  // candidates merged into each feature so far
    for (int32 index : order) {
      if (tmpl.features.size() >= wanted) break;
      const QuantizedCandidate& q = quantized[static_cast<std::size_t>(index)];
      // Integer division maps level-0 pixels to this level, so several candidates can fall into
      // one cell. The first keeps the cell; later ones only adjust its label and do not count
      // towards `wanted`.
      const int32 x = q.point.x() / scale;
      const int32 y = q.point.y() / scale;
      auto same = std::find_if(tmpl.features.begin(), tmpl.features.end(),
                               [&](const Feature& f) { return f.x == x && f.y == y; });
      if (same != tmpl.features.end()) {
        int32& n = merged[static_cast<std::size_t>(same - tmpl.features.begin())];
        ++n;
        // Bins are orientations modulo pi: the step towards the new label goes the short way
        // round (averaging 7 and 0 as numbers would give the perpendicular bin 4).
        const int32 old = same->label;
        int32 step = int32{q.label} - old;
        if (step > 4) step -= 8;
        if (step < -4) step += 8;
        // The step is divided by the merge count, as in a running mean. For example, old 6, new 0,
        // n = 2: the step -6 becomes 2, 2 / 2 = 1, and the label becomes 7.
        same->label = static_cast<uint8>((old + step / n + 8) & 7);
      } else {
        tmpl.features.push_back({x, y, q.label});
        merged.push_back(1);
      }
    }
    // Coarser levels merge more points, so one level falling short discards the whole pyramid
    // before anything is stored.
    if (tmpl.features.size() < wanted) return -1;
    pyramid.push_back(std::move(tmpl));
  }
  // Features become relative to each level's crop offset. The returned box is in level-0 pixels,
  // as (x, y, width, height).
  const Eigen::Vector4i cropped = cropTemplates(pyramid);
  if (box) *box = cropped;
  return mStore.addTemplatePyramid(classId, std::move(pyramid));
}

bool LinemodTrainer::renderTemplate(const RGBImage& image, const ObjectModel<float>& model,
                                    int32 templateId, const SE3<float>& pose,
                                    const std::filesystem::path& folder,
                                    const TemplateCamera& camera) {
  // Returns false without drawing when template pictures are switched off.
  if (!mOptions.mSaveTemplateImages) return false;
  const RGBImage picture =
      drawTemplatePicture(image, mStore.getTemplatePyramid(model.mName, templateId), pose,
                          camera.mResolution.x(), camera.mResolution.y());
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  const std::filesystem::path path = folder / (templatePictureStem(pose, templateId) + "_features.png");
  // A failed folder creation, an empty picture or a failed save each count as one picture failure.
  const bool written = !picture.empty() && !error && SaveImage(picture, path.string(), false, 80);
  if (!written) ++mTemplatePictureFailures;
  return written;
}

Eigen::Vector4i LinemodTrainer::cropTemplates(TemplatePyramid& pyramid) {
  // Features are scaled by 2^level so that every level contributes to one level-0 bounding box.
  int64 x0 = std::numeric_limits<int32>::max(), y0 = std::numeric_limits<int32>::max();
  int64 x1 = std::numeric_limits<int32>::min(), y1 = std::numeric_limits<int32>::min();
  bool any = false;
  for (const Template& t : pyramid) {
    if (t.pyramidLevel < 0 || t.pyramidLevel > 30) continue;
    const int64 scale = int64{1} << t.pyramidLevel;
    for (const Feature& f : t.features) {
      x0 = std::min(x0, f.x * scale);
      x1 = std::max(x1, f.x * scale);
      y0 = std::min(y0, f.y * scale);
      y1 = std::max(y1, f.y * scale);
      any = true;
    }
  }
  // A pyramid without features gets a zero box and keeps its offsets and sizes.
  if (!any) return Eigen::Vector4i::Zero();
  // A positive odd minimum is rounded down to even so that level 1 divides it exactly. For
  // example, level-0 x from 3 to 41 becomes x0 = 2, and level 1 then gets offset 1 and size 39 >>
  // 1 = 19.
  if (x0 > 0 && x0 % 2 == 1) --x0;
  if (y0 > 0 && y0 % 2 == 1) --y0;
  for (Template& t : pyramid) {
    if (t.pyramidLevel < 0 || t.pyramidLevel > 30) continue;
    const int32 level = t.pyramidLevel;
    // Size and offset come from the level-0 box shifted by the level. Features are then moved to
    // be relative to that level's offset.
    t.mSize = Eigen::Vector2i(static_cast<int32>((x1 - x0) >> level),
                              static_cast<int32>((y1 - y0) >> level));
    t.mOffset = Eigen::Vector2i(static_cast<int32>(x0 >> level), static_cast<int32>(y0 >> level));
    for (Feature& f : t.features) {
      f.x -= t.mOffset.x();
      f.y -= t.mOffset.y();
    }
  }
  return Eigen::Vector4i(static_cast<int32>(x0), static_cast<int32>(y0),
                         static_cast<int32>(x1 - x0), static_cast<int32>(y1 - y0));
}

}  // namespace Linemod
}  // namespace OKAVision
