#pragma once

#include <cstddef>

namespace okaapi_test {

// sums[x] += tap * source[x] for x < count: the product rounded to double, then the sum, as
// written (the blur's taps added one at a time). The ranges must not overlap.
void AddScaledRowPlain(double* sums, const double* source, double tap, std::size_t count);
void AddScaledRowPlain(double* sums, const float* source, double tap, std::size_t count);

// The same with AVX2, four values at a time, bit for bit the plain result. Precondition: the
// CPU supports AVX2.
void AddScaledRowAvx2(double* sums, const double* source, double tap, std::size_t count);
void AddScaledRowAvx2(double* sums, const float* source, double tap, std::size_t count);

// The AVX2 version where OKAVision::UseAvx2() allows it, else the plain one.
void AddScaledRow(double* sums, const double* source, double tap, std::size_t count);
void AddScaledRow(double* sums, const float* source, double tap, std::size_t count);

}  // namespace okaapi_test
