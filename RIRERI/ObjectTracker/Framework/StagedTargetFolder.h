#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace RIRERI {

// A new target folder written beside the old one and swapped in whole, so that a failure, a
// full disk or a kill at any point leaves the target of that name as it was (or absent, when
// there was none) and loadable.
//
// The files go into a staging folder ".authoring.<pid>.<n>.TRACK_<name>" in the target data
// path; no target can own that name, since every target folder starts with "TRACK_". commit()
// exchanges it with "TRACK_<name>" in one rename where the file system can (Linux
// renameat2 RENAME_EXCHANGE), else moves the old folder aside to ".previous.<pid>.<n>.TRACK_
// <name>" and the staging folder into place; the old folder is removed only once the new one
// stands in its place.
//
// begin() first clears what killed runs left in the target data path: staging folders of that
// pattern whose process has ended are removed, and a set-aside old folder whose process has
// ended is moved back when its target folder is missing (a kill between the two moves)
// and removed otherwise. Nothing else is touched: no folder of a target, and no folder of a run
// that still goes on.
//
// States: staging (after begin), committed (after a successful commit) or abandoned (destroyed
// uncommitted: the staging folder is removed). One thread uses an object; separate objects,
// also for the same name, may run at once.
class StagedTargetFolder {
 public:
  // Creates the staging folder for target `name` in `targetDataPath` (created with its parents
  // when missing). Null, with the reason in `error`, for a name unusable in a path
  // (isSafeTargetName) or a folder that cannot be made. Never throws.
  static std::unique_ptr<StagedTargetFolder> begin(const std::filesystem::path& targetDataPath,
                                                   const std::string& name, std::string& error);

  ~StagedTargetFolder();
  StagedTargetFolder(const StagedTargetFolder&) = delete;
  StagedTargetFolder& operator=(const StagedTargetFolder&) = delete;

  // The folder to write the target's files into.
  const std::filesystem::path& staging() const { return mStaging; }
  // <target data path>/TRACK_<name>, the folder commit() replaces.
  const std::filesystem::path& folder() const { return mFolder; }

  // Puts the staged files in place of the target folder. False, with the reason in `error`,
  // when that fails: the old target folder then stands as it was, and the staging folder is
  // removed with this object. Call once. Never throws.
  bool commit(std::string& error);

  // commit() without the exchange, as on a file system that has none: the old folder moves
  // aside, the staging folder into its place, then the old folder is removed; a failure of the
  // second move puts the old folder back. Same contract as commit().
  bool commitByMovingAside(std::string& error);

 private:
  StagedTargetFolder(std::filesystem::path staging, std::filesystem::path aside,
                     std::filesystem::path folder);

  std::filesystem::path mStaging;
  std::filesystem::path mAside;  // where the old folder is set aside without an exchange
  std::filesystem::path mFolder;
  bool mCommitted = false;
};

// Removes what killed authoring runs left in `targetDataPath` (see StagedTargetFolder::begin)
// and returns how many leftovers it cleared. Never throws.
int clearStagingLeftovers(const std::filesystem::path& targetDataPath);

}  // namespace RIRERI
