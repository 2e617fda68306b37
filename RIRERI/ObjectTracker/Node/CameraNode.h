#pragma once

#include <memory>
#include <string>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace TALVIQ {
class FrameworkConfig;
class ImageSequenceRecorder;
}  // namespace TALVIQ

namespace RIRERI {

// First node of the object tracker: for every newly pushed frame it builds the image pyramid
// once for all later nodes, stores the frame's camera-node record and, while recording, hands
// the colour image to the recorder it owns.
//
// Runs inline on the stepping thread (never threaded). Recording states: not recording ->
// recording on a successful startRecording(); back on stopRecording(). Reads the configuration
// (not owned, must outlive the node) on every frame.
class CameraNode : public ProcessNode<TargetFrameState> {
 public:
  // Creates a recorder with its defaults when "Recorder.Enabled" is set.
  CameraNode(std::string name, bool threaded, const TALVIQ::FrameworkConfig* config);
  ~CameraNode() override;

  // Copies "Config.Camera.ConstantTimeOffsetInMS"; always true.
  bool initialize();

  // One pipeline step (see the .cpp); does nothing until a new frame id is current.
  void process() override;

  // Starts recording into "Recorder.OutputFolderPath" with the recorder keys of the
  // configuration and the frame state's camera. True when recording (also when already so);
  // false when the recorder cannot start (no camera, folder not creatable).
  bool startRecording();

  // Ends a recording: false when images or files of it could not be written. Not recording:
  // nothing happens, true.
  bool stopRecording();

  bool isRecording() const { return mRecording; }

  // The play-mode flag and resolution code that the framework checked (not used by the node).
  void setSequenceResolution(bool resolutionSet, OKAVision::int32 resolutionCode);
  OKAVision::int32 resolutionCode() const { return mResolutionCode; }
  bool resolutionSet() const { return mResolutionSet != 0; }

  // The recorder, or null (before the first recording when the recorder is disabled).
  const TALVIQ::ImageSequenceRecorder* recorder() const { return mRecorder.get(); }

 private:
  OKAVision::int32 mResolutionSet = 1;
  OKAVision::int32 mResolutionCode = 0;
  ElementID mLastFrameID;
  std::unique_ptr<TALVIQ::ImageSequenceRecorder> mRecorder;
  bool mRecording = false;
  OKAVision::int64 mConstantTimeOffsetMS = 0;
  const TALVIQ::FrameworkConfig* mConfig;
};

}  // namespace RIRERI
