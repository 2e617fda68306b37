#pragma once

#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// Settings of one alignment. The motion model is the number of warp parameters: 2 (translation),
// 5 (area-preserving affine: translation, shear, aspect) or 8 (homography); any other value
// makes run() align nothing.
struct EsmSettings {
  OKAVision::int32 maxIterations = 20;
  double errorThreshold = 50.0;      // stop once the RMS error (grey levels) is below
  double updateThreshold = 0.01;     // stop once the squared update norm is below
  double minimumErrorChange = 1.0;   // stop once the error changes by less (or grows)
  OKAVision::int32 motionModel = 8;
};

// Aligns a small grey template with an image by efficient second-order minimisation (ESM) over
// a group of 2-D warps. The warp maps template pixel (x, y) to image pixel positions; updates are
// composed on the right as warp x exp(-A(d)) with the model's Lie-algebra generators.
//
// States: no template (run() leaves the warp as given and records no error), then a template
// set by setTemplate(). A state belongs to one thread at a time; it keeps per-run buffers.
class EsmState {
 public:
  using Gradient = OKAVision::Image<OKAVision::PixelVec2I32>;
  using Span = std::pair<OKAVision::int32, OKAVision::int32>;  // [first, end) columns of a row

  EsmState() = default;

  // Copies the pixels of `region` (any view) as the template and computes its integer Sobel
  // gradient (divided by 4, border pixels (0, 0)). An empty region clears the template.
  void setTemplate(const OKAVision::GrayImage& region);
  bool hasTemplate() const { return !mTemplate.empty(); }
  const OKAVision::GrayImage& templateImage() const { return mTemplate; }
  const Gradient& templateGradient() const { return mTemplateGradient; }

  // Aligns the template with `image` (a whole grey image, rows one width apart) starting from
  // `initialWarp`, with the variant of the motion model. Afterwards warp() holds the final warp,
  // errors() the RMS error after each warp (the first for the initial warp; the largest finite
  // double when no pixel could be compared) and updateNorms() the squared norm of each update.
  void run(const OKAVision::GrayImage& image, const Eigen::Matrix3d& initialWarp);

  // The three model variants; each continues from the current warp and appends to the histories.
  void runTranslation(const OKAVision::GrayImage& image);
  void run5(const OKAVision::GrayImage& image);
  void runHomography(const OKAVision::GrayImage& image);

  EsmSettings& settings() { return mSettings; }
  const EsmSettings& settings() const { return mSettings; }
  const Eigen::Matrix3d& warp() const { return mWarp; }
  const std::vector<double>& errors() const { return mErrors; }
  const std::vector<double>& updateNorms() const { return mUpdateNorms; }
  OKAVision::int32 iterations() const { return mIterations; }
  // Last RMS error of the last run; the largest finite double when there is none.
  double lastError() const;
  // Image the last warp sampled, template size (0 where the warp left the image).
  const OKAVision::GrayImage& warpedImage() const { return mWarped; }

 private:
  template <int N>
  void align(const OKAVision::GrayImage& image);
  // Samples the image through the current warp into mWarped, sets the spans and appends the
  // RMS error over the eroded spans.
  template <int N>
  void warpAndMeasure(const OKAVision::GrayImage& image);
  bool mayContinue() const;

  OKAVision::GrayImage mTemplate;
  Gradient mTemplateGradient;
  OKAVision::GrayImage mWarped;
  Gradient mWarpedGradient;
  OKAVision::int32 mIterations = 0;
  std::vector<double> mErrors;
  std::vector<double> mUpdateNorms;
  Eigen::Matrix3d mWarp = Eigen::Matrix3d::Identity();
  EsmSettings mSettings;
  std::vector<Span> mSpans;        // per template row: columns whose warped position is inside
  std::vector<Span> mErodedSpans;  // per template row: columns with a full 3 x 3 neighbourhood
};

// Integer Sobel response divided by 4 (arithmetic shift) at interior pixel (x, y) of `image`.
OKAVision::PixelVec2I32 SobelQuarter(const OKAVision::GrayImage& image, OKAVision::int32 x,
                                     OKAVision::int32 y);

}  // namespace RIRERI
