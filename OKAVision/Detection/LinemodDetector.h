#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"
#include "OKAVision/Detection/Linemod/LinearMemory.h"
#include "OKAVision/Detection/LinemodOptions.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "OKAVision/Detection/Template.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Detection/TemplateStore.h"
#include "OKAVision/Detection/Verification/DetectionHypothesis.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {
namespace Linemod {

struct SimilarityWorkspace;
struct TemplateScan;
struct ScanTables;
struct ClassScans;

// One template match: level-0 position of the template's top-left (plus half a cell), the
// similarity in percent, and which template matched.
struct Match {
  int32 x = 0;
  int32 y = 0;
  float similarity = 0.0f;
  std::string classId;
  int32 templateId = 0;
};

// Match order: higher similarity first, then the larger template id.
bool matchComesBefore(const Match& a, const Match& b);

// Matches of one frame; the per-level orientation images only when asked for.
struct MatchResult {
  std::vector<Match> matches;
  std::vector<GrayImage> orientationImages;
};

// Translation of a detected view: depth from the box diagonal ratio and the focal ratio, x and y
// from the box centre's displacement against where it was in the template's view. Boxes are
// (x, y, width, height); a degenerate box or focal length gives (0, 0, z0).
Eigen::Vector3f estimateDetectionTranslation(float z0, const Eigen::Vector4f& templateBox,
                                             const Eigen::Vector4f& matchBox, float fTraining,
                                             float fCurrent,
                                             const Eigen::Vector2f& trainingPrincipalPoint,
                                             const Eigen::Vector2f& currentPrincipalPoint);

// Finds trained gradient templates in grey frames: quantised orientations are spread, turned
// into response maps and linear memories per pyramid level and spreading distance T; every
// template is scored exhaustively at the coarsest level and its candidates refined level by level
// in a 16 x 16 cell window.
//
// match() and detect() change no member but two caches: the frame buffers, which one match() at a
// time reuses (a concurrent match() allocates its own), and the scan tables of the stored
// templates (their features laid out per level and T), made at the first match after the store's
// generation moved and then shared by every match. A match reads the store only while it makes
// the tables, under the store's exclusion of its writing methods, so templates may be added
// through those methods (training, loading) while another thread matches: a match runs on the
// tables of the templates stored when it started.
class LinemodDetector {
 public:
  using Options = LinemodOptions;

  explicit LinemodDetector(const Options& options = Options());

  // Makes the templates of `model` available. Mode 0 reads directory / fileName into the store
  // (kTrainingSaved on success, kTrainingLoadFailed for a missing or damaged file, which leaves
  // the store unchanged); mode 2 reads and trains when reading fails; any other mode trains and
  // writes the file. Training returns LinemodTrainer::train's result. `edgeModel` may be null
  // (training then refuses). Never throws for bad files.
  int32 addModel(const ObjectModel<float>& model, const TemplateCamera& camera,
                 const EdgeModel* edgeModel, const std::filesystem::path& directory,
                 const std::string& fileName, int32 mode);

  // With mShowDetections: shows the detection views of a frame (makeDetectionViews) in their
  // debug windows without waiting for a key; nothing without a display. `matches[k]` is the
  // match of hypotheses[k]. Changes no member.
  void showDetections(const GrayImage& frame, const GrayImage& orientations,
                      const std::vector<DetectionHypothesis>& hypotheses,
                      const std::vector<Match>& matches, const TemplateCamera& camera) const;

  // Pose hypotheses in `out` (cleared first) for the given models in a grey frame: one per
  // match, with the matched view's rotation and a translation from the match box and both
  // cameras. Matches of a class without a training camera or without a listed model give
  // nothing. With mShowDetections the frame's detection views are shown (showDetections); the
  // hypotheses are the same. Returns `out`.
  std::vector<DetectionHypothesis>& detect(
      std::vector<DetectionHypothesis>& out, const GrayImage& frame, const TemplateCamera& camera,
      const std::vector<std::shared_ptr<const ObjectModel<float>>>& models,
      const std::optional<GrayImage>& mask = std::nullopt) const;

  // True when the class's training K is within `tolerance` of the camera's K (squared Frobenius
  // distance at most tolerance^2 min(|A|^2, |B|^2)); false for a class without a camera.
  bool checkCamera(const TemplateCamera& camera, const std::string& classId,
                   float tolerance) const;

  // Matches of the listed classes (every stored class, in id order, when the list is empty;
  // unknown ids are skipped) with similarity above `threshold` at the coarsest level and at least
  // `threshold` after refinement. An optional mask (frame size) switches off orientations where it
  // is 0. Exceptions of the worker tasks reach the caller.
  MatchResult match(const GrayImage& frame, float threshold,
                    const std::vector<std::string>& classIds, bool keepImages,
                    const std::optional<GrayImage>& mask = std::nullopt) const;

  // Matches of one class over prepared linear memories; levelSizes holds each level's size.
  // Sorted in the match order; one match per template and position. The templates' scan tables
  // are made for this call (match() keeps those of the store).
  std::vector<Match> matchClass(const LinearMemoryMap& memories,
                                const std::vector<Size2i>& levelSizes, float threshold,
                                const std::string& classId,
                                const std::vector<TemplatePyramid>& pyramids) const;

  // The spreading distance of a template whose coarsest box is width x height, at `level`.
  int32 chooseT(int32 width, int32 height, int32 level) const;

  const Options& options() const { return mOptions; }
  const ResponseLookupTable& responseLookupTable() const { return mResponseLookupTable; }
  TemplateStore& templateStore() { return mTrainer.store(); }
  const TemplateStore& templateStore() const { return mTrainer.store(); }
  LinemodTrainer& trainer() { return mTrainer; }

 private:
  // The scan tables of the store's templates for this detector's levels, made again when the
  // store's generation or one of its template lists moved.
  std::shared_ptr<const ScanTables> scanTables() const;
  // The scans of a class's templates for `levels` levels.
  ClassScans scanClass(const std::vector<TemplatePyramid>& pyramids, int32 levels) const;
  // match() over the given tables.
  MatchResult matchWith(const ScanTables& tables, const GrayImage& frame, float threshold,
                        const std::vector<std::string>& classIds, bool keepImages,
                        const std::optional<GrayImage>& mask) const;
  // matchClass() over a class's scans.
  std::vector<Match> matchScans(const LinearMemoryMap& memories,
                                const std::vector<Size2i>& levelSizes, float threshold,
                                const std::string& classId, const ClassScans& scans) const;
  // One template's matches; `levels` holds its scan per level (fewer than the levels: none).
  void matchPyramid(const LinearMemoryMap& memories, const std::vector<Size2i>& levelSizes,
                    float threshold, const std::string& classId, int32 templateId,
                    const std::vector<TemplateScan>& levels, std::vector<Match>& out,
                    SimilarityWorkspace& work) const;
  float percentage(uint64 sum, size_t featureCount) const;
  // The smallest raw sum whose percentage exceeds `threshold` (with `strictly`) or reaches it;
  // one past the largest possible sum when none does.
  uint64 smallestSumAbove(float threshold, size_t featureCount, bool strictly) const;

  Options mOptions;
  LinemodTrainer mTrainer;  // holds the template store
  ResponseLookupTable mResponseLookupTable;
  // Linear memories and derivative images of the last frame, whose storage the next match()
  // reuses: match() takes them when mFrameMemoriesMutex is free and puts them back at its end.
  mutable std::mutex mFrameMemoriesMutex;
  mutable LinearMemoryMap mFrameMemories;
  mutable GradientWorkspace mFrameGradients;
  // The scan tables of the last match, replaced (never changed) when the store moved.
  mutable std::mutex mScanTablesMutex;
  mutable std::shared_ptr<const ScanTables> mScanTables;
};

}  // namespace Linemod
}  // namespace OKAVision
