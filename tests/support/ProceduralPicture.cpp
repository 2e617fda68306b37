#include "support/ProceduralPicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <Eigen/Core>

#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

using OKAVision::GrayImage;
using OKAVision::uint8;

// A convex polygon (counter-clockwise or clockwise) or a disc, with its grey level.
struct Shape {
  std::vector<Eigen::Vector2d> corners;  // empty for a disc
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();
  double radius = 0.0;
  double size = 0.0;
  double grey = 0.0;
  Eigen::Vector2d shading = Eigen::Vector2d::Zero();  // grey change per pixel across the shape
};

bool insideConvex(const std::vector<Eigen::Vector2d>& corners, const Eigen::Vector2d& p) {
  bool positive = false;
  bool negative = false;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Eigen::Vector2d& a = corners[i];
    const Eigen::Vector2d& b = corners[(i + 1) % corners.size()];
    const double cross = (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
    positive = positive || cross > 0.0;
    negative = negative || cross < 0.0;
    if (positive && negative) return false;
  }
  return true;
}

// Grey levels far apart from one shape to the next: dark, light or mid tones.
double randomGrey(SeededRandom& random) {
  static constexpr std::array<std::array<double, 2>, 3> kBands{{{10, 70}, {185, 245}, {95, 160}}};
  const auto& band = kBands[random.below(3)];
  return random.uniform(band[0], band[1]);
}

Shape randomShape(SeededRandom& random, int width, int height) {
  const double smallest = 4.0;
  const double largest = std::max(smallest + 1.0, 0.25 * std::min(width, height));
  // Log-uniform sizes: as many small shapes as large ones per octave.
  const double size = smallest * std::pow(largest / smallest, random.uniform());
  Shape shape;
  shape.size = size;
  shape.centre = Eigen::Vector2d(random.uniform(-0.1, 1.1) * width,
                                 random.uniform(-0.1, 1.1) * height);
  shape.grey = randomGrey(random);
  // Shading of up to 20 grey levels across the shape, so that corner scores differ from
  // place to place instead of forming plateaus along uniform edges.
  const double slope = random.uniform(0.0, 20.0) / size;
  const double direction = random.uniform(0.0, 6.283185307179586);
  shape.shading = Eigen::Vector2d(slope * std::cos(direction), slope * std::sin(direction));
  const std::uint32_t kind = random.below(8);
  const double turn = random.uniform(0.0, 6.283185307179586);
  if (kind == 0) {
    shape.radius = 0.5 * size;
  } else if (kind <= 3) {  // triangle
    for (int i = 0; i < 3; ++i) {
      const double angle = turn + i * 2.0943951023931953 + random.uniform(-0.5, 0.5);
      const double r = 0.5 * size * random.uniform(0.6, 1.0);
      shape.corners.emplace_back(shape.centre.x() + r * std::cos(angle),
                                 shape.centre.y() + r * std::sin(angle));
    }
  } else if (kind <= 5) {  // rotated rectangle
    const double a = 0.5 * size;
    const double b = a * random.uniform(0.3, 1.0);
    const Eigen::Vector2d u(std::cos(turn), std::sin(turn));
    const Eigen::Vector2d v(-u.y(), u.x());
    shape.corners = {shape.centre - a * u - b * v, shape.centre + a * u - b * v,
                     shape.centre + a * u + b * v, shape.centre - a * u + b * v};
  } else {  // convex quadrilateral
    for (int i = 0; i < 4; ++i) {
      const double angle = turn + i * 1.5707963267948966 + random.uniform(-0.4, 0.4);
      const double r = 0.5 * size * random.uniform(0.5, 1.0);
      shape.corners.emplace_back(shape.centre.x() + r * std::cos(angle),
                                 shape.centre.y() + r * std::sin(angle));
    }
  }
  return shape;
}

void drawShape(const Shape& shape, GrayImage& image) {
  double minX = shape.centre.x() - shape.radius;
  double maxX = shape.centre.x() + shape.radius;
  double minY = shape.centre.y() - shape.radius;
  double maxY = shape.centre.y() + shape.radius;
  for (const Eigen::Vector2d& c : shape.corners) {
    minX = std::min(minX, c.x());
    maxX = std::max(maxX, c.x());
    minY = std::min(minY, c.y());
    maxY = std::max(maxY, c.y());
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(minX)));
  const int x1 = std::min(image.width() - 1, static_cast<int>(std::ceil(maxX)));
  const int y0 = std::max(0, static_cast<int>(std::floor(minY)));
  const int y1 = std::min(image.height() - 1, static_cast<int>(std::ceil(maxY)));
  const double r2 = shape.radius * shape.radius;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const Eigen::Vector2d p(x, y);
      const bool inside = shape.corners.empty() ? (p - shape.centre).squaredNorm() <= r2
                                                : insideConvex(shape.corners, p);
      if (inside) {
        const double grey = shape.grey + shape.shading.dot(p - shape.centre);
        image.at(x, y)[0] = static_cast<uint8>(std::clamp(grey, 0.0, 255.0));
      }
    }
  }
}

}  // namespace

GrayImage MakeCornerRichPicture(int width, int height, std::uint32_t seed) {
  if (width <= 0 || height <= 0) return GrayImage();
  SeededRandom random(seed);
  GrayImage image;
  image.allocate(width, height);
  const double g0 = random.uniform(60.0, 190.0);
  const double gx = random.uniform(-60.0, 60.0) / width;
  const double gy = random.uniform(-60.0, 60.0) / height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.at(x, y)[0] = static_cast<uint8>(std::clamp(g0 + gx * x + gy * y, 0.0, 255.0));
    }
  }
  // About one shape per 250 pixels: dense enough that every grid cell holds corners.
  const int count = std::max(8, width * height / 250);
  std::vector<Shape> shapes;
  for (int i = 0; i < count; ++i) shapes.push_back(randomShape(random, width, height));
  // Large shapes first, so the small ones (the fine corners) stay visible on top.
  std::stable_sort(shapes.begin(), shapes.end(),
                   [](const Shape& a, const Shape& b) { return a.size > b.size; });
  for (const Shape& shape : shapes) drawShape(shape, image);
  // Fine grain of +-3 grey levels.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int grain = static_cast<int>(random.below(7)) - 3;
      image.at(x, y)[0] = static_cast<uint8>(std::clamp(image.at(x, y)[0] + grain, 0, 255));
    }
  }
  return image;
}

}  // namespace okaapi_test
