#pragma once

#include <string>
#include <utility>

#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/SinkCsvWriter.h"
#include "RIRERI/ObjectTracker/Node/SinkNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// A debug sink that keeps, for every new frame id, a copy of the newest record of one history
// (latestRecord()) and writes the collection as CSV on saveData(). Unthreaded: runs on the
// stepping thread. The collection is never shortened.
template <typename Record>
class FrameRecordSink : public SinkNode<TargetFrameState, Record> {
 public:
  // `outputPath`: the CSV file name, written as given.
  FrameRecordSink(std::string name, std::string outputPath)
      : SinkNode<TargetFrameState, Record>(std::move(name), false),
        mOutputPath(std::move(outputPath)) {}

  void process() override {
    if (this->mState == nullptr) return;
    const ElementID current = this->mState->getCurrentFrameID();
    if (current == mLastFrameID) return;
    mLastFrameID = current;
    this->mData.push_back(latestRecord());
  }

  // Writes the CSV file; false (nothing reported) when it cannot be written.
  bool saveData() override { return WriteSinkCsv(mOutputPath, this->mData); }

  const std::string& outputPath() const { return mOutputPath; }

 protected:
  // The record to keep for the current step (mState is set).
  virtual Record latestRecord() const = 0;

 private:
  std::string mOutputPath;
  ElementID mLastFrameID;
};

}  // namespace RIRERI
