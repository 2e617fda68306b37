#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace OKAVision {
namespace Linemod {

// One gradient feature of a template: position relative to the template's offset and the
// quantised gradient orientation (bin 0 to 7).
struct Feature {
  int32 x = 0;
  int32 y = 0;
  uint8 label = 0;
};

// One pyramid level of one trained view: the feature box at its level, the view's pose (object
// to camera, metres) and the features.
struct Template {
  Eigen::Vector2i mSize = Eigen::Vector2i::Zero();    // width, height of the feature box
  Eigen::Vector2i mOffset = Eigen::Vector2i::Zero();  // top-left corner, pixels of its level
  int32 pyramidLevel = -1;                            // 0 full resolution; level i 2^i smaller
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  Eigen::Vector3f translation = Eigen::Vector3f::Zero();
  std::vector<Feature> features;
};

// The templates of one view, level 0 first; its position in its class's list is its template id.
using TemplatePyramid = std::vector<Template>;

}  // namespace Linemod
}  // namespace OKAVision
