/*
 * Fills a TexturedScene with textured rectangles. addPlane checks its input, builds a MipTexture
 * from the picture and appends one plane. The other adders work out sizes and pictures, then hand
 * over to addPlane. addPlanarTarget takes the height from the picture's aspect ratio. addBox and
 * addWall generate corner-rich pictures whose pixel size follows the physical size and a texel
 * density. A plane's index is its position in the list, so earlier indices stay valid as planes
 * are appended.
 */
#include "support/TexturedScene.h"

#include <array>
#include <cmath>

#include "support/ProceduralPicture.h"

namespace okaapi_test {

namespace {

// NaN and infinities fail isfinite, so they are rejected together with zero and negative values.
bool positiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

int texelCount(double metres, double texelsPerMetre) {
  // Rounded texel count, at least 8. For example, a 0.3 m side at 400 texels per metre gets 120,
  // and a 1 cm side gets 8 instead of 4.
  return std::max(8, static_cast<int>(std::lround(metres * texelsPerMetre)));
}

}  // namespace

int TexturedScene::addPlane(const std::string& name, const OKAVision::GrayImage& picture,
                            double width, double height, const SE3d& T_world_plane) {
  if (picture.empty() || !positiveFinite(width) || !positiveFinite(height)) return -1;
  TexturedPlane plane;
  plane.name = name;
  // Each call builds a new texture from its picture.
  plane.texture = std::make_shared<const MipTexture>(picture);
  // The geometry keeps the picture's pixel size but the given physical size, so the picture is
  // stretched when the two aspect ratios differ.
  plane.geometry = {picture.width(), picture.height(), width, height};
  plane.T_world_plane = T_world_plane;
  mPlanes.push_back(std::move(plane));
  return static_cast<int>(mPlanes.size()) - 1;
}

int TexturedScene::addPlanarTarget(const std::string& name, const OKAVision::GrayImage& picture,
                                   double width, const SE3d& T_world_target) {
  if (picture.empty() || !positiveFinite(width)) return -1;
  const TargetPlaneGeometry g =
      TargetPlaneGeometry::ForPicture(picture.width(), picture.height(), width);
  return addPlane(name, picture, g.width, g.height, T_world_target);
}

bool TexturedScene::addBox(const std::string& name, const SE3d& T_world_box, double sx, double sy,
                           double sz, std::uint32_t seed, double texelsPerMetre) {
  if (!positiveFinite(sx) || !positiveFinite(sy) || !positiveFinite(sz) ||
      !positiveFinite(texelsPerMetre)) {
    return false;
  }
  using Matrix3 = Eigen::Matrix3d;
  using Vector3 = Eigen::Vector3d;
  // Face frames: plane x and y along two box axes, plane z along the third.
  Matrix3 alongZ = Matrix3::Identity();
  Matrix3 alongX;
  // The third column sends plane z to box -x. The +x and -x faces therefore span sz along plane x
  // and sy along plane y.
  alongX << 0, 0, -1, 0, 1, 0, 1, 0, 0;  // plane x -> box z, plane y -> box y
  Matrix3 alongY;
  alongY << 1, 0, 0, 0, 0, -1, 0, 1, 0;  // plane x -> box x, plane y -> box z
  struct Face {
    const char* suffix;
    Matrix3 rotation;
    Vector3 offset;
    double width;
    double height;
  };
  const std::array<Face, 6> faces{{
      {"/+x", alongX, Vector3(0.5 * sx, 0, 0), sz, sy},
      {"/-x", alongX, Vector3(-0.5 * sx, 0, 0), sz, sy},
      {"/+y", alongY, Vector3(0, 0.5 * sy, 0), sx, sz},
      {"/-y", alongY, Vector3(0, -0.5 * sy, 0), sx, sz},
      {"/+z", alongZ, Vector3(0, 0, 0.5 * sz), sx, sy},
      {"/-z", alongZ, Vector3(0, 0, -0.5 * sz), sx, sy},
  }};
  // Faces take consecutive seeds in the listed order, starting with +x.
  std::uint32_t faceSeed = seed;
  for (const Face& face : faces) {
    const OKAVision::GrayImage picture =
        MakeCornerRichPicture(texelCount(face.width, texelsPerMetre),
                              texelCount(face.height, texelsPerMetre), faceSeed++);
    // Each face's pose is the box pose composed with the face's rotation and centre offset, so
    // every face sits half the box size from the box centre.
    addPlane(name + face.suffix, picture, face.width, face.height,
             T_world_box * SE3d(face.rotation, face.offset));
  }
  return true;
}

int TexturedScene::addWall(const std::string& name, const SE3d& T_world_wall, double width,
                           double height, std::uint32_t seed, double texelsPerMetre) {
  if (!positiveFinite(width) || !positiveFinite(height) || !positiveFinite(texelsPerMetre)) {
    return -1;
  }
  return addPlane(name,
                  MakeCornerRichPicture(texelCount(width, texelsPerMetre),
                                        texelCount(height, texelsPerMetre), seed),
                  width, height, T_world_wall);
}

}  // namespace okaapi_test
