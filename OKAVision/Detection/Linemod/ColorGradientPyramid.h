#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/Linemod/GradientImage.h"
#include "OKAVision/Image/ConvolutionWorkspace.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {
namespace Linemod {

// Options of one gradient modality.
struct ColorGradientOptions {
  float mWeakThreshold = 40.0f;    // a pixel keeps a gradient when dx^2 + dy^2 > threshold^2
  float mStrongThreshold = 55.0f;  // not read
  bool mHysteresisFlag = true;     // not read
  int32 mBlurKernelSize = 7;       // Gaussian kernel before the derivatives: 0 (none), 3, 5, 7
  // Debug views, off by default: each level writes its derivatives as grey pictures
  // "CAD_okavision_sobel_dx.png" / "..._dy.png" into the system's temporary folder (grey sources;
  // every level overwrites them) and shows magnitude and orientations before and after the
  // majority filter in the window "ColorGradientPyramid - hysteresisGradient" (never waits for a
  // key; nothing without a display). The orientations are the same with it on or off.
  bool mDebugOutput = false;
  bool mAsyncSobel = true;         // each channel's derivatives on a task of its own
};

// Derivative images that an owner of pyramid after pyramid (one per frame) keeps between them, one
// set per level, so that equally sized frames allocate none of them again. Serves one pyramid at a
// time; that pyramid's magnitude() shares its level's image.
struct GradientWorkspace {
  std::vector<std::vector<GradientPair>> mGradients;  // per level, per channel
  std::vector<std::vector<FloatImage>> mMagnitudes;   // per level, per channel
};

// Quantised gradient orientations of a frame, one pyramid level at a time: level 0 after
// construction, each pyrDown halves width and height (integer halves). An orientation is one of
// 8 bins over 180 degrees stored as the single bit 1 << bin; 0 means no orientation. An optional
// mask travels with the pyramid and is halved with it.
//
// Used by one thread at a time; the per-channel derivative tasks join before any result is read.
class ColorGradientPyramid {
 public:
  // Level 0 of a grey frame (deep-copied). The mask, when given, should have the frame's size.
  // `workspace` (owned by the caller, may be null) must outlive the pyramid.
  ColorGradientPyramid(const GrayImage& image, const std::optional<GrayImage>& mask,
                       const ColorGradientOptions& options, GradientWorkspace* workspace = nullptr);
  // Level 0 of a colour frame: derivatives per channel, the strongest channel wins per pixel.
  ColorGradientPyramid(const RGBImage& image, const std::optional<GrayImage>& mask,
                       const ColorGradientOptions& options, GradientWorkspace* workspace = nullptr);

  // Moves to the next level: the mask is halved, the source blurred (sigma 1) and halved, and
  // the orientations recomputed. With no source only the mask is halved.
  void pyrDown();

  // Orientations of the current level (0 or one bit per pixel; borders always 0).
  const GrayImage& quantizedOrientations() const { return mQuantizedOrientations; }
  // Squared gradient magnitude of the current level, 0 at or below the threshold.
  const FloatImage& magnitude() const { return mMagnitude; }
  // Mask of the current level, when one was given.
  const std::optional<GrayImage>& mask() const { return mMask; }

  // Orientations of a grey or colour source into magnitude() and quantizedOrientations().
  void computeOrientations(const GrayImage& source);
  void computeOrientations(const RGBImage& source);

  // Bins from magnitude and phase, then the 3 x 3 majority filter: a pixel gets 1 << bin when at
  // least 3 valid pixels of its neighbourhood share its winning bin.
  static GrayImage hysteresisGradient(const FloatImage& magnitude, const FloatImage& phase);

  // Step one of hysteresisGradient: the bin 0..7 of every interior pixel with a magnitude above
  // 0, 8 (no orientation) elsewhere.
  static GrayImage quantizeBins(const FloatImage& magnitude, const FloatImage& phase);

  // Debug pictures that could not be written (mDebugOutput).
  int32 debugWriteFailures() const { return mDebugWriteFailures; }

  // Phase image of a gradient pair (approximatePhase per pixel).
  static FloatImage calculatePhase(const FloatImage& dx, const FloatImage& dy);

  // Per pixel the channel with the largest magnitude (ties to the lower channel) into the outputs.
  static void collectMaximumMagnitude(const std::vector<GradientPair>& gradients,
                                      const std::vector<FloatImage>& magnitudes,
                                      GradientPair& out, FloatImage& outMagnitude);

  // Exactly three grey images from a colour image, and back; merge writes nothing when a channel
  // size differs from the colour image's.
  static void splitChannels(const RGBImage& color, std::vector<GrayImage>& channels);
  static void mergeChannels(const std::vector<GrayImage>& channels, RGBImage& color);

 private:
  void blur(GrayImage& image, double sigma);
  // The derivative images of the current level: the workspace's for a non-empty source, else the
  // pyramid's own.
  std::pair<std::vector<GradientPair>&, std::vector<FloatImage>&> levelBuffers(bool emptySource);
  void extractSobel(const std::vector<GrayImage>& channels, std::vector<GradientPair>& gradients,
                    std::vector<FloatImage>& magnitudes);
  void finishOrientations(const GradientPair& gradient, const FloatImage& magnitude);
  // Debug pictures of the derivatives (mDebugOutput).
  void writeDerivatives(const GradientPair& gradient);

  GrayImage mGrayImage;
  RGBImage mColorImage;
  std::optional<GrayImage> mMask;
  GrayImage mQuantizedOrientations;
  FloatImage mMagnitude;
  ConvolutionWorkspace mBlurBuffers;
  ColorGradientOptions mOptions;
  GradientWorkspace* mWorkspace = nullptr;  // not owned
  GradientWorkspace mOwnBuffers;            // without a workspace or for an empty source
  int32 mLevel = 0;
  int32 mDebugWriteFailures = 0;
};

}  // namespace Linemod
}  // namespace OKAVision
