/*
 * Binarises a grey frame in three passes that share the object's buffers and must run in this
 * order. First, block means are box-averaged into levels (mLevels). Second, a 0 / 1 light mask is
 * built against each pixel's block level (mBits). Third, a 3 x 3 majority over that mask is
 * written as 0 / 255 into the destination. In each pass the AVX2 helpers may take a leading part
 * of a row, and eight-pixel words and then single pixels finish it with the same result.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeLocalThreshold.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "OKAVision/Common/ByteWords.h"
#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeLocalThresholdRows.h"

namespace RIRERI {

namespace {

using OKAVision::load8;
using OKAVision::store8;

// Sum of the eight bytes of a word.
OKAVision::uint32 byteSum(std::uint64_t word) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFULL;
  // Each 16-bit lane holds a byte pair's sum, at most 510; the multiply adds the four lanes into
  // the top 16 bits, at most 2040, so nothing carries out.
  const std::uint64_t pairs = (word & kEvenBytes) + ((word >> 8) & kEvenBytes);  // 4 x 16 bits
  return static_cast<OKAVision::uint32>((pairs * 0x0001000100010001ULL) >> 48);
}

// Byte i of the result is 1 where byte i of `word` is greater than `level`, else 0.
std::uint64_t brighterThan(std::uint64_t word, OKAVision::int32 level) {
  // Every byte exceeds a negative level and none exceeds 255; the lane arithmetic below needs 0 <=
  // level <= 254.
  if (level < 0) return 0x0101010101010101ULL;
  if (level >= 255) return 0;
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFULL;
  constexpr std::uint64_t kLaneBit8 = 0x0100010001000100ULL;
  // In 16-bit lanes, x + 255 - level reaches 256 exactly when x > level.
  const std::uint64_t bias = static_cast<std::uint64_t>(255 - level) * 0x0001000100010001ULL;
  // A lane reaches at most 255 + 255 = 510, so bit 8 is the only carry and stays in its lane.
  // Level 100 adds 155, so 101 gives 256 (light) and 100 gives 255. For odd bytes, bit 8 of the
  // lane already sits at bit 0 of the odd byte.
  const std::uint64_t even = (((word & kEvenBytes) + bias) & kLaneBit8) >> 8;
  const std::uint64_t odd = ((((word >> 8) & kEvenBytes) + bias) & kLaneBit8);
  return even | odd;
}

}  // namespace

using OKAVision::int32;
using OKAVision::uint32;
using OKAVision::uint8;

bool QRCodeLocalThreshold::apply(const OKAVision::GrayImage& src, OKAVision::GrayImage& dst) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeLocalThreshold::apply");
  if (src.empty() || dst.empty() || src.width() != dst.width() || src.height() != dst.height()) {
    return false;
  }
  computeBlockLevels(src);
  markLightPixels(src);
  cleanSpeckles(src.width(), src.height(), dst);
  return true;
}

void QRCodeLocalThreshold::computeBlockLevels(const OKAVision::GrayImage& src) {
  const int32 width = src.width();
  const int32 height = src.height();
  const int32 bw = (width + kBlock - 1) / kBlock;
  const int32 bh = (height + kBlock - 1) / kBlock;

  // Block means (partial blocks at the right and bottom edges are averaged over their pixels).
  mBlockSums.assign(static_cast<std::size_t>(bw) * bh, 0);
  const int32 fullBlocks = width / kBlock;
  const bool avx2 = OKAVision::UseAvx2();
  for (int32 y = 0; y < height; ++y) {
    const uint8* in = &src.row(y)[0][0];
    uint32* sums = &mBlockSums[static_cast<std::size_t>(y / kBlock) * bw];
    // AVX2 takes whole groups of four blocks; the word loop finishes the full blocks, and single
    // pixels add the partial block at the right.
    const int32 done = avx2 ? Detail::AddBlockSumsRowAvx2(in, sums, fullBlocks) : 0;
    for (int32 bx = done; bx < fullBlocks; ++bx) sums[bx] += byteSum(load8(in + bx * kBlock));
    for (int32 x = fullBlocks * kBlock; x < width; ++x) sums[x / kBlock] += in[x];
  }
  for (int32 by = 0; by < bh; ++by) {
    const int32 rows = std::min(kBlock, height - by * kBlock);
    for (int32 bx = 0; bx < bw; ++bx) {
      const int32 columns = std::min(kBlock, width - bx * kBlock);
      uint32& sum = mBlockSums[static_cast<std::size_t>(by) * bw + bx];
      // Divided by the block's own pixel count: in a 100-pixel-wide frame, the last block of a
      // full block row has 8 x 4 = 32 pixels.
      sum = sum / static_cast<uint32>(rows * columns);
    }
  }
  // Box mean of the block means over the window, clipped at the frame's edges.
  const int32 iw = bw + 1;
  // An extra zero row and column let every window sum come from four lookups.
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
    // Window of up to 9 x 9 blocks, clipped at the edges; a corner block averages 5 x 5 blocks and
    // divides by 25.
    const int32 y0 = std::max(0, by - kRadius);
    const int32 y1 = std::min(bh, by + kRadius + 1);
    for (int32 bx = 0; bx < bw; ++bx) {
      const int32 x0 = std::max(0, bx - kRadius);
      const int32 x1 = std::min(bw, bx + kRadius + 1);
      const uint32 sum = mIntegral[static_cast<std::size_t>(y1) * iw + x1] -
                         mIntegral[static_cast<std::size_t>(y0) * iw + x1] -
                         mIntegral[static_cast<std::size_t>(y1) * iw + x0] +
                         mIntegral[static_cast<std::size_t>(y0) * iw + x0];
      // Ranges from -10 to 245; the light tests accept levels outside 0 .. 254.
      mLevels[static_cast<std::size_t>(by) * bw + bx] =
          static_cast<int32>(sum / static_cast<uint32>((y1 - y0) * (x1 - x0))) - kOffset;
    }
  }
}

void QRCodeLocalThreshold::markLightPixels(const OKAVision::GrayImage& src) {
  const int32 width = src.width();
  const int32 height = src.height();
  const int32 bw = (width + kBlock - 1) / kBlock;
  const int32 fullBlocks = width / kBlock;
  // Binary values as 0 / 1 (eight pixels of a block at a time); the speckle cleaning follows.
  mBits.resize(static_cast<std::size_t>(width) * height + kBlock);
  const bool avx2 = OKAVision::UseAvx2();
  for (int32 y = 0; y < height; ++y) {
    const uint8* in = &src.row(y)[0][0];
    uint8* out = &mBits[static_cast<std::size_t>(y) * width];
    const int32* levels = &mLevels[static_cast<std::size_t>(y / kBlock) * bw];
    const int32 done = avx2 ? Detail::LightPixelsRowAvx2(in, out, levels, fullBlocks) : 0;
    for (int32 bx = done; bx < fullBlocks; ++bx) {
      store8(out + bx * kBlock, brighterThan(load8(in + bx * kBlock), levels[bx]));
    }
    for (int32 x = fullBlocks * kBlock; x < width; ++x) {
      // The partial block at the right edge is compared one pixel at a time.
      out[x] = static_cast<int32>(in[x]) > levels[x / kBlock] ? 1 : 0;
    }
  }
}

void QRCodeLocalThreshold::cleanSpeckles(int32 width, int32 height, OKAVision::GrayImage& dst) {
  mColumnSums.resize(static_cast<std::size_t>(width) + kBlock);
  uint8* sums = mColumnSums.data();
  const bool avx2 = OKAVision::UseAvx2();
  for (int32 y = 0; y < height; ++y) {
    const uint8* above = &mBits[static_cast<std::size_t>(std::max(0, y - 1)) * width];
    const uint8* here = &mBits[static_cast<std::size_t>(y) * width];
    const uint8* below = &mBits[static_cast<std::size_t>(std::min(height - 1, y + 1)) * width];
    uint8* out = &dst.row(y)[0][0];
    int32 x = 0;
    // Column 0 is always written by the lambda below because its left neighbour is clamped; each
    // row path starts at column 1 and reports where it stopped.
    int32 cleanedUpTo = 1;  // the first column after out[0] not yet written
    if (avx2) {
      cleanedUpTo = Detail::CleanSpecklesRowAvx2(above, here, below, sums, out, width, kKeepLight,
                                                 kMakeLight);
    } else {
      for (; x + kBlock <= width; x += kBlock) {
        store8(sums + x, load8(above + x) + load8(here + x) + load8(below + x));  // at most 3 a byte
      }
      for (; x < width; ++x) sums[x] = static_cast<uint8>(above[x] + here[x] + below[x]);
    }

    // Scalar rule with neighbour columns clamped at both ends, used for column 0 and the row's
    // tail.
    const auto cleaned = [sums, here, width](int32 at) {
      const int32 left = sums[std::max(0, at - 1)];
      const int32 right = sums[std::min(width - 1, at + 1)];
      const int32 light = left + sums[at] + right;
      return (here[at] != 0 ? light >= kKeepLight : light >= kMakeLight) ? uint8(255) : uint8(0);
    };
    out[0] = cleaned(0);
    x = cleanedUpTo;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
    // Reads sums up to x + 8, so it runs while x + 9 <= width; the last column, whose right
    // neighbour is clamped, goes to the tail.
    for (; x + kBlock + 1 <= width; x += kBlock) {
      // At most nine a byte: adding 128 - k sets a byte's top bit exactly from k up.
      const std::uint64_t total = load8(sums + x - 1) + load8(sums + x) + load8(sums + x + 1);
      // With kKeepLight 4 it adds 124: a total of 4 becomes 128 (top bit set), 3 becomes 127, and
      // 9 only 133, so no byte carries.
      const std::uint64_t keep = ((total + (128 - kKeepLight) * kOnes) & kTopBits) >> 7;
      const std::uint64_t make = ((total + (128 - kMakeLight) * kOnes) & kTopBits) >> 7;
      const std::uint64_t was = load8(here + x);
      // Light pixels take keep, dark ones (was ^ 1) take make; multiplying the 0 / 1 bytes by 0xFF
      // makes 0 / 255 without carries.
      store8(out + x, ((was & keep) | ((was ^ kOnes) & make)) * 0xFF);
    }
    for (; x < width; ++x) out[x] = cleaned(x);
  }
}

}  // namespace RIRERI
