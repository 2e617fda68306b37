/*
 * Tests the QR-code target writer: the module bits made from a seed, the configuration file and
 * picture it writes for a named target, its refusal of unusable options, and the code placed in a
 * rendered scene. Modules are read through Light as bits numbered row by row. The files are read
 * back with cereal's JSON archive and the library's image loader. The scene check projects every
 * module centre through a camera with lens distortion and compares the rendered grey.
 */
#include "support/QRCodeTargetWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <cereal/archives/json.hpp>
#include <cereal/types/string.hpp>

#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "support/FrameRenderer.h"
#include "support/TestPaths.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Each string lists a 7 by 7 or 5 by 5 block row by row, '1' meaning light, as the loops below
// read it with i % side and i / side.
constexpr const char* kFinder = "0000000011111001000100100010010001001111100000000";
constexpr const char* kAlignment = "0000001110010100111000000";

// Bit row * kQRCodeSide + column; a set bit is a light module.
bool Light(const QRCodeModules& modules, int column, int row) {
  return modules.test(static_cast<std::size_t>(row * kQRCodeSide + column));
}

TEST(QRCodeTargetWriter, ModulesCarryThePatternsOfTheModel) {
  const QRCodeModules modules = MakeQRCodeModules(5);
  // The same seed must give equal modules and another seed different ones.
  EXPECT_EQ(modules, MakeQRCodeModules(5));
  EXPECT_NE(modules, MakeQRCodeModules(6));
  // Top-left corners of the three finders as (column, row); 18 is 25 - 7, a finder's width from
  // the far edge.
  const int finders[3][2] = {{0, 0}, {18, 0}, {0, 18}};
  for (const auto& f : finders) {
    for (int i = 0; i < 49; ++i) {
      EXPECT_EQ(Light(modules, f[0] + i % 7, f[1] + i / 7), kFinder[i] == '1');
    }
  }
  for (int i = 0; i < 25; ++i) {
    // The alignment block covers columns and rows 16..20.
    EXPECT_EQ(Light(modules, 16 + i % 5, 16 + i / 5), kAlignment[i] == '1');
  }
  // Light separators next to the finders; timing lines alternate starting dark.
  for (int i = 0; i < 8; ++i) {
    // Row 7 below the top-left finder, column 17 left of the top-right one, and column 7 over rows
    // 24..17 right of the bottom-left one.
    EXPECT_TRUE(Light(modules, i, 7));
    EXPECT_TRUE(Light(modules, 17, i));
    EXPECT_TRUE(Light(modules, 7, 24 - i));
  }
  for (int i = 8; i <= 16; ++i) {
    // Between the finders, row 6 and column 6 are light at odd indices, so index 8 is dark.
    EXPECT_EQ(Light(modules, i, 6), i % 2 == 1);
    EXPECT_EQ(Light(modules, 6, i), i % 2 == 1);
  }
  // The count of light modules out of 625 must stay well inside 200..425, so the code is neither
  // nearly all dark nor nearly all light.
  EXPECT_GT(modules.count(), 200u);
  EXPECT_LT(modules.count(), 425u);
}

// The files read back as the QR-code reader reads them: named configuration values (an integer
// block size) and a 25 N picture whose module centres give back the pattern.
TEST(QRCodeTargetWriter, FilesReadBackAsTheReaderReadsThem) {
  const fs::path root = MakeTempDir("qrcode");
  QRCodeTargetOptions options;
  options.name = "code";
  options.width = 0.12;
  options.height = 0.1;
  // 15 pixels per module over 25 modules gives the 375-pixel picture checked below.
  options.pixelsPerBlock = 15;
  options.seed = 9;
  std::string error;
  ASSERT_TRUE(WriteQRCodeTarget(root, options, &error)) << error;
  EXPECT_EQ(RIRERI::getTargetType(root, "code"), RIRERI::kTargetQRCode);

  // The writer puts a target's files in a folder named TRACK_ followed by the target name.
  const fs::path folder = root / "TRACK_code";
  std::ifstream stream(folder / RIRERI::TargetFiles::kQRCodeConfigFile);
  cereal::JSONInputArchive archive(stream);
  // The values sit inside one object node, which is opened before reading and closed after.
  archive.startNode();
  std::string name;
  double width = 0.0;
  double height = 0.0;
  std::int32_t block = 0;
  // Each value is looked up by its name; the block size must read back as a 32-bit integer.
  archive(cereal::make_nvp("Pixel per Block", block), cereal::make_nvp("Target Name", name),
          cereal::make_nvp("Target Height (m)", height),
          cereal::make_nvp("Target Width (m)", width));
  archive.finishNode();
  EXPECT_EQ(name, "code");
  // Exact comparisons: the doubles must come back from the JSON text unchanged.
  EXPECT_EQ(width, 0.12);
  EXPECT_EQ(height, 0.1);
  EXPECT_EQ(block, 15);

  const OKAVision::GrayImage picture =
      OKAVision::LoadImage((folder / RIRERI::TargetFiles::kQRCodePictureFile).string(), false);
  ASSERT_EQ(picture.width(), 375);
  ASSERT_EQ(picture.height(), 375);
  QRCodeModules sampled;
  std::size_t bit = 0;
  // Samples the centre pixel of each 15-pixel module (offsets 7, 22, 37, ...) row by row, so bits
  // are numbered as in Light; only a pure 255 counts as light.
  for (int y = 7; y - 7 < picture.height(); y += 15) {
    for (int x = 7; x - 7 < picture.width(); x += 15) sampled.set(bit++, picture.at(x, y)[0] == 255);
  }
  EXPECT_EQ(bit, 625u);
  // The sampled centres must equal the modules of seed 9, the seed in the options.
  EXPECT_EQ(sampled, MakeQRCodeModules(9));
  fs::remove_all(root);
}

TEST(QRCodeTargetWriter, RefusesUnusableOptions) {
  const fs::path root = MakeTempDir("qrcode_bad");
  // Six default option sets, each spoiled in one field: a name leading out of the root, a width of
  // zero or NaN, a negative height, or 0 or 101 pixels per block.
  std::vector<QRCodeTargetOptions> cases(6);
  cases[0].name = "../up";
  cases[1].width = 0.0;
  cases[2].width = std::nan("");
  cases[3].height = -0.1;
  cases[4].pixelsPerBlock = 0;
  cases[5].pixelsPerBlock = 101;
  for (const QRCodeTargetOptions& options : cases) {
    std::string error;
    EXPECT_FALSE(WriteQRCodeTarget(root, options, &error));
    EXPECT_FALSE(error.empty());
  }
  // No refused case may leave anything in the root folder.
  EXPECT_TRUE(fs::is_empty(root));
  // With 0 pixels per module no picture is made.
  EXPECT_TRUE(QRCodePicture(MakeQRCodeModules(1), 0).empty());
  fs::remove_all(root);
}

// In a scene the printed code is centred on the target's origin with its quiet zone around it:
// module centres appear where the camera projects them.
TEST(QRCodeTargetWriter, SceneCodeSitsOnTheTargetOrigin) {
  const QRCodeModules modules = MakeQRCodeModules(2);
  TexturedScene scene;
  scene.mBackground = 60.0;
  ASSERT_EQ(AddQRCodeToScene(scene, "code", modules, 0.1, SE3d()), 0);
  // The plane is wider than the code by its quiet zone: 33 modules across for 25 coded, so 0.1 m
  // of code gives a 0.132 m plane.
  EXPECT_NEAR(scene.planes()[0].geometry.width, 0.1 * 33 / 25, 1e-15);
  const double coefficients[5] = {-0.1, 0.01, 0, 0, 0};
  // Radial distortion makes the check depend on the camera's own projection, not a plain pinhole.
  const OKAVision::CameraD camera(320, 240, 400.0, 400.0, 160.0, 120.0, coefficients);
  RenderOptions options;
  options.supersampling = 2;
  // The camera stands 0.2 m from the origin, slightly off axis, looking at it.
  const SE3d T_camera_target = LookAt(Eigen::Vector3d(0.03, -0.02, -0.2), Eigen::Vector3d::Zero());
  const OKAVision::GrayImage frame = FrameRenderer(camera, options).render(scene, T_camera_target);
  int checked = 0;
  for (int r = 0; r < kQRCodeSide; ++r) {
    for (int c = 0; c < kQRCodeSide; ++c) {
      // Model coordinates span -0.5 .. 0.5 over the code; metres are that times the width.
      const Eigen::Vector3d centre(((c + 0.5) / kQRCodeSide - 0.5) * 0.1,
                                   ((r + 0.5) / kQRCodeSide - 0.5) * 0.1, 0.0);
      Eigen::Vector2d pixel;
      ASSERT_TRUE(camera.project(T_camera_target.transform(centre), pixel));
      const int value = frame.at(static_cast<int>(std::lround(pixel.x())),
                                 static_cast<int>(std::lround(pixel.y())))[0];
      // At the rounded projected centre the rendered grey must exceed 128 exactly when the module
      // is light.
      EXPECT_EQ(value > 128, Light(modules, c, r)) << c << "," << r;
      ++checked;
    }
  }
  // Each of the 625 centres projected and was checked.
  EXPECT_EQ(checked, 625);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
