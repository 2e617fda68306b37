#pragma once

#include <string>
#include <unordered_map>

#include <Eigen/Core>

#include "OKAAPI/Types.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Framework/TargetResults.h"

// Conversion of the tracker's results into the interface's axes, which differ by F = diag(1, -1,
// -1) (y and z flipped).
namespace TALVIQ {

// The interface record of one merged result: translation F t; rotation F R F, except for CAD
// targets (type 3), whose rotation is F R; tracking state 1 for any status other than 0.
ObjectTrackResult convertTrackingResult(const std::string& name,
                                        const RIRERI::TargetResult& result);

// A map point in interface axes: (x, -y, -z).
Vec3<double> convertMapPoint(const Eigen::Vector3d& point);

// The interface's copy of a CAD mesh, not converted with F: the index list as it is and each
// vertex's position, colour, texture coordinate and normal as doubles.
CADModel convertCADModel(const OKAVision::MeshModel& mesh);

}  // namespace TALVIQ
