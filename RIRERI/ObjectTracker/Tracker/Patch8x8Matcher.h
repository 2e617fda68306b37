#pragma once

#include <array>

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// 64 grey values, 8 rows of 8, row by row.
using Patch8x8 = std::array<OKAVision::uint8, 64>;

// Local affine warp from patch to source image: one patch column steps the source position by
// (fx, fy), one patch row by (gx, gy); (cx, cy) is the patch centre in the source image.
struct PatchWarp {
  double fx = 1.0;
  double fy = 0.0;
  double gx = 0.0;
  double gy = 1.0;
  double cx = 0.0;
  double cy = 0.0;

  // The warp that steps by the first column of `steps` per patch column and by its second column
  // per patch row, centred on `centre`.
  static PatchWarp from(const Eigen::Matrix2d& steps, const Eigen::Vector2d& centre) {
    PatchWarp warp;
    warp.fx = steps(0, 0);
    warp.fy = steps(1, 0);
    warp.gx = steps(0, 1);
    warp.gy = steps(1, 1);
    warp.cx = centre.x();
    warp.cy = centre.y();
    return warp;
  }
};

// Best match of a search: pixel position in the searched image and its correlation score
// (0 < score <= 1 up to integer rounding). The failure value is (-1, -1, -1.0).
struct MatchResult {
  OKAVision::int32 x = -1;
  OKAVision::int32 y = -1;
  double score = -1.0;

  bool found() const { return score > 0.0; }
};

// Sums over an 8 x 8 image block: of its values, of their squares and of their products with
// a patch's values.
struct BlockMoments {
  OKAVision::int32 sum = 0;
  OKAVision::int32 squares = 0;
  OKAVision::int32 products = 0;
};

// Circular search window: for each row dy = -r .. r, the first and last dx with dx^2 + dy^2 <= r^2.
struct SearchSpans {
  OKAVision::int32 radius = 0;
  std::vector<std::array<OKAVision::int32, 2>> rows;  // (first dx, last dx), row dy = -r first

  static SearchSpans Circle(OKAVision::int32 radius);
};

// Finds a small 8 x 8 grey patch in an image by normalised cross-correlation in integer
// arithmetic, scoring every integer offset inside a circle around a predicted position.
//
// States: default-constructed (unusable: run() returns the failure value) and initialised by
// initialize(). The matcher keeps working buffers between the steps of one run(), so one matcher
// serves one thread at a time; extractPatch() is static and keeps no state.
class Patch8x8Matcher {
 public:
  Patch8x8Matcher() = default;

  // Sets the search radius r (both axes) and sizes the row buffer to 2r+1 blocks. May be called
  // again with another radius.
  void initialize(OKAVision::uint8 radius);

  // Search radius given to initialize(); 0 before.
  OKAVision::int32 radius() const { return mSpans ? mSpans->radius : 0; }

  // Fills `patch` with the image sampled at centre + i f + j g (i = column, j = row, both -4 .. 3)
  // by bilinear interpolation. Returns false and leaves `patch` unchanged when the image is
  // empty, when the warp is not finite or singular (f and g parallel), or when any corner
  // centre +- 4 f +- 4 g truncates outside 1 <= x < width - 1, 1 <= y < height - 1.
  static bool extractPatch(Patch8x8& patch, const OKAVision::GrayImage& image,
                           const PatchWarp& warp);

  // Searches `image` for `patch` at the integer offsets within the radius around the rounded
  // predicted position (x, y). Blocks whose population variance (rounded down) is below
  // `minimumVariance`, or zero, are never chosen; only positive correlation counts. Returns the
  // failure value when not initialised, when the window (radius + 4 around the rounded
  // position) does not lie inside the image, when the patch has no variance or when no offset
  // qualifies. Among equally good offsets the first in scan order (row, then column) wins.
  MatchResult run(const Patch8x8& patch, const OKAVision::GrayImage& image, double x, double y,
                  OKAVision::int64 minimumVariance);

  // Normalised cross-correlation (-1 .. 1) of `patch` with the 8 x 8 block whose top-left pixel
  // is (x - 4, y - 4), the block run() scores for position (x, y). Returns -2 when the block
  // does not lie inside the image or either side has no variance.
  static double correlationAt(const Patch8x8& patch, const OKAVision::GrayImage& image,
                              OKAVision::int32 x, OKAVision::int32 y);

  // The position of best correlation around the integer match (x, y) to a fraction of a pixel:
  // per axis the vertex of the parabola through the correlation at the match and its two
  // neighbours, kept within half a pixel. An axis whose neighbours cannot be scored, or whose
  // correlation does not peak at the match, stays at the integer position.
  static Eigen::Vector2d refineToSubpixel(const Patch8x8& patch, const OKAVision::GrayImage& image,
                                          OKAVision::int32 x, OKAVision::int32 y);

 private:
  std::vector<BlockMoments> mRowMoments;  // the moments of one window row's blocks
  std::unique_ptr<SearchSpans> mSpans;
};

}  // namespace RIRERI
