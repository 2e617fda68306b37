#pragma once

#include <Eigen/Core>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"

namespace okaapi_test {

// A steep close-up's matches as the image detector ranks them: a 640 x 480 camera (focal length
// kPairSceneFocal) 0.2 m from a 0.2 x 0.16 m picture tilted by 50 degrees.
constexpr double kPairSceneFocal = 600.0;

struct PairMatchScene {
  Eigen::Matrix3d mView;  // plane to normalised image
  std::vector<RIRERI::PairMatch> mMatches;
  std::vector<char> mRight;  // per match: whether it is right
};

// The view's homography from the plane to the normalised image.
Eigen::Matrix3d SteepCloseUpView();

// `rightCount` right matches on five spots of the part of the picture in view (1 px noise, view
// scales up to 1.25 times off, as authored sizes are steps apart) among `wrongCount` matches
// pairing random corners with random keypoints of random scales; shuffled, then ordered best
// supported first (NeighbourSupport over 40 px, tolerance 1.4, counts under 4 as none), as the
// detector orders its matches.
PairMatchScene MakePairMatchScene(int rightCount, int wrongCount, unsigned seed);

}  // namespace okaapi_test
