// Stages 3 and 4 of QRCodeDetectorImpl: grouping markers into codes, pose, recognition.
#include <algorithm>
#include <cmath>
#include <limits>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/HomographyEstimator.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarkerRefiner.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeModuleGrid.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"

namespace RIRERI {

using OKAVision::int32;

namespace {

// Edge end off the marker's side line, per edge length; loose enough for the top and left
// edges of a bent sheet, which curve away from the finder's side over the code's width.
constexpr double kMaxEdgeLineDistance = 0.6;
constexpr double kCrossRatioTolerance = 0.08;
constexpr int32 kMaxDisagreeingModules = 9;
// A pose is accepted when its RMS corner error is below mMaxPoseRMSE or below this fraction of
// the code's side, whichever is larger: small codes keep an absolute floor, large codes or an
// approximate focal length a proportional allowance.
constexpr double kMaxRelativePoseRMSE = 0.02;
// A triple whose rigid pose misses that bound is still a code when its 12 corners fit the
// homography within this fraction of the code's side: a focal length 30 % off at steep tilt
// leaves the homography exact (under 0.2 %), a sheet bent to 1.5 code widths about 2.3 %, a
// wrong triple 5 % and more.
constexpr double kMaxRelativeHomographyRMSE = 0.03;
// Triples tried per marker list, so that cluttered frames cannot multiply pose estimates.
constexpr int32 kMaxTriplesPerSearch = 48;

// The line through p and q as (a, b, c) with a x + b y + c = 0.
Eigen::Vector3d lineThrough(const Eigen::Vector2d& p, const Eigen::Vector2d& q) {
  return Eigen::Vector3d(p.y() - q.y(), q.x() - p.x(), p.x() * q.y() - q.x() * p.y());
}

// Pixel (integer part of value + 0.5, rounded towards minus infinity) of a camera-frame point.
bool pixelOf(const Eigen::Vector2d& pixel, int32 width, int32 height, int32& x, int32& y) {
  if (!std::isfinite(pixel.x()) || !std::isfinite(pixel.y())) return false;
  const double fx = std::floor(pixel.x() + 0.5);
  const double fy = std::floor(pixel.y() + 0.5);
  if (fx < 0.0 || fy < 0.0 || fx >= width || fy >= height) return false;
  x = static_cast<int32>(fx);
  y = static_cast<int32>(fy);
  return true;
}

// Codes whose modules agree this well with a target are worth a local grid refinement.
constexpr double kMinRefinableAgreement = 0.7;
// The refinement maximises agreement, so a code recognised only through it must agree with a
// margin: a near-miss code must not pass by a few modules the search happened to align.
constexpr int32 kMaxRefinedDisagreement = 4;
constexpr int32 kMaxCleanDisagreement = 3;

// Modules of `model` that agree with `binary` (0 dark, 255 light) when sampled through `grid`;
// `samples` is the number of modules inside the frame.
int32 matchModules(const QRCodeModuleGrid& grid, const QRCodeTargetVer2::QRCodeTarget& model,
                   const OKAVision::GrayImage& binary, int32& samples) {
  samples = 0;
  int32 matches = 0;
  for (const QRCodeTargetVer2::QRCodeModule& module : model.mModules) {
    Eigen::Vector2d pixel;
    int32 x = 0, y = 0;
    if (!grid.pixel(module.mCenter, pixel) ||
        !pixelOf(pixel, binary.width(), binary.height(), x, y)) {
      continue;
    }
    ++samples;
    if ((binary.at(x, y)[0] == 0) == (module.mIsDark != 0)) ++matches;
  }
  return matches;
}

// Modules of `model` that agree with the grey frame sampled through `grid` (the pixel at each
// module's centre), each read against the middle of the dark and the light level of the modules
// around it (5 x 5) as `model` expects them: a reading that no global or block threshold shifts.
// A module whose neighbourhood lacks either kind is not read; `samples` counts the read ones.
int32 matchModulesOnGrey(const QRCodeModuleGrid& grid, const QRCodeTargetVer2::QRCodeTarget& model,
                         const OKAVision::GrayImage& grey, int32& samples) {
  constexpr int32 kSide = 25;
  constexpr int32 kReach = 2;
  samples = 0;
  if (model.mModules.size() != static_cast<std::size_t>(kSide * kSide)) return 0;
  std::array<int32, kSide * kSide> values{};
  for (int32 r = 0; r < kSide; ++r) {
    for (int32 c = 0; c < kSide; ++c) {
      Eigen::Vector2d pixel;
      int32 x = 0, y = 0;
      const bool inside = grid.pixel(model.module(c, r).mCenter, pixel) &&
                          pixelOf(pixel, grey.width(), grey.height(), x, y);
      values[static_cast<std::size_t>(r * kSide + c)] = inside ? grey.at(x, y)[0] : -1;
    }
  }
  int32 matches = 0;
  for (int32 r = 0; r < kSide; ++r) {
    for (int32 c = 0; c < kSide; ++c) {
      const int32 value = values[static_cast<std::size_t>(r * kSide + c)];
      if (value < 0) continue;
      int32 dark = 0, darkCount = 0, light = 0, lightCount = 0;
      for (int32 nr = std::max(0, r - kReach); nr <= std::min(kSide - 1, r + kReach); ++nr) {
        for (int32 nc = std::max(0, c - kReach); nc <= std::min(kSide - 1, c + kReach); ++nc) {
          const int32 neighbour = values[static_cast<std::size_t>(nr * kSide + nc)];
          if ((nr == r && nc == c) || neighbour < 0) continue;
          if (model.module(nc, nr).mIsDark != 0) {
            dark += neighbour;
            ++darkCount;
          } else {
            light += neighbour;
            ++lightCount;
          }
        }
      }
      if (darkCount == 0 || lightCount == 0) continue;
      ++samples;
      // value < (dark / darkCount + light / lightCount) / 2, in integers.
      const bool readDark =
          2 * value * darkCount * lightCount < dark * lightCount + light * darkCount;
      if (readDark == (model.module(c, r).mIsDark != 0)) ++matches;
    }
  }
  return matches;
}

}  // namespace

double PointLineDistance(const Eigen::Vector2d& point, const Eigen::Vector3d& line,
                         bool normalize) {
  const double value = line.x() * point.x() + line.y() * point.y() + line.z();
  if (!normalize) return value;
  if (line.x() == 0.0 && line.y() == 0.0) return std::numeric_limits<double>::max();
  return value / std::sqrt(line.x() * line.x() + line.y() * line.y());
}

Eigen::Vector2d QRCodeDetectorImpl::normalize(const Eigen::Vector2d& pixel) const {
  return Eigen::Vector2d((pixel.x() - mCamera->mPrincipalPoint.x()) / mCamera->mFocalLength.x(),
                         (pixel.y() - mCamera->mPrincipalPoint.y()) / mCamera->mFocalLength.y());
}

QRCodeModuleGrid QRCodeDetectorImpl::moduleGrid(const QRCodeDetectionResult& code) const {
  QRCodeModuleGrid grid(code.mHomography, *mCamera, *mTemplateModel);
  grid.setAlignmentShift(code.mAlignmentShift);
  return grid;
}

bool QRCodeDetectorImpl::crossRatioHolds(const Eigen::Vector2d& p, const Eigen::Vector2d& q,
                                         const Eigen::Vector2d& t,
                                         const Eigen::Vector2d& v) const {
  std::array<Eigen::Vector2d, 4> s{p, q, t, v};
  const bool alongX = std::abs(p.x() - q.x()) > std::abs(p.y() - q.y());
  std::sort(s.begin(), s.end(), [alongX](const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return alongX ? a.x() < b.x() : a.y() < b.y();
  });
  const double r = ((s[3] - s[1]).squaredNorm() * (s[2] - s[0]).squaredNorm()) /
                   ((s[2] - s[1]).squaredNorm() * (s[3] - s[0]).squaredNorm());
  return std::abs(r - mExpectedCrossRatio) < kCrossRatioTolerance;
}

void QRCodeDetectorImpl::findMarkerCandidatesForTargets(std::size_t index,
                                                        std::vector<QRCodeMarker>& markers) const {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeDetectorImpl::findMarkerCandidatesForTargets");
  const Eigen::Vector2d c0 = markers[index].mCorners[0];
  const Eigen::Vector2d c1 = markers[index].mCorners[1];
  const Eigen::Vector2d c2 = markers[index].mCorners[2];
  const Eigen::Vector3d line01 = lineThrough(c0, c1);
  const Eigen::Vector3d line12 = lineThrough(c1, c2);
  const auto onLine = [](const Eigen::Vector3d& line, const Eigen::Vector2d& t,
                         const Eigen::Vector2d& v, double length) {
    return std::abs(PointLineDistance(t, line, true)) / length <= kMaxEdgeLineDistance &&
           std::abs(PointLineDistance(v, line, true)) / length <= kMaxEdgeLineDistance;
  };
  for (std::size_t j = 0; j < markers.size(); ++j) {
    if (j == index || markers[j].mUsed) continue;
    for (std::size_t e = 0; e < 4; ++e) {
      const Eigen::Vector2d t = markers[j].mCorners[e];
      const Eigen::Vector2d v = markers[j].mCorners[(e + 1) % 4];
      const double length = (t - v).norm();
      std::vector<int32>& backLinks = e % 2 == 0 ? markers[j].mLinksA : markers[j].mLinksB;
      if (onLine(line01, t, v, length) && crossRatioHolds(c0, c1, t, v)) {
        markers[index].mLinksA.push_back(static_cast<int32>(j));
        backLinks.push_back(static_cast<int32>(index));
        break;
      }
      if (onLine(line12, t, v, length) && crossRatioHolds(c1, c2, t, v)) {
        markers[index].mLinksB.push_back(static_cast<int32>(j));
        backLinks.push_back(static_cast<int32>(index));
        break;
      }
    }
  }
}

QRCodeDetectorImpl::Codes QRCodeDetectorImpl::findTargets(
    std::vector<QRCodeMarker>& markers) const {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeDetectorImpl::findTargets");
  Codes codes;
  if (!mCamera || mMarkerTemplates.size() < 3) return codes;
  const int32 count = static_cast<int32>(markers.size());
  const int32 limit = count / 3;
  int32 found = 0;
  int32 triples = 0;
  for (std::size_t h = 0; h < markers.size(); ++h) {
    if (markers[h].mUsed) continue;
    findMarkerCandidatesForTargets(h, markers);
    if (markers[h].mLinksA.empty() || markers[h].mLinksB.empty()) continue;

    bool success = false;
    std::array<int32, 3> members{};
    std::vector<QRCodeMarker> accepted;
    Eigen::Matrix3d homography;
    Pose pose;
    double score = 0.0;
    // Copies: the lists of h may grow while the others are linked again.
    const std::vector<int32> linksA = markers[h].mLinksA;
    const std::vector<int32> linksB = markers[h].mLinksB;
    for (std::size_t ia = 0; ia < linksA.size() && !success; ++ia) {
      for (std::size_t ib = 0; ib < linksB.size() && !success; ++ib) {
        members = {static_cast<int32>(h), linksA[ia], linksB[ib]};
        std::vector<QRCodeMarker> triple{markers[static_cast<std::size_t>(members[0])],
                                         markers[static_cast<std::size_t>(members[1])],
                                         markers[static_cast<std::size_t>(members[2])]};
        if (cross2(triple[1].mCenter - triple[0].mCenter, triple[2].mCenter - triple[0].mCenter) <
            0.0) {
          std::swap(triple[1], triple[2]);
        }
        const Eigen::Vector2d g = 0.5 * (triple[1].mCenter + triple[2].mCenter);
        for (QRCodeMarker& marker : triple) {
          std::size_t nearest = 0;
          for (std::size_t c = 1; c < 4; ++c) {
            if ((marker.mCorners[c] - g).squaredNorm() <
                (marker.mCorners[nearest] - g).squaredNorm()) {
              nearest = c;
            }
          }
          std::rotate(marker.mCorners.begin(),
                      marker.mCorners.begin() + static_cast<std::ptrdiff_t>(nearest),
                      marker.mCorners.end());
        }
        if (++triples > kMaxTriplesPerSearch) break;
        if (!computeCandidatePose(triple, homography, pose)) continue;
        if (!finderCheck(homography, mBinaryImage)) continue;
        success = refinePose(pose, triple, score) || cornersFitHomography(homography, triple);
        if (success) accepted = triple;
      }
    }
    if (success) {
      for (const int32 m : members) markers[static_cast<std::size_t>(m)].mUsed = 1;
      QRCodeDetectionResult code;
      code.mTargetName = std::to_string(found);
      code.mFound = true;
      code.mScore = score;
      code.mHomography = homography;
      code.mPose = pose;
      code.mFrameID = mFrameID;
      QRCodeModuleGrid grid(homography, *mCamera, *mTemplateModel);
      grid.locateAlignment(mBinaryImage);
      code.mAlignmentShift = grid.alignmentShift();
      for (std::size_t k = 0; k < 4; ++k) {
        grid.pixel(mTemplateModel->mCorners[k], code.mImageCorners[k]);
      }
      // The code corner on each finder is the outer ring's corner opposite the one facing the
      // code's centre (corner 2 after the rotation).
      for (std::size_t m = 0; m < 3; ++m) code.mFinderCorners[m] = accepted[m].mCorners[2];
      codes.emplace(code.mTargetName, code);
      ++found;
    }
    if (found == mParameters.mMaxNumCodes || found == limit || count - 3 * found < 3) break;
    if (triples > kMaxTriplesPerSearch) break;
  }
  return codes;
}

bool QRCodeDetectorImpl::computeCandidatePose(const std::vector<QRCodeMarker>& markers,
                                              Eigen::Matrix3d& homography, Pose& pose) const {
  if (markers.size() != 3 || mMarkerTemplates.size() < 3 || !mCamera) return false;
  std::vector<Eigen::Vector2d> source;
  std::vector<Eigen::Vector2d> destination;
  for (std::size_t m = 0; m < 3; ++m) {
    for (std::size_t c = 0; c < 4; ++c) {
      source.push_back(mMarkerTemplates[m].mCorners[c]);
      destination.push_back(normalize(markers[m].mCorners[c]));
    }
  }
  OKAVision::HomographyEstimator<double>::Options options;
  options.mNormalize = true;
  options.mMethod = 1;
  options.mThreshold = 1.0;
  OKAVision::HomographyEstimator<double> estimator(options);
  if (!estimator.estimate(source, destination, homography)) return false;
  pose = OKAVision::PoseFromHomography(homography);
  return true;
}

bool QRCodeDetectorImpl::finderCheck(const Eigen::Matrix3d& homography,
                                     const OKAVision::GrayImage& binary) const {
  if (!mTemplateModel || binary.empty()) return false;
  const QRCodeModuleGrid grid(homography, *mCamera, *mTemplateModel);
  int32 hits = 0;
  int32 misses = 0;
  for (const QRCodeTargetVer2::FinderPattern& finder : mTemplateModel->mFinderPatterns) {
    for (std::size_t i = 0; i < finder.mModules.size(); ++i) {
      if (finder.mBits.test(i)) continue;  // light module
      const auto& cell = finder.mModules[i];
      Eigen::Vector2d pixel;
      int32 x = 0, y = 0;
      if (grid.pixel(mTemplateModel->module(cell[0], cell[1]).mCenter, pixel) &&
          pixelOf(pixel, binary.width(), binary.height(), x, y) && binary.at(x, y)[0] == 0) {
        ++hits;
      } else {
        ++misses;
      }
    }
  }
  return hits > misses;
}

bool QRCodeDetectorImpl::refinePose(Pose& pose, const std::vector<QRCodeMarker>& markers,
                                    double& score) const {
  if (markers.size() != 3 || mMarkerTemplates.size() < 3 || !mCamera) return false;
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
  for (std::size_t m = 0; m < 3; ++m) {
    for (std::size_t c = 0; c < 4; ++c) {
      const Eigen::Vector2d& corner = mMarkerTemplates[m].mCorners[c];
      points.emplace_back(corner.x(), corner.y(), 0.0);
      observations.push_back(normalize(markers[m].mCorners[c]));
    }
  }
  OKAVision::PoseOptimizer optimizer;
  optimizer.optimize(points, observations, pose);
  pose = optimizer.pose();
  score = optimizer.problem() != nullptr ? optimizer.problem()->mRMSError
                                         : std::numeric_limits<double>::max();
  return score < std::max(mParameters.mMaxPoseRMSE, kMaxRelativePoseRMSE * codeSide(markers));
}

double QRCodeDetectorImpl::codeSide(const std::vector<QRCodeMarker>& markers) const {
  // The finder centres (means of their corners) lie 18 modules apart.
  const auto centre = [this, &markers](std::size_t m) {
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    for (const Eigen::Vector2d& corner : markers[m].mCorners) sum += normalize(corner);
    return Eigen::Vector2d(sum / 4.0);
  };
  return 0.5 * ((centre(1) - centre(0)).norm() + (centre(2) - centre(0)).norm()) * 25.0 / 18.0;
}

bool QRCodeDetectorImpl::cornersFitHomography(const Eigen::Matrix3d& homography,
                                              const std::vector<QRCodeMarker>& markers) const {
  if (markers.size() != 3 || mMarkerTemplates.size() < 3 || !mCamera) return false;
  double squared = 0.0;
  for (std::size_t m = 0; m < 3; ++m) {
    for (std::size_t c = 0; c < 4; ++c) {
      const Eigen::Vector3d mapped = homography * mMarkerTemplates[m].mCorners[c].homogeneous();
      if (!(std::abs(mapped.z()) > 0.0)) return false;
      squared += (mapped.head<2>() / mapped.z() - normalize(markers[m].mCorners[c])).squaredNorm();
    }
  }
  const double rmse = std::sqrt(squared / 12.0);
  return rmse < kMaxRelativeHomographyRMSE * codeSide(markers);
}

OKAVision::uint8 QRCodeDetectorImpl::decode(const Codes& codes,
                                            const OKAVision::GrayImage& binary,
                                            const std::set<std::string>& namesToDetect) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeDetectorImpl::decode");
  OKAVision::uint8 recognised = 0;
  if (!mCamera || binary.empty()) return recognised;
  for (const std::string& name : namesToDetect) {
    const auto target = mTargets.find(name);
    if (target == mTargets.end()) continue;
    const QRCodeTargetVer2::QRCodeTarget& model = *target->second->mModel;
    for (const auto& [key, code] : codes) {
      if (!code.mFound) continue;
      const QRCodeModuleGrid grid = moduleGrid(code);
      int32 samples = 0;
      const int32 matches = matchModules(grid, model, binary, samples);
      if (samples < kMaxDisagreeingModules + 1) continue;
      bool accepted = matches >= samples - kMaxDisagreeingModules;
      // Near the limit a single misread module decides between the target and a code differing
      // from it in ten: the reading must then hold on the grey frame too.
      if (accepted && matches < samples - kMaxCleanDisagreement && mGreyFrame != nullptr) {
        int32 greySamples = 0;
        const int32 greyMatches = matchModulesOnGrey(grid, model, *mGreyFrame, greySamples);
        accepted = greySamples > kMaxDisagreeingModules &&
                   greyMatches >= greySamples - kMaxDisagreeingModules;
      }
      QRCodeDetectionResult result = code;
      // A bent sheet: follow the code's own modules locally; the refined grid also places the
      // reported corners.
      // A code the plain grid already reads cleanly and whose alignment pattern sits where the
      // finders put it is flat: its grid stays.
      const bool clean = matches >= samples - kMaxCleanDisagreement && code.mAlignmentShift.isZero();
      QRCodeModuleGrid placed = grid;
      if (!clean && matches >= kMinRefinableAgreement * samples) {
        QRCodeModuleGrid refined = grid;
        int32 refinedSamples = 0;
        // A second pass starts from the first one's field and takes up what a one-module
        // search could not reach, more finely (a failed second pass leaves the first in place).
        const bool followed = refined.refineLocally(binary, model, 1.0);
        if (followed) refined.refineLocally(binary, model, 0.5);
        if (followed &&
            matchModules(refined, model, binary, refinedSamples) >=
                refinedSamples - (accepted ? kMaxDisagreeingModules : kMaxRefinedDisagreement) &&
            refinedSamples >= kMaxDisagreeingModules + 1) {
          accepted = true;
          placed = refined;
          for (std::size_t k = 0; k < 4; ++k) {
            refined.pixel(mTemplateModel->mCorners[k], result.mImageCorners[k]);
          }
          // The three corners on finder patterns are measured there; the refined field only
          // extrapolates to them.
          result.mImageCorners[0] = code.mFinderCorners[0];
          result.mImageCorners[1] = code.mFinderCorners[1];
          result.mImageCorners[3] = code.mFinderCorners[2];
        } else if (followed && matches < samples - kMaxCleanDisagreement) {
          // The plain grid sits off the modules of a bent sheet, where a near miss can lose a
          // differing module to its neighbour on the grey frame too: a reading near the limit
          // must also hold on the grid that follows the modules.
          accepted = false;
        }
      }
      if (!accepted) continue;
      // The corner without a finder pattern is measured on the code's edges next to it when
      // they show (a grid extrapolates there, and a bent sheet curves away from it).
      if (mGreyFrame != nullptr) {
        MeasureOpenCodeCorner(*mGreyFrame, placed, model, result.mImageCorners[2]);
      }
      result.mTargetName = name;
      result.mFrameID = mFrameID;
      mResults[name] = result;
      ++recognised;
    }
  }
  return recognised;
}

}  // namespace RIRERI
