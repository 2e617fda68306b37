/*
 * Fills a QRCodeDetectorParameters from a FrameworkConfig, copying one config value into each
 * matching field. Fields with no config key here keep their construction values, and the threshold
 * list is appended to rather than replaced, so a second call lists the thresholds twice.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorParameters.h"

#include <algorithm>

#include "OKAAPI/Private/FrameworkConfig.h"

namespace RIRERI {

void ApplyQRCodeDetectorConfig(const TALVIQ::FrameworkConfig& config,
                               QRCodeDetectorParameters& parameters) {
  for (const std::int32_t threshold : config.mDetectQRCodeBinaryThresholdVal.value) {
    // Only the low byte of each value is kept: 300 becomes 300 & 0xFF = 44, and -1 becomes
    // 0xFFFFFFFF & 0xFF = 255.
    parameters.mBinaryThresholdVal.push_back(
        static_cast<OKAVision::uint8>(static_cast<std::uint32_t>(threshold) & 0xFFu));
  }
  parameters.mRectThetaThresh = config.mDetectQRCodeRectThetaThresh.value;
  parameters.mPhysicalLength = config.mDetectQRCodePhysicalLength.value;
  parameters.mDebugOutputPath = std::filesystem::path(config.mConfigDebugOutputPath.value);
  // A value of 0 or a negative one becomes 1, so the stride is never zero.
  parameters.mScanLineStrideInterval =
      std::max<OKAVision::int32>(1, config.mDetectQRCodeScanLineStrideInterval.value);
  parameters.mMinContourVertexDist = config.mDetectQRCodeMinContourVertexDist.value;
  parameters.mMinApproxContourDist = config.mDetectQRCodeMinApproxContourDist.value;
  parameters.mMinNumContourPoint = config.mDetectQRCodeMinNumContourPoint.value;
  parameters.mLineSlopeThresholdRad =
      static_cast<float>(config.mDetectQRCodeLineSlopeThresholdRad.value);
  parameters.mMinRectDiagonalLength = config.mDetectQRCodeMinRectDiagonalLength.value;
  parameters.mNumSlopeChangeThreshold = config.mDetectQRCodeNumSlopeChangeThreshold.value;
}

}  // namespace RIRERI
