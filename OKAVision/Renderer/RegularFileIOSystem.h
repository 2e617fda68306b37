#pragma once

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace OKAVision {

// The file system the model importer reads through: every file it opens - the model file and
// the files the model names, such as an OBJ's material library - is read whole with
// ReadRegularFile before the importer sees a byte, so a FIFO, device or folder in place of any
// of them is refused without blocking, and no file larger than the bound is read. Streams the
// importer leaves open (it does when reading a nested file throws) are deleted with this object;
// the importer may delete a stream itself or through Close(). A material library (a file an OBJ
// model names, or any ".mtl" file a model names) is handed over with a leading statement that
// selects the default material, so statements ahead of its first material cannot crash the parser.
// The model file (the first file opened) is refused when its header declares more records than
// its bytes can hold (CheckDeclaredMeshCounts), before the importer allocates them.
//
// The importer owns this object (Importer::SetIOHandler); keep a plain pointer to read
// refusal() before the importer is destroyed. One importer thread at a time.
class RegularFileIOSystem : public Assimp::DefaultIOSystem {
 public:
  // The first file refused and why; empty mFile when none was.
  struct Refusal {
    std::filesystem::path mFile;
    std::string mReason;
  };

  // Files larger than `maxBytes` are refused. With `onlyFile` set, every other file counts as
  // missing (to read a model without the files it names).
  explicit RegularFileIOSystem(std::uint64_t maxBytes, std::filesystem::path onlyFile = {});
  ~RegularFileIOSystem() override;

  // True only for a regular file; a special file that exists is recorded as refused.
  bool Exists(const char* file) const override;
  // A stream over the whole file's bytes; null (and the refusal recorded) for a special file, a
  // file above the bound, one that cannot be read or a model whose declared counts lie; null without a record for a missing file or
  // a mode other than reading.
  Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
  void Close(Assimp::IOStream* stream) override;

  const Refusal& refusal() const { return mRefusal; }
  // The files opened, in order (the model first).
  const std::vector<std::filesystem::path>& openedFiles() const { return mOpenedFiles; }
  // The files asked for that did not exist, in order, each once.
  const std::vector<std::filesystem::path>& missingFiles() const { return mMissingFiles; }

 private:
  void refuse(const char* file, std::string reason) const;
  // Whether `file`, about to be opened, is a material library named by the model opened first.
  bool isMaterialLibrary(const std::filesystem::path& file) const;

  std::uint64_t mMaxBytes;
  std::filesystem::path mOnlyFile;
  mutable Refusal mRefusal;
  std::vector<std::filesystem::path> mOpenedFiles;
  std::vector<std::filesystem::path> mMissingFiles;
  // Streams handed out and not yet deleted; each stream removes itself when deleted.
  std::unordered_set<Assimp::IOStream*> mOpenStreams;
};

}  // namespace OKAVision
