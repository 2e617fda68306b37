#pragma once

#include "OKAAPI/TrackingFramework.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// The interface's pose of an image, QR-code or map target (camera y and z axes flipped on both
// sides) as the test kit's pose.
SE3d PoseFromInterface(const TALVIQ::ObjectTrackResult& result);

// The interface's pose of a CAD target (camera y and z axes flipped on the left only) as the
// test kit's T_camera_object.
SE3d CADPoseFromInterface(const TALVIQ::ObjectTrackResult& result);

}  // namespace okaapi_test
