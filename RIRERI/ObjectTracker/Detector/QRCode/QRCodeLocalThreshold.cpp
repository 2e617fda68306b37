#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeLocalThreshold.h"

#include <algorithm>

#include "OKAVision/Common/Profiler.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::uint32;
using OKAVision::uint8;

bool QRCodeLocalThreshold::apply(const OKAVision::GrayImage& src, OKAVision::GrayImage& dst) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeLocalThreshold::apply");
  if (src.empty() || dst.empty() || src.width() != dst.width() || src.height() != dst.height()) {
    return false;
  }
  const int32 width = src.width();
  const int32 height = src.height();
  const int32 bw = (width + kBlock - 1) / kBlock;
  const int32 bh = (height + kBlock - 1) / kBlock;

  // Block means (partial blocks at the right and bottom edges are averaged over their pixels).
  mBlockSums.assign(static_cast<std::size_t>(bw) * bh, 0);
  const int32 fullBlocks = width / kBlock;
  for (int32 y = 0; y < height; ++y) {
    const uint8* in = &src.row(y)[0][0];
    uint32* sums = &mBlockSums[static_cast<std::size_t>(y / kBlock) * bw];
    for (int32 bx = 0; bx < fullBlocks; ++bx) {
      uint32 sum = 0;
      for (int32 k = 0; k < kBlock; ++k) sum += in[bx * kBlock + k];
      sums[bx] += sum;
    }
    for (int32 x = fullBlocks * kBlock; x < width; ++x) sums[x / kBlock] += in[x];
  }
  for (int32 by = 0; by < bh; ++by) {
    const int32 rows = std::min(kBlock, height - by * kBlock);
    for (int32 bx = 0; bx < bw; ++bx) {
      const int32 columns = std::min(kBlock, width - bx * kBlock);
      uint32& sum = mBlockSums[static_cast<std::size_t>(by) * bw + bx];
      sum = sum / static_cast<uint32>(rows * columns);
    }
  }
  // Box mean of the block means over the window, clipped at the frame's edges.
  const int32 iw = bw + 1;
  mIntegral.assign(static_cast<std::size_t>(iw) * (bh + 1), 0);
  for (int32 by = 0; by < bh; ++by) {
    uint32 rowSum = 0;
    for (int32 bx = 0; bx < bw; ++bx) {
      rowSum += mBlockSums[static_cast<std::size_t>(by) * bw + bx];
      mIntegral[static_cast<std::size_t>(by + 1) * iw + bx + 1] =
          mIntegral[static_cast<std::size_t>(by) * iw + bx + 1] + rowSum;
    }
  }
  mLevels.resize(static_cast<std::size_t>(bw) * bh);
  for (int32 by = 0; by < bh; ++by) {
    const int32 y0 = std::max(0, by - kRadius);
    const int32 y1 = std::min(bh, by + kRadius + 1);
    for (int32 bx = 0; bx < bw; ++bx) {
      const int32 x0 = std::max(0, bx - kRadius);
      const int32 x1 = std::min(bw, bx + kRadius + 1);
      const uint32 sum = mIntegral[static_cast<std::size_t>(y1) * iw + x1] -
                         mIntegral[static_cast<std::size_t>(y0) * iw + x1] -
                         mIntegral[static_cast<std::size_t>(y1) * iw + x0] +
                         mIntegral[static_cast<std::size_t>(y0) * iw + x0];
      mLevels[static_cast<std::size_t>(by) * bw + bx] =
          static_cast<int32>(sum / static_cast<uint32>((y1 - y0) * (x1 - x0))) - kOffset;
    }
  }

  // Binary values as 0 / 1 first, then the 3 x 3 majority into dst.
  mBits.resize(static_cast<std::size_t>(width) * height);
  mRowLevels.resize(static_cast<std::size_t>(width));
  for (int32 y = 0; y < height; ++y) {
    if (y % kBlock == 0) {
      const int32* levels = &mLevels[static_cast<std::size_t>(y / kBlock) * bw];
      for (int32 x = 0; x < width; ++x) {
        mRowLevels[static_cast<std::size_t>(x)] = static_cast<OKAVision::int16>(levels[x / kBlock]);
      }
    }
    const uint8* in = &src.row(y)[0][0];
    uint8* out = &mBits[static_cast<std::size_t>(y) * width];
    const OKAVision::int16* level = mRowLevels.data();
    for (int32 x = 0; x < width; ++x) out[x] = static_cast<OKAVision::int16>(in[x]) > level[x] ? 1 : 0;
  }
  mColumnSums.resize(static_cast<std::size_t>(width));
  uint8* sums = mColumnSums.data();
  for (int32 y = 0; y < height; ++y) {
    const uint8* above = &mBits[static_cast<std::size_t>(std::max(0, y - 1)) * width];
    const uint8* here = &mBits[static_cast<std::size_t>(y) * width];
    const uint8* below = &mBits[static_cast<std::size_t>(std::min(height - 1, y + 1)) * width];
    for (int32 x = 0; x < width; ++x) sums[x] = static_cast<uint8>(above[x] + here[x] + below[x]);
    uint8* out = &dst.row(y)[0][0];
    const auto majority = [sums, width](int32 x) {
      const int32 left = sums[std::max(0, x - 1)];
      const int32 right = sums[std::min(width - 1, x + 1)];
      return left + sums[x] + right >= 5 ? uint8(255) : uint8(0);
    };
    out[0] = majority(0);
    for (int32 x = 1; x < width - 1; ++x) {
      out[x] = static_cast<uint8>(sums[x - 1] + sums[x] + sums[x + 1]) >= 5 ? 255 : 0;
    }
    if (width > 1) out[width - 1] = majority(width - 1);
  }
  return true;
}

}  // namespace RIRERI
