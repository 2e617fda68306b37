#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/LinemodOptions.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Renderer/ObjectModel.h"

namespace OKAVision {
namespace Linemod {

// The pose (object to camera; camera looking along +z, image y down) of a camera at `eye`
// looking at `centre`, the image's up direction towards `up`. Rows of R: x = up x z, y = x x z,
// -z with z = (eye - centre) normalised; t = -R eye. When the view ray is (nearly) parallel to
// `up`, (0, 1, 0) or (0, 0, 1), whichever is less parallel, serves as up. Zero-length vectors
// are left unnormalised.
SE3<float> lookAt(const Eigen::Vector3f& eye, const Eigen::Vector3f& centre,
                  const Eigen::Vector3f& up);

// A random point at a distance in [r0, r1) from `centre`, in a uniformly random direction
// (three normal draws). With `seed`, drawn from an mt19937 seeded with it for this call (the same
// seed gives the same point); without, from this thread's mt19937 seeded once from the random
// device.
Eigen::Vector3f randomPointInShell(float r0, float r1, const Eigen::Vector3f& centre,
                                   std::optional<uint32> seed = std::nullopt);

// The training views of a model: camera positions drawn in the shell of radii mMinRadius ..
// mMaxRadius around `centre` (turned about `centre` by the rotation taking +y to the model's up
// vector when that is not +y, so that a mesh and its up vector turned alike give views turned
// alike; kViewSelectionSpread instead: mViewFactor x mNumTemplates
// positions, directions of a fine lattice over the band in farthest-point order and distances
// of the golden-ratio sequence, the same for any seed), kept within the
// elevation band (measured from the object origin against the model's up vector), reduced by
// the model's view transforms and half-plane axes, ordered (kViewSelectionRandom and
// kViewSelectionSpread as made, kViewSelectionFarthest farthest-point order; other values give
// no views), each
// looking at the object origin and turned about its optical axis from mMinInplaneRotation in
// mInplaneRotationStep steps while below mMaxInplaneRotation. At most mViewFactor x
// mNumTemplates views. An empty or inverted elevation band gives no views. With mSeed the
// random draws come from a generator seeded with it for this call, so equal options give equal
// views whatever ran before on the thread; without, from this thread's generator.
std::vector<SE3<float>> generateViews(const Eigen::Vector3f& centre,
                                      const ObjectModel<float>& model,
                                      const LinemodOptions& options);

}  // namespace Linemod
}  // namespace OKAVision
