/*
 * Collects the newest tracker record once for each new current frame, with every result's
 * per-point extra data cleared, and writes all records gathered so far as CSV to the output path
 * when saveData() is called.
 */
#include "RIRERI/ObjectTracker/Node/PoseSinkNode.h"

#include <utility>

#include "RIRERI/ObjectTracker/Node/SinkCsvWriter.h"

namespace RIRERI {

PoseSinkNode::PoseSinkNode(std::string name, std::string outputPath)
    : SinkNode(std::move(name), false), mOutputPath(std::move(outputPath)) {}

void PoseSinkNode::process() {
  if (mState == nullptr) return;
  const ElementID current = mState->getCurrentFrameID();
  // The same current frame seen again adds nothing, so a frame is recorded at most once in a row;
  // a frame id that comes back after another frame is recorded again.
  if (current == mLastFrameID) return;
  mLastFrameID = current;
  TrackerNodeData record = mState->getLatestTrackerData();
  for (auto& entry : record.mResults) entry.second.mExtraData.clear();
  mData.push_back(std::move(record));
}

bool PoseSinkNode::saveData() { return WriteSinkCsv(mOutputPath, mData); }

}  // namespace RIRERI
