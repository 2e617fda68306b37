/*
 * Tests FileSequenceLoader over a temporary folder of six-digit numbered PNG frames whose red
 * channel encodes the frame number. initialize(folder, loop) must succeed before getNextImage
 * yields frames in name order. Past the end, the loader returns an empty image and logs I42104 on
 * each call, unless looping, in which case it wraps to the first frame. The tests also cover a
 * corrupt frame (E42105), use before initialisation (E42103), a failed reinitialisation that keeps
 * the earlier sequence, and earlier images staying intact after later reads. mLog collects logged
 * messages as payload strings and numeric codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OKAAPI/Private/ImageSource/FileSequenceLoader.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace TOOLS {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::PixelRGB8;
using OKAVision::RGBImage;

// A folder of recorded frames 000000.png, 000001.png, ... whose pixels all hold their number.
class FileSequenceLoaderTest : public testing::Test {
 protected:
  // Each test gets a fresh folder, and TearDown deletes it whatever the test left there.
  void SetUp() override { mFolder = okaapi_test::MakeTempDir("file_sequence"); }
  void TearDown() override { std::filesystem::remove_all(mFolder); }

  // Zero-pads to six digits so names sort in frame order, e.g. 7 gives "000007.png".
  std::filesystem::path framePath(int number) const {
    std::string name = std::to_string(number);
    return mFolder / (std::string(6 - name.size(), '0') + name + ".png");
  }

  void writeFrames(int count) {
    for (int i = 0; i < count; ++i) {
      // Red is 10 times the frame number (frame 2 has red 20), which stays within uint8 up to
      // frame 25; green and blue are fixed.
      const RGBImage image(4, 3, PixelRGB8{{static_cast<uint8_t>(i * 10), 1, 2}});
      ASSERT_TRUE(OKAVision::SaveImage(image, framePath(i).string(), false, 80));
    }
  }

  // The frame number a returned image holds, or -1 for an empty image.
  static int FrameNumber(const RGBImage& image) {
    if (image.empty()) return -1;
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 3);
    // Reads the bottom-right pixel (3, 2) and divides its red by 10, e.g. red 20 gives frame 2.
    return image.at(3, 2)[0] / 10;
  }

  using Codes = std::vector<std::uint32_t>;

  // Declared before the loader, so it is constructed first and captures every message the loader
  // logs during the test.
  okaapi_test::LogCapture mLog;
  std::filesystem::path mFolder;
  FileSequenceLoader mLoader{nullptr};
};

TEST_F(FileSequenceLoaderTest, WithoutLoopEveryRequestAfterTheLastLogsTheEnd) {
  writeFrames(3);
  // A CSV file and a subfolder sit beside the frames; the three-frame count below shows both are
  // skipped.
  std::ofstream(mFolder / "data.csv") << "frame\n";
  std::filesystem::create_directory(mFolder / "640_480");
  ASSERT_TRUE(mLoader.initialize(mFolder, false));
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 0);
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 1);
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 2);
  // Nothing is logged while frames remain; the end message only starts once the sequence is
  // exhausted.
  EXPECT_TRUE(mLog.codes().empty());
  // Without looping, the end is not sticky-silent: every further request logs the end message
  // again.
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), -1);
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), -1);
  EXPECT_EQ(mLog.payloads(), (std::vector<std::string>{"[I42104] [End of file sequence reached]",
                                                       "[I42104] [End of file sequence reached]"}));
}

TEST_F(FileSequenceLoaderTest, WithLoopTheFirstImageFollowsTheLast) {
  writeFrames(2);
  ASSERT_TRUE(mLoader.initialize(mFolder, true));
  for (int expected : {0, 1, 0, 1, 0}) EXPECT_EQ(FrameNumber(mLoader.getNextImage()), expected);
}

TEST_F(FileSequenceLoaderTest, CorruptFileInTheMiddleIsSkippedWithItsMessage) {
  writeFrames(3);
  // Overwrites frame 1 with a PNG-like header followed by junk, so the file is still listed by
  // name but fails to decode.
  std::ofstream(framePath(1), std::ios::binary | std::ios::trunc) << "\x89PNG garbage";
  ASSERT_TRUE(mLoader.initialize(mFolder, false));
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 0);
  // A failed decode returns an empty image, just like the end of the sequence; only the logged
  // E42105 tells the two cases apart.
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), -1);
  EXPECT_EQ(mLog.payloads(),
            (std::vector<std::string>{"[E42105] [Failed to load image \"" + framePath(1).string() +
                                      "\". File might be corrupted]"}));
  // The position moved past the corrupt file, so the next call delivers frame 2 instead of
  // retrying frame 1.
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 2);
}

TEST_F(FileSequenceLoaderTest, UninitialisedLoaderLogsThatItIsNotInitialised) {
  EXPECT_TRUE(mLoader.getNextImage().empty());
  EXPECT_EQ(mLog.payloads(),
            (std::vector<std::string>{
                "[E42103] [Cannot get next image. File sequence loader not initialized]"}));
  // A folder without image files does not initialise it.
  std::ofstream(mFolder / "calibration.json") << "{}";
  // A folder holding only a JSON file and a missing folder both fail. The code list below has only
  // the two E42103 entries from the getNextImage calls, so these failures log no code here.
  EXPECT_FALSE(mLoader.initialize(mFolder, true));
  EXPECT_FALSE(mLoader.initialize(mFolder / "missing", true));
  EXPECT_TRUE(mLoader.getNextImage().empty());
  EXPECT_EQ(mLog.codes(), (Codes{42103, 42103}));
}

TEST_F(FileSequenceLoaderTest, FailedReinitialisationKeepsTheEarlierSequence) {
  writeFrames(2);
  ASSERT_TRUE(mLoader.initialize(mFolder, false));
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 0);
  const std::filesystem::path empty = okaapi_test::MakeTempDir("file_sequence_empty");
  // A failed initialize leaves the earlier list and position in place, so the next frame is still
  // 1.
  EXPECT_FALSE(mLoader.initialize(empty, false));
  EXPECT_EQ(FrameNumber(mLoader.getNextImage()), 1);
  std::filesystem::remove_all(empty);
}

TEST_F(FileSequenceLoaderTest, ReturnedImagesShareTheLoadersLastImageAndSurviveTheNextRead) {
  writeFrames(2);
  ASSERT_TRUE(mLoader.initialize(mFolder, false));
  // The first image is kept while the second is read; it must still hold frame 0, so a later read
  // does not overwrite an image already returned.
  const RGBImage first = mLoader.getNextImage();
  const RGBImage second = mLoader.getNextImage();
  EXPECT_EQ(FrameNumber(first), 0);
  EXPECT_EQ(FrameNumber(second), 1);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TOOLS
}  // namespace TALVIQ
