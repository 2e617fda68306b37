/*
 * Wraps a cereal portable binary input archive with a byte budget. The constructor measures the
 * stream's end once, and every read first compares its size with remaining(), the distance from
 * the current position to that end. Short streams and exceptions caught by guarded() both go
 * through fail(), which keeps the first message only. ok() just tests for an empty message, so
 * once one is set every later read stops in ensureAvailable.
 */
#include "OKAVision/Common/PortableBinaryReader.h"

#include <string>

namespace OKAVision {

PortableBinaryReader::PortableBinaryReader(std::istream& stream) : mStream(stream) {
  std::streambuf* buffer = mStream.rdbuf();
  if (buffer == nullptr) {
    fail("stream cannot be read");
    return;
  }
  // Seeking to the end and back measures the stream without reading it; a stream that cannot seek
  // fails here.
  const std::streamoff start = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  mEnd = buffer->pubseekoff(0, std::ios::end, std::ios::in);
  if (start < 0 || mEnd < 0 || buffer->pubseekpos(start, std::ios::in) != std::streampos(start)) {
    fail("stream cannot be read");
    return;
  }
  // sgetc peeks without consuming, because the archive's constructor reads the marker itself.
  const int marker = buffer->sgetc();
  if (marker == std::char_traits<char>::eof()) {
    fail("file is empty: no byte-order marker");
    return;
  }
  if (marker != 0 && marker != 1) {
    fail("byte-order marker " + std::to_string(marker) + " is neither 0 nor 1");
    return;
  }
  guarded([&] { mArchive = std::make_unique<cereal::PortableBinaryInputArchive>(mStream); });
}

PortableBinaryReader::~PortableBinaryReader() = default;

std::uint64_t PortableBinaryReader::remaining() const {
  if (!ok()) return 0;
  const std::streamoff position = mStream.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  if (position < 0 || position > mEnd) return 0;
  return static_cast<std::uint64_t>(mEnd - position);
}

bool PortableBinaryReader::ensureAvailable(std::uint64_t bytes, const char* what) {
  if (!ok()) return false;
  const std::uint64_t left = remaining();
  if (bytes > left) {
    return fail(std::string("file ends inside ") + what + ": " + std::to_string(bytes) +
                " bytes needed, " + std::to_string(left) + " left");
  }
  return true;
}

bool PortableBinaryReader::readBytes(void* data, std::size_t count) {
  if (!ensureAvailable(count, "byte array")) return false;
  if (count == 0) return true;
  return guarded(
      [&] { (*mArchive)(cereal::binary_data(static_cast<std::uint8_t*>(data), count)); });
}

bool PortableBinaryReader::readMatrixHeader(std::size_t count, const char* what) {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  if (!read(rows) || !read(cols)) return false;
  if (rows < 0 || cols < 0 ||
      static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) != count) {
    return fail(std::string(what) + " is " + std::to_string(rows) + " x " + std::to_string(cols) +
                ", expected " + std::to_string(count) + " elements");
  }
  return true;
}

bool PortableBinaryReader::fail(const std::string& reason) {
  // An empty reason would leave mError empty and the reader still ok(), hence the fallback text.
  if (mError.empty()) mError = reason.empty() ? "read failed" : reason;
  return false;
}

}  // namespace OKAVision
