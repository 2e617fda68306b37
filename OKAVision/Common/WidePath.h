#pragma once

#include <filesystem>
#include <string>

// Wide-string paths (model files of CAD targets) on a file system whose names are bytes, taken
// as UTF-8. The standard library converts wide paths through the C locale, which fails for any
// non-ASCII character under the default "C" locale; these functions never depend on the locale.
//
// Bytes that are not valid UTF-8 map to the code points U+DC80 .. U+DCFF and back, so every
// byte name survives a round trip. Never throw (except std::bad_alloc).
namespace OKAVision {

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

// The path named by `wide`, and the wide name of `path`.
std::filesystem::path PathFromWide(const std::wstring& wide);
std::wstring WideFromPath(const std::filesystem::path& path);

}  // namespace OKAVision
