/*
 * Builds synthetic planar-target scenes: a random block picture, an image target with FAST
 * keypoints over a resampled pyramid, and a renderer that draws placed pictures into a camera
 * frame. The renderer unprojects four sub-pixel rays per pixel once at construction; render
 * intersects each ray with every picture plane through the inverse of [r1 r2 t], keeps the nearest
 * hit in front of the camera, and averages the four samples. ViewPose and PictureCorners work in
 * the same metric frame, origin at the picture centre.
 */
#include "support/PlanarScene.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "OKAVision/Image/SampleBilinear.h"
#include "support/MathConstants.h"

namespace okaapi_test {

using OKAVision::GrayImage;

namespace {

// Coordinates are clamped to [0, side - 1.001], so off-image samples repeat the border and ix + 1
// stays a valid column; with width 100, x = 250 becomes 98.999, reading columns 98 and 99.
double Bilinear(const GrayImage& image, double x, double y) {
  x = std::clamp(x, 0.0, image.width() - 1.001);
  y = std::clamp(y, 0.0, image.height() - 1.001);
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  const double fx = x - ix;
  const double fy = y - iy;
  const int x1 = std::min(ix + 1, image.width() - 1);
  const int y1 = std::min(iy + 1, image.height() - 1);
  const double top = (1 - fx) * image.at(ix, iy)[0] + fx * image.at(x1, iy)[0];
  const double bottom = (1 - fx) * image.at(ix, y1)[0] + fx * image.at(x1, y1)[0];
  return (1 - fy) * top + fy * bottom;
}

}  // namespace

GrayImage MakeBlockPicture(int width, int height, std::uint32_t seed) {
  GrayImage image;
  if (width <= 0 || height <= 0) return image;
  image.allocate(width, height);
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values(static_cast<std::size_t>(width) * height);
  // Base layer: a horizontal gradient from 60 at the left edge towards 140 at the right.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      values[static_cast<std::size_t>(y) * width + x] = 60.0 + 80.0 * x / width;
  }
  // One shape per 700 pixels, e.g. 438 for 640 x 480; pictures under 700 pixels get none.
  const int shapes = width * height / 700;
  for (int s = 0; s < shapes; ++s) {
    const double cx = unit(engine) * width;
    const double cy = unit(engine) * height;
    const double size = 4.0 + std::pow(unit(engine), 2.0) * 0.12 * width;
    const double aspect = 0.4 + unit(engine) * 1.2;
    const double grey = unit(engine) * 255.0;
    const bool disc = unit(engine) < 0.3;
    const double angle = unit(engine) * kPi;
    const double c = std::cos(angle);
    const double sn = std::sin(angle);
    const int r = static_cast<int>(size * 1.5) + 1;
    for (int y = std::max(0, static_cast<int>(cy) - r);
         y < std::min(height, static_cast<int>(cy) + r); ++y) {
      for (int x = std::max(0, static_cast<int>(cx) - r);
           x < std::min(width, static_cast<int>(cx) + r); ++x) {
        const double dx = x - cx;
        const double dy = y - cy;
        const double u = c * dx + sn * dy;
        const double v = -sn * dx + c * dy;
        const bool inside = disc ? (u * u + v * v * aspect * aspect < size * size)
                                 : (std::fabs(u) < size && std::fabs(v) * aspect < size);
        if (inside) values[static_cast<std::size_t>(y) * width + x] = grey;
      }
    }
  }
  // Smooth mottling (random values on a coarse lattice, interpolated) so that no region is flat.
  const int cell = 6;
  // Two extra lattice columns and rows keep ix + 1 and iy + 1 in range: for width 640, lw is 108
  // and the largest ix + 1 is 106 + 1 = 107.
  const int lw = width / cell + 2;
  const int lh = height / cell + 2;
  std::vector<double> lattice(static_cast<std::size_t>(lw) * lh);
  std::uniform_real_distribution<double> mottle(-22.0, 22.0);
  for (double& l : lattice) l = mottle(engine);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double gx = static_cast<double>(x) / cell;
      const double gy = static_cast<double>(y) / cell;
      const int ix = static_cast<int>(gx);
      const int iy = static_cast<int>(gy);
      const double fx = gx - ix;
      const double fy = gy - iy;
      auto at = [&](int i, int j) { return lattice[static_cast<std::size_t>(j) * lw + i]; };
      const double m = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                       fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
      const double v = values[static_cast<std::size_t>(y) * width + x] + m;
      image.at(x, y)[0] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return image;
}

std::unique_ptr<RIRERI::ImageTargetDetectableData> BuildImageTarget(const std::string& name,
                                                                    const GrayImage& picture,
                                                                    double width,
                                                                    double smallestScale) {
  if (picture.empty()) return nullptr;
  auto target = std::make_unique<RIRERI::ImageTargetDetectableData>();
  target->mName = name;
  // Height follows the picture's aspect ratio, and the bounding box is centred on the plane
  // origin.
  const double height = width * picture.height() / picture.width();
  target->mSize = Eigen::Vector3d(width, height, 0.0);
  target->mBoundingBoxMin = Eigen::Vector2d(-width / 2, -height / 2);
  target->mBoundingBoxMax = Eigen::Vector2d(width / 2, height / 2);
  target->mTemplateImages.push_back(picture);
  double scale = 1.0;
  GrayImage level = picture;
  // Each level is resampled from the full picture at 0.75^l, not from the previous level. Levels
  // stop once the scale falls below smallestScale or a side falls under 64: a 640 x 480 picture
  // with smallestScale 0.2 gets scales 1, 0.75, 0.5625, 0.42, 0.32 and 0.24, then 0.18 ends the
  // loop.
  for (int l = 0; scale >= smallestScale && level.width() >= 64 && level.height() >= 64; ++l) {
    OKAVision::FastCornerDetector detector;
    detector.settings().mGridColumns = 4;
    detector.settings().mGridRows = 3;
    detector.settings().mMaximumFeatures = 600;
    detector.settings().mSuppressionRadius = 3;
    if (detector.initialize(level.width(), level.height()) &&
        detector.detectOnLevels({level}, {1.0})) {
      for (const OKAVision::FeaturePoint& point : detector.featurePoints()) {
        RIRERI::TargetKeypoint keypoint;
        // Dividing by scale returns level positions to level-0 picture pixels: x = 150 at scale
        // 0.75 becomes 200.
        keypoint.mPos = Eigen::Vector2d(point.mX / scale, point.mY / scale);
        keypoint.mPosRes = keypoint.mPos;
        // Pixel centres map to plane metres with the origin at the picture centre: in a 640-pixel
        // picture printed 0.2 m wide, x = 319.5 maps to 0 and x = -0.5 to -0.1.
        keypoint.mObjPos =
            Eigen::Vector2d(((keypoint.mPos.x() + 0.5) / picture.width() - 0.5) * width,
                            ((keypoint.mPos.y() + 0.5) / picture.height() - 0.5) * height);
        keypoint.mLevel = l;
        keypoint.mValue = static_cast<float>(point.mScore);
        keypoint.mDescriptor = point.mDescriptors.front();
        target->mKeypoints.push_back(keypoint);
      }
    }
    scale *= 0.75;
    GrayImage next;
    next.allocate(static_cast<int>(picture.width() * scale),
                  static_cast<int>(picture.height() * scale));
    // Area-like resampling: average of a 3 x 3 bilinear grid over each output pixel.
    for (int y = 0; y < next.height(); ++y) {
      for (int x = 0; x < next.width(); ++x) {
        double sum = 0.0;
        for (int j = -1; j <= 1; ++j) {
          for (int i = -1; i <= 1; ++i) {
            // Three sub-samples per axis at -1/3, 0 and +1/3 of an output pixel, mapped to source
            // pixels with the pixel-centre convention (x + 0.5) / scale - 0.5.
            sum += Bilinear(picture, (x + 0.5 + i / 3.0) / scale - 0.5,
                            (y + 0.5 + j / 3.0) / scale - 0.5);
          }
        }
        next.at(x, y)[0] = static_cast<std::uint8_t>(std::lround(sum / 9.0));
      }
    }
    level = next;
  }
  return target;
}

std::vector<Eigen::Vector3d> PictureCorners(const GrayImage& picture, double width) {
  const double h = width * picture.height() / picture.width();
  return {{-width / 2, -h / 2, 0.0},
          {width / 2, -h / 2, 0.0},
          {width / 2, h / 2, 0.0},
          {-width / 2, h / 2, 0.0}};
}

PlanarSceneRenderer::PlanarSceneRenderer(const OKAVision::CameraD& camera) : mCamera(camera) {
  // With the table, each sub-sample needs one Newton step from its pixel's entry.
  OKAVision::CameraD withTable = camera;
  withTable.buildUndistortionTable();
  mRays.reserve(static_cast<std::size_t>(camera.width()) * camera.height() * 4);
  for (int v = 0; v < camera.height(); ++v) {
    for (int u = 0; u < camera.width(); ++u) {
      // Sub-sample offsets: s = 0 is (-0.25, -0.25), 1 is (+0.25, -0.25), 2 is (-0.25, +0.25), 3
      // is (+0.25, +0.25); render walks them in the same v, u, s order through its running index
      // k.
      for (int s = 0; s < 4; ++s) {
        mRays.push_back(
            camera.unproject(Eigen::Vector2d(u - 0.25 + 0.5 * (s & 1), v - 0.25 + 0.5 * (s >> 1))));
      }
    }
  }
}

GrayImage PlanarSceneRenderer::render(const GrayImage& background,
                                      const std::vector<PlacedPicture>& pictures) const {
  struct View {
    const GrayImage* picture;
    Eigen::Matrix3d imageToPlane;  // normalised image point -> plane (homogeneous)
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    double width, height;
  };
  std::vector<View> views;
  for (const PlacedPicture& p : pictures) {
    View view;
    view.picture = p.picture;
    view.R = p.T_camera_target.mRotation.normalized().toRotationMatrix();
    view.t = p.T_camera_target.mTranslation;
    Eigen::Matrix3d H;
    // H = [r1 r2 t] maps plane point (x, y, 1) to the camera point R (x, y, 0) + t, so its inverse
    // takes a ray (x, y, 1) back to homogeneous plane coordinates.
    H << view.R.col(0), view.R.col(1), view.t;
    view.imageToPlane = H.inverse();
    view.width = p.width;
    view.height = p.width * p.picture->height() / p.picture->width();
    views.push_back(view);
  }
  const int W = mCamera.width();
  const int Hh = mCamera.height();
  GrayImage frame;
  frame.allocate(W, Hh);
  // Scales so frame column 0 reads background column 0 and column W - 1 the last background
  // column; max(1, ...) keeps a one-pixel frame from dividing by zero.
  const double bx = (background.width() - 1.0) / std::max(1, W - 1);
  const double by = (background.height() - 1.0) / std::max(1, Hh - 1);
  std::size_t k = 0;
  for (int v = 0; v < Hh; ++v) {
    for (int u = 0; u < W; ++u) {
      double sum = 0.0;
      for (int s = 0; s < 4; ++s, ++k) {
        const Eigen::Vector3d ray(mRays[k].x(), mRays[k].y(), 1.0);
        // The background is the default; a picture replaces it only when its hit is nearer than
        // every earlier one, so overlapping pictures occlude each other.
        double bestDepth = 1e300;
        double value =
            Bilinear(background, (u - 0.25 + 0.5 * (s & 1)) * bx, (v - 0.25 + 0.5 * (s >> 1)) * by);
        for (const View& view : views) {
          const Eigen::Vector3d q = view.imageToPlane * ray;
          if (std::fabs(q.z()) < 1e-12) continue;
          const Eigen::Vector2d plane(q.x() / q.z(), q.y() / q.z());
          if (std::fabs(plane.x()) > view.width / 2 || std::fabs(plane.y()) > view.height / 2)
            continue;
          const double depth = (view.R * Eigen::Vector3d(plane.x(), plane.y(), 0.0) + view.t).z();
          // Rejects hits behind the camera, NaN depths (the comparison is then false) and hits no
          // nearer than the current one.
          if (!(depth > 0.0) || depth >= bestDepth) continue;
          bestDepth = depth;
          value =
              Bilinear(*view.picture, (plane.x() / view.width + 0.5) * view.picture->width() - 0.5,
                       (plane.y() / view.height + 0.5) * view.picture->height() - 0.5);
        }
        sum += value;
      }
      frame.at(u, v)[0] = static_cast<std::uint8_t>(std::clamp(std::lround(sum / 4.0), 0L, 255L));
    }
  }
  return frame;
}

OKAVision::SE3<double> ViewPose(double width, double fx, double apparentWidth, double tiltDeg,
                                double axisDeg, double rollDeg, double offsetX, double offsetY) {
  // Depth at which the target spans apparentWidth pixels: fx 500, width 0.2 m and 100 pixels give
  // 1 m.
  const double depth = fx * width / apparentWidth;
  const double a = axisDeg * kPi / 180.0;
  const Eigen::Vector3d axis(std::cos(a), std::sin(a), 0.0);
  // Roll about the target's own z axis acts on target points first, then the tilt about the
  // in-plane axis at axisDeg.
  const Eigen::Matrix3d R = (Eigen::AngleAxisd(tiltDeg * kPi / 180.0, axis) *
                             Eigen::AngleAxisd(rollDeg * kPi / 180.0, Eigen::Vector3d::UnitZ()))
                                .toRotationMatrix();
  // Putting the centre at (offsetX, offsetY) times depth makes it project to the normalised image
  // point (offsetX, offsetY).
  return OKAVision::SE3<double>(Eigen::Quaterniond(R),
                                Eigen::Vector3d(offsetX * depth, offsetY * depth, depth));
}

}  // namespace okaapi_test
