/*
 * Turns a grey or colour frame into quantised gradient orientations, one pyramid level at a time.
 * A constructor stores a deep copy of the source and calls computeOrientations. That method blurs
 * each channel, takes Sobel derivatives and magnitudes into per-level buffers from levelBuffers,
 * and reduces colour channels to the strongest one per pixel. finishOrientations then bins
 * directly from dx and dy, or in debug mode goes through a phase image and hysteresisGradient;
 * both paths end in majorityOfBins. pyrDown increments the level before blurring and halving the
 * stored source, so the next computeOrientations writes into that level's buffers.
 */
#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Detection/Linemod/Detail/GradientRows.h"
#include "OKAVision/Detection/Linemod/DebugImages.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/Resize.h"

namespace OKAVision {
namespace Linemod {

namespace {

// Bin value meaning no orientation; it is also index 8 of the majority filter's counts, which is
// why those have nine slots.
constexpr uint8 kInvalidBin = 8;

// quantizeBins over the phases of a gradient pair, each computed only where a bin is taken
// (interior pixels with a magnitude above 0): the same bins without a phase image.
GrayImage quantizeGradientBins(const FloatImage& magnitude, const GradientPair& gradient) {
  const int32 w = magnitude.width();
  const int32 h = magnitude.height();
  GrayImage bins;
  bins.allocate(w, h);
  const bool avx2 = UseAvx2();
  for (int32 y = 0; y < h; ++y) {
    uint8* out = bins.row(y)[0].v;
    // The first and last rows, and every row of an image narrower than 3, have no interior pixel
    // and get no bin.
    if (y == 0 || y == h - 1 || w < 3) {
      std::fill(out, out + w, kInvalidBin);
      continue;
    }
    out[0] = kInvalidBin;
    out[w - 1] = kInvalidBin;
    // Each row pointer starts one pixel in, so the row kernels cover the w - 2 interior columns
    // and write from out + 1.
    const float* strength = magnitude.row(y)[0].v + 1;
    const float* dx = gradient.dx.row(y)[0].v + 1;
    const float* dy = gradient.dy.row(y)[0].v + 1;
    // Chosen once per image from the CPU's features; the scalar kernel is used when AVX2 is
    // unavailable.
    if (avx2) {
      Detail::OrientationBinRowAvx2(strength, dx, dy, w - 2, out + 1);
    } else {
      Detail::OrientationBinRow(strength, dx, dy, w - 2, out + 1);
    }
  }
  return bins;
}

// Step two of hysteresisGradient: the 3 x 3 majority filter over bins of a w x h level.
GrayImage majorityOfBins(const GrayImage& bins) {
  const int32 w = bins.width();
  const int32 h = bins.height();
  GrayImage out;
  out.allocate(w, h);
  // Only interior pixels are visited; the border rows and columns are left as allocate made them.
  for (int32 y = 1; y + 1 < h; ++y) {
    for (int32 x = 1; x + 1 < w; ++x) {
      const uint8 own = bins(x, y)[0];
      if (own == kInvalidBin) continue;
      int32 counts[9] = {0};
      for (int32 j = -1; j <= 1; ++j) {
        // Invalid neighbours land in counts[8], which the search below never considers.
        for (int32 i = -1; i <= 1; ++i) ++counts[bins(x + i, y + j)[0]];
      }
      // The search starts from the pixel's own bin and replaces it only on a strictly larger
      // count, so ties keep that bin; among the other bins the lower one wins. Example: if the own
      // bin 2 and bin 5 are both counted 3 times, the result is 1 << 2 = 4.
      int32 best = own;
      int32 bestCount = counts[own];
      for (int32 b = 0; b < 8; ++b) {
        if (counts[b] > bestCount) {
          best = b;
          bestCount = counts[b];
        }
      }
      // With fewer than 3 votes for the winning bin, the pixel is not written.
      if (bestCount >= 3) out(x, y)[0] = static_cast<uint8>(1u << best);
    }
  }
  return out;
}

// Kernel sizes the blur accepts; any other value, including 0, disables blurring.
bool isBlurSize(int32 size) { return size == 3 || size == 5 || size == 7; }

// Sigma from the kernel size: 3 gives 0.8, 5 gives 1.1 and 7 gives 1.4.
double sigmaForKernel(int32 size) { return 0.3 * ((size - 1) * 0.5 - 1.0) + 0.8; }

void sobelAndMagnitude(const GrayImage& channel, GradientPair& gradient, FloatImage& magnitude,
                       float threshold) {
  computeSobel(channel, gradient);
  getGradientMagnitudeImage(gradient.dx, gradient.dy, magnitude, threshold, 2);
}

}  // namespace

ColorGradientPyramid::ColorGradientPyramid(const GrayImage& image,
                                           const std::optional<GrayImage>& mask,
                                           const ColorGradientOptions& options,
                                           GradientWorkspace* workspace)
    : mGrayImage(image.clone()), mOptions(options), mWorkspace(workspace) {
  // A mask without storage is treated as no mask.
  if (mask && mask->storage()) mMask = *mask;
  // Level 0 is computed from the stored copy; computeOrientations blurs its own clone, so
  // mGrayImage stays unblurred for pyrDown.
  computeOrientations(mGrayImage);
}

ColorGradientPyramid::ColorGradientPyramid(const RGBImage& image,
                                           const std::optional<GrayImage>& mask,
                                           const ColorGradientOptions& options,
                                           GradientWorkspace* workspace)
    : mColorImage(image.clone()), mOptions(options), mWorkspace(workspace) {
  if (mask && mask->storage()) mMask = *mask;
  computeOrientations(mColorImage);
}

void ColorGradientPyramid::blur(GrayImage& image, double sigma) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::blur");
  // Sizes other than 3, 5 or 7 leave the image untouched.
  if (!isBlurSize(mOptions.mBlurKernelSize)) return;
  GaussianBlur(image, image, mOptions.mBlurKernelSize, sigma, true, &mBlurBuffers, true);
}

std::pair<std::vector<GradientPair>&, std::vector<FloatImage>&>
ColorGradientPyramid::levelBuffers(bool emptySource) {
  // An empty source writes no derivatives, so it must not meet a previous frame's.
  GradientWorkspace& buffers = mWorkspace != nullptr && !emptySource ? *mWorkspace : mOwnBuffers;
  const std::size_t level = static_cast<std::size_t>(mLevel);
  // Grows the lists to hold the current level; the returned references point into them and stay
  // valid only until a later call grows them again.
  if (buffers.mGradients.size() <= level) buffers.mGradients.resize(level + 1);
  if (buffers.mMagnitudes.size() <= level) buffers.mMagnitudes.resize(level + 1);
  return {buffers.mGradients[level], buffers.mMagnitudes[level]};
}

void ColorGradientPyramid::extractSobel(const std::vector<GrayImage>& channels,
                                        std::vector<GradientPair>& gradients,
                                        std::vector<FloatImage>& magnitudes) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::extractSobel");
  // Slots are sized before any task starts, so each task writes only its own element and no vector
  // reallocates under it.
  gradients.resize(channels.size());
  magnitudes.resize(channels.size());
  const float threshold = mOptions.mWeakThreshold;
  // With one channel, or with async disabled, the work runs on the calling thread.
  if (!mOptions.mAsyncSobel || channels.size() < 2) {
    for (size_t c = 0; c < channels.size(); ++c) {
      sobelAndMagnitude(channels[c], gradients[c], magnitudes[c], threshold);
    }
    return;
  }
  std::vector<std::future<void>> tasks;
  tasks.reserve(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    // The lambda captures the vectors and the threshold by reference, so every task must finish
    // before this function returns, which the waits below ensure.
    tasks.push_back(std::async(std::launch::async, [&, c] {
      sobelAndMagnitude(channels[c], gradients[c], magnitudes[c], threshold);
    }));
  }
  // Every task is waited on before any get, so when get rethrows a task's exception, no other task
  // is still writing into the shared vectors.
  for (auto& task : tasks) task.wait();
  for (auto& task : tasks) task.get();
}

void ColorGradientPyramid::computeOrientations(const GrayImage& source) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::quantizedOrientations");
  // Cloned because blur works in place and `source` may be mGrayImage itself.
  std::vector<GrayImage> channels{source.clone()};
  blur(channels[0], sigmaForKernel(mOptions.mBlurKernelSize));
  auto [gradients, magnitudes] = levelBuffers(source.empty());
  extractSobel(channels, gradients, magnitudes);
  // Debug pictures are written only for grey sources; the colour overload never calls
  // writeDerivatives.
  if (mOptions.mDebugOutput) writeDerivatives(gradients[0]);
  finishOrientations(gradients[0], magnitudes[0]);
}

void ColorGradientPyramid::writeDerivatives(const GradientPair& gradient) {
  std::error_code error;
  // If the temporary-folder lookup fails, it sets error and both writes are skipped, so both count
  // as failures.
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  const bool dx = !error && SaveImage(ConvertFloatToGray(gradient.dx),
                                      (folder / "CAD_okavision_sobel_dx.png").string(), false, 80);
  const bool dy = !error && SaveImage(ConvertFloatToGray(gradient.dy),
                                      (folder / "CAD_okavision_sobel_dy.png").string(), false, 80);
  // Accumulates across levels: a level whose two writes both fail adds 2.
  mDebugWriteFailures += (dx ? 0 : 1) + (dy ? 0 : 1);
}

void ColorGradientPyramid::computeOrientations(const RGBImage& source) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::quantizedOrientations");
  std::vector<GrayImage> channels;
  // splitChannels gives three channels, so the colour path runs three Sobel tasks when async is
  // on.
  splitChannels(source, channels);
  for (auto& channel : channels) blur(channel, sigmaForKernel(mOptions.mBlurKernelSize));
  auto [gradients, magnitudes] = levelBuffers(source.empty());
  extractSobel(channels, gradients, magnitudes);
  GradientPair strongest;
  FloatImage strongestMagnitude;
  // On a size mismatch, collectMaximumMagnitude writes nothing and leaves `strongest` empty, and
  // finishOrientations then takes the phase path with empty images.
  collectMaximumMagnitude(gradients, magnitudes, strongest, strongestMagnitude);
  finishOrientations(strongest, strongestMagnitude);
}

void ColorGradientPyramid::finishOrientations(const GradientPair& gradient,
                                              const FloatImage& magnitude) {
  mMagnitude = magnitude;
  const bool sameSizes = gradient.dx.width() == magnitude.width() &&
                         gradient.dx.height() == magnitude.height() &&
                         gradient.dy.width() == magnitude.width() &&
                         gradient.dy.height() == magnitude.height();
  // Direct binning needs matching, non-empty images and no debug output; everything else,
  // including an empty source, goes through the phase image.
  if (!mOptions.mDebugOutput && sameSizes && magnitude.width() > 0 && magnitude.height() > 0) {
    mQuantizedOrientations = majorityOfBins(quantizeGradientBins(mMagnitude, gradient));
    return;
  }
  const FloatImage phase = calculatePhase(gradient.dx, gradient.dy);
  mQuantizedOrientations = hysteresisGradient(mMagnitude, phase);
  if (mOptions.mDebugOutput) {
    OpenGL::WindowManager& windows = OpenGL::WindowManager::getInstance();
    // The middle panel recomputes the unfiltered bins, so the view shows the orientations before
    // and after the majority filter.
    windows.showImage(hysteresisView(mMagnitude, quantizeBins(mMagnitude, phase),
                                     mQuantizedOrientations),
                      "ColorGradientPyramid - hysteresisGradient");
    windows.presentImages();
  }
}

void ColorGradientPyramid::collectMaximumMagnitude(const std::vector<GradientPair>& gradients,
                                                   const std::vector<FloatImage>& magnitudes,
                                                   GradientPair& out, FloatImage& outMagnitude) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::collectMaximumMagnitude");
  // Empty or unequal lists leave both outputs untouched.
  if (gradients.empty() || gradients.size() != magnitudes.size()) return;
  const int32 w = magnitudes[0].width();
  const int32 h = magnitudes[0].height();
  for (size_t c = 0; c < magnitudes.size(); ++c) {
    // Every channel and both derivatives must share channel 0's size; a single mismatch returns
    // before anything is allocated.
    if (magnitudes[c].width() != w || magnitudes[c].height() != h ||
        gradients[c].dx.width() != w || gradients[c].dx.height() != h ||
        gradients[c].dy.width() != w || gradients[c].dy.height() != h) {
      return;
    }
  }
  out.dx.allocate(w, h);
  out.dy.allocate(w, h);
  outMagnitude.allocate(w, h);
  for (int32 y = 0; y < h; ++y) {
    for (int32 x = 0; x < w; ++x) {
      size_t best = 0;
      for (size_t c = 1; c < magnitudes.size(); ++c) {
        // Strict > keeps the lower channel on ties: magnitudes 10, 25, 25 pick channel 1.
        if (magnitudes[c](x, y)[0] > magnitudes[best](x, y)[0]) best = c;
      }
      outMagnitude(x, y) = magnitudes[best](x, y);
      // dx and dy come from the same winning channel as the magnitude, so the orientation belongs
      // to the magnitude kept.
      out.dx(x, y) = gradients[best].dx(x, y);
      out.dy(x, y) = gradients[best].dy(x, y);
    }
  }
}

FloatImage ColorGradientPyramid::calculatePhase(const FloatImage& dx, const FloatImage& dy) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::calculatePhase");
  FloatImage phase;
  phase.allocate(dx.width(), dx.height());
  // Mismatched derivatives return the allocated phase image without computing any value.
  if (dy.width() != dx.width() || dy.height() != dx.height()) return phase;
  for (int32 y = 0; y < dx.height(); ++y) {
    for (int32 x = 0; x < dx.width(); ++x) {
      phase(x, y)[0] = approximatePhase(dx(x, y)[0], dy(x, y)[0]);
    }
  }
  return phase;
}

GrayImage ColorGradientPyramid::quantizeBins(const FloatImage& magnitude,
                                             const FloatImage& phase) {
  const int32 w = phase.width();
  const int32 h = phase.height();
  GrayImage bins;
  bins.allocate(w, h);
  // On a size mismatch every pixel is marked 8, so no orientation survives the majority filter.
  if (magnitude.width() != w || magnitude.height() != h) {
    bins.fill(PixelGray8{{kInvalidBin}});
    return bins;
  }
  for (int32 y = 0; y < h; ++y) {
    for (int32 x = 0; x < w; ++x) {
      uint8 bin = kInvalidBin;
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      // Only positive magnitudes receive a bin from the phase; a magnitude of 0 is treated as no
      // gradient.
      if (!border && magnitude(x, y)[0] > 0.0f) bin = Detail::OrientationBinOfPhase(phase(x, y)[0]);
      bins(x, y)[0] = bin;
    }
  }
  return bins;
}

GrayImage ColorGradientPyramid::hysteresisGradient(const FloatImage& magnitude,
                                                   const FloatImage& phase) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::hysteresisGradient");
  const int32 w = phase.width();
  const int32 h = phase.height();
  // Mismatched or empty inputs skip binning and return an image of the phase's size as allocate
  // made it.
  if (magnitude.width() != w || magnitude.height() != h || w <= 0 || h <= 0) {
    GrayImage out;
    out.allocate(w, h);
    return out;
  }
  return majorityOfBins(quantizeBins(magnitude, phase));
}

void ColorGradientPyramid::splitChannels(const RGBImage& color, std::vector<GrayImage>& channels) {
  // Exactly three outputs; existing buffers are reused when their size already matches, so
  // repeated calls on equally sized frames allocate nothing.
  channels.resize(3);
  for (auto& channel : channels) {
    if (!channel.storage() || channel.width() != color.width() ||
        channel.height() != color.height()) {
      channel.allocate(color.width(), color.height());
    }
  }
  for (int32 y = 0; y < color.height(); ++y) {
    for (int32 x = 0; x < color.width(); ++x) {
      for (int32 c = 0; c < 3; ++c) channels[c](x, y)[0] = color(x, y)[c];
    }
  }
}

void ColorGradientPyramid::mergeChannels(const std::vector<GrayImage>& channels, RGBImage& color) {
  if (channels.size() != 3) return;
  // Allocates from channel 0's size only when `color` has no storage; an existing colour image of
  // another size makes the check below return.
  if (!color.storage()) color.allocate(channels[0].width(), channels[0].height());
  for (const auto& channel : channels) {
    if (channel.width() != color.width() || channel.height() != color.height()) return;
  }
  for (int32 y = 0; y < color.height(); ++y) {
    for (int32 x = 0; x < color.width(); ++x) {
      for (int32 c = 0; c < 3; ++c) color(x, y)[c] = channels[c](x, y)[0];
    }
  }
}

void ColorGradientPyramid::pyrDown() {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::ColorGradientPyramid::pyrDown");
  // Incremented first so that computeOrientations at the end writes into the new level's buffers.
  ++mLevel;
  if (mMask) {
    GrayImage half;
    // Integer halves: a 641 x 481 mask becomes 320 x 240.
    half.allocate(mMask->width() / 2, mMask->height() / 2);
    Resize(*mMask, half);
    mMask = half;
  }
  // Each constructor fills only one source image, so the colour branch runs for colour frames and
  // the grey branch otherwise; with neither, only the mask and level change and the previous
  // orientations remain.
  if (mColorImage.storage() && mColorImage.width() > 0 && mColorImage.height() > 0) {
    if (mOptions.mBlurKernelSize != 0) {
      std::vector<GrayImage> channels;
      splitChannels(mColorImage, channels);
      // Sigma 1.0 here, not the kernel-derived sigma, smooths before halving; blur still needs a
      // kernel size of 3, 5 or 7.
      for (auto& channel : channels) blur(channel, 1.0);
      mergeChannels(channels, mColorImage);
    }
    RGBImage half;
    half.allocate(mColorImage.width() / 2, mColorImage.height() / 2);
    Resize(mColorImage, half);
    mColorImage = half;
    computeOrientations(mColorImage);
  } else if (mGrayImage.storage() && mGrayImage.width() > 0 && mGrayImage.height() > 0) {
    if (mOptions.mBlurKernelSize != 0) blur(mGrayImage, 1.0);
    GrayImage half;
    half.allocate(mGrayImage.width() / 2, mGrayImage.height() / 2);
    Resize(mGrayImage, half);
    mGrayImage = half;
    computeOrientations(mGrayImage);
  }
}

}  // namespace Linemod
}  // namespace OKAVision
