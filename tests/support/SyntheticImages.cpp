/*
 * Builds reproducible grey test images. MakeTexturedImage draws uniform noise from a seeded
 * Mersenne Twister, smooths it with repeated 3 x 3 box averages and stretches the result into
 * 2..252. Rotate90Clockwise copies every pixel into a buffer of swapped size.
 */
#include "support/SyntheticImages.h"

#include <algorithm>
#include <random>
#include <vector>

namespace okaapi_test {

using OKAVision::GrayImage;
using OKAVision::PixelGray8;

GrayImage MakeTexturedImage(int width, int height, std::uint32_t seed, int smoothingPasses) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> value(0, 255);
  // The pixel count is formed in size_t so that large images do not overflow int.
  std::vector<int> pixels(static_cast<std::size_t>(width) * height);
  for (int& p : pixels) p = value(engine);
  std::vector<int> work(pixels.size());
  for (int pass = 0; pass < smoothingPasses; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int sum = 0;
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx;
            const int yy = y + dy;
            // At the border only neighbours inside the image are averaged, so a corner pixel
            // divides by 4 and an edge pixel by 6. The centre pixel is always counted, so count is
            // never 0.
            if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
            sum += pixels[static_cast<std::size_t>(yy) * width + xx];
            ++count;
          }
        }
        work[static_cast<std::size_t>(y) * width + x] = sum / count;
      }
    }
    // After the swap the smoothed values are the next pass's input. The stale values left in work
    // are all overwritten on the following pass.
    pixels.swap(work);
  }
  const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
  // A range of at least 1 keeps a flat image from dividing by zero; such an image maps to 2
  // everywhere.
  const int range = std::max(1, *hi - *lo);
  GrayImage image;
  image.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Maps lo to 2 and hi to 252. For example, lo 100 and hi 150 take 125 to 25 * 250 / 50 + 2 =
      // 127.
      const int v = (pixels[static_cast<std::size_t>(y) * width + x] - *lo) * 250 / range + 2;
      image.at(x, y)[0] = static_cast<std::uint8_t>(v);
    }
  }
  return image;
}

GrayImage Rotate90Clockwise(const GrayImage& image) {
  GrayImage out;
  out.allocate(image.height(), image.width());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The output is height wide and width tall. Source row y becomes output column height - 1 -
      // y, so the source's top row ends up as the rightmost column.
      out.at(image.height() - 1 - y, x) = image.at(x, y);
    }
  }
  return out;
}

}  // namespace okaapi_test
