/*
 * Keeps one copy of the state's newest detector record for each new frame id and writes the
 * collection as CSV on saveData().
 */
#include "RIRERI/ObjectTracker/Node/DetectorSinkNode.h"

#include <utility>

#include "RIRERI/ObjectTracker/Node/SinkCsvWriter.h"

namespace RIRERI {

DetectorSinkNode::DetectorSinkNode(std::string name, std::string outputPath)
    : SinkNode(std::move(name), false), mOutputPath(std::move(outputPath)) {}

void DetectorSinkNode::process() {
  if (mState == nullptr) return;
  const ElementID current = mState->getCurrentFrameID();
  // A step without a new frame id adds nothing, so each frame is kept once.
  if (current == mLastFrameID) return;
  mLastFrameID = current;
  mData.push_back(mState->getLatestDetectorData());
}

bool DetectorSinkNode::saveData() { return WriteSinkCsv(mOutputPath, mData); }

}  // namespace RIRERI
