#pragma once

#include <filesystem>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

// Settings of the QR-code detector (QRCodeDetectorImpl), with their construction values.
struct QRCodeDetectorParameters {
  std::vector<OKAVision::uint8> mBinaryThresholdVal;  // tried in order; empty at construction
  double mRectThetaThresh = 2.5;   // radians; a marker corner turning more is dropped
  double mPhysicalLength = 0.12;   // held, not read: poses stay in model units
  OKAVision::int32 mMaxNumCodes = 3;
  double mMaxPoseRMSE = 0.0035;    // normalised units
  std::filesystem::path mDebugOutputPath;  // held, not read
  OKAVision::int32 mScanLineStrideInterval = 64;
  OKAVision::int32 mMinContourVertexDist = 5;
  OKAVision::int32 mMinApproxContourDist = 3;  // held, not read
  OKAVision::int32 mMinNumContourPoint = 20;
  float mLineSlopeThresholdRad = 0.61f;
  OKAVision::int32 mMinRectDiagonalLength = 14;
  OKAVision::int32 mNumSlopeChangeThreshold = 8;
  // Skip the contour search of a binarisation whose row scan (QRCodeFinderScan.h) finds fewer
  // than three finder candidates, and keep it to the candidates' surroundings otherwise; false
  // searches every binarisation in full.
  bool mSkipWithoutFinders = true;
};

// The detector node's configuration step: appends the low byte of every "Detect.QRCode.
// BinaryThresholdVal" value to the threshold list and copies the other "Detect.QRCode." keys
// and "Config.Debug.OutputPath" into `parameters`; mMaxNumCodes and mMaxPoseRMSE keep their
// values. A scan-line stride interval below 1 is stored as 1 (every row scanned).
void ApplyQRCodeDetectorConfig(const TALVIQ::FrameworkConfig& config,
                               QRCodeDetectorParameters& parameters);

}  // namespace RIRERI
