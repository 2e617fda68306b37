#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectionResult.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorParameters.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderScan.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeLocalThreshold.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarker.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeModuleGrid.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/RectangleFinder.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class QRCodeTargetDetectableData;

// z of the cross product of two image vectors (its sign tells on which side of `a` `b` lies).
inline double cross2(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
  return a.x() * b.y() - a.y() * b.x();
}

// Finds registered QR-code targets in a grey frame and computes their poses (model units, code
// side 1). Stages: (1) copy the frame, paint the outlines of tracked codes black, binarise with
// one threshold after the other and finally against the local brightness (QRCodeLocalThreshold),
// running stages 2 to 4 on each until every requested target is recognised; (2) scan the rows
// for finder-like runs (QRCodeFinderScan.h; a binarisation with fewer than three candidates is
// skipped, otherwise traces start only near them), trace closed
// contours (with a bound on the work per binarisation), fit quadrilaterals, keep the
// finder-pattern candidates (on the last binarisation also finders rebuilt from the outline of
// their centre or light ring, QRCodeInnerOutlineMarker.h) and move their corners onto the
// grey-level outline; (3) group three
// markers into a code, estimate, check and refine its pose; (4) recognise each code by comparing
// its 625 modules, placed by the finder corners' homography corrected at the alignment pattern
// (QRCodeModuleGrid), with the registered patterns. Only the pose depends on the focal length.
//
// States: constructed (no camera, no target: detect() finds nothing) -> camera set and targets
// registered by the detector node's set-up -> detect() per frame. One thread at a time (the
// detector node's worker); no locks. Shares only the immutable target models and the camera.
class QRCodeDetectorImpl {
 public:
  using Camera = OKAVision::CameraD;
  using Pose = OKAVision::SE3<double>;
  using Codes = std::map<std::string, QRCodeDetectionResult>;

  QRCodeDetectorImpl() = default;

  // The frame camera (shared with the other nodes; its intrinsics and lens coefficients are read).
  void setCamera(std::shared_ptr<const Camera> camera) { mCamera = std::move(camera); }
  const std::shared_ptr<const Camera>& camera() const { return mCamera; }

  QRCodeDetectorParameters& parameters() { return mParameters; }
  const QRCodeDetectorParameters& parameters() const { return mParameters; }

  // Registers `data` (not owned; must outlive the detector) under `name`; an existing entry of
  // the name stays. The first registered target also sets the marker templates and the expected
  // cross-ratio (all version-2 targets share one geometry). False for a null pointer or a
  // target without a model.
  bool addTarget(const std::string& name, const QRCodeTargetDetectableData* data);

  // Looks for the targets in `namesToDetect` in `frame`. `trackedPoses` are the published poses
  // (translation in metres: model translation times the target's physical width) of codes the
  // tracker follows; each registered one is painted black before the search. Afterwards
  // results() holds one entry per requested name (not found unless recognised). True when at
  // least one target was recognised; false for an empty frame, no camera, no registered target
  // or no name to look for.
  bool detect(const OKAVision::GrayImage& frame, const std::map<std::string, Pose>& trackedPoses,
              const std::set<std::string>& namesToDetect, ElementID frameId);

  const std::map<std::string, QRCodeDetectionResult>& results() const { return mResults; }
  // The binary image of the last binarisation tried.
  const OKAVision::GrayImage& binaryImage() const { return mBinaryImage; }

  // Stage 2 on a binary image: empty or at least 3 markers, each with corners and centre.
  // Outside detect() only outer outlines make markers.
  std::vector<QRCodeMarker> searchMarkerCandidates(const OKAVision::GrayImage& binary) const;
  // Quadrilaterals of a binary image as markers (corners only); empty when fewer than 3.
  std::vector<QRCodeMarker> findRectangles(const OKAVision::GrayImage& binary) const;

  // Stage 3: codes found among `markers` (whose mUsed and link lists it changes), keyed "0",
  // "1", "2" in the order found, each with its alignment shift and image corners. Reads
  // mBinaryImage for the finder check and the alignment pattern; tries at most 48 triples.
  Codes findTargets(std::vector<QRCodeMarker>& markers) const;
  // Stage 4: writes a result for every (name, code) pair that matches (at most 9 of the visible
  // modules disagree; never on fewer than 10); returns the count. Within detect(), a reading with
  // more than 3 disagreements must also hold on the grey frame (each module against the levels
  // of its neighbours), so that one misread module cannot pass a code differing in ten, and,
  // when the local grid refinement follows the code, on the refined grid as well.
  OKAVision::uint8 decode(const Codes& codes, const OKAVision::GrayImage& binary,
                          const std::set<std::string>& namesToDetect);

  // Pose of three ordered markers (corners rotated to match the templates) by a homography
  // from the template corners to the marker corners; false when it cannot be estimated.
  bool computeCandidatePose(const std::vector<QRCodeMarker>& markers, Eigen::Matrix3d& homography,
                            Pose& pose) const;
  // Refines `pose` on the 12 corners; `score` is the final RMS error (normalised units). True
  // when it is below mMaxPoseRMSE or below 2 % of the code's side (normalised units, from the
  // finder centres), whichever is larger: small codes and approximate focal lengths both pass.
  bool refinePose(Pose& pose, const std::vector<QRCodeMarker>& markers, double& score) const;
  // Whether the 12 corners of three ordered markers lie within 3 % of the code's side (RMS,
  // normalised units) of where `homography` (from computeCandidatePose) puts the template
  // corners. Independent of the focal length's accuracy; loose enough for a bent sheet. Stage 3
  // accepts a triple whose pose refinePose rejects when this holds.
  bool cornersFitHomography(const Eigen::Matrix3d& homography,
                            const std::vector<QRCodeMarker>& markers) const;

  const std::vector<QRCodeMarker>& markerTemplates() const { return mMarkerTemplates; }
  double expectedCrossRatio() const { return mExpectedCrossRatio; }

 private:
  bool detectImpl(const OKAVision::GrayImage& masked, const std::set<std::string>& namesToDetect);
  // The row scan of `binary` (QRCodeFinderScan.h): false when it finds fewer than three finder
  // candidates; otherwise mSearchBoxes holds their surroundings, or nothing (the whole image)
  // when there are too many.
  bool limitSearchToFinders(const OKAVision::GrayImage& binary);
  void maskTrackedCodes(OKAVision::GrayImage& image,
                        const std::map<std::string, Pose>& trackedPoses) const;
  void findMarkerCandidatesForTargets(std::size_t index, std::vector<QRCodeMarker>& markers) const;
  bool crossRatioHolds(const Eigen::Vector2d& p, const Eigen::Vector2d& q,
                       const Eigen::Vector2d& t, const Eigen::Vector2d& v) const;
  bool finderCheck(const Eigen::Matrix3d& homography, const OKAVision::GrayImage& binary) const;
  Eigen::Vector2d normalize(const Eigen::Vector2d& pixel) const;
  // The code's side in normalised units, from the centres of three ordered markers.
  double codeSide(const std::vector<QRCodeMarker>& markers) const;
  QRCodeModuleGrid moduleGrid(const QRCodeDetectionResult& code) const;

  std::unordered_map<std::string, const QRCodeTargetDetectableData*> mTargets;  // not owned
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> mTemplateModel;  // of the first target
  double mExpectedCrossRatio = 0.0;
  std::vector<QRCodeMarker> mMarkerTemplates;
  std::shared_ptr<const Camera> mCamera;
  std::map<std::string, QRCodeDetectionResult> mResults;
  QRCodeDetectorParameters mParameters;
  OKAVision::GrayImage mBinaryImage;
  QRCodeLocalThreshold mLocalThreshold;  // the binarisation tried after the fixed thresholds
  // The grey frame being searched, during detectImpl only (decode measures corners on it).
  const OKAVision::GrayImage* mGreyFrame = nullptr;
  // Whether stage 2 may rebuild finders from inner outlines: on the last binarisation only, so
  // that a code an earlier one reads from outer outlines keeps their sharper corners.
  bool mInnerOutlines = false;
  ElementID mFrameID;
  // During detectImpl: where the contour search of the current binarisation starts traces
  // (empty: everywhere), from the finder candidates of its row scan.
  std::vector<RectangleFinderBox> mSearchBoxes;
  std::vector<QRCodeFinderCandidate> mFinderCandidates;
  // The contour search's visited mask, kept between binarisations and frames (work memory only,
  // hence changed by the const findRectangles; the detector runs on one thread).
  mutable RectangleFinderWorkspace mRectangleWorkspace;
};

// a x + b y + c for the line (a, b, c); with `normalize`, divided by sqrt(a^2 + b^2) (the
// largest finite double when a and b are both 0).
double PointLineDistance(const Eigen::Vector2d& point, const Eigen::Vector3d& line,
                         bool normalize);

}  // namespace RIRERI
