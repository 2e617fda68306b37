#pragma once

#include <string>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Node/FrameRecordSink.h"

namespace RIRERI {

// Debug sink of the tracker's output: the newest tracker record per frame, without its
// per-point data.
class PoseSinkNode : public FrameRecordSink<TrackerNodeData> {
 public:
  using FrameRecordSink::FrameRecordSink;

 protected:
  TrackerNodeData latestRecord() const override {
    TrackerNodeData record = mState->getLatestTrackerData();
    for (auto& entry : record.mResults) entry.second.mExtraData.clear();
    return record;
  }
};

}  // namespace RIRERI
