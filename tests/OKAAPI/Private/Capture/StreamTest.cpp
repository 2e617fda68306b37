/*
 * Tests the Stream base class through PlainStream, a minimal subclass. Its open calls beginOpen,
 * setConnectedSize and markOpen in that order, and it returns no device controls. The tests cover
 * storing and copying out submitted buffers, dropping buffers of the wrong size or null data, a
 * zero-sized frame buffer, properties without controls, and FlipBgrToRgb.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OKAAPI/Private/Capture/Stream.h"

namespace TALVIQ {
namespace Capture {
namespace {
namespace OKAAPI_TEST_UNIT {

// A stream whose frames are already top-down RGB, as the V4L2 backend delivers them.
class PlainStream : public Stream {
 public:
  // Closes in the destructor so the stream is shut down before the object goes away.
  ~PlainStream() override { close(); }
  bool open(Context* owner, deviceInfo*, uint32 width, uint32 height, uint32, uint32) override {
    beginOpen(owner);
    setConnectedSize(width, height);
    markOpen();
    return true;
  }
  uint32 getFOURCC() const override { return 0; }

 protected:
  // Returning no controls for every group is what makes each property call below fail.
  DeviceControls* controls(PropertyGroup) override { return nullptr; }
};

TEST(StreamTest, PlainCopyStoresSamplesThatFitAndDropsLargerOnes) {
  PlainStream stream;
  // A 2x1 frame takes 6 bytes of RGB.
  ASSERT_TRUE(stream.open(nullptr, nullptr, 2, 1, 0, 0));
  const std::vector<uint8> frame = {1, 2, 3, 4, 5, 6};
  stream.submitBuffer(frame.data(), frame.size());
  std::vector<uint8> out(6);
  ASSERT_TRUE(stream.captureFrame(out.data(), out.size()));
  EXPECT_EQ(out, frame);

  // A 7-byte sample and a null pointer are both dropped. The first frame stays and the count stays
  // 1. Stderr is captured only to keep their warnings out of the test output.
  const std::vector<uint8> larger(7, 9);
  testing::internal::CaptureStderr();
  stream.submitBuffer(larger.data(), larger.size());
  stream.submitBuffer(nullptr, 6);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stream.captureFrame(out.data(), out.size()));
  EXPECT_EQ(out, frame);
  EXPECT_EQ(stream.frameCount(), 1u);
}

TEST(StreamTest, WithoutCameraControlsEveryPropertyIsRefused) {
  PlainStream stream;
  ASSERT_TRUE(stream.open(nullptr, nullptr, 2, 1, 0, 0));
  PropertyRange range;
  int32 value = 0;
  for (int32 id = 0; id < kCapturePropertyCount; ++id) {
    EXPECT_FALSE(stream.getPropertyLimits(id, range));
    EXPECT_FALSE(stream.setProperty(id, 1));
    EXPECT_FALSE(stream.getProperty(id, value));
    EXPECT_FALSE(stream.setAutoProperty(id, true));
  }
}

TEST(StreamTest, EmptyBufferAfterCloseReportsAndCopiesNothing) {
  PlainStream stream;
  // A 0x0 size leaves the frame buffer empty, so submitting logs both messages shown. captureFrame
  // still returns true but leaves the destination bytes at 4.
  ASSERT_TRUE(stream.open(nullptr, nullptr, 0, 0, 0, 0));
  const std::vector<uint8> sample(3, 1);
  testing::internal::CaptureStderr();
  stream.submitBuffer(sample.data(), sample.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERR ] Stream::m_frameBuffer size is 0 - cant store frame buffers!\n"
            "Warning: captureFrame received incorrect buffer size (got 3 want 0)\n");
  std::vector<uint8> out(3, 4);
  EXPECT_TRUE(stream.captureFrame(out.data(), out.size()));
  EXPECT_EQ(out, std::vector<uint8>(3, 4));
}

TEST(StreamTest, FlipBgrToRgbIsItsOwnInverse) {
  std::vector<uint8> source(5 * 4 * 3);
  // i * 11 wraps within uint8, giving distinct byte values across the image.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8>(i * 11);
  std::vector<uint8> once(source.size());
  std::vector<uint8> twice(source.size());
  FlipBgrToRgb(source.data(), once.data(), 5, 4);
  FlipBgrToRgb(once.data(), twice.data(), 5, 4);
  // Rows are reversed and channels swapped, so applying the flip twice restores the source.
  EXPECT_EQ(twice, source);
  // First output pixel: last source row, first pixel, channels reversed.
  EXPECT_EQ(once[0], source[3 * 5 * 3 + 2]);
  EXPECT_EQ(once[2], source[3 * 5 * 3 + 0]);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace Capture
}  // namespace TALVIQ
