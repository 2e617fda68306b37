/*
 * Declares the framework's configuration as a ParameterSet whose members are typed Parameter
 * objects. Each member is built from *this, its key, its default and its description, so it joins
 * the set as it is constructed. Base classes are constructed before members, so the ParameterSet
 * part already exists when each initializer passes *this. Values are strings, booleans, 32-bit
 * integers, doubles and vectors of these. Nothing in the types checks ranges or list lengths, so
 * rules such as one entry per pyramid level rest on the values themselves.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OKAAPI/Private/Parameter.h"

namespace TALVIQ {

// Configuration record of the object-tracker framework: every tunable value with its key,
// default and description. Built with the defaults; the interface overwrites some values from its
// settings at initialisation. Members are named after their keys ("Detect.QRCode.Enabled" ->
// mDetectQRCodeEnabled) and read directly through `.value`.
//
// Copies and assignments copy every parameter (key, value, default, description); the registry of
// the copy refers to the copy's own members. Written on the host's thread before the framework is
// initialised, then read without locks.
class FrameworkConfig : public ParameterSet {
 public:
  // Only declared here; FrameworkConfig.cpp defaults all four special members.
  FrameworkConfig();
  FrameworkConfig(const FrameworkConfig&);
  // The defaulted assignment copies member by member in declaration order, and each Parameter's
  // own assignment decides how the registry stays bound.
  FrameworkConfig& operator=(const FrameworkConfig&);
  ~FrameworkConfig();

  Parameter<std::string> mConfigTargetPath{*this, "Config.Target.Path", "../target/",
                                           "Path of the target to detect"};
  // The default is a one-element list holding an empty string, not an empty list, so code that
  // only checks the list's size sees one entry.
  Parameter<std::vector<std::string>> mConfigTargetNames{
      *this,
      "Config.Target.Names",
      {""},
      "Indicating specific target name which locates inside target path"};
  // Empty by default, so no calibration file is named unless the value is set.
  Parameter<std::string> mCalibrationPath{*this, "Calibration.Path", "",
                                          "Path of the calibration file"};
  // The description names the two intended values; the type is a free string, so any other
  // spelling is stored unchanged.
  Parameter<std::string> mConfigSequencePlayMode{*this, "Config.Sequence.PlayMode", "ImageSeq",
                                                 "Camera or ImageSeq"};
  Parameter<std::string> mConfigSequenceImagePath{*this, "Config.Sequence.ImagePath",
                                                  "../../IMAGE/SEQUENCE/DIRECTORY/",
                                                  "Path of Image sequence to load and play"};
  // A resolution label stored as text, not as a width and height.
  Parameter<std::string> mConfigSequenceImageResolution{*this, "Config.Sequence.ImageResolution",
                                                        "VGA", "Resolution of image sequence"};
  Parameter<bool> mConfigSequenceLoopEnabled{
      *this, "Config.Sequence.LoopEnabled", false,
      "Set true if you want to repeat the sequence endlessly, otherwise it plays once."};
  Parameter<std::string> mConfigDebugOutputPath{
      *this, "Config.Debug.OutputPath", "../../bin/debugOut/", "Path to store/write debug output"};
  Parameter<bool> mConfigDebugEnabled{*this, "Config.Debug.Enabled", false,
                                      "Enable debug output (drawing) "};
  // Signed 32-bit milliseconds; the default 0 asks for no sleep.
  Parameter<std::int32_t> mConfigCameraConstantTimeOffsetInMS{
      *this, "Config.Camera.ConstantTimeOffsetInMS", 0,
      "Enforce the camera node to sleep for the given milliseconds. Disabled in the normal mode."};
  // The three manual values below sit beside this switch in the record; this type does not tie
  // them to it.
  Parameter<bool> mUSBCameraSettingAuto{*this, "USBCamera.Setting.Auto", true,
                                        "Initiate the USB camera setting to auto"};
  // Signed so that the negative default of -7 can be stored.
  Parameter<std::int32_t> mUSBCameraExposure{*this, "USBCamera.Exposure", -7,
                                             "Camera exposure level"};
  // Focus default 30, on the same unitless scale as the other camera levels.
  Parameter<std::int32_t> mUSBCameraFocus{*this, "USBCamera.Focus", 30, "Camera focus level"};
  // Gain default 0.
  Parameter<std::int32_t> mUSBCameraGain{*this, "USBCamera.Gain", 0, "Camera gain level"};
  // On by default, unlike most switches in this record, which default to false.
  Parameter<bool> mRecorderEnabled{*this, "Recorder.Enabled", true,
                                   "Initiates the raw image sequence recording"};
  Parameter<bool> mRecorderStartFromBegin{*this, "Recorder.StartFromBegin", false,
                                          "True then the recording starts when the app starts. "
                                          "False, waiting for the triggering signal."};
  // Chooses between background saving and flushing at exit, as the description states; the default
  // is background.
  Parameter<bool> mRecorderThreadedMode{*this, "Recorder.ThreadedMode", true,
                                        "True then the recording/saving is running on the "
                                        "background. False then flushing images when app exits."};
  Parameter<bool> mRecorderSaveGrayImage{
      *this, "Recorder.SaveGrayImage", false,
      "True for saving gray images, False for saving color image"};
  Parameter<bool> mRecorderSaveCSV{*this, "Recorder.SaveCSV", true,
                                   "If true a CSV file will be generated and saved."};
  Parameter<std::string> mRecorderOutputFolderPath{
      *this, "Recorder.OutputFolderPath", "../../bin/",
      "Default folder path to save the image sequences."};
  // At the default 30.0, generated stamps are 1/30 s apart, about 33.3 ms.
  Parameter<double> mRecorderFixedFrameRate{
      *this, "Recorder.FixedFrameRate", 30.0,
      "Frame rate used for time stamp generation if no time stamp is given."};
  // False by default, so detection is not put on a background thread.
  Parameter<bool> mDetectThreadedMode{
      *this, "Detect.ThreadedMode", false,
      "True for making the detection runs on the background thread."};
  Parameter<bool> mDetectImageTargetEnabled{*this, "Detect.ImageTarget.Enabled", false,
                                            "Enable detector node"};
  Parameter<bool> mDetectSinkNodeEnabled{*this, "Detect.SinkNode.Enabled", false,
                                         "Enable detector sink node"};
  Parameter<bool> mDetectQRCodeEnabled{*this, "Detect.QRCode.Enabled", false,
                                       "Enable Detect QRCode"};
  Parameter<bool> mDetectCADTargetEnabled{*this, "Detect.CADTarget.Enabled", false,
                                          "Enable CAD detection in the detector node"};
  Parameter<bool> mTrackerImageTargetEnabled{*this, "Tracker.ImageTarget.Enabled", false,
                                             "Enable image target tracker node"};
  Parameter<bool> mTrackerQRCodeTargetEnabled{*this, "Tracker.QRCodeTarget.Enabled", false,
                                              "Enable QRCode target tracker node"};
  // A distance between binary descriptors, stored as a signed integer; default 70.
  Parameter<std::int32_t> mDetectImageTargetDescriptorMinDist{
      *this, "Detect.ImageTarget.DescriptorMinDist", 70,
      "Feature binary descriptor minimal distance to filter out outliers quickly"};
  // Default FAST response threshold of 20.
  Parameter<std::int32_t> mDetectImageTargetFASTThreshold{
      *this, "Detect.ImageTarget.FASTThreshold", 20, "Response threshold of FAST corner detection"};
  // Default of 15 inliers for a detection to count as good.
  Parameter<std::int32_t> mDetectImageTargetMinInlierForGoodDetect{
      *this, "Detect.ImageTarget.MinInlierForGoodDetect", 15,
      "Minimum inlier number for determining good detection"};
  Parameter<bool> mDetectImageTargetGuidedMatchingEnabled{
      *this, "Detect.ImageTarget.GuidedMatchingEnabled", false, "Enable guided matching"};
  // A target count of 2500 corners.
  Parameter<std::int32_t> mDetectImageTargetFASTExpectedRawCorners{
      *this, "Detect.ImageTarget.FASTExpectedRawCorners", 2500,
      "A number of corners to detect and query"};
  // Default spacing of 2 pixels between corners.
  Parameter<std::int32_t> mDetectImageTargetMinDistanceBetweenCorners{
      *this, "Detect.ImageTarget.MinDistanceBetweenCorners", 2,
      "Minimum distance between corners in pixels"};
  // Two entries, {2, 2}, one per image axis.
  Parameter<std::vector<std::int32_t>> mDetectImageTargetFASTGridBinSize{
      *this,
      "Detect.ImageTarget.FASTGridBinSize",
      {2, 2},
      "Grid bin size when to run fast corner detector"};
  Parameter<bool> mDetectImageTargetWriteImageEnabled{*this, "Detect.ImageTarget.WriteImageEnabled",
                                                      false, "Enable image writing"};
  // Three thresholds, each within the 0 to 255 range of an 8-bit image: 127, then 127 + 50 = 177,
  // then 127 - 50 = 77.
  Parameter<std::vector<std::int32_t>> mDetectQRCodeBinaryThresholdVal{
      *this,
      "Detect.QRCode.BinaryThresholdVal",
      {127, 177, 77},
      "Threshold values to get binary image"};
  // Default 2.5; the unit is not given by the key or the description.
  Parameter<double> mDetectQRCodeRectThetaThresh{*this, "Detect.QRCode.RectThetaThresh", 2.5,
                                                 "Rectangle theta threshold value"};
  // The QR-code physical length that the target manager and the detector node read.
  Parameter<double> mDetectQRCodePhysicalLength{*this, "Detect.QRCode.PhysicalLength", 1.0,
                                                "Object length of reference QRCode"};
  // A fixed text default; nothing in this record reads or checks it.
  Parameter<std::string> mDetectQRCodeTempString{*this, "Detect.QRCode.TempString",
                                                 "Purpose: TALVIQ AR SDK test 1", "Temp string.."};
  // A stride of 64 rows. If scanning starts at row 0, a 480-row image would have rows 0, 64, …,
  // 448 scanned, which is 8 rows.
  Parameter<std::int32_t> mDetectQRCodeScanLineStrideInterval{
      *this, "Detect.QRCode.ScanLineStrideInterval", 64,
      "Scan line(row) stride interval to find contour"};
  // Default 5 pixels between vertex candidates.
  Parameter<std::int32_t> mDetectQRCodeMinContourVertexDist{
      *this, "Detect.QRCode.MinContourVertexDist", 5,
      "Minimum distance(pixel) between contour vertex candidates"};
  // Default 3 pixels between contour points.
  Parameter<std::int32_t> mDetectQRCodeMinApproxContourDist{
      *this, "Detect.QRCode.MinApproxContourDist", 3,
      "Minimum distance(pixel) between contour points(vertices)"};
  // Contours with fewer than 20 points fall below this minimum.
  Parameter<std::int32_t> mDetectQRCodeMinNumContourPoint{
      *this, "Detect.QRCode.MinNumContourPoint", 20, "Minimum number of points to form a contour"};
  // A square whose diagonal is 14 pixels has sides of 14 / √2 ≈ 9.9 pixels.
  Parameter<std::int32_t> mDetectQRCodeMinRectDiagonalLength{
      *this, "Detect.QRCode.MinRectDiagonalLength", 14,
      "Minimum length(pixel) of the longest diagonal to reject small rectangle"};
  // Default of 8 slope changes.
  Parameter<std::int32_t> mDetectQRCodeNumSlopeChangeThreshold{
      *this, "Detect.QRCode.NumSlopeChangeThreshold", 8,
      "Threshold for the number of changes in the slope to reject polygon contour"};
  // Stored from the single-precision 0.61.
  Parameter<double> mDetectQRCodeLineSlopeThresholdRad{
      *this, "Detect.QRCode.LineSlopeThresholdRad", static_cast<double>(0.61f),
      "Threshold(radian) to count the slope changes of the line segments of contour"};
  // Default reprojection threshold of 3.0 pixels.
  Parameter<double> mDetectImageTargetHomographyErrThreshold{
      *this, "Detect.ImageTarget.HomographyErrThreshold", 3.0,
      "Homography reprojection threshold in image coordinate system"};
  // At least 800 RANSAC iterations by default.
  Parameter<std::int32_t> mDetectImageTargetHomographyMinIter{
      *this, "Detect.ImageTarget.HomographyMinIter", 800,
      "Minimum iteration number of RANSAC algorithm"};
  // A method selector stored as an integer code; default 1.
  Parameter<std::int32_t> mDetectImageTargetHomographyMethod{
      *this, "Detect.ImageTarget.HomographyMethod", 1, "Homography estimation method"};
  // Off by default.
  Parameter<bool> mDetectImageTargetHomographyNormalizationEnabled{
      *this, "Detect.ImageTarget.HomographyNormalizationEnabled", false,
      "Enable homography normalization"};
  // When applied once per level, 0.5 halves each side: a 640-pixel width becomes 320, then 160,
  // then 80.
  Parameter<double> mTrackerImageTargetPyramidDownScale{
      *this, "Tracker.ImageTarget.PyramidDownScale", 0.5, "Image pyramid down scale factor"};
  // 4, which matches the four entries of each per-level list that follows.
  Parameter<std::int32_t> mTrackerImageTargetPyramidLevel{*this, "Tracker.ImageTarget.PyramidLevel",
                                                          4, "Image pyramid level used in tracker"};
  // One search radius per level: 3 at the first, then 5 at each of the other three.
  Parameter<std::vector<std::int32_t>> mTrackerImageTargetNCCSearchRange{
      *this,
      "Tracker.ImageTarget.NCCSearchRange",
      {3, 5, 5, 5},
      "Searching radius used in finding corner correspondences at each level"};
  // Per-level counts of 200, 50, 25 and 25, which is 300 corners over the four levels.
  Parameter<std::vector<std::int32_t>> mTrackerImageTargetMaxPointsToTrack{
      *this,
      "Tracker.ImageTarget.MaxPointsToTrack",
      {200, 50, 25, 25},
      "Setting how many corners to be tracked (tried) at each level"};
  // A normalized cross-correlation score lies in [-1, 1]; 0.75 is near the top of that range.
  Parameter<double> mTrackerImageTargetNCCMinThreshold{
      *this, "Tracker.ImageTarget.NCCMinThreshold", 0.75,
      "Minimum NCC score to determine a good match"};
  // Each per-level minimum is at or below that level's MaxPointsToTrack entry: 50 ≤ 200, 20 ≤ 50,
  // 20 ≤ 25 and 20 ≤ 25.
  Parameter<std::vector<std::int32_t>> mTrackerImageTargetMinInliersForGoodTrack{
      *this,
      "Tracker.ImageTarget.MinInliersForGoodTrack",
      {50, 20, 20, 20},
      "Tracker should have this inliers per image level at least for successful tracking"};
  // Default 3.0 pixels.
  Parameter<double> mTrackerImageTargetMaxRMSEInPixel{
      *this, "Tracker.ImageTarget.MaxRMSEInPixel", 3.0,
      "Minimum RMSE error for good point, i.e., reprojection error allowance"};
  // Off by default.
  Parameter<bool> mTrackerImageTargetUseLensDistortionLookup{
      *this, "Tracker.ImageTarget.UseLensDistortionLookup", false,
      "Enables camera lens model lookup table for unproject"};
  Parameter<bool> mTrackerSinkNodeEnabled{*this, "Tracker.SinkNode.Enabled", false,
                                          "Enable detector sink node"};
  // Off by default.
  Parameter<bool> mTrackerCADTargetEnabled{*this, "Tracker.CADTarget.Enabled", false,
                                           "Enable Track CADTarget"};
  // A signed 32-bit value, so a seed above 2147483647 cannot be stored; -1 is the negative
  // default.
  Parameter<std::int32_t> mTrackerCADTargetNoiseSeed{
      *this, "Tracker.CADTarget.NoiseSeed", -1,
      "Seed of the CAD tracker's particle noise and resampling; negative: from the random device"};
  // Rotation quaternion w, x, y, z, then translation x, y, z.
  Parameter<std::vector<double>> mDetectorCADTargetDefaultPose{
      *this,
      "Detector.CADTarget.DefaultPose",
      {0.382, 0.822, -0.404, 0.12, 0.075, 0.142, 0.482},
      "Quaternion (w,x,y,z), Translation (x, y, z)"};
  // Three entries in meters; the default is a 0.15 m (15 cm) cube.
  Parameter<std::vector<double>> mDetectorCADTargetSampleCubeSize{
      *this,
      "Detector.CADTarget.SampleCubeSize",
      {0.15, 0.15, 0.15},
      "Cube sample size in meter, (width, height, depth) "};
  // True by default, so the centred ellipsoid mask is in use unless the value is cleared.
  Parameter<bool> mDetectorCADTargetDetectOnlyCenter{
      *this, "Detector.CADTarget.DetectOnlyCenter", true,
      "If set to true, centered ellipsoid mask is used for detection, suppressing input outside of "
      "the ellipsoid."};
  // The three relocator switches are each off by default.
  Parameter<bool> mDetectRelocatorEnabled{*this, "Detect.Relocator.Enabled", false,
                                          "Enable Relocator"};
  Parameter<bool> mDetectRelocatorLogStats{*this, "Detect.Relocator.LogStats", false,
                                           "Enable Relocator Statistics"};
  Parameter<bool> mDetectRelocatorVisualize{*this, "Detect.Relocator.Visualize", false,
                                            "Enable Relocator Visualization"};
  Parameter<bool> mTrackerPoseSmootherEnabled{*this, "Tracker.PoseSmoother.Enabled", false,
                                              "Enable Pose smoother"};
  // A method name as text; the descriptions of the values below refer to MA, EMA and AEMA.
  Parameter<std::string> mTrackerPoseSmootherMethod{*this, "Tracker.PoseSmoother.Method", "AEMA",
                                                    "Pose smoother method to use"};
  // A window of 5 samples.
  Parameter<std::int32_t> mTrackerPoseSmootherWindowSizeMA{
      *this, "Tracker.PoseSmoother.WindowSizeMA", 5, "Window size of MA filter"};
  // Coefficient 0.4.
  Parameter<double> mTrackerPoseSmootherCoeffEMA{*this, "Tracker.PoseSmoother.CoeffEMA", 0.4,
                                                 "Filter coefficient for EMA"};
  // A window of 5 twist differences.
  Parameter<std::int32_t> mTrackerPoseSmootherDiffWindowSizeAEMA{
      *this, "Tracker.PoseSmoother.DiffWindowSizeAEMA", 5,
      "Window size for twist difference for AEMA"};
  // Three values in ascending order (0.05, 0.1, 0.5), the same length as RotCoeffs.
  Parameter<std::vector<double>> mTrackerPoseSmootherRotCriteria{
      *this,
      "Tracker.PoseSmoother.RotCriteria",
      {0.05, 0.1, 0.5},
      "Rotational criteria to apply AEMA"};
  // Three values in descending order (0.6, 0.4, 0.2), the same length as RotCriteria.
  Parameter<std::vector<double>> mTrackerPoseSmootherRotCoeffs{
      *this,
      "Tracker.PoseSmoother.RotCoeffs",
      {0.6, 0.4, 0.2},
      "Rotational coefficients to apply AEMA"};
  // Three ascending values, each 0.0001 or more, the same length as TransCoeffs.
  Parameter<std::vector<double>> mTrackerPoseSmootherTransCriteria{
      *this,
      "Tracker.PoseSmoother.TransCriteria",
      {0.0001, 0.0002, 0.001},
      "Translational criteria to apply AEMA"};
  // Three descending values, matching the rotational coefficients.
  Parameter<std::vector<double>> mTrackerPoseSmootherTransCoeffs{
      *this,
      "Tracker.PoseSmoother.TransCoeffs",
      {0.6, 0.4, 0.2},
      "Translational coefficients to apply AEMA"};
  // On by default.
  Parameter<bool> mTrackerImageTargetMotionPredictionEnabled{
      *this, "Tracker.ImageTarget.MotionPrediction.Enabled", true,
      "Enable motion prediction method."};
  Parameter<bool> mConfigObjectTargetStatic{
      *this, "Config.ObjectTargetStatic", false,
      "Set true if the tracking target is static. i.e., they are not moving."};
  Parameter<bool> mConfigExtendedTrackerEnabled{*this, "Config.ExtendedTrackerEnabled", false,
                                                "Enables the extended tracker."};
  // Empty by default, so no extended-tracker file is named unless the value is set.
  Parameter<std::string> mConfigExtendedTrackerConfigFile{
      *this, "Config.ExtendedTrackerConfigFile", "",
      "SLAM configuration used for the extended tracker purpose"};
  Parameter<bool> mConfigMapTargetRecorderEnabled{*this, "Config.MapTargetRecorder.Enabled", false,
                                                  "Enables the map target creator."};
  // The default name is used when no other name is set.
  Parameter<std::string> mConfigMapTargetRecorderTargetName{
      *this, "Config.MapTargetRecorder.TargetName", "Default_Map_Target",
      "Unique name to save the map target."};
  Parameter<std::string> mConfigMapTargetRecorderOutputPath{
      *this, "Config.MapTargetRecorder.OutputPath", "../", "Path for the saving map target."};
  // Signed 32-bit; the default is -1.
  Parameter<std::int32_t> mConfigMapTargetRecorderBenchmarkRecordingStopTrigger{
      *this, "Config.MapTargetRecorder.BenchmarkRecordingStopTrigger", -1,
      "Configurable trigger to automatically stop recording in case of benchmarking"};
  // Off by default, like the other map-target switch above.
  Parameter<bool> mConfigMapTargetTrackerEnabled{*this, "Config.MapTargetTracker.Enabled", false,
                                                 "Enables the map target tracker."};
};

}  // namespace TALVIQ
