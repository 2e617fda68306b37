// ctest-labels: threaded
#include "OKAVision/Image/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPaths.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  // Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Smooth content, so JPEG round trips stay close to the original.
template <typename P>
Image<P> MakeGradient(int32 width, int32 height) {
  // Each channel is 20 + 4x + 3y + 30c. At 23x17 the largest is 216, but larger images such as
  // 40x30 wrap modulo 256 in the cast.
  Image<P> image;
  image.allocate(width, height);
  for (int32 y = 0; y < height; ++y) {
    for (int32 x = 0; x < width; ++x) {
      for (int c = 0; c < P::kChannels; ++c) {
        image.at(x, y)[c] = static_cast<uint8>(20 + 4 * x + 3 * y + 30 * c);
      }
    }
  }
  return image;
}

// Largest channel difference over the image; -1 when the sizes differ.
template <typename P>
int MaxDifference(const Image<P>& a, const Image<P>& b) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  int largest = 0;
  for (int32 y = 0; y < a.height(); ++y) {
    for (int32 x = 0; x < a.width(); ++x) {
      for (int c = 0; c < P::kChannels; ++c) {
        largest = std::max(largest, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
      }
    }
  }
  return largest;
}

template <typename P>
Image<P> FlippedCopy(const Image<P>& image) {
  Image<P> flipped;
  flipped.allocate(image.width(), image.height());
  for (int32 y = 0; y < image.height(); ++y) {
    for (int32 x = 0; x < image.width(); ++x) {
      flipped.at(x, image.height() - 1 - y) = image.at(x, y);
    }
  }
  return flipped;
}

class ImageFileTest : public ::testing::Test {
 public:
  // Public so the free helper CheckRoundTrips can build paths inside the fixture's temporary
  // folder.
  std::string path(const std::string& name) const { return (mDir / name).string(); }

 protected:
  // The flip settings are process-wide and outlive a test, so both are cleared before each test
  // and again after it.
  void SetUp() override {
    mDir = okaapi_test::MakeTempDir("imagefile");
    SetFlipVerticallyOnLoad(false);
    SetFlipVerticallyOnWrite(false);
  }
  void TearDown() override {
    SetFlipVerticallyOnLoad(false);
    SetFlipVerticallyOnWrite(false);
  }

  fs::path mDir;
};

struct RoundTripCase {
  const char* name;
  int tolerance;  // 0: lossless
};

// Every codec ending in both spellings, with 1 and 3 channels.
const RoundTripCase kRoundTrips[] = {
    {"a.png", 0}, {"a.PNG", 0}, {"a.bmp", 0}, {"a.BMP", 0}, {"a.jpg", 6}, {"a.JPG", 6},
};

template <typename P>
void CheckRoundTrips(const ImageFileTest& fixture, const std::string& prefix) {
  const Image<P> image = MakeGradient<P>(23, 17);
  for (const RoundTripCase& c : kRoundTrips) {
    const std::string file = fixture.path(prefix + c.name);
    // Written without flip at quality 95, which keeps the JPEG cases within a tolerance of 6.
    ASSERT_TRUE(SaveImage(image, file, false, 95)) << file;
    const Image<P> loaded = ReadImageFile<P>(file);
    EXPECT_EQ(loaded.channels(), P::kChannels) << file;
    const int difference = MaxDifference(loaded, image);
    // A non-negative difference also proves the loaded image has the written size, since
    // MaxDifference gives -1 on a mismatch.
    EXPECT_GE(difference, 0) << file;
    EXPECT_LE(difference, c.tolerance) << file;
  }
}

TEST_F(ImageFileTest, RoundTripsEveryCodecFormatAndChannelCount) {
  CheckRoundTrips<PixelGray8>(*this, "grey_");
  CheckRoundTrips<PixelRGB8>(*this, "rgb_");
}

TEST_F(ImageFileTest, PgmEndingsUseOurWriterForGreyAndAreRefusedForRgb) {
  const GrayImage grey = MakeGradient<PixelGray8>(5, 4);
  for (const char* name : {"a.pgm", "a.PGM"}) {
    ASSERT_TRUE(SaveImage(grey, path(name), false, 80));
    // The 11-byte header reads P5, then width and height, then the maximum value 255, before the
    // raw pixels.
    EXPECT_EQ(ReadBytes(path(name)).substr(0, 11), "P5\n5 4\n255\n");
  }
  // The lower-case ending loads through our reader, the upper-case one through the codec,
  // which reads binary greymaps too.
  EXPECT_EQ(MaxDifference(LoadImage(path("a.pgm"), false), grey), 0);
  EXPECT_EQ(MaxDifference(LoadImage(path("a.PGM"), false), grey), 0);

  // An RGB image to a .pgm path is refused, and no file is left behind.
  EXPECT_FALSE(SaveImage(MakeGradient<PixelRGB8>(5, 4), path("rgb.pgm"), false, 80));
  EXPECT_FALSE(fs::exists(path("rgb.pgm")));
}

TEST_F(ImageFileTest, UnknownEndingsAndShortPathsWriteNothing) {
  const GrayImage grey = MakeGradient<PixelGray8>(4, 4);
  const RGBImage rgb = MakeGradient<PixelRGB8>(4, 4);
  // Endings must be all lower or all upper case. Mixed case, no ending, a trailing .txt, .jpeg and
  // .tif are all refused for both pixel types, and nothing is written.
  for (const char* name : {"a.jpeg", "a.tif", "a.Png", "a.pNG", "a", "a.png.txt"}) {
    EXPECT_FALSE(SaveImage(grey, path(name), false, 80)) << name;
    EXPECT_FALSE(SaveImage(rgb, path(name), false, 80)) << name;
    EXPECT_FALSE(fs::exists(path(name))) << name;
  }
  // Paths too short to hold a known ending fail to save and load as empty images.
  for (const char* shortPath : {"", "a", "png", ".pn"}) {
    EXPECT_FALSE(SaveImage(grey, shortPath, false, 80)) << shortPath;
    EXPECT_TRUE(LoadImage(shortPath, false).empty()) << shortPath;
  }
  // Empty images are refused even with a valid ending.
  EXPECT_FALSE(SaveImage(GrayImage(), path("empty.png"), false, 80));
  EXPECT_FALSE(SaveImage(RGBImage(), path("empty.png"), false, 80));
  EXPECT_FALSE(fs::exists(path("empty.png")));
}

TEST_F(ImageFileTest, ReportsUnwritableDestinations) {
  const GrayImage grey = MakeGradient<PixelGray8>(4, 4);
  for (const char* name : {"a.png", "a.bmp", "a.jpg", "a.pgm"}) {
    // Saving into a folder that does not exist must fail for every writer, including the PGM one.
    EXPECT_FALSE(SaveImage(grey, (mDir / "missing_folder" / name).string(), false, 80)) << name;
  }
}

TEST_F(ImageFileTest, MissingCorruptAndTruncatedFilesLoadEmpty) {
  EXPECT_TRUE(ReadImageFile<PixelRGB8>(path("missing.png")).empty());
  EXPECT_TRUE(ReadImageFile<PixelGray8>(path("missing.png")).empty());
  EXPECT_TRUE(LoadImage(path("missing.pgm"), false).empty());

  WriteBytes(path("garbage.png"), "this is not an image at all, just some text bytes");
  WriteBytes(path("empty.jpg"), "");
  const RGBImage rgb = MakeGradient<PixelRGB8>(40, 30);
  ASSERT_TRUE(SaveImage(rgb, path("full.png"), false, 80));
  const std::string png = ReadBytes(path("full.png"));
  WriteBytes(path("truncated.png"), png.substr(0, png.size() / 2));
  std::string corrupt = png;
  // XOR with 0x5a flips bits in the middle byte of an otherwise valid PNG.
  corrupt[png.size() / 2] = static_cast<char>(corrupt[png.size() / 2] ^ 0x5a);
  WriteBytes(path("corrupt.png"), corrupt);
  ASSERT_TRUE(SaveImage(MakeGradient<PixelGray8>(40, 30), path("full.pgm"), false, 80));
  const std::string pgm = ReadBytes(path("full.pgm"));
  // Dropping only the last byte leaves the header intact but the pixel data one byte short.
  WriteBytes(path("truncated.pgm"), pgm.substr(0, pgm.size() - 1));

  for (const char* name : {"garbage.png", "empty.jpg", "truncated.png", "corrupt.png"}) {
    EXPECT_TRUE(ReadImageFile<PixelRGB8>(path(name)).empty()) << name;
    EXPECT_TRUE(LoadImage(path(name), false).empty()) << name;
  }
  EXPECT_TRUE(LoadImage(path("truncated.pgm"), false).empty());
  // The complete PGM still loads, so the truncated file's failure comes from its missing byte.
  EXPECT_FALSE(LoadImage(path("full.pgm"), false).empty());
}

TEST_F(ImageFileTest, LoadImageGivesTheCodecsGreyConversionOfColourFiles) {
  RGBImage rgb(3, 1, PixelRGB8{{0, 0, 0}});
  rgb.at(0, 0) = PixelRGB8{{255, 0, 0}};
  rgb.at(1, 0) = PixelRGB8{{0, 255, 0}};
  rgb.at(2, 0) = PixelRGB8{{10, 200, 90}};
  ASSERT_TRUE(SaveImage(rgb, path("colour.png"), false, 80));
  const GrayImage grey = LoadImage(path("colour.png"), false);
  ASSERT_EQ(grey.width(), 3);
  for (int32 x = 0; x < 3; ++x) {
    const PixelRGB8 p = rgb.at(x, 0);
    // The weights sum to 256, so >>8 rescales. (10, 200, 90) gives 770 + 30000 + 2610 = 33380, and
    // 33380 >> 8 = 130, while pure red gives 19635 >> 8 = 76.
    const int expected = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;  // the codec's weights
    EXPECT_EQ(grey.at(x, 0)[0], expected) << x;
  }
}

TEST_F(ImageFileTest, HonoursTheVerticalFlipSettings) {
  const RGBImage rgb = MakeGradient<PixelRGB8>(6, 5);
  const GrayImage grey = MakeGradient<PixelGray8>(6, 5);

  // Writing flipped, then reading plainly, gives the flipped image.
  ASSERT_TRUE(SaveImage(rgb, path("flipped.png"), true, 80));
  EXPECT_TRUE(FlipVerticallyOnWrite());
  EXPECT_EQ(MaxDifference(ReadImageFile<PixelRGB8>(path("flipped.png")), FlippedCopy(rgb)), 0);
  ASSERT_TRUE(SaveImage(grey, path("flipped.bmp"), true, 80));
  EXPECT_EQ(MaxDifference(LoadImage(path("flipped.bmp"), false), FlippedCopy(grey)), 0);

  // LoadImage sets the load flip; the RGB reader applies whatever was last set.
  ASSERT_TRUE(SaveImage(rgb, path("plain.png"), false, 80));
  EXPECT_FALSE(FlipVerticallyOnWrite());
  ASSERT_TRUE(SaveImage(grey, path("plain_grey.png"), false, 80));
  // LoadImage with true turns on the load-flip setting, and it stays on for the next
  // ReadImageFile.
  EXPECT_EQ(MaxDifference(LoadImage(path("plain_grey.png"), true), FlippedCopy(grey)), 0);
  EXPECT_TRUE(FlipVerticallyOnLoad());
  EXPECT_EQ(MaxDifference(ReadImageFile<PixelRGB8>(path("plain.png")), FlippedCopy(rgb)), 0);
  // Cleared by hand, since ReadImageFile takes no flip argument of its own.
  SetFlipVerticallyOnLoad(false);
  EXPECT_EQ(MaxDifference(ReadImageFile<PixelRGB8>(path("plain.png")), rgb), 0);

  // Our PGM reader and writer ignore both flips.
  ASSERT_TRUE(SaveImage(grey, path("plain.pgm"), true, 80));
  EXPECT_EQ(MaxDifference(LoadImage(path("plain.pgm"), true), grey), 0);
}

TEST_F(ImageFileTest, WritesRegionViewsWithTheirOwnPixels) {
  const RGBImage parent = MakeGradient<PixelRGB8>(20, 12);
  const RGBImage view = parent.getROI(3, 4, 9, 5);
  for (const char* name : {"view.png", "view.bmp"}) {
    ASSERT_TRUE(SaveImage(view, path(name), false, 80));
    EXPECT_EQ(MaxDifference(ReadImageFile<PixelRGB8>(path(name)), view), 0) << name;
  }
  // The view is saved flipped as JPEG, with a tolerance of 8 rather than the round trips' 6.
  ASSERT_TRUE(SaveImage(view, path("view.jpg"), true, 95));
  const int difference =
      MaxDifference(ReadImageFile<PixelRGB8>(path("view.jpg")), FlippedCopy(view));
  EXPECT_GE(difference, 0);
  EXPECT_LE(difference, 8);
}

TEST_F(ImageFileTest, JpegQualityChangesTheEncoding) {
  RGBImage noise;
  noise.allocate(32, 32);
  uint32 state = 12345;
  for (int32 y = 0; y < 32; ++y) {
    for (int32 x = 0; x < 32; ++x) {
      for (int c = 0; c < 3; ++c) {
        // A linear congruential step whose top byte fills each channel, giving noise that
        // compresses poorly enough for quality to show in the size.
        state = state * 1664525u + 1013904223u;
        noise.at(x, y)[c] = static_cast<uint8>(state >> 24);
      }
    }
  }
  ASSERT_TRUE(SaveImage(noise, path("low.jpg"), false, 10));
  ASSERT_TRUE(SaveImage(noise, path("high.jpg"), false, 95));
  // Lower quality must give a strictly smaller file for the same noise.
  EXPECT_LT(fs::file_size(path("low.jpg")), fs::file_size(path("high.jpg")));
}

TEST_F(ImageFileTest, ConcurrentLoadsWithDifferentFlipsEachGetTheirOwn) {
  const GrayImage grey = MakeGradient<PixelGray8>(16, 12);
  ASSERT_TRUE(SaveImage(grey, path("shared.png"), false, 80));
  const GrayImage flipped = FlippedCopy(grey);
  // Each thread counts into its own element, so no two threads write the same counter.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Odd threads load and save flipped and even ones plainly, so a flip setting from one thread
    // reaching another's call would show as a failure.
    threads.emplace_back([&, t] {
      const bool flip = t % 2 == 1;
      for (int i = 0; i < 20; ++i) {
        const GrayImage loaded = LoadImage(path("shared.png"), flip);
        if (MaxDifference(loaded, flip ? flipped : grey) != 0) ++failures[t];
        // A separate output file per thread keeps the writers from sharing a path.
        const std::string out = path("out" + std::to_string(t) + ".bmp");
        if (!SaveImage(grey, out, flip, 80)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Each thread's last BMP must be flipped exactly when that thread used flip.
    EXPECT_EQ(MaxDifference(LoadImage(path("out" + std::to_string(t) + ".bmp"), false),
                            t % 2 == 1 ? flipped : grey),
              0);
  }
}

// The image-file fuzzer's seeds are small files of SaveImage in every format it writes; each must
// decode to its written size. Regenerated with OKAAPI_REGENERATE_GOLDEN=1.
TEST(ImageFileFuzzSeedTest, SeedsAreWriterFiles) {
  const fs::path corpus =
      okaapi_test::TestDataDir() / ".." / ".." / "fuzz" / "corpus" / "ImageFile";
  const char* const greyNames[] = {"grey.png", "grey.bmp", "grey.jpg", "grey.pgm"};
  const char* const rgbNames[] = {"rgb.png", "rgb.bmp", "rgb.jpg"};
  // The seed files are rewritten only when this variable is set. Otherwise the checked-in corpus
  // is read as it stands.
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    fs::create_directories(corpus);
    const GrayImage grey = MakeGradient<PixelGray8>(8, 6);
    const RGBImage rgb = MakeGradient<PixelRGB8>(8, 6);
    for (const char* name : greyNames) {
      ASSERT_TRUE(SaveImage(grey, (corpus / name).string(), false, 80)) << name;
    }
    for (const char* name : rgbNames) {
      ASSERT_TRUE(SaveImage(rgb, (corpus / name).string(), false, 80)) << name;
    }
  }
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    // Every entry, grey files included, is read as RGB and must decode to 8x6.
    const RGBImage image = ReadImageFile<PixelRGB8>(entry.path().string());
    EXPECT_EQ(image.width(), 8) << entry.path();
    EXPECT_EQ(image.height(), 6) << entry.path();
    ++seeds;
  }
  // Four grey and three RGB files make 7, so a missing or extra file in the folder fails the
  // count.
  EXPECT_EQ(seeds, 7);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
