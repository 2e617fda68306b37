#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace OKAVision {

enum class FileReadStatus {
  kOk,
  kMissing,     // nothing at the path (or a dangling link)
  kNotRegular,  // a folder, FIFO, device, socket or link to one
  kTooLarge,    // larger than the bound given
  kReadError,   // the file could not be opened or read
};

// Reads the whole file at `path` (links followed) into `bytes` when it is a regular file of at
// most `maxBytes` bytes; `bytes` is emptied otherwise. Special files are refused before they are
// opened for reading and checked again on the opened descriptor, so a FIFO never blocks the
// caller and a device such as /dev/zero is never read. Never throws (kReadError when memory runs
// out). Safe to call from any thread.
FileReadStatus ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                               std::string& bytes);

// Whether `path` names a regular file (links followed); false on any error.
bool IsRegularFile(const std::filesystem::path& path);

}  // namespace OKAVision
