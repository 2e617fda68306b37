#pragma once

#include <gtest/gtest.h>

namespace okaapi_test {

// Points the process at the test fixture's virtual X server (when it runs) and asks for Mesa's
// software renderer; makes no context.
void PointAtTestDisplay();

// PointAtTestDisplay, then builds the shared OpenGL context. True when a context with loaded
// entry points exists. Call before anything touches the window manager.
bool SharedGLContextAvailable();

// True when the CI environment variable is "true".
bool RunningUnderCI();

}  // namespace okaapi_test

// Ends the test when no OpenGL context can be made: a failure under CI, a skip elsewhere.
#define OKA_REQUIRE_GL_CONTEXT()                                                          \
  do {                                                                                    \
    if (!okaapi_test::SharedGLContextAvailable()) {                                       \
      if (okaapi_test::RunningUnderCI()) FAIL() << "no OpenGL context under CI";          \
      GTEST_SKIP() << "no OpenGL context (no X display?)";                                \
    }                                                                                     \
  } while (0)
