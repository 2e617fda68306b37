/*
 * Picks, on every call, between the plain and AVX2 profile samplers. The plain form here is the
 * reference whose values the AVX2 one reproduces.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeEdgeProfile.h"

#include "OKAVision/Common/CpuFeatures.h"

namespace RIRERI {
namespace Detail {

bool QRCodeEdgeProfilePlain(const OKAVision::GrayImage& grey, const Eigen::Vector2d& base,
                            const Eigen::Vector2d& outward, double* profile) {
  for (int s = 0; s < kQRCodeEdgeProfileSamples; ++s) {
    // Offsets run in half steps from -2.5 to 2.5: s = 0 gives -2.5, s = 5 gives 0 (base itself)
    // and s = 10 gives 2.5.
    const double c = -2.5 + s * 0.5;
    if (!QRCodeSampleGrey(grey, base.x() + c * outward.x(), base.y() + c * outward.y(), profile[s])) {
      // The earlier samples stay written.
      return false;
    }
  }
  return true;
}

}  // namespace Detail

bool QRCodeEdgeProfile(const OKAVision::GrayImage& grey, const Eigen::Vector2d& base,
                       const Eigen::Vector2d& outward, double* profile) {
  return OKAVision::UseAvx2() ? Detail::QRCodeEdgeProfileAvx2(grey, base, outward, profile)
                              : Detail::QRCodeEdgeProfilePlain(grey, base, outward, profile);
}

}  // namespace RIRERI
