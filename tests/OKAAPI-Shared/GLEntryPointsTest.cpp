// The plug-in's OpenGL look-up, compiled into this program, which exports its own glBindTexture
// and glTexSubImage2D: functions already loaded in the process come first.
#include <cstdint>

#include <gtest/gtest.h>

#include "GLEntryPoints.h"

extern "C" {
// The process's "already loaded" OpenGL: exported by this program (ENABLE_EXPORTS).
__attribute__((visibility("default"))) void glBindTexture(std::uint32_t, std::uint32_t) {}
__attribute__((visibility("default"))) void glTexSubImage2D(std::uint32_t, std::int32_t,
                                                            std::int32_t, std::int32_t,
                                                            std::int32_t, std::int32_t,
                                                            std::uint32_t, std::uint32_t,
                                                            const void*) {}
}

namespace {
namespace OKAAPI_TEST_UNIT {

TEST(GLEntryPointsTest, FunctionsAlreadyInTheProcessAreUsedFirst) {
  okaapi_shared::GLEntryPoints gl;
  ASSERT_TRUE(gl.load());
  EXPECT_TRUE(gl.canUpload());
  EXPECT_EQ(gl.bindTexture(), &glBindTexture);
  EXPECT_EQ(gl.texSubImage2D(), &glTexSubImage2D);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
