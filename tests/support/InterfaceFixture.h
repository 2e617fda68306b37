#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OKAAPI/TrackingFramework.h"
#include "support/LogCapture.h"

namespace okaapi_test {

// A target folder with the image targets "poster" and "cover", a clean log, and the interface
// context torn down after each test.
class InterfaceFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the target path and `names` and initialises; returns initialize()'s result.
  bool Initialize(const std::vector<std::string>& names = {"poster", "cover"});

  // The codes logged since the last call (or since SetUp).
  std::vector<std::uint32_t> NewCodes();

  std::filesystem::path mData;
  LogCapture mLog;
  // The test's handle; destroying it (TearDown) tears the shared context down.
  std::unique_ptr<TALVIQ::TrackingFramework> mTracking;
  std::size_t mSeen = 0;
};

// A uniform image of the interface with N channels.
template <int N>
TALVIQ::Image<N> UniformImage(int width, int height, std::uint8_t value) {
  TALVIQ::Image<N> image;
  image.width = width;
  image.height = height;
  image.channels = N;
  image.step = width * N;
  image.data.assign(static_cast<std::size_t>(width) * height * N, value);
  return image;
}

}  // namespace okaapi_test
