/*
 * Builds small SLAM maps for map-target tests and stores them the way a map target is kept.
 * SampleMap and SmallMap fill a Map reproducibly from seeded engines. MapTargetDataBytes
 * serializes a map with a cereal portable binary archive in either byte order, and
 * WriteMapTargetFolder writes those bytes with a settings text. ExpectSameMap checks a map read
 * back against the original, field by field and through its index tables.
 */
#include "support/MapTargetAuthoring.h"

#include <gtest/gtest.h>

#include <cereal/archives/portable_binary.hpp>
#include <random>
#include <sstream>

#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

namespace okaapi_test {

namespace {

using RIRERI::ElementID;
using RIRERI::SLAM::Keypoint;
using RIRERI::SLAM::Map;

OKAVision::BinaryDescriptor randomDescriptor(std::mt19937& engine) {
  OKAVision::BinaryDescriptor d;
  // Each 64-bit word is built from two 32-bit draws of the engine, one of them shifted into the
  // upper half.
  for (auto& word : d.words) word = (static_cast<std::uint64_t>(engine()) << 32) | engine();
  return d;
}

std::shared_ptr<OKAVision::GrayImagePyramid> texturedPyramid(std::mt19937& engine) {
  OKAVision::GrayImage image;
  image.allocate(64, 48);
  std::uniform_int_distribution<int> noise(0, 40);
  for (OKAVision::int32 y = 0; y < 48; ++y) {
    for (OKAVision::int32 x = 0; x < 64; ++x) {
      // A checkerboard of 8-pixel squares with noise: dark squares take 0..40 and bright ones
      // 180..220, so the pyramid has texture.
      image.at(x, y)[0] = static_cast<OKAVision::uint8>(((x / 8 + y / 8) % 2) * 180 + noise(engine));
    }
  }
  auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.5);
  pyramid->build(image, false, 5, 1.0, false);
  return pyramid;
}

}  // namespace

std::shared_ptr<Map> SampleMap(unsigned seed, const std::string& name) {
  // Every random value comes from this one engine, so the same seed gives the same map.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto map = std::make_shared<Map>(0, name);

  ElementID keyframes[3];
  for (int k = 0; k < 3; ++k) {
    // Keyframe k turns by 0.1 (k + 1) + 0.01 seed radians about a random axis with z = 1 before
    // normalising, and moves by (0.05 k, -0.02 k, 0.5 + 0.1 k).
    const OKAVision::SE3d pose(
        Eigen::Quaterniond(Eigen::AngleAxisd(0.1 * (k + 1) + 0.01 * seed, Eigen::Vector3d(unit(engine), unit(engine), 1.0).normalized())),
        Eigen::Vector3d(0.05 * k, -0.02 * k, 0.5 + 0.1 * k));
    keyframes[k] = map->addKeyframe(pose, texturedPyramid(engine));
    auto& keypoints = map->mKeyframes.at(keyframes[k]).mKeypoints;
    // The keyframes get 4, 5 and 6 keypoints. Keypoint i has corner value 1 for i = 0 and 20 + i
    // otherwise, is an observation for even i, and carries i % 4 descriptors (0 to 3).
    for (int i = 0; i < 4 + k; ++i) {
      Keypoint keypoint;
      keypoint.mPos = Eigen::Vector2d(10.0 + 7.5 * i + unit(engine), 12.0 + 5.25 * i);
      keypoint.mCornerValue = i == 0 ? 1.0 : 20.0 + i;
      keypoint.mIsObservation = i % 2 == 0;
      for (int d = 0; d < i % 4; ++d) keypoint.mDescriptors.push_back(randomDescriptor(engine));
      keypoints.push_back(keypoint);
    }
  }

  for (int p = 0; p < 6; ++p) {
    // Points step down in z by 0.01 each; only points 0 and 1 pass true to addMapPoint, and point
    // 4 alone gets mAuxFlag.
    const Eigen::Vector3d position(unit(engine) * 0.1, unit(engine) * 0.1, -0.01 * p);
    const ElementID point = map->addMapPoint(position, p < 2);
    RIRERI::SLAM::MapPoint& stored = map->mMapPoints.at(point);
    stored.mAuxFlag = p == 4;
    ElementID first;
    for (int k = 0; k < 3; ++k) {
      // This skips one keyframe per point: p = 0 skips k = 2, p = 1 skips k = 1 and p = 2 skips k
      // = 0, so each point gets two observations in this loop.
      if ((p + k) % 3 == 2) continue;  // not every keyframe sees every point
      const ElementID observation = map->addMapPointObservation(
          keyframes[k], point, Eigen::Vector2d(20.0 + p, 30.0 - k),
          Eigen::Vector2d(0.01 * p, -0.02 * k));
      auto& record = map->mMapPointObservations.at(observation);
      // mConstant follows the parity of p + k, and an observation gets one descriptor for k = 0 or
      // 2 and two for k = 1.
      record.mConstant = (p + k) % 2 == 0;
      for (int d = 0; d <= k % 2; ++d) record.mDescriptors.push_back(randomDescriptor(engine));
      // The lowest observing keyframe and its observation become the point's reference keyframe
      // and reference observation.
      if (!first.isValid()) {
        first = observation;
        stored.mReferenceKeyframeID = keyframes[k];
        stored.mReferenceObservationID = observation;
      }
    }
  }
  // A second observation of point 1 by keyframe 1: the first stays in the point's index.
  map->addMapPointObservation(keyframes[0], ElementID(1, 0), Eigen::Vector2d(21.5, 29.5),
                              Eigen::Vector2d(0.011, 0.0));
  // The version is seed + 3, so maps with different seeds also differ in version.
  map->mVersion.store(seed + 3);
  return map;
}

std::shared_ptr<Map> SmallMap(const std::string& name) {
  // The fixed seed of 1 makes both descriptors the same on every call; the map has one keyframe,
  // keypoint, point and observation.
  std::mt19937 engine(1);
  auto map = std::make_shared<Map>(0, name);
  OKAVision::GrayImage image;
  image.allocate(8, 8);
  for (OKAVision::int32 y = 0; y < 8; ++y) {
    for (OKAVision::int32 x = 0; x < 8; ++x) image.at(x, y)[0] = static_cast<OKAVision::uint8>(30 * x + 7 * y);
  }
  auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.9);
  pyramid->build(image, false, 5, 1.0, false);
  // The quaternion w = 0.8, y = 0.6 has unit norm (0.64 + 0.36 = 1) and turns about y by 2
  // acos(0.8), about 73.7 degrees.
  const ElementID keyframe = map->addKeyframe(
      OKAVision::SE3d(Eigen::Quaterniond(0.8, 0.0, 0.6, 0.0), Eigen::Vector3d(0.0, 0.0, 0.5)), pyramid);
  Keypoint keypoint;
  keypoint.mPos = Eigen::Vector2d(3.0, 4.0);
  keypoint.mCornerValue = 1.0;
  keypoint.mIsObservation = true;
  keypoint.mDescriptors.push_back(randomDescriptor(engine));
  map->mKeyframes.at(keyframe).mKeypoints.push_back(keypoint);
  const ElementID point = map->addMapPoint(Eigen::Vector3d(0.01, 0.02, 0.0), true);
  const ElementID observation = map->addMapPointObservation(keyframe, point, Eigen::Vector2d(3.0, 4.0),
                                                            Eigen::Vector2d(0.02, 0.04));
  map->mMapPoints.at(point).mReferenceKeyframeID = keyframe;
  map->mMapPoints.at(point).mReferenceObservationID = observation;
  map->mMapPointObservations.at(observation).mDescriptors.push_back(randomDescriptor(engine));
  map->mVersion.store(1);
  return map;
}

std::string MapTargetDataBytes(const Map& map, ByteOrder order) {
  std::ostringstream stream(std::ios::binary);
  std::string reason;
  {
    // The archive sits in its own scope, so it is destroyed and its output finished before
    // stream.str() reads the bytes.
    cereal::PortableBinaryOutputArchive archive(
        stream, order == ByteOrder::kBig
                    ? cereal::PortableBinaryOutputArchive::Options::BigEndian()
                    : cereal::PortableBinaryOutputArchive::Options::LittleEndian());
    // A failed save returns an empty string, which WriteMapTargetFolder takes as failure; the
    // reason is not passed on.
    if (!map.save(archive, reason)) return std::string();
  }
  return stream.str();
}

// An ASSERT_* failure returns from this function only and skips the remaining checks; an EXPECT_*
// failure is recorded and checking goes on.
void ExpectSameMap(const Map& a, const Map& b) {
  EXPECT_EQ(a.mName, b.mName);
  EXPECT_EQ(a.mVersion.load(), b.mVersion.load());
  EXPECT_EQ(a.mLastKeyframeID, b.mLastKeyframeID);
  EXPECT_EQ(a.mLastMapPointID, b.mLastMapPointID);
  EXPECT_EQ(a.mLastMapPointObservationID, b.mLastMapPointObservationID);
  ASSERT_EQ(a.mKeyframes.size(), b.mKeyframes.size());
  for (const auto& [id, keyframe] : a.mKeyframes) {
    ASSERT_EQ(b.mKeyframes.count(id), 1u);
    const RIRERI::SLAM::Keyframe& other = b.mKeyframes.at(id);
    EXPECT_EQ(other.mID, keyframe.mID);
    // Rotations are compared by quaternion coefficients with exact equality, so serialization must
    // reproduce every double exactly.
    EXPECT_EQ(other.mPoseWorldToCamera.mRotation.coeffs(), keyframe.mPoseWorldToCamera.mRotation.coeffs());
    EXPECT_EQ(other.mPoseWorldToCamera.mTranslation, keyframe.mPoseWorldToCamera.mTranslation);
    EXPECT_EQ(other.mPoseCameraToWorld.mTranslation, keyframe.mPoseCameraToWorld.mTranslation);
    ASSERT_EQ(other.mKeypoints.size(), keyframe.mKeypoints.size());
    for (std::size_t i = 0; i < keyframe.mKeypoints.size(); ++i) {
      EXPECT_EQ(other.mKeypoints[i].mPos, keyframe.mKeypoints[i].mPos);
      EXPECT_EQ(other.mKeypoints[i].mCornerValue, keyframe.mKeypoints[i].mCornerValue);
      EXPECT_EQ(other.mKeypoints[i].mIsObservation, keyframe.mKeypoints[i].mIsObservation);
      EXPECT_EQ(other.mKeypoints[i].mDescriptors, keyframe.mKeypoints[i].mDescriptors);
    }
  }
  ASSERT_EQ(a.mMapPoints.size(), b.mMapPoints.size());
  for (const auto& [id, point] : a.mMapPoints) {
    const RIRERI::SLAM::MapPoint& other = b.mMapPoints.at(id);
    EXPECT_EQ(other.mID, point.mID);
    EXPECT_EQ(other.mPos, point.mPos);
    EXPECT_EQ(other.mFixed, point.mFixed);
    EXPECT_EQ(other.mAuxFlag, point.mAuxFlag);
    EXPECT_EQ(other.mReferenceKeyframeID, point.mReferenceKeyframeID);
    EXPECT_EQ(other.mReferenceObservationID, point.mReferenceObservationID);
  }
  ASSERT_EQ(a.mMapPointObservations.size(), b.mMapPointObservations.size());
  for (const auto& [id, observation] : a.mMapPointObservations) {
    const RIRERI::SLAM::MapPointObservation& other = b.mMapPointObservations.at(id);
    EXPECT_EQ(other.mID, observation.mID);
    EXPECT_EQ(other.mMapPointID, observation.mMapPointID);
    EXPECT_EQ(other.mKeyframeID, observation.mKeyframeID);
    EXPECT_EQ(other.mPosInImage, observation.mPosInImage);
    EXPECT_EQ(other.mPosInCam, observation.mPosInCam);
    EXPECT_EQ(other.mConstant, observation.mConstant);
    EXPECT_EQ(other.mDescriptors, observation.mDescriptors);
  }
  EXPECT_EQ(a.mMapPointToKeyframeObservations, b.mMapPointToKeyframeObservations);
  EXPECT_EQ(a.mKeyframeToObservations, b.mKeyframeToObservations);
  EXPECT_EQ(a.mKeyframeToMapPoints, b.mKeyframeToMapPoints);
}

std::string MapTargetSettingsText(const std::string& targetName, double axisSize,
                                  std::uint64_t version) {
  // Only the name, axis size and version are set; every other member keeps the default of
  // MapTargetDetectableData.
  RIRERI::MapTargetDetectableData data;
  data.mTargetName = targetName;
  data.mAxisSize = axisSize;
  data.mVersion.store(version);
  std::string text;
  std::string reason;
  // The call's result and reason are not checked; whatever text it leaves is returned.
  RIRERI::makeMapTargetSettingsJson(data, text, reason);
  return text;
}

bool WriteMapTargetFolder(const std::filesystem::path& targetDataPath, const std::string& name,
                          const Map& map, ByteOrder order) {
  namespace files = RIRERI::TargetFiles;
  const std::filesystem::path folder = targetDataPath / (files::kFolderPrefix + name);
  std::error_code error;
  // A folder that cannot be created is not reported here; it shows up as a failed write below.
  std::filesystem::create_directories(folder, error);
  const std::string bytes = MapTargetDataBytes(map, order);
  // The bytes are checked first, so nothing is written when serialization fails; then the settings
  // (axis size 0.1, the map's version) and the data are written, stopping at the first failed
  // write.
  return !bytes.empty() &&
         WriteFileBytes(folder / files::kMapConfigFile,
                        MapTargetSettingsText(name, 0.1, map.mVersion.load())) &&
         WriteFileBytes(folder / files::kMapDataFile, bytes);
}

}  // namespace okaapi_test
