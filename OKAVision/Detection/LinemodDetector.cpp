/*
 * Detects trained objects in a frame by template matching over quantized gradient orientations.
 * detect() takes the scan tables (rebuilt by scanTables() only when the template store changes),
 * and matchWith() builds one linear memory per pyramid level and T, with the coarsest level
 * pooled. matchScans() then spreads each class's templates over worker threads. For each template,
 * matchPyramid() scans the coarsest level exhaustively and refines the survivors level by level in
 * 16 x 16 cell windows. The frame memories and gradient workspace are a shared cache handed
 * between calls under mFrameMemoriesMutex, and mScanTables is guarded by mScanTablesMutex.
 */
#include "OKAVision/Detection/LinemodDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Detection/DetectionViews.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "OKAVision/Detection/Linemod/SimilarityMap.h"

namespace OKAVision {
namespace Linemod {

namespace {

// Rounds the quotient toward negative infinity, where C++ division truncates toward zero:
// floorDiv(-1, 4) gives q = 0 with remainder -1 and differing signs, so it returns -1. Window
// origins can be negative when a level is narrower than the clamps in matchPyramid expect.
int32 floorDiv(int32 a, int32 b) {
  const int32 q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

GrayImage applyMask(const GrayImage& orientations, const GrayImage& mask) {
  GrayImage masked;
  masked.allocate(orientations.width(), orientations.height());
  // Only the overlap of image and mask is visited, so a smaller mask is never read out of range.
  // Pixels the mask zeroes or does not cover are not copied and keep what allocate leaves in them.
  const int32 w = std::min(orientations.width(), mask.width());
  const int32 h = std::min(orientations.height(), mask.height());
  for (int32 y = 0; y < h; ++y) {
    for (int32 x = 0; x < w; ++x) {
      if (mask(x, y)[0] != 0) masked(x, y) = orientations(x, y);
    }
  }
  return masked;
}

}  // namespace

// What matching and detect() read of one template: its scans at the T chosen for each level
// (none when its pyramid has fewer levels than the detector) and its level-0 view without
// features (box, offset and pose; none for an empty pyramid).
struct TemplateScans {
  // One scan per detector level, indexed by level. It is left empty for a too-short pyramid, so
  // matchPyramid's size check skips that template.
  std::vector<TemplateScan> levels;
  // A copy of level 0's box, offset, level and pose only, so detect() can build hypotheses without
  // touching the store's pyramids.
  std::optional<Template> view;
};

// The scans of one class's templates, and the list they were made from (its address and length,
// compared with the store's to notice direct writes that did not raise the generation).
struct ClassScans {
  std::vector<TemplateScans> templates;
  // Only compared by describes(), never dereferenced here.
  const TemplatePyramid* source = nullptr;
  size_t sourceCount = 0;
};

// The scans of every stored class at one generation of the store.
struct ScanTables {
  // The store generation the tables were built at; scanTables() reuses them only while it is
  // unchanged.
  uint64 generation = 0;
  std::map<std::string, ClassScans> classes;
};

namespace {

// Whether `tables` were made from these template lists.
bool describes(const ScanTables& tables,
               const std::map<std::string, std::vector<TemplatePyramid>>& templates) {
  // Class ids must correspond one to one, and each class's list must have the same data pointer
  // and length. A reallocation or resize of a list changes one of these.
  if (tables.classes.size() != templates.size()) return false;
  for (const auto& [id, pyramids] : templates) {
    const auto found = tables.classes.find(id);
    if (found == tables.classes.end() || found->second.source != pyramids.data() ||
        found->second.sourceCount != pyramids.size()) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Depth scales with the ratio of box diagonals and focal lengths: z = z0 * (dT / dM) * (fC / fT).
// For example, a template diagonal of 100 matched at 50 with equal focal lengths gives z = 2 * z0.
// x and y back-project, at that depth, how far the match's centre lies from the current principal
// point beyond the template centre's offset from the training one.
Eigen::Vector3f estimateDetectionTranslation(float z0, const Eigen::Vector4f& templateBox,
                                             const Eigen::Vector4f& matchBox, float fTraining,
                                             float fCurrent,
                                             const Eigen::Vector2f& trainingPrincipalPoint,
                                             const Eigen::Vector2f& currentPrincipalPoint) {
  const float dT = std::sqrt(templateBox[2] * templateBox[2] + templateBox[3] * templateBox[3]);
  const float dM = std::sqrt(matchBox[2] * matchBox[2] + matchBox[3] * matchBox[3]);
  // The negated comparisons also catch NaN; any degenerate diagonal or focal length falls back to
  // (0, 0, z0).
  if (!(dM > 0.0f) || !(fTraining > 0.0f) || !(fCurrent > 0.0f)) return {0.0f, 0.0f, z0};
  const float z = dT * z0 * fCurrent / (dM * fTraining);
  // Box centre x + w / 2, written as (2x + w) / 2.
  const float matchCx = (2.0f * matchBox[0] + matchBox[2]) * 0.5f;
  const float matchCy = (2.0f * matchBox[1] + matchBox[3]) * 0.5f;
  const float templateCx = (2.0f * templateBox[0] + templateBox[2]) * 0.5f;
  const float templateCy = (2.0f * templateBox[1] + templateBox[3]) * 0.5f;
  const float x = ((matchCx - currentPrincipalPoint.x()) -
                   (templateCx - trainingPrincipalPoint.x())) * z / fCurrent;
  const float y = ((matchCy - currentPrincipalPoint.y()) -
                   (templateCy - trainingPrincipalPoint.y())) * z / fCurrent;
  return {x, y, z};
}

// Orders by higher similarity, then by larger templateId. Class and position are not compared, so
// a stable sort keeps the prior order of such ties.
bool matchComesBefore(const Match& a, const Match& b) {
  if (a.similarity != b.similarity) return a.similarity > b.similarity;
  return a.templateId > b.templateId;
}

LinemodDetector::LinemodDetector(const Options& options)
    : mOptions(options),
      mTrainer(options),
      mResponseLookupTable(computeResponseLookupTable(options.mResponseValues)) {}

// Mode 0 only loads and reports kTrainingLoadFailed when loading fails. Mode 2 loads and falls
// back to training. Any other mode trains straight away, with directory / fileName as the path.
int32 LinemodDetector::addModel(const ObjectModel<float>& model, const TemplateCamera& camera,
                                const EdgeModel* edgeModel, const std::filesystem::path& directory,
                                const std::string& fileName, int32 mode) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::LinemodDetector::addModel");
  if (mode == 0 || mode == 2) {
    if (mTrainer.store().loadTrainedTemplates(model, directory, fileName).ok()) {
      return kTrainingSaved;
    }
    if (mode == 0) return kTrainingLoadFailed;
  }
  return mTrainer.train(directory / fileName, model, camera, edgeModel);
}

// Sum as a percentage of the best response times the feature count. With a best of 4 and 10
// features, a sum of 30 gives 75.
float LinemodDetector::percentage(uint64 sum, size_t featureCount) const {
  const uint32 best = mOptions.mResponseValues[3];
  return static_cast<float>(sum * 100u) /
         static_cast<float>(static_cast<uint64>(best) * featureCount);
}

uint64 LinemodDetector::smallestSumAbove(float threshold, size_t featureCount,
                                         bool strictly) const {
  // percentage() does not decrease as the sum grows: the first sum whose percentage passes the
  // threshold, found by bisection, lets the scans compare integers and stop early.
  uint64 low = 0;
  // One past the largest reachable sum. A threshold no sum passes returns this value, which no
  // scan can reach.
  uint64 high = static_cast<uint64>(mOptions.mResponseValues[3]) * featureCount + 1;
  while (low < high) {
    const uint64 middle = low + (high - low) / 2;
    const float p = percentage(middle, featureCount);
    // With a best of 4, 10 features and a threshold of 75: strictly, 30 gives exactly 75 and
    // fails, so 31 is returned; non-strictly, 30 is returned.
    if (strictly ? p > threshold : p >= threshold) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// Picks from the level's T list the value closest to sqrt(w * h) * mTFactor, rounded and halved
// once per level. Ties keep the earlier entry. For a 64 x 64 box with factor 0.125, the desired T
// is 8 at level 0 and 4 at level 1. A level without a list gives 0, which leaves its scan with
// nothing scored.
int32 LinemodDetector::chooseT(int32 width, int32 height, int32 level) const {
  if (level < 0 || level >= static_cast<int32>(mOptions.mTValues.size())) return 0;
  const auto& list = mOptions.mTValues[level];
  if (list.empty()) return 0;
  const float size = static_cast<float>(
      std::sqrt(static_cast<double>(std::max(width, 0)) * static_cast<double>(std::max(height, 0))));
  const int32 desired = static_cast<int32>(size * mOptions.mTFactor + 0.5f) >> level;
  int32 best = list[0];
  for (int32 t : list) {
    if (std::abs(t - desired) < std::abs(best - desired)) best = t;
  }
  return best;
}

// Appends to `out` without clearing it. A missing memory or an unscored level ends the template
// with nothing added, discarding any candidates gathered so far.
void LinemodDetector::matchPyramid(const LinearMemoryMap& memories,
                                   const std::vector<Size2i>& levelSizes, float threshold,
                                   const std::string& classId, int32 templateId,
                                   const std::vector<TemplateScan>& scans,
                                   std::vector<Match>& out, SimilarityWorkspace& work) const {
  const int32 levels = static_cast<int32>(levelSizes.size());
  // Fewer scans than levels means scanClass did not scan this template for this many levels.
  if (levels == 0 || static_cast<int32>(scans.size()) < levels) return;
  if (mOptions.mResponseValues[3] == 0) return;
  const int32 top = levels - 1;

  auto memoryAt = [&](int32 level, int32 T) -> const LinearMemory* {
    const auto it = memories.find({level, T});
    return it == memories.end() || it->second.empty() ? nullptr : &it->second;
  };

  std::vector<Match> candidates;
  {
    const TemplateScan& coarse = scans[top];
    const int32 T = coarse.T;
    const LinearMemory* memory = T > 0 ? memoryAt(top, T) : nullptr;
    if (!memory) return;
    // Reuses the workspace's storage; findReachingPositions clears it first.
    std::vector<ScoredPosition>& reaching = work.positions;
    const size_t scored = findReachingPositions(
        *memory, coarse, smallestSumAbove(threshold, coarse.scored, true), reaching, work);
    // 0 when the template's box has no position on this memory.
    if (scored == 0) return;
    // Moves the cell position into its cell: T = 4 gives 1 and T = 5 gives 2.
    const int32 off = (T - 1) / 2;
    for (const ScoredPosition& position : reaching) {
      const float similarity = percentage(position.sum, scored);
      if (similarity > threshold) {
        candidates.push_back(
            {off + position.j * T, off + position.i * T, similarity, classId, templateId});
      }
    }
  }

  for (int32 level = top - 1; level >= 0 && !candidates.empty(); --level) {
    const TemplateScan& tmpl = scans[level];
    const int32 T = tmpl.T;
    const LinearMemory* memory = T > 0 ? memoryAt(level, T) : nullptr;
    if (!memory) return;
    const size_t scored = tmpl.scored;
    if (scored == 0) return;
    const int32 W = levelSizes[level].width;
    const int32 H = levelSizes[level].height;
    const int32 off = (T - 1) / 2;
    // Windows whose every score stays below this are dropped whatever their partial sums.
    const uint64 reaching = smallestSumAbove(threshold, scored, false);
    // Prepared once per template and level, then reused for every candidate's window.
    work.local.prepare(*memory, tmpl);
    std::vector<Match> refined;
    for (const Match& candidate : candidates) {
      // Doubles the coarser position onto this level. The lower clamp keeps the window's first
      // cell at or past 0 (cx >= 8T gives floorDiv(cx, T) - 8 >= 0). The upper clamp keeps the
      // last window position's box inside the level. For example, T = 4 and x = 10 gives 21,
      // raised to 32, cell 8 and cellX0 = 0.
      const int32 cx = std::min(W - 8 * T - tmpl.width, std::max(2 * candidate.x + 1, 8 * T));
      const int32 cy = std::min(H - 8 * T - tmpl.height, std::max(2 * candidate.y + 1, 8 * T));
      const int32 cellX0 = floorDiv(cx, T) - kLocalWindow / 2;
      const int32 cellY0 = floorDiv(cy, T) - kLocalWindow / 2;
      // Every one of the 256 entries is written by score().
      std::array<int64, kLocalWindow * kLocalWindow> local;
      work.local.score(cellX0, cellY0, reaching, local.data());
      // The first cell of the highest percentage: percentage() does not decrease with the sum,
      // so it is the first cell whose sum reaches the least sum of the largest sum's percentage.
      int64 largest = -1;
      for (int32 k = 0; k < kLocalWindow * kLocalWindow; ++k) largest = std::max(largest, local[k]);
      // All -1: the box fits at no cell of this window.
      if (largest < 0) continue;
      const float bestSimilarity = percentage(static_cast<uint64>(largest), scored);
      if (bestSimilarity < threshold) continue;
      // Several sums can map to the same float percentage, so the first cell reaching the least
      // such sum is the first cell with the best percentage. The loop stops at the largest cell at
      // the latest. Cells below `reaching` are also below `tie`, so their inexact scores cannot be
      // picked.
      const int64 tie = static_cast<int64>(smallestSumAbove(bestSimilarity, scored, false));
      int32 bestCell = 0;
      while (local[bestCell] < tie) ++bestCell;
      Match match = candidate;
      // Window cells are row-major: the index modulo 16 is the column and the index divided by 16
      // is the row.
      match.x = T * (cellX0 + bestCell % kLocalWindow) + off;
      match.y = T * (cellY0 + bestCell / kLocalWindow) + off;
      match.similarity = bestSimilarity;
      refined.push_back(match);
    }
    candidates.swap(refined);
  }

  // A stable sort by position puts equal positions together in their coarse-scan order. The loop
  // below keeps the first of each, not the one with the highest similarity.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Match& a, const Match& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (k > 0 && candidates[k].x == candidates[k - 1].x && candidates[k].y == candidates[k - 1].y) {
      continue;
    }
    out.push_back(candidates[k]);
  }
}

// Templates whose pyramid is shorter than `levels`, or any template when levels <= 0, get no scans
// but still keep their view.
ClassScans LinemodDetector::scanClass(const std::vector<TemplatePyramid>& pyramids,
                                      int32 levels) const {
  ClassScans scans;
  scans.source = pyramids.data();
  scans.sourceCount = pyramids.size();
  scans.templates.resize(pyramids.size());
  const auto scanned = [&](size_t t) {
    return levels > 0 && static_cast<int32>(pyramids[t].size()) >= levels;
  };
  // Every level's T follows the coarsest box.
  const auto scanLevel = [&](size_t t, int32 level) {
    const TemplatePyramid& pyramid = pyramids[t];
    const Template& coarse = pyramid[static_cast<size_t>(levels - 1)];
    scans.templates[t].levels[static_cast<size_t>(level)] =
        TemplateScan(pyramid[static_cast<size_t>(level)],
                     chooseT(coarse.mSize.x(), coarse.mSize.y(), level));
  };
  for (size_t t = 0; t < pyramids.size(); ++t) {
    const TemplatePyramid& pyramid = pyramids[t];
    TemplateScans& entry = scans.templates[t];
    if (!pyramid.empty()) {
      // Features are left out, so the view stays small in the tables.
      Template& view = entry.view.emplace();
      view.mSize = pyramid[0].mSize;
      view.mOffset = pyramid[0].mOffset;
      view.pyramidLevel = pyramid[0].pyramidLevel;
      view.rotation = pyramid[0].rotation;
      view.translation = pyramid[0].translation;
    }
    if (scanned(t)) entry.levels.resize(static_cast<size_t>(levels));
  }
  // The coarsest scans of all templates first, one after another in memory: matching reads each
  // of them for every frame, in template order, and the finer ones only for candidates.
  for (size_t t = 0; t < pyramids.size(); ++t) {
    if (scanned(t)) scanLevel(t, levels - 1);
  }
  for (size_t t = 0; t < pyramids.size(); ++t) {
    if (!scanned(t)) continue;
    for (int32 level = 0; level + 1 < levels; ++level) scanLevel(t, level);
  }
  return scans;
}

std::shared_ptr<const ScanTables> LinemodDetector::scanTables() const {
  // The detector's depth is the number of T lists.
  const int32 levels = static_cast<int32>(mOptions.mTValues.size());
  // The lock covers the whole read-and-rebuild, so concurrent callers neither rebuild twice nor
  // race on mScanTables. Callers holding older tables keep them alive through the shared pointer.
  std::lock_guard<std::mutex> lock(mScanTablesMutex);
  mScanTables = mTrainer.store().readTemplates(
      [&](const std::map<std::string, std::vector<TemplatePyramid>>& templates,
          uint64 generation) -> std::shared_ptr<const ScanTables> {
        if (mScanTables && mScanTables->generation == generation &&
            describes(*mScanTables, templates)) {
          return mScanTables;
        }
        OKA_PROFILE_BLOCK("OKAVision::Linemod::LinemodDetector::scanTables");
        auto tables = std::make_shared<ScanTables>();
        tables->generation = generation;
        for (const auto& [id, pyramids] : templates) {
          tables->classes.emplace(id, scanClass(pyramids, levels));
        }
        return tables;
      });
  return mScanTables;
}

// Builds scans on the fly for this call, with the depth taken from levelSizes, bypassing the
// cached tables.
std::vector<Match> LinemodDetector::matchClass(const LinearMemoryMap& memories,
                                               const std::vector<Size2i>& levelSizes,
                                               float threshold, const std::string& classId,
                                               const std::vector<TemplatePyramid>& pyramids) const {
  return matchScans(memories, levelSizes, threshold, classId,
                    scanClass(pyramids, static_cast<int32>(levelSizes.size())));
}

// Workers claim blocks of perTask consecutive templates under claimMutex, each with its own
// workspace and result list. The calling thread is one of mNumThreads workers. Results are merged,
// caller's first, and then stably ordered by matchComesBefore.
std::vector<Match> LinemodDetector::matchScans(const LinearMemoryMap& memories,
                                               const std::vector<Size2i>& levelSizes,
                                               float threshold, const std::string& classId,
                                               const ClassScans& scans) const {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::LinemodDetector::matchClass");
  const size_t count = scans.templates.size();
  const size_t perTask = static_cast<size_t>(std::max(1, mOptions.mTemplatesPerTask));
  std::mutex claimMutex;
  size_t counter = 0;
  auto worker = [&]() {
    std::vector<Match> found;
    SimilarityWorkspace work;
    for (;;) {
      size_t begin = 0;
      {
        std::lock_guard<std::mutex> lock(claimMutex);
        if (counter >= count) break;
        begin = counter;
        counter += perTask;
      }
      const size_t end = std::min(count, begin + perTask);
      for (size_t t = begin; t < end; ++t) {
        matchPyramid(memories, levelSizes, threshold, classId, static_cast<int32>(t),
                     scans.templates[t].levels, found, work);
      }
    }
    return found;
  };

  std::vector<std::future<std::vector<Match>>> tasks;
  const int32 helpers = std::max(1, mOptions.mNumThreads) - 1;
  for (int32 k = 0; k < helpers; ++k) tasks.push_back(std::async(std::launch::async, worker));
  std::vector<Match> matches;
  try {
    matches = worker();
  } catch (...) {
    for (auto& task : tasks) task.wait();
    throw;
  }
  // Every helper finishes before get(), which rethrows a helper's exception.
  for (auto& task : tasks) task.wait();
  for (auto& task : tasks) {
    std::vector<Match> part = task.get();
    matches.insert(matches.end(), part.begin(), part.end());
  }
  std::stable_sort(matches.begin(), matches.end(), matchComesBefore);
  return matches;
}

// Relative Frobenius test: ||b - a|| <= tolerance * min(||a||, ||b||), compared in squared form.
// An unknown class gives false.
bool LinemodDetector::checkCamera(const TemplateCamera& camera, const std::string& classId,
                                  float tolerance) const {
  const std::optional<TemplateCamera> training = mTrainer.store().camera(classId);
  if (!training) return false;
  const Eigen::Matrix3f& a = training->mIntrinsicMatrix;
  const Eigen::Matrix3f& b = camera.mIntrinsicMatrix;
  const float limit = tolerance * tolerance * std::min(a.squaredNorm(), b.squaredNorm());
  return (b - a).squaredNorm() <= limit;
}

std::vector<DetectionHypothesis>& LinemodDetector::detect(
    std::vector<DetectionHypothesis>& out, const GrayImage& frame, const TemplateCamera& camera,
    const std::vector<std::shared_ptr<const ObjectModel<float>>>& models,
    const std::optional<GrayImage>& mask) const {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::LinemodDetector::detect");
  out.clear();
  std::vector<std::string> classIds;
  for (const auto& model : models) {
    if (model) classIds.push_back(model->mName);
  }
  // Null models are skipped; with no named models, `out` is returned empty.
  if (classIds.empty()) return out;
  const bool show = mOptions.mShowDetections;
  // The views of the tables the matches come from.
  const std::shared_ptr<const ScanTables> tables = scanTables();
  const MatchResult result =
      matchWith(*tables, frame, mOptions.mMatchingThreshold, classIds, show, mask);
  std::vector<Match> shown;  // the match of each hypothesis, for the debug views
  // One focal length per camera: the mean of fx and fy.
  const float fC = (camera.mFocalLength.x() + camera.mFocalLength.y()) / 2.0f;
  // An absent camera is cached too, so each class asks the store at most once.
  std::map<std::string, std::optional<TemplateCamera>> cameras;  // per class, read once
  for (const Match& m : result.matches) {
    const auto classIt = tables->classes.find(m.classId);
    // Skips matches whose class or template index is not in these tables, or whose template has no
    // view, camera or model.
    if (classIt == tables->classes.end() || m.templateId < 0 ||
        static_cast<size_t>(m.templateId) >= classIt->second.templates.size()) {
      continue;
    }
    const std::optional<Template>& view = classIt->second.templates[m.templateId].view;
    if (!view) continue;
    const Template& t0 = *view;
    auto cameraIt = cameras.find(m.classId);
    if (cameraIt == cameras.end()) {
      cameraIt = cameras.emplace(m.classId, mTrainer.store().camera(m.classId)).first;
    }
    if (!cameraIt->second) continue;
    const TemplateCamera& training = *cameraIt->second;
    const auto modelIt = std::find_if(models.begin(), models.end(), [&](const auto& model) {
      return model && model->mName == m.classId;
    });
    if (modelIt == models.end()) continue;
    const float fT = (training.mFocalLength.x() + training.mFocalLength.y()) / 2.0f;
    const Eigen::Vector4f templateBox(float(t0.mOffset.x()), float(t0.mOffset.y()),
                                      float(t0.mSize.x()), float(t0.mSize.y()));
    // The match keeps the level-0 template's size, at the found position.
    const Eigen::Vector4f matchBox(float(m.x), float(m.y), float(t0.mSize.x()),
                                   float(t0.mSize.y()));
    DetectionHypothesis hypothesis;
    hypothesis.mObjectModel = *modelIt;
    hypothesis.mPose.rotation = Eigen::Quaternionf(t0.rotation.normalized().toRotationMatrix());
    hypothesis.mPose.translation =
        estimateDetectionTranslation(t0.translation.z(), templateBox, matchBox, fT, fC,
                                     training.mPrincipalPoint, camera.mPrincipalPoint);
    hypothesis.mScore = m.similarity;
    hypothesis.mBox = {m.x, m.y, t0.mSize.x(), t0.mSize.y()};
    out.push_back(hypothesis);
    if (show) shown.push_back(m);
  }
  if (show) {
    // Only the level-0 orientation image is drawn, and only when it was kept.
    showDetections(frame, result.orientationImages.empty() ? GrayImage() : result.orientationImages[0],
                   out, shown, camera);
  }
  return out;
}

void LinemodDetector::showDetections(const GrayImage& frame, const GrayImage& orientations,
                                     const std::vector<DetectionHypothesis>& hypotheses,
                                     const std::vector<Match>& matches,
                                     const TemplateCamera& camera) const {
  OpenGL::WindowManager& windows = OpenGL::WindowManager::getInstance();
  // The views read template pyramids: made while no training thread adds templates.
  const TemplateStore& store = mTrainer.store();
  // Builds the views inside readTemplates, then shows each one and presents all windows together.
  const std::vector<NamedView> views = store.readTemplates(
      [&](const std::map<std::string, std::vector<TemplatePyramid>>&, uint64) {
        return makeDetectionViews(frame, orientations, hypotheses, matches, store, camera);
      });
  for (const NamedView& view : views) windows.showImage(view.mImage, view.mWindow);
  windows.presentImages();
}

MatchResult LinemodDetector::match(const GrayImage& frame, float threshold,
                                   const std::vector<std::string>& classIds, bool keepImages,
                                   const std::optional<GrayImage>& mask) const {
  // Matches against the current tables, rebuilt first if the store changed.
  return matchWith(*scanTables(), frame, threshold, classIds, keepImages, mask);
}

MatchResult LinemodDetector::matchWith(const ScanTables& tables, const GrayImage& frame,
                                       float threshold, const std::vector<std::string>& classIds,
                                       bool keepImages,
                                       const std::optional<GrayImage>& mask) const {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::LinemodDetector::match");
  MatchResult result;
  const int32 levels = static_cast<int32>(mOptions.mTValues.size());
  if (keepImages) result.orientationImages.resize(levels);
  std::vector<Size2i> levelSizes(levels);
  LinearMemoryMap memories;
  GradientWorkspace gradients;
  {
    // try_to_lock: a concurrent call does not wait for the cache but builds from empty memories.
    // Swapping leaves the cache empty, so no two calls share storage.
    std::unique_lock<std::mutex> cache(mFrameMemoriesMutex, std::try_to_lock);
    if (cache.owns_lock()) {
      memories.swap(mFrameMemories);
      std::swap(gradients, mFrameGradients);
    }
  }
  // Entries of every (level, T) exist before the tasks start, so each task writes only its own.
  for (int32 level = 0; level < levels; ++level) {
    for (int32 T : mOptions.mTValues[level]) memories[{level, T}];
  }

  ColorGradientPyramid pyramid(frame, mask, mOptions.mDetectionGradient, &gradients);
  int32 pyramidLevel = 0;
  for (int32 level = 0; level < levels; ++level) {
    const auto& tList = mOptions.mTValues[level];
    // A level with no T list keeps a zero size and no memories; matchPyramid finds no memory there
    // and drops the template.
    if (tList.empty()) continue;
    OKA_PROFILE_BLOCK("LinemodDetector-match-precompute-linear-memories");
    // The pyramid follows the level index, also past a skipped level.
    for (; pyramidLevel < level; ++pyramidLevel) pyramid.pyrDown();
    GrayImage orientations = pyramid.quantizedOrientations();
    if (pyramid.mask()) orientations = applyMask(orientations, *pyramid.mask());
    levelSizes[level] = {orientations.width(), orientations.height()};
    if (keepImages) result.orientationImages[level] = orientations.clone();

    // The coarsest level is scanned exhaustively: its pooled bounds skip hopeless positions.
    const bool coarsest = level == levels - 1;
    auto build = [&, level, coarsest](int32 T) {
      LinearMemory& memory = memories.at({level, T});
      computeLinearMemory(orientations, T, mResponseLookupTable, memory);
      if (coarsest) poolLinearMemory(memory);
    };
    std::vector<std::future<void>> tasks;
    for (size_t k = 1; k < tList.size(); ++k) {
      tasks.push_back(std::async(std::launch::async, build, tList[k]));
    }
    try {
      // The first T is built on this thread while the others run as tasks.
      build(tList[0]);
    } catch (...) {
      // The tasks reference `orientations` and the memories, so they must end before rethrowing.
      for (auto& task : tasks) task.wait();
      throw;
    }
    for (auto& task : tasks) task.wait();
    for (auto& task : tasks) task.get();
  }

  std::vector<std::string> ids = classIds;
  // An empty class list matches every class in the tables; ids the tables lack are skipped.
  if (ids.empty()) {
    for (const auto& entry : tables.classes) ids.push_back(entry.first);
  }
  for (const auto& id : ids) {
    const auto it = tables.classes.find(id);
    if (it == tables.classes.end()) continue;
    std::vector<Match> found = matchScans(memories, levelSizes, threshold, id, it->second);
    result.matches.insert(result.matches.end(), found.begin(), found.end());
  }
  std::unique_lock<std::mutex> cache(mFrameMemoriesMutex, std::try_to_lock);
  if (cache.owns_lock()) {
    // Returns the memories and gradients to the cache so the next frame reuses their storage,
    // unless another call holds the lock.
    mFrameMemories.swap(memories);
    std::swap(mFrameGradients, gradients);
  }
  return result;
}

}  // namespace Linemod
}  // namespace OKAVision
