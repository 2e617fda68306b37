// ctest-labels: opengl;threaded
#include "OKAVision/Detection/DetectionViews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"
#include "OKAVision/Detection/Linemod/DebugImages.h"
#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"
#include "support/LinemodReference.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::GrayImage;
using OKAVision::PixelRGB8;
using OKAVision::RGBImage;
using OKAVision::Linemod::LinemodDetector;
using OKAVision::Linemod::TemplateCamera;
using OKAVision::Linemod::TemplatePyramid;
using OKAVision::OpenGL::WindowManager;

// True when all three channels are equal, as for pixels copied from the grey frame or blended with
// the white mesh.
bool Grey(const PixelRGB8& p) { return p[0] == p[1] && p[1] == p[2]; }

// A box target (mesh file on disk), its ray-cast 320 x 240 view and a detector holding one
// template pyramid cut from that view's orientations.
class DetectionViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    // The box is written to disk as a training input with textureSize 0, and its model must load a
    // mesh before the view can be ray cast.
    mDir = okaapi_test::MakeTempDir("detection-views");
    okaapi_test::CADTargetOptions target;
    target.name = "box";
    target.textureSize = 0;
    mInput = okaapi_test::WriteCADTrainingInput(mDir, okaapi_test::MakeBoxSolid(), target);
    ASSERT_TRUE(mInput.model);
    const auto mesh = mInput.model->getMeshModel(false);
    ASSERT_TRUE(mesh && mesh->mLoaded);
    // The camera sits at (0.05, 0.08, 0.28), looks at the origin with Y up, and this pose is both
    // the templates' pose and the truth the tests compare against.
    mPose = okaapi_test::LookAtPose({0.05, 0.08, 0.28}, {0, 0, 0}, Eigen::Vector3d::UnitY());
    // mView.depth is positive only where a ray hits the mesh, and the tests use it as the object's
    // silhouette.
    mView = okaapi_test::RayCastMesh(*mesh, mPose, mRayCamera);

    // Level 0 is the full 320 x 240 frame and level 1 comes after one pyrDown, giving the
    // two-level pyramid the match below is required to report.
    OKAVision::Linemod::ColorGradientPyramid pyramid(mView.grey, std::nullopt,
                                                     mOptions.mDetectionGradient);
    const GrayImage level0 = pyramid.quantizedOrientations();
    pyramid.pyrDown();
    const GrayImage level1 = pyramid.quantizedOrientations();
    // The bounding box of the silhouette starts inverted, so the first hit sets all four edges.
    int x0 = 320, y0 = 240, x1 = -1, y1 = -1;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (mView.depth(x, y)[0] > 0.0f) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
    }
    // Origin and size are rounded to even numbers so halving them for level 1 is exact: x0 = 101
    // and x1 = 200 give x0 = 100, w = (200 - 100 + 2) & ~1 = 102, and a level-1 origin of 50 and
    // width of 51.
    x0 &= ~1, y0 &= ~1;
    const int w = (x1 - x0 + 2) & ~1, h = (y1 - y0 + 2) & ~1;
    mPyramid = {okaapi_test::TemplateFromOrientations(level0, x0, y0, w, h, 127, 0),
                okaapi_test::TemplateFromOrientations(level1, x0 / 2, y0 / 2, w / 2, h / 2, 63, 1)};
    // Every template carries the true pose, so a match maps back to it.
    const Eigen::Matrix3f R = mPose.rotationMatrix().cast<float>();
    for (auto& t : mPyramid) {
      t.rotation = Eigen::Quaternionf(R);
      t.translation = mPose.mTranslation.cast<float>();
    }
  }
  void TearDown() override {
    // The folder is kept when the test has failed.
    if (!mDir.empty() && !HasFailure()) fs::remove_all(mDir);
  }

  // Puts the single pyramid under class "box" together with the test camera directly into the
  // store, with no training step.
  void Store(LinemodDetector& detector) const {
    detector.templateStore().mTemplates["box"] = {mPyramid};
    detector.templateStore().mCameras["box"] = mCamera;
  }

  fs::path mDir;
  okaapi_test::CADTrainingInput mInput;
  okaapi_test::RayCastCamera mRayCamera;  // 320 x 240, f 300, centre (160, 120)
  // Uses the same intrinsics as mRayCamera, so template geometry and frame geometry agree.
  TemplateCamera mCamera = TemplateCamera::make(320, 240, 300, 300, 160, 120);
  OKAVision::SE3<double> mPose;
  okaapi_test::RayCastFrame mView;
  LinemodDetector::Options mOptions;
  TemplatePyramid mPyramid;
};

// The views of a detection at the true pose: the overview is the frame beside its orientation
// colours; the rendered view blends the mesh into the frame over the object's silhouette and
// leaves the frame unchanged away from it (outside the texts, box and feature circles).
TEST_F(DetectionViewsTest, RenderedViewBlendsTheMeshWhereThePoseProjectsIt) {
  LinemodDetector detector(mOptions);
  Store(detector);
  std::vector<OKAVision::DetectionHypothesis> hypotheses;
  // detect gives posed hypotheses; match is called with its last argument true, and the test then
  // requires two orientation images, one per level, for building the overview.
  detector.detect(hypotheses, mView.grey, mCamera, {mInput.model});
  ASSERT_FALSE(hypotheses.empty());
  const auto result = detector.match(mView.grey, mOptions.mMatchingThreshold, {"box"}, true);
  ASSERT_FALSE(result.matches.empty());
  ASSERT_EQ(result.orientationImages.size(), 2u);

  // The true pose with the first match.
  OKAVision::DetectionHypothesis truth = hypotheses.front();
  // The found pose is replaced with the true one, so the rendered mesh should fall on the known
  // silhouette.
  truth.mPose.rotation = Eigen::Quaternionf(mPose.rotationMatrix().cast<float>());
  truth.mPose.translation = mPose.mTranslation.cast<float>();
  const auto views = OKAVision::Linemod::makeDetectionViews(
      mView.grey, result.orientationImages[0], {truth}, {result.matches.front()},
      detector.templateStore(), mCamera);
  ASSERT_EQ(views.size(), 2u);
  // The overview is 640 x 240, with the grey frame on the left and the colourised level-0
  // orientations on the right; rows above 40 are left out of the sampling below.
  EXPECT_EQ(views[0].mWindow, "CAD_detection_all detections");
  ASSERT_EQ(views[0].mImage.width(), 640);
  ASSERT_EQ(views[0].mImage.height(), 240);
  const RGBImage colours =
      OKAVision::Linemod::colorizeOrientations(result.orientationImages[0], true);
  for (int y = 40; y < 240; y += 7) {
    for (int x = 0; x < 320; x += 5) {
      ASSERT_EQ(views[0].mImage(320 + x, y), colours(x, y)) << x << ", " << y;
      // Only the first channel of the left half is checked against the grey frame.
      ASSERT_EQ(views[0].mImage(x, y)[0], mView.grey(x, y)[0]);
    }
  }

  EXPECT_EQ(views[1].mWindow, "CAD_detection_rendered_img 1");
  const RGBImage& rendered = views[1].mImage;
  ASSERT_EQ(rendered.width(), 320);
  ASSERT_EQ(rendered.height(), 240);
  const auto& box = truth.mBox;
  // inside counts grey pixels on the silhouette, blended counts those equal to the half-and-half
  // mix with white, and changedAway counts pixels away from object, box and text that differ from
  // the grey frame value.
  int inside = 0, blended = 0, changedAway = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const PixelRGB8& p = rendered(x, y);
      const int frame = mView.grey(x, y)[0];
      bool nearObject = false;
      // A pixel is near the object when any silhouette pixel lies within 3 pixels in x and y,
      // which leaves a margin for the mesh edge and the circles drawn around it.
      for (int dy = -3; dy <= 3 && !nearObject; ++dy) {
        for (int dx = -3; dx <= 3 && !nearObject; ++dx) {
          const int u = x + dx, v = y + dy;
          nearObject = u >= 0 && v >= 0 && u < 320 && v < 240 && mView.depth(u, v)[0] > 0.0f;
        }
      }
      // The hypothesis box grown by 4 pixels on each side, where its outline may be drawn.
      const bool nearBox = x >= box[0] - 4 && y >= box[1] - 4 && x <= box[0] + box[2] + 4 &&
                           y <= box[1] + box[3] + 4;
      // The top-left 240 x 70 strip is left to the texts.
      const bool text = y < 70 && x < 240;
      if (mView.depth(x, y)[0] > 0.0f && Grey(p)) {
        ++inside;
        // With integer division, a frame value of 100 gives (100 + 255) / 2 = 177.
        blended += p[0] == (frame + 255) / 2 ? 1 : 0;  // white mesh blended half and half
      }
      if (!nearObject && !nearBox && !text && !(Grey(p) && p[0] == frame)) ++changedAway;
    }
  }
  EXPECT_GT(inside, 500);
  // At least nine tenths must be exact blends; for example, 600 inside pixels need 540 blended.
  EXPECT_GE(blended, inside * 9 / 10);
  EXPECT_EQ(changedAway, 0);
}

// Showing the detection views changes no hypothesis, never waits for a key, and fills the
// windows of the overview and of each hypothesis.
TEST_F(DetectionViewsTest, ShowingDetectionsLeavesTheHypothesesUnchanged) {
  // The two detectors share the same store contents and differ only in mShowDetections, so any
  // difference in hypotheses would come from showing.
  LinemodDetector quiet(mOptions);
  Store(quiet);
  auto showing = mOptions;
  showing.mShowDetections = true;
  LinemodDetector shown(showing);
  Store(shown);
  std::vector<OKAVision::DetectionHypothesis> a, b;
  quiet.detect(a, mView.grey, mCamera, {mInput.model});
  shown.detect(b, mView.grey, mCamera, {mInput.model});
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Compared exactly, so showing may not shift even one bit of pose, score or box.
    EXPECT_EQ(a[k].mPose.rotation.coeffs(), b[k].mPose.rotation.coeffs());
    EXPECT_EQ(a[k].mPose.translation, b[k].mPose.translation);
    EXPECT_EQ(a[k].mScore, b[k].mScore);
    EXPECT_EQ(a[k].mBox, b[k].mBox);
  }
  WindowManager& windows = WindowManager::getInstance();
  EXPECT_TRUE(windows.hasWindow("CAD_detection_all detections"));
  EXPECT_TRUE(windows.hasWindow("CAD_detection_rendered_img 1"));
  // A return of -2 from waitKey(-1, "") is read as an empty queue, meaning the shown detections
  // left no pending event.
  EXPECT_EQ(windows.waitKey(-1, ""), -2) << "nothing is left queued";
}

// Shown detections read the template pyramids of their matches while another thread adds
// templates to the same class (the list grows and moves): every detection still sees a complete
// pyramid and the hypotheses stay those of a quiet detector.
TEST_F(DetectionViewsTest, ShowingDetectionsWhileTemplatesAreAdded) {
  auto showing = mOptions;
  showing.mShowDetections = true;
  LinemodDetector shown(showing);
  Store(shown);
  // The expected hypotheses come from a quiet detector with its own store, which the adder thread
  // never touches.
  std::vector<OKAVision::DetectionHypothesis> expected;
  LinemodDetector quiet(mOptions);
  Store(quiet);
  quiet.detect(expected, mView.grey, mCamera, {mInput.model});
  ASSERT_FALSE(expected.empty());
  std::atomic<bool> stop{false};
  // Adds the same pyramid up to 300 times, 2 ms apart, to the shown detector's "box" class while
  // it detects, so the list grows and may move under the readers.
  std::thread adder([&] {
    for (int k = 0; k < 300 && !stop.load(); ++k) {
      shown.templateStore().addTemplatePyramid("box", mPyramid);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  bool same = true;
  // Four detections race the adder, and each must find hypotheses whose first score equals the
  // quiet run's, since every added copy is identical to the stored pyramid.
  for (int round = 0; round < 4; ++round) {
    std::vector<OKAVision::DetectionHypothesis> found;
    shown.detect(found, mView.grey, mCamera, {mInput.model});
    same = same && !found.empty() && found.front().mScore == expected.front().mScore;
  }
  // Setting stop before join ends the adder early once detection is done.
  stop = true;
  adder.join();
  EXPECT_TRUE(same);
  // Handles whatever window events the shown detections queued before the test ends.
  WindowManager::getInstance().waitKey(-1, "");
}

// The gradient pyramid's debug output: the same orientations, both derivative pictures in the
// temporary folder at the level's size, and the hysteresis view in its window.
TEST_F(DetectionViewsTest, PyramidDebugOutputLeavesTheOrientationsUnchanged) {
  const fs::path temp = mDir / "temp";
  fs::create_directories(temp);
  // TMPDIR points into the test folder, where the debug pyramid writes its derivative pictures;
  // setenv keeps it set for the rest of the process.
  setenv("TMPDIR", temp.c_str(), 1);
  auto options = mOptions.mDetectionGradient;
  // plain and debug differ only in mDebugOutput, so their orientations must match.
  OKAVision::Linemod::ColorGradientPyramid plain(mView.grey, std::nullopt, options);
  options.mDebugOutput = true;
  OKAVision::Linemod::ColorGradientPyramid debug(mView.grey, std::nullopt, options);
  const auto same = [](const GrayImage& a, const GrayImage& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        if (a(x, y)[0] != b(x, y)[0]) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same(plain.quantizedOrientations(), debug.quantizedOrientations()));
  // Cloned so level 0 outlives plain.pyrDown below and can be compared with the failing pyramid.
  const GrayImage level0 = plain.quantizedOrientations().clone();
  for (const char* name : {"CAD_okavision_sobel_dx.png", "CAD_okavision_sobel_dy.png"}) {
    const GrayImage picture = OKAVision::LoadImage((temp / name).string(), false);
    EXPECT_EQ(picture.width(), 320) << name;
    EXPECT_EQ(picture.height(), 240) << name;
  }
  debug.pyrDown();
  plain.pyrDown();
  EXPECT_TRUE(same(plain.quantizedOrientations(), debug.quantizedOrientations()));
  // After pyrDown the dx picture is rewritten at level-1 width, 320 / 2 = 160.
  EXPECT_EQ(OKAVision::LoadImage((temp / "CAD_okavision_sobel_dx.png").string(), false).width(),
            160);
  EXPECT_EQ(debug.debugWriteFailures(), 0);
  EXPECT_TRUE(WindowManager::getInstance().hasWindow("ColorGradientPyramid - hysteresisGradient"));

  // The view itself: three panels, the filtered orientations in the third.
  const auto bins = OKAVision::Linemod::ColorGradientPyramid::quantizeBins(
      debug.magnitude(), OKAVision::Linemod::ColorGradientPyramid::calculatePhase(
                             debug.magnitude(), debug.magnitude()));
  // Only the view's size, its third panel and the label are checked, so any phase serves for the
  // first two panels' bins.
  const RGBImage view = OKAVision::Linemod::hysteresisView(debug.magnitude(), bins,
                                                           debug.quantizedOrientations());
  // Three level-1 panels of 160 x 120 sit side by side.
  ASSERT_EQ(view.width(), 3 * 160);
  ASSERT_EQ(view.height(), 120);
  const RGBImage after =
      OKAVision::Linemod::colorizeOrientations(debug.quantizedOrientations(), true);
  // The third panel starts at x = 320, and rows from 30 onward keep clear of the labels at the
  // top.
  for (int y = 30; y < 120; y += 3) {
    for (int x = 0; x < 160; x += 3) ASSERT_EQ(view(320 + x, y), after(x, y));
  }
  int red = 0;  // the label "Magnitude" from (4, 4)
  // Scans 15 rows by 9 * 8 = 72 columns, room for nine 8-pixel characters, for pure red pixels;
  // more than 40 shows the label was drawn.
  for (int y = 4; y < 19; ++y) {
    for (int x = 4; x < 4 + 9 * 8; ++x) red += view(x, y) == PixelRGB8{{255, 0, 0}} ? 1 : 0;
  }
  EXPECT_GT(red, 40);

  // An unwritable temporary folder: counted, the orientations still made.
  setenv("TMPDIR", (mDir / "missing" / "nowhere").c_str(), 1);
  // TMPDIR now names a folder two levels below one that does not exist, so both picture writes
  // fail while the orientations are still made.
  OKAVision::Linemod::ColorGradientPyramid failing(mView.grey, std::nullopt, options);
  EXPECT_TRUE(same(failing.quantizedOrientations(), level0));
  // One failure each for the dx and dy pictures.
  EXPECT_EQ(failing.debugWriteFailures(), 2);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
