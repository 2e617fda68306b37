#include "OKAVision/Detection/LinemodOptions.h"

namespace OKAVision {
namespace Linemod {

LinemodOptions::LinemodOptions() { mTrainingGradient.mBlurKernelSize = 0; }

}  // namespace Linemod
}  // namespace OKAVision
