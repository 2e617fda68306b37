/*
 * Reads a whole file only after checking twice that it is regular: stat on the path before
 * opening, then fstat on the descriptor, since the path may be swapped in between. The size from
 * fstat decides both the maxBytes check and the buffer size. The read loop then fills the buffer,
 * and Descriptor closes the file on every return.
 */
#include "OKAVision/Common/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OKAVision {

namespace {

FileReadStatus StatusOfErrno(int error) {
  // ENOTDIR means a path component is not a folder, so nothing can exist at the path.
  return error == ENOENT || error == ENOTDIR ? FileReadStatus::kMissing
                                             : FileReadStatus::kReadError;
}

// Closes the descriptor it holds.
class Descriptor {
 public:
  explicit Descriptor(int fd) : mFd(fd) {}
  ~Descriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};

}  // namespace

bool IsRegularFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileReadStatus ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                               std::string& bytes) {
  bytes.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return StatusOfErrno(errno);
  if (!S_ISREG(info.st_mode)) return FileReadStatus::kNotRegular;
  // Non-blocking, so that a FIFO put in place since the check cannot block the open.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return StatusOfErrno(errno);
  if (::fstat(file.get(), &info) != 0) return FileReadStatus::kReadError;
  if (!S_ISREG(info.st_mode)) return FileReadStatus::kNotRegular;
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size > maxBytes) return FileReadStatus::kTooLarge;
  try {
    // resize may throw bad_alloc or length_error; they are caught so the function never throws.
    bytes.resize(static_cast<std::size_t>(size));
  } catch (...) {
    bytes.clear();
    return FileReadStatus::kReadError;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::read(file.get(), &bytes[done], bytes.size() - done);
    // A signal interrupted the read before any data arrived, so the read is retried rather than
    // reported as an error.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      bytes.clear();
      return FileReadStatus::kReadError;
    }
    if (count == 0) break;  // the file shrank since fstat
    done += static_cast<std::size_t>(count);
  }
  // A file that shrank yields fewer bytes; one that grew is cut at the size fstat reported.
  bytes.resize(done);
  return FileReadStatus::kOk;
}

}  // namespace OKAVision
