#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// The scales 2^(k / perOctave) for every whole k other than 0 with minScale <= scale <=
// maxScale, largest first. Empty for a non-positive or non-finite range or perOctave < 1.
std::vector<double> ScaleSteps(double minScale, double maxScale, int perOctave);

// `picture` resampled to width x height pixels as a camera would see it printed: each output
// pixel averages a grid of bilinear samples spread over its footprint on the picture (about one
// sample per picture pixel when shrinking, 2 x 2 when enlarging). Pixel centres map as
// x_picture = (x + 0.5) W / width - 0.5. Empty for an empty picture or a non-positive size.
OKAVision::GrayImage ResamplePicture(const OKAVision::GrayImage& picture, int width, int height);

// An affine view of `picture` as light (grey levels as floats): output pixel (x, y) shows the
// picture point A (x, y) + b, averaged over its footprint (the parallelogram spanned by A's
// columns) with a grid of bilinear samples, about one per picture pixel along each side and at
// least minSamples (1 to 64); points off the picture take `outside`. Empty for an empty picture,
// a non-positive size or a non-finite or singular A.
OKAVision::Image<OKAVision::PixelGrayF> WarpPictureLight(const OKAVision::GrayImage& picture,
                                                         int width, int height,
                                                         const Eigen::Matrix2d& A,
                                                         const Eigen::Vector2d& b,
                                                         double outside = 128.0,
                                                         int minSamples = 2);

}  // namespace okaapi_test
