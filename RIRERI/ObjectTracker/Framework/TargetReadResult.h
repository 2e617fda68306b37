#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace RIRERI {

// Outcome of reading one target's files.
enum class TargetFileStatus {
  kOk,
  kInvalidName,  // the name could reach outside the target data folder (isSafeTargetName)
  kMissingFile,  // a file of the target does not exist or cannot be opened
  kCorrupt,      // a file is short, malformed or breaks a limit of its format
};

struct TargetReadResult {
  TargetFileStatus mStatus = TargetFileStatus::kOk;
  std::filesystem::path mFile;  // the file concerned (empty when none)
  std::string mReason;          // what was wrong, for diagnostics

  bool ok() const { return mStatus == TargetFileStatus::kOk; }

  // A result with the given status, concerned file and reason.
  static TargetReadResult make(TargetFileStatus status, const std::filesystem::path& file,
                               std::string reason) {
    TargetReadResult result;
    result.mStatus = status;
    result.mFile = file;
    result.mReason = std::move(reason);
    return result;
  }
};

}  // namespace RIRERI
