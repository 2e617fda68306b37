#pragma once

// A scratch file per fuzzer process for readers that take a path: each input is written to it
// before the reader runs. The file and its folder are removed when the process exits normally.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace okaapi_fuzz {

class FuzzInputFile {
 public:
  // `fileName` is the path inside a fresh folder unique to this process; its folders are created.
  explicit FuzzInputFile(const std::string& fileName)
      : mFolder(std::filesystem::temp_directory_path() /
                ("okaapi_fuzz_" + std::to_string(::getpid()))),
        mPath(mFolder / fileName) {
    std::filesystem::create_directories(mPath.parent_path());
  }
  ~FuzzInputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
  }
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  // Replaces the file's content with `size` bytes at `data`; aborts when the file cannot be written
  // (a fuzz run on a stale file would be meaningless).
  const std::string& write(const std::uint8_t* data, std::size_t size) const {
    std::ofstream file(mPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    if (file.fail()) __builtin_trap();
    return mPathText;
  }

  // The folder unique to this process.
  const std::filesystem::path& folder() const { return mFolder; }

 private:
  std::filesystem::path mFolder;
  std::filesystem::path mPath;
  std::string mPathText = mPath.string();
};

}  // namespace okaapi_fuzz
