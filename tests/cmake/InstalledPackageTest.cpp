// Installs this build into a fresh prefix and builds and runs a consumer project
// (tests/cmake/consumer) that knows nothing but that prefix: find_package(OKAAPI) and
// OKAAPI::OKAAPI must be all it needs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` with its output going to `log`; its exit status (-1 when it did not exit).
int RunCommand(const std::string& command, const fs::path& log) {
  const int status = std::system((command + " > " + Quoted(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstalledPackageTest : public testing::Test {
 protected:
  void SetUp() override { mWork = okaapi_test::MakeTempDir("package"); }

  void TearDown() override {
    if (HasFailure()) return;  // left for a look
    std::error_code ignored;
    fs::remove_all(mWork, ignored);
  }

  fs::path mWork;
};

TEST_F(InstalledPackageTest, ConsumerBuildsAndRunsAgainstTheInstalledPackageAlone) {
  const std::string cmake = Quoted(OKAAPI_CMAKE_COMMAND);
  const fs::path prefix = mWork / "install";
  const fs::path build = mWork / "consumer-build";

  ASSERT_EQ(
      RunCommand(cmake + " --install " + Quoted(OKAAPI_BINARY_DIR) + " --prefix " + Quoted(prefix),
                 mWork / "install.log"),
      0)
      << ReadFile(mWork / "install.log");
  EXPECT_TRUE(fs::exists(prefix / "include" / "OKAAPI" / "TrackingFramework.h"));
  EXPECT_FALSE(fs::exists(prefix / "include" / "OKAAPI" / "Private"));

  // Only the compiler (and, in sanitizer builds, the sanitizer runtime the library needs) comes
  // from this build; the package comes from the prefix alone.
  std::string configure =
      cmake + " -S " + Quoted(OKAAPI_CONSUMER_SOURCE_DIR) + " -B " + Quoted(build) +
      " -DCMAKE_BUILD_TYPE=Release" + " -DCMAKE_CXX_COMPILER=" + Quoted(OKAAPI_CXX_COMPILER) +
      " -DCMAKE_PREFIX_PATH=" + Quoted(prefix) + " -DOKAAPI_EXPECTED_PREFIX=" + Quoted(prefix) +
      " -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON";
  const std::string sanitizerFlags = OKAAPI_SANITIZER_LINK_FLAGS;
  if (!sanitizerFlags.empty()) {
    configure += " \"-DCMAKE_EXE_LINKER_FLAGS=" + sanitizerFlags + "\"";
  }
  ASSERT_EQ(RunCommand(configure, mWork / "configure.log"), 0) << ReadFile(mWork / "configure.log");
  ASSERT_EQ(RunCommand(cmake + " --build " + Quoted(build), mWork / "build.log"), 0)
      << ReadFile(mWork / "build.log");

  // The consumer finds libOKAAPI through the run path its build gave it, not through a search
  // path of this test's environment.
  const fs::path log = mWork / "consumer.log";
  const int status = RunCommand("env -u LD_LIBRARY_PATH " + Quoted(build / "okaapi_consumer") +
                                    " " + Quoted(mWork / "no such folder"),
                                log);
  const std::string output = ReadFile(log);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("version 1.3.0"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer ok"), std::string::npos) << output;
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
