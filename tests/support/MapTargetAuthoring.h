#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "RIRERI/SLAM/Common/Map.h"
#include "support/ImageTargetWriter.h"

namespace okaapi_test {

// A small hand-built map of key 0, reproducible from `seed`: three keyframes (64 x 48 textured
// images, 4 levels, factor 0.5, distinct poses; keypoints with 0 to 3 descriptors, some of
// them observations), six map points (two fixed, one auxiliary, every reference set), an
// observation per point and keyframe where the point is visible (a point seen twice by one
// keyframe too), descriptors on observations, and version `seed + 3`. Named `name`.
std::shared_ptr<RIRERI::SLAM::Map> SampleMap(unsigned seed, const std::string& name = "sample");

// The smallest useful map: one keyframe of an 8 x 8 image (4 levels, factor 0.9) with one
// keypoint, one map point and its observation, version 1.
std::shared_ptr<RIRERI::SLAM::Map> SmallMap(const std::string& name = "small");

// Checks (gtest expectations) that two maps hold the same name, version, last ids, elements
// (every field; keyframe pyramids are not compared) and indexes.
void ExpectSameMap(const RIRERI::SLAM::Map& a, const RIRERI::SLAM::Map& b);

// The data file of `map` (portable binary, marker of `order`, then Map::save). Empty when the
// map cannot be stored.
std::string MapTargetDataBytes(const RIRERI::SLAM::Map& map, ByteOrder order);

// The settings file text (name, axis size, version).
std::string MapTargetSettingsText(const std::string& targetName, double axisSize,
                                  std::uint64_t version);

// Writes the folder <targetDataPath>/"TRACK_" + name with the settings of `name` (axis size
// 0.1, the map's version) and the data file of `map` in byte order `order`. False when a file
// cannot be written.
bool WriteMapTargetFolder(const std::filesystem::path& targetDataPath, const std::string& name,
                          const RIRERI::SLAM::Map& map, ByteOrder order = ByteOrder::kLittle);

}  // namespace okaapi_test
