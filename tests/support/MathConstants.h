/*
 * Holds pi to double precision for tests that need it.
 */
#pragma once

namespace okaapi_test {

inline constexpr double kPi = 3.14159265358979323846;

}  // namespace okaapi_test
