#include "support/SensorNoiseRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

// The AVX2 row writes the plain row's bytes for light across and beyond 0..255 (negative, -0,
// past white, not a number), for weak and strong noise and for widths that leave a tail.
TEST(SensorNoiseRows, Avx2RowMatchesThePlainRow) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "the CPU has no AVX2";
  struct Case {
    double read2;
    double shot;
    double noiseScale;
  };
  const Case cases[] = {{4.0, 0.08, 1.0}, {0.0, 0.0, 1.0}, {0.25, 2.0, 40.0}, {9.0, 0.0, 0.01}};
  std::uint32_t state = 7u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state / 4294967296.0;
  };
  for (const Case& c : cases) {
    for (const int width : {1, 4, 7, 64, 203}) {
      std::vector<OKAVision::PixelGrayF> light(static_cast<std::size_t>(width));
      std::vector<double> noise(light.size());
      for (std::size_t x = 0; x < light.size(); ++x) {
        light[x][0] = static_cast<float>(-20.0 + 300.0 * next());
        noise[x] = c.noiseScale * (next() - 0.5) * 6.0;
      }
      // Values whose handling differs: not a number, -0, exactly half and whole levels.
      const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.5f, 254.5f,
                                255.0f, 1e30f, -1e30f};
      for (std::size_t k = 0; k < std::size(specials) && k < light.size(); ++k) {
        light[(k * 5) % light.size()][0] = specials[k];
      }
      std::vector<OKAVision::uint8> plain(light.size(), 1);
      std::vector<OKAVision::uint8> avx2(light.size(), 2);
      AddSensorNoiseRowPlain(light.data(), noise.data(), width, c.read2, c.shot, plain.data());
      AddSensorNoiseRowAvx2(light.data(), noise.data(), width, c.read2, c.shot, avx2.data());
      for (std::size_t x = 0; x < light.size(); ++x) {
        ASSERT_EQ(plain[x], avx2[x]) << "width " << width << " read2 " << c.read2 << " at " << x
                                     << " light " << light[x][0];
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
