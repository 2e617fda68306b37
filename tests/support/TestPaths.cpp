/*
 * Finds the test data folder from the build-time OKAAPI_TEST_DATA_DIR macro. It also creates
 * per-test temporary folders named from the tag, the current gtest suite and test, the process id
 * and a process-wide counter.
 */
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

namespace okaapi_test {

std::filesystem::path TestDataDir() { return std::filesystem::path(OKAAPI_TEST_DATA_DIR); }

std::filesystem::path MakeTempDir(const std::string& tag) {
  // The atomic counter keeps repeated calls within one test and process distinct, even across
  // threads.
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Parameterised gtest names contain slashes, which would otherwise create nested folders.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("okaapi_" + tag + "_" + name + "_" + std::to_string(::getpid()) +
                               "_" + std::to_string(counter++));
  std::error_code ec;
  // A leftover folder of the same name is removed first, and its errors are ignored.
  // create_directories itself throws on failure.
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace okaapi_test
