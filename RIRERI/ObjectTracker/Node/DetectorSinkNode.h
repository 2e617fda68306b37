#pragma once

#include <string>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Node/FrameRecordSink.h"

namespace RIRERI {

// Debug sink of the detector's output: the newest detector record per frame (with a threaded
// detector possibly an older frame's, recorded again).
class DetectorSinkNode : public FrameRecordSink<DetectorNodeData> {
 public:
  using FrameRecordSink::FrameRecordSink;

 protected:
  DetectorNodeData latestRecord() const override { return mState->getLatestDetectorData(); }
};

}  // namespace RIRERI
