#pragma once

#include <Eigen/Core>

namespace okaapi_test {

// Where the pixels of a picture lie on a flat target of physical size width x height (metres).
// Plane coordinates: origin at the picture's centre, x to the right, y downwards, z = 0 (a pose
// T_camera_target maps them into the camera frame). Pixel (0, 0) is the centre of the first
// pixel, so the picture's outer edges (-0.5 and W - 0.5) lie at -width/2 and +width/2.
struct TargetPlaneGeometry {
  int pictureWidth = 0;   // pixels
  int pictureHeight = 0;  // pixels
  double width = 0.0;     // metres
  double height = 0.0;    // metres

  // A picture of W x H pixels printed `width` metres wide with square pixels.
  static TargetPlaneGeometry ForPicture(int pictureWidth, int pictureHeight, double width) {
    return {pictureWidth, pictureHeight, width,
            pictureWidth > 0 ? width * pictureHeight / pictureWidth : 0.0};
  }

  Eigen::Vector2d planeOfPixel(const Eigen::Vector2d& pixel) const {
    return Eigen::Vector2d(((pixel.x() + 0.5) / pictureWidth - 0.5) * width,
                           ((pixel.y() + 0.5) / pictureHeight - 0.5) * height);
  }
  Eigen::Vector2d pixelOfPlane(const Eigen::Vector2d& plane) const {
    return Eigen::Vector2d((plane.x() / width + 0.5) * pictureWidth - 0.5,
                           (plane.y() / height + 0.5) * pictureHeight - 0.5);
  }
  // True when the plane point lies on the picture (edges included).
  bool contains(const Eigen::Vector2d& plane) const {
    return plane.x() >= -0.5 * width && plane.x() <= 0.5 * width && plane.y() >= -0.5 * height &&
           plane.y() <= 0.5 * height;
  }
};

}  // namespace okaapi_test
