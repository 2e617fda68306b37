/*
 * For each newly current frame id, process() waits the configured constant time offset when one is
 * set, looks up the frame's input, builds one grey image pyramid for the later nodes, optionally
 * fills the debug image and feeds the recorder, then stores the camera-node record under that
 * frame id. mLastFrameID makes repeated calls on the same frame do nothing. startRecording()
 * configures and initialises the recorder from the configuration and the state's camera.
 * stopRecording() ends that recording.
 */
#include "RIRERI/ObjectTracker/Node/CameraNode.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/Recorder/ImageSequenceRecorder.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/ColorConversion.h"
#include "OKAVision/Image/ImagePyramid.h"

namespace RIRERI {

namespace {

// Blocks the calling thread for `milliseconds` on the steady clock.
void WaitMilliseconds(OKAVision::int64 milliseconds) {
  // The loop sleeps again whenever sleep_until returns before the deadline, so the wait lasts at
  // least the full span.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

}  // namespace

CameraNode::CameraNode(std::string name, bool threaded, const TALVIQ::FrameworkConfig* config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {
  if (mConfig != nullptr && mConfig->mRecorderEnabled.value) {
    mRecorder = std::make_unique<TALVIQ::ImageSequenceRecorder>();
  }
}

CameraNode::~CameraNode() = default;

bool CameraNode::initialize() {
  OKA_PROFILE_BLOCK("RIRERI::CameraNode::initialize");
  if (mConfig != nullptr) mConstantTimeOffsetMS = mConfig->mConfigCameraConstantTimeOffsetInMS.value;
  return true;
}

void CameraNode::setSequenceResolution(bool resolutionSet, OKAVision::int32 resolutionCode) {
  mResolutionSet = resolutionSet ? 1 : 0;
  mResolutionCode = resolutionCode;
}

void CameraNode::process() {
  OKA_PROFILE_BLOCK("RIRERI::CameraNode::process");
  if (mState == nullptr || mConfig == nullptr) return;
  // Checked before the wait, so a frame already handled costs no delay.
  if (mState->getCurrentFrameID() == mLastFrameID) return;
  // The wait needs a positive value both in the live configuration and in the copy taken by
  // initialize(); the length comes from the copy.
  if (mConfig->mConfigCameraConstantTimeOffsetInMS.value > 0 && mConstantTimeOffsetMS > 0) {
    WaitMilliseconds(mConstantTimeOffsetMS);
  }
  const ElementID frameID = mState->getCurrentFrameID();
  // Recorded before the input lookup: a frame id without an input frame is skipped and not retried
  // on later calls.
  mLastFrameID = frameID;
  const std::optional<InputFrame> input = mState->mInputFrames.find(frameID);
  if (!input) return;

  // Level count and factor were checked at initialisation (CheckFrameworkConfig).
  const auto levels = static_cast<OKAVision::uint8>(mConfig->mTrackerImageTargetPyramidLevel.value);
  auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(
      levels, mConfig->mTrackerImageTargetPyramidDownScale.value);
  pyramid->build(input->mGrayImage, false, 5, 1.0, false);

  CameraNodeData data;
  data.mFrameID = frameID;
  data.mGrayImage = input->mGrayImage;
  data.mColorImage = input->mColorImage;
  data.mImagePyramid = pyramid;
  if (mConfig->mConfigDebugEnabled.value) {
    mState->mDebugImage = OKAVision::ConvertGrayToRGB(pyramid->getImage(0));
  }
  // Frames reach the recorder only while "Recorder.Enabled" is set now as well as recording, so a
  // recorder that startRecording() created with it off records nothing.
  if (mConfig->mRecorderEnabled.value && mRecording && mRecorder != nullptr) {
    mRecorder->addFrame(input->mColorImage, 0.0);
  }
  // Stored last, so a reader of the record always finds the finished pyramid.
  mState->mCameraNodeData.store(frameID, data);
}

bool CameraNode::startRecording() {
  if (mRecording) return true;
  if (mConfig == nullptr || mState == nullptr || mState->mCamera == nullptr) return false;
  if (mRecorder == nullptr) mRecorder = std::make_unique<TALVIQ::ImageSequenceRecorder>();
  TALVIQ::RecorderSettings settings = mRecorder->settings();
  settings.outputFolderPath = mConfig->mRecorderOutputFolderPath.value;
  settings.threadedMode = mConfig->mRecorderThreadedMode.value;
  settings.saveGrayImage = mConfig->mRecorderSaveGrayImage.value;
  settings.saveCsv = mConfig->mRecorderSaveCSV.value;
  settings.fixedFrameRate = mConfig->mRecorderFixedFrameRate.value;
  mRecorder->setSettings(settings);
  mRecording = mRecorder->initialize(*mState->mCamera);
  return mRecording;
}

bool CameraNode::stopRecording() {
  if (!mRecording) return true;
  // Cleared before stopping, so the node counts as not recording even when stop() reports a
  // failure.
  mRecording = false;
  return mRecorder->stop();
}

}  // namespace RIRERI
