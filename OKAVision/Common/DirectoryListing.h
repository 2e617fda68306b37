#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace OKAVision {

// The files (every entry that is not a directory, symbolic links followed) directly inside
// `directory` whose whole path text - the directory joined with the entry name - fully matches
// the ECMAScript regular expression `pattern`; an empty pattern keeps every file. With `sort`
// the paths come in ascending path order, else in the order the file system delivers them.
//
// Never throws. Returns an empty vector when the folder is missing, is not a folder, cannot be
// opened or read, or when the pattern is not a valid regular expression. Entries whose status
// cannot be read are left out; a dangling symbolic link counts as a file.
std::vector<std::filesystem::path> ListFilesMatching(const std::filesystem::path& directory,
                                                     const std::string& pattern, bool sort);

}  // namespace OKAVision
