#pragma once

#include <cereal/archives/portable_binary.hpp>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <type_traits>

namespace OKAVision {

// Bounded reader of a cereal portable binary archive: a byte-order marker (1 little-endian,
// 0 big-endian) and then values without names or padding; multi-byte values are swapped when
// the marker differs from the machine, byte arrays never.
//
// Every read first checks that the bytes it needs remain in the stream, so a caller can test a
// count read from the file (remaining()) before it allocates for it. The first failure (short
// file, bad marker, bad matrix header) is kept in error(); every later read then fails too.
// Nothing throws out of this class.
//
// Not thread-safe; one reader per stream, which must outlive the reader and stay unused by
// others while it reads.
class PortableBinaryReader {
 public:
  // Reads the marker at the stream's current position. A marker other than 0 or 1, or an
  // empty stream, puts the reader in the failed state.
  explicit PortableBinaryReader(std::istream& stream);
  ~PortableBinaryReader();

  PortableBinaryReader(const PortableBinaryReader&) = delete;
  PortableBinaryReader& operator=(const PortableBinaryReader&) = delete;

  bool ok() const { return mError.empty(); }
  const std::string& error() const { return mError; }

  // Bytes left between the read position and the end of the stream (0 once failed).
  std::uint64_t remaining() const;

  // Reads one arithmetic value in the file's byte order. False (value untouched) on failure.
  template <class T>
  bool read(T& value) {
    static_assert(std::is_arithmetic<T>::value, "read() takes arithmetic values");
    if (!ensureAvailable(sizeof(T), "value")) return false;
    return guarded([&] { (*mArchive)(value); });
  }

  // Reads `count` raw bytes (never swapped).
  bool readBytes(void* data, std::size_t count);

  // Reads a matrix field: int32 rows, int32 cols, then rows x cols elements of T in column
  // order. The field is a fixed-size vector of `count` elements: rows and cols must be
  // non-negative with rows x cols == count, else the read fails ("what" names the field).
  template <class T>
  bool readMatrix(T* elements, std::size_t count, const char* what) {
    if (!readMatrixHeader(count, what)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!read(elements[i])) return false;
    }
    return true;
  }

  // Records `reason` as the failure (unless one is already recorded) and returns false.
  bool fail(const std::string& reason);

  // The underlying archive for callers that read cereal-serialised records themselves; only
  // valid while ok(). Exceptions it raises must be caught by the caller.
  cereal::PortableBinaryInputArchive& archive() { return *mArchive; }

 private:
  bool ensureAvailable(std::uint64_t bytes, const char* what);
  bool readMatrixHeader(std::size_t count, const char* what);
  template <class F>
  bool guarded(F&& f) {
    try {
      f();
      return true;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

  std::istream& mStream;
  std::streamoff mEnd = 0;
  std::unique_ptr<cereal::PortableBinaryInputArchive> mArchive;
  std::string mError;
};

}  // namespace OKAVision
