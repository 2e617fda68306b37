#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/LinemodOptions.h"
#include "OKAVision/Detection/Template.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Detection/TemplateStore.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/ObjectModel.h"

namespace OKAVision {
namespace Linemod {

// Results of LinemodTrainer::train (and of LinemodDetector::addModel when it trains).
enum TrainingResult : int32 {
  kTrainingSaved = 0,              // templates made and the file written
  kTrainingObjectTooLarge = 1,     // the mesh reaches beyond the largest camera distance
  kTrainingTooFewViews = 2,        // the views ran out before mNumTemplates templates (no file)
  kTrainingNoOcclusionTester = 3,  // no OpenGL context or the tester could not be set up
  kTrainingLoadFailed = 4,         // (addModel) the template file could not be read
  kTrainingNoModel = 5,            // no edge model, or a mesh that could not be read
  kTrainingWriteFailed = 6,        // the template file could not be written
};

// A projected edge-model sample point and the image normal angle of its edge (radians).
struct EdgeCandidate {
  Eigen::Vector2f mPoint = Eigen::Vector2f::Zero();  // pixels
  float mAngle = 0.0f;
};

// The gradient orientation bin (0..7, pi/8 wide, orientations modulo pi) of an angle:
// trunc((angle + pi) 8 / pi + 0.5) & 7.
uint8 quantizeEdgeAngle(float angle);

// Makes the gradient templates of a CAD target from its mesh and edge model and keeps every
// class's templates and training camera in its store. A training run samples views around the
// mesh (generateViews), keeps per view the edge-model samples the mesh does not hide (sharp edges
// and the view's silhouette edges, through the OpenGL occlusion tester), projects them with
// their edge's normal orientation, picks a spread-out set as features at every pyramid level,
// crops the templates to their features and, once mNumTemplates templates exist, writes the
// class to the trained-template file.
//
// Threads: a trainer is used by one thread at a time. train() does its OpenGL work on the
// calling thread (it leases the shared context); it projects the edge model and tests its
// silhouette for the views of a batch on mNumThreads threads (the caller included), started and
// joined within the batch; the templates do not depend on the number of threads. The random generators are per thread (view
// sampling, pair-distance order) or per call (the feature shuffle); the shuffle's seed without
// mSeed is drawn once per process, thread-safely.
class LinemodTrainer {
 public:
  // What the last train() run did: views sampled, views tried (in order, until enough templates
  // existed), templates made. Views tried but not made into a template were rejected (too few
  // visible edge samples, or too few distinct feature positions).
  struct TrainingStatistics {
    int32 mViewsSampled = 0;
    int32 mViewsTried = 0;
    int32 mTemplatesMade = 0;
  };
  // Called by train() on its thread after every batch of views: templates made so far, wanted.
  using ProgressCallback = std::function<void(int32 made, int32 wanted)>;

  explicit LinemodTrainer(const LinemodOptions& options = LinemodOptions());

  // Replaces the progress callback (empty: none).
  void setProgressCallback(ProgressCallback callback) { mProgress = std::move(callback); }
  const TrainingStatistics& lastTraining() const { return mLastTraining; }

  // Trains the class model.mName for `camera` and writes it to `templateFile` (folders created).
  // Returns a TrainingResult: kTrainingNoModel for a null edge model or an unreadable mesh,
  // kTrainingObjectTooLarge, kTrainingNoOcclusionTester, kTrainingTooFewViews (templates made so
  // far stay in the store, no file), kTrainingWriteFailed or kTrainingSaved. Never throws for bad
  // input or a failed write.
  int32 train(const std::filesystem::path& templateFile, const ObjectModel<float>& model,
              const TemplateCamera& camera, const EdgeModel* edgeModel);

  // Turns the candidates of one view into a template pyramid of `levels` levels appended to the
  // class `classId`; its index, or -1 when there are fewer than mNumFeatures candidates or a level
  // cannot gather mNumFeatures distinct positions. `box` (may be null) gets the level-0 bounding
  // box (x, y, width, height) of the features. Candidates with non-finite or out-of-range
  // positions are left out.
  int32 extractTemplateFeatures(const std::vector<EdgeCandidate>& candidates,
                                const std::string& classId, const SE3<float>& pose, int32 levels,
                                Eigen::Vector4i* box);

  // Crops the templates of one pyramid to the features' common level-0 box (its left and top
  // made even when positive and odd): sets each template's size and offset at its level and moves
  // its features into the box. Returns the box (x, y, width, height); an empty pyramid or one
  // without features gives (0, 0, 0, 0) and changes nothing.
  static Eigen::Vector4i cropTemplates(TemplatePyramid& pyramid);

  // With mSaveTemplateImages: writes the debug picture of template `templateId` of class
  // model.mName (drawTemplatePicture over `image`, the mesh as the occlusion tester drew it for
  // `pose`) as folder / (templatePictureStem + "_features.png"), creating `folder` when missing.
  // Returns whether the file was written; a failure (folder or file) is counted in
  // templatePictureFailures() and changes nothing else. Without the option: false, nothing done.
  bool renderTemplate(const RGBImage& image, const ObjectModel<float>& model, int32 templateId,
                      const SE3<float>& pose, const std::filesystem::path& folder,
                      const TemplateCamera& camera);
  // Template pictures that could not be written since construction.
  int32 templatePictureFailures() const { return mTemplatePictureFailures; }

  const LinemodOptions& options() const { return mOptions; }
  TemplateStore& store() { return mStore; }
  const TemplateStore& store() const { return mStore; }

 private:
  LinemodOptions mOptions;
  TemplateStore mStore;
  int32 mTemplatePictureFailures = 0;
  TrainingStatistics mLastTraining;
  ProgressCallback mProgress;
};

}  // namespace Linemod
}  // namespace OKAVision
