/*
 * Tests the file-sequence image source through the exported interface. Before initialize() both
 * sources are refused with 10001. After initialisation, a missing folder is refused with 42101 and
 * a folder of written PNG frames is accepted with 42102. Each process() call without an image then
 * takes the next frame. When the folder runs dry, process() fails with 29001, the state becomes 3
 * and the last image is cleared, until a new initialisation.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/InterfaceFixture.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Codes = std::vector<std::uint32_t>;

class TrackingFrameworkImageSourceTest : public okaapi_test::InterfaceFixture {
 protected:
  // A folder of `count` 640 x 480 PNG frames.
  fs::path WriteSequence(int count) {
    const fs::path folder = mData / "sequence";
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      // Frame i has 10 * i in its first channel, so the first byte of the last processed image
      // shows which frame was processed.
      const OKAVision::RGBImage frame(640, 480, OKAVision::PixelRGB8{{static_cast<OKAVision::uint8>(10 * i), 0, 0}});
      EXPECT_TRUE(OKAVision::SaveImage(frame, (folder / ("frame" + std::to_string(i) + ".png")).string(), false, 80));
    }
    return folder;
  }
};

TEST_F(TrackingFrameworkImageSourceTest, SourcesNeedAnInitializedFramework) {
  EXPECT_FALSE(TOOLS::activateImageSourceFileSequence(mData.string(), false));
  EXPECT_FALSE(TOOLS::activateImageSourceUSBCamera(0));
  // Each of the two refused activations logs 10001; the USB setting below is accepted even without
  // initialisation.
  EXPECT_EQ(NewCodes(), (Codes{10001, 10001}));
  EXPECT_TRUE(TOOLS::useAutomaticUSBCameraSetting(false));
}

TEST_F(TrackingFrameworkImageSourceTest, FileSequenceRunsDryAndStopsTheFramework) {
  ASSERT_TRUE(Initialize());
  EXPECT_FALSE(TOOLS::activateImageSourceFileSequence((mData / "absent").string(), false));
  EXPECT_EQ(NewCodes(), Codes{42101});
  ASSERT_TRUE(TOOLS::activateImageSourceFileSequence(WriteSequence(2).string(), false));
  EXPECT_EQ(NewCodes(), Codes{42102});
  EXPECT_FALSE(TOOLS::useAutomaticUSBCameraSetting(true));
  EXPECT_EQ(NewCodes(), Codes{42210});
  EXPECT_TRUE(mTracking->process());
  EXPECT_TRUE(mTracking->process());
  // After two calls this is the second frame, whose first byte is 10 * 1.
  EXPECT_EQ(mTracking->getLastProcessedImage().data[0], 10);
  // Drops the codes of the two good frames, so the next check sees only the failing call's codes.
  NewCodes();
  EXPECT_FALSE(mTracking->process());
  const Codes codes = NewCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 29001u);
  EXPECT_EQ(mTracking->getFrameworkState(), 3);
  EXPECT_TRUE(mTracking->getLastProcessedImage().data.empty());
  EXPECT_EQ(NewCodes(), Codes{26100});
  // A new initialisation releases the source.
  { TrackingFramework teardown; }
  ASSERT_TRUE(Initialize());
  // The re-initialised framework has no source, so process() without an image fails with 21100.
  EXPECT_FALSE(mTracking->process());
  EXPECT_EQ(NewCodes(), Codes{21100});
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
