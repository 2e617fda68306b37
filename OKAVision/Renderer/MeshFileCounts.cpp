#include "OKAVision/Renderer/MeshFileCounts.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

namespace OKAVision {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Least bytes of one value written as text: a character and a separator.
constexpr std::uint64_t kLeastTextValueBytes = 2;

// Bytes of an OFF file searched for its keyword and counts: comments ahead of them are short,
// and a file of another format is not copied whole.
constexpr std::size_t kOffHeaderBytes = 1 << 16;

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kSaturated / a) return kSaturated;
  return a * b;
}

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return b > kSaturated - a ? kSaturated : a + b;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A count of decimal digits; kSaturated for one too large for 64 bits; nothing for any other
// token.
bool ParseCount(const std::string& token, std::uint64_t& count) {
  if (token.empty() || token.size() > 40) return false;
  count = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    count = SaturatingSum(SaturatingProduct(count, 10), static_cast<std::uint64_t>(c - '0'));
  }
  return true;
}

// Bytes of a PLY scalar type; 1 (the least any value takes) for a name the format does not
// define, so the bound stays a lower one.
std::uint64_t PlyTypeBytes(const std::string& type) {
  const std::string t = Lower(type);
  if (t == "char" || t == "uchar" || t == "int8" || t == "uint8") return 1;
  if (t == "short" || t == "ushort" || t == "int16" || t == "uint16") return 2;
  if (t == "int" || t == "uint" || t == "int32" || t == "uint32" || t == "float" ||
      t == "float32") {
    return 4;
  }
  if (t == "double" || t == "float64") return 8;
  return 1;
}

struct DeclaredElement {
  std::string name;
  std::uint64_t count = 0;
  std::uint64_t leastRecordBytes = 0;
};

std::string TooFew(const std::string& format, const DeclaredElement& element,
                   std::uint64_t leastBytes, std::uint64_t available) {
  std::ostringstream text;
  text << "the " << format << " header declares " << element.count << " \"" << element.name
       << "\" records of at least " << element.leastRecordBytes << " bytes each";
  if (leastBytes == kSaturated) {
    text << ", more bytes than any file holds";
  } else {
    text << ": the records up to these need at least " << leastBytes << " bytes";
  }
  text << ", and " << available << " bytes follow the header (a cut file or a false count)";
  return text.str();
}

// Sums the elements' least sizes in file order; the first element whose records do not fit
// in `available` bytes (`slack` more for text, whose last value needs no separator) is named.
std::string CheckElements(const std::string& format, const std::vector<DeclaredElement>& elements,
                          std::uint64_t available, std::uint64_t slack) {
  std::uint64_t least = 0;
  for (const DeclaredElement& element : elements) {
    // Every record costs the importer memory, even one without values.
    const std::uint64_t recordBytes = element.leastRecordBytes > 0 ? element.leastRecordBytes : 1;
    least = SaturatingSum(least, SaturatingProduct(element.count, recordBytes));
    if (least > SaturatingSum(available, slack)) {
      DeclaredElement named = element;
      named.leastRecordBytes = recordBytes;
      return TooFew(format, named, least, available);
    }
  }
  return std::string();
}

// Whether the file's first line is "ply", the PLY magic.
bool IsPly(const std::string& bytes) {
  std::size_t end = bytes.find('\n');
  std::string first = bytes.substr(0, end == std::string::npos ? bytes.size() : end);
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t')) {
    first.pop_back();
  }
  return Lower(first) == "ply";
}

// The header lines of a PLY file up to "end_header" and the offset of the body; false when the
// header has no end.
bool SplitPlyHeader(const std::string& bytes, std::vector<std::string>& lines,
                    std::size_t& bodyStart) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = last ? bytes.size() : end + 1;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "end_header") {
      bodyStart = at;
      return true;
    }
    lines.push_back(std::move(line));
  }
  return false;
}

std::string CheckPly(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t bodyStart = 0;
  if (!IsPly(bytes)) return std::string();
  // The importer's header parser never ends on a header cut short.
  if (!SplitPlyHeader(bytes, lines, bodyStart)) {
    return "the PLY header has no \"end_header\" line (a cut file)";
  }
  bool text = true;
  std::vector<DeclaredElement> elements;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "format") {
      std::string kind;
      words >> kind;
      text = Lower(kind) == "ascii";
    } else if (keyword == "element") {
      DeclaredElement element;
      std::string count;
      words >> element.name >> count;
      if (!ParseCount(count, element.count)) continue;
      elements.push_back(element);
    } else if (keyword == "property" && !elements.empty()) {
      std::string type;
      words >> type;
      std::uint64_t bytesOfValue = 0;
      if (Lower(type) == "list") {
        std::string countType;
        words >> countType;
        bytesOfValue = PlyTypeBytes(countType);  // an empty list holds its count only
      } else {
        bytesOfValue = PlyTypeBytes(type);
      }
      DeclaredElement& element = elements.back();
      element.leastRecordBytes = SaturatingSum(
          element.leastRecordBytes, text ? kLeastTextValueBytes : bytesOfValue);
    }
  }
  return CheckElements("PLY", elements, bytes.size() - bodyStart, text ? 1 : 0);
}

// The next word of `words`, "#" comments (to the end of their line) skipped; false at the end.
bool NextOffWord(std::istringstream& words, std::string& word) {
  while (words >> word) {
    if (word[0] != '#') return true;
    std::string rest;
    std::getline(words, rest);
  }
  return false;
}

// OFF: a keyword ending in "OFF" (OFF, COFF, NOFF, STOFF, 4OFF, ...), then the vertex, face and
// edge counts; "#" comments anywhere between.
std::string CheckOff(const std::string& bytes) {
  std::istringstream words(bytes.substr(0, kOffHeaderBytes));
  std::string keyword;
  if (!NextOffWord(words, keyword)) return std::string();
  const std::string lower = Lower(keyword);
  if (lower.size() < 3 || lower.size() > 6 || lower.compare(lower.size() - 3, 3, "off") != 0) {
    return std::string();
  }
  std::string vertices;
  std::string faces;
  DeclaredElement vertex{"vertex", 0, 3 * kLeastTextValueBytes};
  DeclaredElement face{"face", 0, kLeastTextValueBytes};
  if (!NextOffWord(words, vertices) || !NextOffWord(words, faces) ||
      !ParseCount(vertices, vertex.count) || !ParseCount(faces, face.count)) {
    return std::string();
  }
  const std::streamoff at = words.tellg();
  const std::uint64_t body = at < 0 ? 0 : bytes.size() - static_cast<std::uint64_t>(at);
  return CheckElements("OFF", {vertex, face}, body, 1);
}

}  // namespace

std::string CheckDeclaredMeshCounts(const std::string& bytes) {
  std::string broken = CheckPly(bytes);
  if (broken.empty()) broken = CheckOff(bytes);
  return broken;
}

}  // namespace OKAVision
