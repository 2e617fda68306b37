#pragma once

#include <filesystem>
#include <string>

namespace okaapi_test {

// Folder of the committed test data (tests/data).
std::filesystem::path TestDataDir();

// A fresh, empty temporary folder unique to the running test; removed by the caller or left for
// inspection on failure. Never returns an existing folder.
std::filesystem::path MakeTempDir(const std::string& tag);

}  // namespace okaapi_test
