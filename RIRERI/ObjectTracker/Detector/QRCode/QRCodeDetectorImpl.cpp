#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"

#include <algorithm>
#include <cmath>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Threshold.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderScan.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeInnerOutlineMarker.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarkerRefiner.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeRaster.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/RectangleFinder.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::Point2i;

namespace {

constexpr std::size_t kMinMarkers = 3;
// Finder candidates beyond which the contour search covers the whole binarisation.
constexpr std::size_t kMaxSearchBoxes = 64;
// Grey levels by which a finder's light rings must on average exceed its centre along a scanned
// row; printed finders differ by far more, even in shadow, while noise crossing a threshold in an
// even area gives finder-like runs a few levels apart.
constexpr int32 kFinderMinContrast = 20;
constexpr int32 kFinderTransitions = 6;
// Contour-trace steps allowed per binarisation: a twentieth of the pixel count (a frame with
// one code needs a few thousand; dense noise would take tens of thousands).
constexpr OKAVision::int64 kTraceStepsPerPixel = 1;
constexpr OKAVision::int64 kTraceStepDivisor = 20;

// Whether the rasterised segment a-b of a binary image crosses a finder pattern: exactly six
// value changes (outside, dark ring, light ring, dark centre, light ring, dark ring, outside),
// either as drawn or once isolated single pixels (speckle from noise or JPEG) are taken as their
// neighbours' value.
bool crossesFinder(const OKAVision::GrayImage& binary, const Eigen::Vector2d& a,
                   const Eigen::Vector2d& b) {
  const auto round = [](const Eigen::Vector2d& p) {
    return Point2i{static_cast<int32>(p.x() + 0.5), static_cast<int32>(p.y() + 0.5)};
  };
  const std::vector<Point2i> line = RasterizeLine(binary, round(a), round(b), false);
  std::vector<OKAVision::uint8> values(line.size());
  int32 transitions = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    values[k] = binary.at(line[k].x, line[k].y)[0];
    if (k > 0 && values[k] != values[k - 1]) ++transitions;
  }
  if (transitions == kFinderTransitions) return true;
  if (transitions < kFinderTransitions) return false;
  int32 despeckled = 0;
  OKAVision::uint8 previous = values.empty() ? 0 : values[0];
  for (std::size_t k = 1; k < values.size(); ++k) {
    const bool speckle = k + 1 < values.size() && values[k - 1] == values[k + 1] &&
                         values[k] != values[k - 1];
    const OKAVision::uint8 value = speckle ? values[k - 1] : values[k];
    if (value != previous) ++despeckled;
    previous = value;
  }
  return despeckled == kFinderTransitions;
}

// Whether `point` lies inside the convex quadrilateral `corners` (either winding).
bool insideQuadrilateral(const std::array<Eigen::Vector2d, 4>& corners, const Eigen::Vector2d& point) {
  int positive = 0;
  int negative = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const double side = cross2(corners[(k + 1) % 4] - corners[k], point - corners[k]);
    positive += side > 0.0 ? 1 : 0;
    negative += side < 0.0 ? 1 : 0;
  }
  return positive == 4 || negative == 4;
}

}  // namespace

bool QRCodeDetectorImpl::addTarget(const std::string& name,
                                   const QRCodeTargetDetectableData* data) {
  if (data == nullptr || !data->mModel) return false;
  mTargets.emplace(name, data);
  if (!mMarkerTemplates.empty()) return true;

  const QRCodeTargetVer2::QRCodeTarget& model = *data->mModel;
  mTemplateModel = data->mModel;
  mMarkerTemplates.resize(4);
  for (std::size_t f = 0; f < 3; ++f) {
    const QRCodeTargetVer2::FinderPattern& finder = model.mFinderPatterns[f];
    for (std::size_t c = 0; c < 4; ++c) {
      mMarkerTemplates[f].mCorners[c] = finder.mRings[0][c].head<2>();
    }
    mMarkerTemplates[f].mCenter = finder.mCenter.head<2>();
  }
  for (std::size_t c = 0; c < 4; ++c) {
    mMarkerTemplates[3].mCorners[c] = model.mAlignmentPattern.mRings[0][c].head<2>();
  }
  mMarkerTemplates[3].mCenter = model.mAlignmentPattern.mCenter.head<2>();
  mExpectedCrossRatio = data->mExpectedCrossRatio;
  return true;
}

bool QRCodeDetectorImpl::detect(const OKAVision::GrayImage& frame,
                                const std::map<std::string, Pose>& trackedPoses,
                                const std::set<std::string>& namesToDetect, ElementID frameId) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeDetectorImpl::detect");
  mResults.clear();
  for (const std::string& name : namesToDetect) {
    mResults.emplace(name, QRCodeDetectionResult::Reset(name));
  }
  mFrameID = frameId;
  if (frame.empty() || !mCamera) return false;
  // Follows the frame size, so a larger frame never overruns the working image.
  mBinaryImage.reallocate(frame.width(), frame.height());

  // The frame is copied only when a tracked code is to be painted out.
  const bool anyRegistered = std::any_of(trackedPoses.begin(), trackedPoses.end(),
                                         [this](const auto& entry) { return mTargets.count(entry.first) != 0; });
  if (!anyRegistered) return detectImpl(frame, namesToDetect);
  OKAVision::GrayImage masked = frame.clone();
  maskTrackedCodes(masked, trackedPoses);
  return detectImpl(masked, namesToDetect);
}

void QRCodeDetectorImpl::maskTrackedCodes(OKAVision::GrayImage& image,
                                          const std::map<std::string, Pose>& trackedPoses) const {
  for (const auto& [name, publishedPose] : trackedPoses) {
    const auto target = mTargets.find(name);
    if (target == mTargets.end()) continue;
    const QRCodeTargetVer2::QRCodeTarget& model = *target->second->mModel;
    // Published poses carry metres; the model corners are in model units (side 1).
    const double width = model.mPhysicalSize.x();
    Pose pose = publishedPose;
    if (width > 0.0 && std::isfinite(width)) pose.mTranslation /= width;

    std::vector<Point2i> polygon;
    bool inFront = true;
    for (const Eigen::Vector3d& corner : model.mCorners) {
      const Eigen::Vector3d p = pose.transform(corner);
      if (!(p.z() > 0.0)) {
        inFront = false;
        break;
      }
      const Eigen::Vector2d pixel =
          mCamera->normalizedToPixel(Eigen::Vector2d(p.x() / p.z(), p.y() / p.z()));
      if (!std::isfinite(pixel.x()) || !std::isfinite(pixel.y())) {
        inFront = false;
        break;
      }
      const auto clampTo = [](double value, int32 size) {
        const double rounded = std::floor(value + 0.5);
        return static_cast<int32>(std::min<double>(std::max<double>(rounded, 0.0), size - 1));
      };
      polygon.push_back(Point2i{clampTo(pixel.x(), image.width()), clampTo(pixel.y(), image.height())});
    }
    if (!inFront) continue;
    FillPolygonSpans(image, ComputePolygonSpans(image, polygon), 0);
  }
}

bool QRCodeDetectorImpl::detectImpl(const OKAVision::GrayImage& masked,
                                    const std::set<std::string>& namesToDetect) {
  if (namesToDetect.empty() || mTargets.empty() || mMarkerTemplates.empty()) return false;
  std::set<std::string> missing;
  for (const std::string& name : namesToDetect) {
    if (mTargets.count(name) != 0) missing.insert(name);
  }
  // Each fixed threshold in turn, then the local binarisation, until every requested target is
  // recognised: a threshold that yields markers but no recognisable code does not end the search.
  const std::size_t attempts = mParameters.mBinaryThresholdVal.size() + 1;
  bool recognised = false;
  mGreyFrame = &masked;
  for (std::size_t attempt = 0; attempt < attempts && !missing.empty(); ++attempt) {
    {
      OKA_PROFILE_BLOCK("binary threshold");
      if (attempt < mParameters.mBinaryThresholdVal.size()) {
        OKAVision::Threshold(masked, mBinaryImage, mParameters.mBinaryThresholdVal[attempt]);
      } else {
        mLocalThreshold.apply(masked, mBinaryImage);
        mInnerOutlines = true;
      }
    }
    if (mParameters.mSkipWithoutFinders && !limitSearchToFinders(mBinaryImage)) continue;
    std::vector<QRCodeMarker> markers = searchMarkerCandidates(mBinaryImage);
    if (markers.size() < kMinMarkers) continue;
    for (QRCodeMarker& marker : markers) RefineMarkerCorners(masked, marker);
    const Codes codes = findTargets(markers);
    if (codes.empty()) continue;
    if (decode(codes, mBinaryImage, missing) > 0) recognised = true;
    for (auto name = missing.begin(); name != missing.end();) {
      name = mResults.at(*name).mFound ? missing.erase(name) : std::next(name);
    }
  }
  mGreyFrame = nullptr;
  mInnerOutlines = false;
  mSearchBoxes.clear();
  return recognised;
}

bool QRCodeDetectorImpl::limitSearchToFinders(const OKAVision::GrayImage& binary) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeDetectorImpl::limitSearchToFinders");
  mSearchBoxes.clear();
  // A row through the centre of a finder the contour search accepts spans at least about its
  // smallest diagonal over the square root of two.
  const int32 minWidth = std::max<int32>(5, mParameters.mMinRectDiagonalLength * 5 / 7);
  if (!FindFinderCandidates(binary, minWidth, kMaxSearchBoxes, mFinderCandidates, mGreyFrame,
                            kFinderMinContrast)) {
    return true;
  }
  if (mFinderCandidates.size() < kMinMarkers) return false;
  // Each candidate's surroundings: three quarters of its larger span (half of it reaches the
  // finder's outline through the centre) and two pixels on every side of its centre.
  for (const QRCodeFinderCandidate& candidate : mFinderCandidates) {
    const int32 reach = std::max(candidate.mWidth, candidate.mHeight) * 3 / 4 + 2;
    mSearchBoxes.push_back({candidate.mX - reach, candidate.mY - reach, candidate.mX + reach,
                            candidate.mY + reach});
  }
  return true;
}

std::vector<QRCodeMarker> QRCodeDetectorImpl::findRectangles(
    const OKAVision::GrayImage& binary) const {
  RectangleFinderSettings settings;
  settings.mMinVertexDistance = mParameters.mMinContourVertexDist;
  settings.mMinContourPoints = mParameters.mMinNumContourPoint;
  settings.mScanLineStrideInterval = mParameters.mScanLineStrideInterval;
  settings.mLineSlopeThresholdRad = mParameters.mLineSlopeThresholdRad;
  settings.mMinDiagonalLength = mParameters.mMinRectDiagonalLength;
  settings.mSlopeChangeLimit = mParameters.mNumSlopeChangeThreshold;
  settings.mMaxContourSteps = (static_cast<OKAVision::int64>(binary.width()) + binary.height()) / 2;
  settings.mStepBudget = kTraceStepsPerPixel * binary.width() * binary.height() / kTraceStepDivisor;
  settings.mSearchBoxes = mSearchBoxes;
  RectangleFinder finder(settings, binary);
  std::vector<QRCodeMarker> markers;
  if (finder.run() < kMinMarkers) return markers;
  for (const RectangleFinder::Corners& corners : finder.rectangles()) {
    QRCodeMarker marker;
    marker.mCorners = corners;
    markers.push_back(std::move(marker));
  }
  return markers;
}

std::vector<QRCodeMarker> QRCodeDetectorImpl::searchMarkerCandidates(
    const OKAVision::GrayImage& binary) const {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeDetectorImpl::searchMarkerCandidates");
  std::vector<QRCodeMarker> markers = findRectangles(binary);
  if (markers.size() < kMinMarkers) return {};

  const auto keep = [&markers](auto predicate) {
    std::vector<QRCodeMarker> kept;
    for (QRCodeMarker& marker : markers) {
      if (predicate(marker)) kept.push_back(std::move(marker));
    }
    markers = std::move(kept);
    return markers.size() >= kMinMarkers;
  };

  const double maxTurn = mParameters.mRectThetaThresh;
  const bool anglesOk = keep([maxTurn](const QRCodeMarker& marker) {
    for (std::size_t i = 0; i < 4; ++i) {
      const Eigen::Vector2d u = marker.mCorners[(i + 1) % 4] - marker.mCorners[i];
      const Eigen::Vector2d v = marker.mCorners[(i + 2) % 4] - marker.mCorners[(i + 1) % 4];
      const double angle = std::acos(u.dot(v) / std::sqrt(u.squaredNorm() * v.squaredNorm()));
      if (angle > maxTurn) return false;  // NaN compares false and drops nothing
    }
    return true;
  });
  if (!anglesOk) return {};

  // Both diagonals of a finder's outer outline cross its rings. An outline that fails this may be
  // the finder's centre square (the outer outline did not close): the finder is then rebuilt
  // from it, unless an outer outline already gave a marker there.
  std::vector<QRCodeMarker> outer;
  std::vector<QRCodeMarker> fromCentres;
  for (QRCodeMarker& marker : markers) {
    if (crossesFinder(binary, marker.mCorners[0], marker.mCorners[2]) &&
        crossesFinder(binary, marker.mCorners[1], marker.mCorners[3])) {
      outer.push_back(std::move(marker));
    } else if (mGreyFrame != nullptr && mInnerOutlines && MarkerFromInnerOutline(*mGreyFrame, binary, marker)) {
      fromCentres.push_back(std::move(marker));
    }
  }
  if (outer.size() + fromCentres.size() < kMinMarkers) return {};

  markers = std::move(outer);
  keep([](QRCodeMarker& marker) {
    const Eigen::Vector2d& c0 = marker.mCorners[0];
    const Eigen::Vector2d& c1 = marker.mCorners[1];
    const Eigen::Vector2d& c2 = marker.mCorners[2];
    const Eigen::Vector2d& c3 = marker.mCorners[3];
    const double g = cross2(c2 - c0, c3 - c1);
    if (g == 0.0) return false;
    const double t =
        ((c0.y() - c1.y()) * (c3.x() - c1.x()) - (c0.x() - c1.x()) * (c3.y() - c1.y())) / g;
    marker.mCenter = c0 + t * (c2 - c0);
    return true;
  });
  for (QRCodeMarker& candidate : fromCentres) {
    const bool known = std::any_of(markers.begin(), markers.end(), [&candidate](const QRCodeMarker& other) {
      return insideQuadrilateral(candidate.mCorners, other.mCenter);
    });
    if (!known) markers.push_back(std::move(candidate));
  }
  if (markers.size() < kMinMarkers) return {};
  return markers;
}

}  // namespace RIRERI
