#pragma once

#include <cstdint>

#include "support/TexturedScene.h"

namespace okaapi_test {

// Surrounds a planar target (already in `scene` at T_world_target, targetWidth x targetHeight
// metres) with a cluttered desk in its plane coordinates:
//  - "desk": a textured surface `extent` times the target's larger side, 1 mm behind the target
//    (plane z = +1 mm: the side away from a camera that sees the target's front);
//  - "card0", "card1", ...: photographs and corner-rich cards of 0.3 to 0.6 times the target's
//    size lying on the desk at random turns, never over the target;
//  - "box0/...", "box1/...": a few small boxes standing on the desk away from the target.
// Same seed, same clutter. Textures are coarser than a target's picture, as a desk seen from
// the same distance is. Returns false (nothing added) for sizes that are not positive and finite
// or an extent below 1.5.
bool AddDeskClutter(TexturedScene& scene, const SE3d& T_world_target, double targetWidth,
                    double targetHeight, std::uint32_t seed, double extent = 4.0);

}  // namespace okaapi_test
