#pragma once

#include <string>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/SinkNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// Debug sink that keeps, for every new frame, a copy of the newest tracker record without its
// per-point data and writes them as CSV on saveData(). Unthreaded; runs on the stepping thread.
class PoseSinkNode : public SinkNode<TargetFrameState, TrackerNodeData> {
 public:
  // `outputPath`: the CSV file name (written as given, no separator added).
  PoseSinkNode(std::string name, std::string outputPath);

  void process() override;
  // Writes the CSV file; false (nothing reported) when it cannot be written.
  bool saveData() override;

  const std::string& outputPath() const { return mOutputPath; }

 private:
  std::string mOutputPath;
  ElementID mLastFrameID;
};

}  // namespace RIRERI
