#include "RIRERI/ObjectTracker/Framework/StagedTargetFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

namespace fs = std::filesystem;

// Leading parts of the folder names of a run; a target folder starts with "TRACK_", so no
// target can have either.
constexpr const char* kStagingPrefix = ".authoring.";
constexpr const char* kAsidePrefix = ".previous.";

// Staging names tried per run when one is taken (by a leftover of an earlier process that had
// the same id and still runs).
constexpr int kStagingNameTries = 64;

// Numbers the runs of this process, so runs on several threads get folders of their own.
std::atomic<unsigned long> gRunCounter{0};

long long ProcessId() {
#if defined(_WIN32)
  return 0;
#else
  return static_cast<long long>(::getpid());
#endif
}

// Whether the process `pid` may still run: true unless the system says there is no such
// process. This process counts as running (its other runs may go on).
bool OwnerMayRun(long long pid) {
#if defined(_WIN32)
  (void)pid;
  return true;  // no portable check here: leftovers stay
#else
  if (pid <= 0 || pid == ProcessId()) return true;
  if (pid > static_cast<long long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

std::string RunFolderName(const char* prefix, long long pid, unsigned long run,
                          const std::string& name) {
  return std::string(prefix) + std::to_string(pid) + "." + std::to_string(run) + "." +
         TargetFiles::kFolderPrefix + name;
}

struct Leftover {
  fs::path path;
  bool aside = false;      // an old target folder set aside, else a staging folder
  long long pid = 0;
  std::string name;        // the target's name
};

// Parses "<prefix><pid>.<run>.TRACK_<name>"; false for every other name.
bool ParseRunFolderName(const std::string& file, Leftover& leftover) {
  std::size_t at = 0;
  if (file.rfind(kStagingPrefix, 0) == 0) {
    at = std::strlen(kStagingPrefix);
    leftover.aside = false;
  } else if (file.rfind(kAsidePrefix, 0) == 0) {
    at = std::strlen(kAsidePrefix);
    leftover.aside = true;
  } else {
    return false;
  }
  long long numbers[2] = {0, 0};
  for (long long& number : numbers) {
    const std::size_t start = at;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9' && at - start < 18) {
      number = number * 10 + (file[at] - '0');
      ++at;
    }
    if (at == start || at >= file.size() || file[at] != '.') return false;
    ++at;
  }
  const std::string prefix = TargetFiles::kFolderPrefix;
  if (file.compare(at, prefix.size(), prefix) != 0) return false;
  leftover.pid = numbers[0];
  leftover.name = file.substr(at + prefix.size());
  return isSafeTargetName(leftover.name);
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::string Reason(const std::error_code& error) { return error.message(); }

// Exchanges the two existing paths in one rename. False with errno set when the system or the
// file system cannot; ENOSYS where no such call exists.
bool ExchangePaths(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace

int clearStagingLeftovers(const fs::path& targetDataPath) {
  std::vector<Leftover> leftovers;
  std::error_code error;
  fs::directory_iterator entry(targetDataPath, fs::directory_options::skip_permission_denied,
                               error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    Leftover leftover;
    leftover.path = entry->path();
    if (ParseRunFolderName(leftover.path.filename().string(), leftover) &&
        IsFolder(leftover.path) && !OwnerMayRun(leftover.pid)) {
      leftovers.push_back(leftover);
    }
  }
  int cleared = 0;
  for (const Leftover& leftover : leftovers) {
    std::error_code ignored;
    const fs::path folder = targetFolder(targetDataPath, leftover.name);
    if (leftover.aside && !Exists(folder)) {
      // Killed between moving the old folder aside and the new one in: the old one goes back.
      fs::rename(leftover.path, folder, ignored);
    } else {
      fs::remove_all(leftover.path, ignored);
    }
    if (!ignored) ++cleared;
  }
  return cleared;
}

std::unique_ptr<StagedTargetFolder> StagedTargetFolder::begin(const fs::path& targetDataPath,
                                                              const std::string& name,
                                                              std::string& error) {
  if (!isSafeTargetName(name)) {
    error = "the target name \"" + name + "\" is not usable in a path";
    return nullptr;
  }
  std::error_code code;
  fs::create_directories(targetDataPath, code);
  if (code) {
    error = "cannot create the target data folder " + targetDataPath.string() + ": " +
            Reason(code);
    return nullptr;
  }
  clearStagingLeftovers(targetDataPath);
  const long long pid = ProcessId();
  for (int attempt = 0; attempt < kStagingNameTries; ++attempt) {
    const unsigned long run = gRunCounter.fetch_add(1);
    const fs::path staging = targetDataPath / RunFolderName(kStagingPrefix, pid, run, name);
    const fs::path aside = targetDataPath / RunFolderName(kAsidePrefix, pid, run, name);
    if (Exists(aside)) continue;
    if (fs::create_directory(staging, code)) {
      return std::unique_ptr<StagedTargetFolder>(
          new StagedTargetFolder(staging, aside, targetFolder(targetDataPath, name)));
    }
    if (code) {
      error = "cannot create the staging folder " + staging.string() + ": " + Reason(code);
      return nullptr;
    }
  }
  error = "cannot find a free staging folder name in " + targetDataPath.string();
  return nullptr;
}

StagedTargetFolder::StagedTargetFolder(fs::path staging, fs::path aside, fs::path folder)
    : mStaging(std::move(staging)), mAside(std::move(aside)), mFolder(std::move(folder)) {}

StagedTargetFolder::~StagedTargetFolder() {
  if (mCommitted) return;
  std::error_code ignored;
  fs::remove_all(mStaging, ignored);
}

bool StagedTargetFolder::commit(std::string& error) {
  // Without an old folder a single move puts the new one in place.
  if (mCommitted || !Exists(mFolder)) return commitByMovingAside(error);
  if (ExchangePaths(mStaging, mFolder)) {
    // The staging folder now holds the old target.
    mCommitted = true;
    std::error_code ignored;
    fs::remove_all(mStaging, ignored);
    return true;
  }
  const int why = errno;
  if (why != EINVAL && why != ENOSYS && why != ENOTSUP) {
    error = "cannot swap " + mStaging.string() + " with " + mFolder.string() + ": " +
            std::strerror(why);
    return false;
  }
  return commitByMovingAside(error);  // no exchange on this file system
}

bool StagedTargetFolder::commitByMovingAside(std::string& error) {
  if (mCommitted) {
    error = "the target folder " + mFolder.string() + " is in place already";
    return false;
  }
  std::error_code code;
  if (!Exists(mFolder)) {
    fs::rename(mStaging, mFolder, code);
    if (code) {
      error = "cannot move " + mStaging.string() + " to " + mFolder.string() + ": " + Reason(code);
      return false;
    }
    mCommitted = true;
    return true;
  }
  fs::rename(mFolder, mAside, code);
  if (code) {
    error = "cannot move the existing " + mFolder.string() + " aside: " + Reason(code);
    return false;
  }
  fs::rename(mStaging, mFolder, code);
  if (code) {
    error = "cannot move " + mStaging.string() + " to " + mFolder.string() + ": " + Reason(code);
    std::error_code ignored;
    fs::rename(mAside, mFolder, ignored);
    return false;
  }
  mCommitted = true;
  fs::remove_all(mAside, code);
  return true;
}

}  // namespace RIRERI
