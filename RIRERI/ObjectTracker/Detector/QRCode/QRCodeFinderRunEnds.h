#pragma once

#include "OKAVision/Common/Types.h"

namespace RIRERI {
namespace Detail {

// The run ends of one row of a binary image (0 / 255): writes every x in 0 .. width - 2 whose
// pixel differs from pixel x + 1 to `ends`, in increasing order, and returns how many. `ends`
// must hold width - 1 values. The AVX2 version needs a CPU with AVX2 (OKAVision::UseAvx2()) and
// gives the same ends as the plain one.
OKAVision::int32 FinderRunEnds(const OKAVision::uint8* row, OKAVision::int32 width,
                               OKAVision::int32* ends);
OKAVision::int32 FinderRunEndsAvx2(const OKAVision::uint8* row, OKAVision::int32 width,
                                   OKAVision::int32* ends);

}  // namespace Detail
}  // namespace RIRERI
