/*
 * Lists the non-directory entries of one folder, filtered by a regular expression over the joined
 * path, without throwing. Every filesystem call uses its error_code overload, and regex errors are
 * caught. The pattern is compiled once before the walk; a pattern that fails to compile ends the
 * listing empty.
 */
#include "OKAVision/Common/DirectoryListing.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <system_error>

namespace OKAVision {

namespace {

std::optional<std::regex> CompilePattern(const std::string& pattern) {
  try {
    return std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

bool PathMatches(const std::filesystem::path& path, const std::optional<std::regex>& pattern) {
  if (!pattern) return true;
  try {
    return std::regex_match(path.string(), *pattern);
  } catch (const std::exception&) {  // regex complexity limits, or a path not representable
    return false;
  }
}

}  // namespace

std::vector<std::filesystem::path> ListFilesMatching(const std::filesystem::path& directory,
                                                     const std::string& pattern, bool sort) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  // status() follows links, so a link to a folder is turned away here just like a folder.
  if (!fs::is_directory(fs::status(directory, error)) || error) return files;

  std::optional<std::regex> regex;
  if (!pattern.empty()) {
    regex = CompilePattern(pattern);
    if (!regex) return files;
  }

  fs::directory_iterator entry(directory, error);
  if (error) return files;
  const fs::directory_iterator end;
  while (entry != end) {
    // A missing entry (a dangling link) is not a folder and stays; other status errors skip it.
    std::error_code statusError;
    const fs::file_status status = entry->status(statusError);
    const bool unreadable = statusError && status.type() != fs::file_type::not_found;
    if (!unreadable && !fs::is_directory(status)) {
      // Rebuilt from the given directory rather than taken from entry->path(), so the pattern sees
      // the directory text exactly as the caller passed it.
      const fs::path path = directory / entry->path().filename();
      if (PathMatches(path, regex)) files.push_back(path);
    }
    entry.increment(error);
    // An error partway through the walk drops the partial list, so a caller never gets a silently
    // shortened listing.
    if (error) return {};
  }

  if (sort) std::sort(files.begin(), files.end());
  return files;
}

}  // namespace OKAVision
