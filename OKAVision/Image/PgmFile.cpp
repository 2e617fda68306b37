#include "OKAVision/Image/PgmFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Common/RegularFile.h"
#include "OKAVision/Image/ImageCodec.h"

namespace OKAVision {

namespace {

constexpr std::streamsize kLineBufferSize = 255;  // lines of at most 254 characters

// Reads one line (without its line feed) into `buffer`; false when the stream failed, which
// includes a line longer than the buffer.
bool ReadHeaderLine(std::istream& stream, char (&buffer)[kLineBufferSize]) {
  stream.getline(buffer, kLineBufferSize);
  return !stream.fail();
}

// Parses a long integer at `text` with `base`; false when no digits were read or it overflowed.
bool ParseLong(const char* text, int base, long& value, const char*& end) {
  char* parseEnd = nullptr;
  errno = 0;
  value = std::strtol(text, &parseEnd, base);
  end = parseEnd;
  return parseEnd != text && errno != ERANGE;
}

// Bytes left in `stream` after its current read position; -1 when the stream cannot seek.
std::streamoff RemainingBytes(std::istream& stream) {
  const std::streampos here = stream.tellg();
  if (here == std::streampos(-1)) return -1;
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.seekg(here);
  if (end == std::streampos(-1) || stream.fail()) return -1;
  return end - here;
}

}  // namespace

GrayImage ReadPGM(std::istream& stream) {
  OKA_PROFILE_BLOCK("OKAVision::ReadPGM");
  char line[kLineBufferSize] = {};
  if (!ReadHeaderLine(stream, line) || line[0] != 'P' || line[1] != '5') return GrayImage();

  do {
    if (!ReadHeaderLine(stream, line)) return GrayImage();
  } while (line[0] == '#');

  long width = 0;
  long height = 0;
  const char* rest = nullptr;
  if (!ParseLong(line, 0, width, rest) || !ParseLong(rest, 10, height, rest)) return GrayImage();

  long maxValue = 0;
  if (!ReadHeaderLine(stream, line) || !ParseLong(line, 10, maxValue, rest)) return GrayImage();
  if (maxValue < 1 || maxValue > 255) return GrayImage();  // only 8-bit samples are read

  constexpr long kMaxSide = std::numeric_limits<int32>::max();
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return GrayImage();
  const std::streamoff bodyBytes = static_cast<std::streamoff>(width) * height;
  const std::streamoff remaining = RemainingBytes(stream);
  if (remaining < 0 || bodyBytes > remaining) return GrayImage();

  GrayImage image;
  image.allocate(static_cast<int32>(width), static_cast<int32>(height));
  if (image.empty()) return GrayImage();
  stream.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(bodyBytes));
  if (stream.fail()) return GrayImage();
  return image;
}

GrayImage ReadPGM(const std::string& path) {
  std::string bytes;
  if (ReadRegularFile(path, ImageCodec::kMaxImageFileBytes, bytes) != FileReadStatus::kOk) {
    return GrayImage();
  }
  std::istringstream stream(std::move(bytes), std::ios::binary);
  return ReadPGM(stream);
}

bool WritePGM(const GrayImage& image, const std::string& path) {
  OKA_PROFILE_BLOCK("OKAVision::WritePGM");
  if (image.empty() || image.data() == nullptr) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  file.imbue(std::locale::classic());  // plain decimal digits whatever the global locale
  file << "P5\n" << image.width() << ' ' << image.height() << "\n255\n";
  for (int32 y = 0; y < image.height() && file.good(); ++y) {
    file.write(reinterpret_cast<const char*>(image.row(y)), image.width());
  }
  file.close();
  return !file.fail();
}

}  // namespace OKAVision
