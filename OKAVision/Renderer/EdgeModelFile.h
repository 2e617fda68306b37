#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <string>

#include "OKAVision/Renderer/EdgeModel.h"

namespace OKAVision {

enum class EdgeModelFileStatus {
  kOk,
  kMissing,  // the path names no regular file
  kCorrupt,  // the file cannot be opened, ends early or breaks a limit of the format
};

struct EdgeModelLoadResult {
  EdgeModelFileStatus mStatus = EdgeModelFileStatus::kMissing;
  std::shared_ptr<EdgeModel> mModel;  // set only with kOk
  std::string mError;                 // what was wrong, for diagnostics

  bool ok() const { return mStatus == EdgeModelFileStatus::kOk; }
};

// Reads an edge-model file: a cereal portable binary archive of the byte-order marker, the edge
// count, per edge four 3 x 1 float matrices (face normals, end points), the sample count and the
// samples (3 x 1 float matrices), then mNumSharpEdges, mSilhouetteRangeEnd and the four
// generation parameters (float, float, float, int32). Either byte order.
//
// kMissing (no model) when `path` names no regular file; kCorrupt (no model, the reason in
// mError) for a file that cannot be opened, ends early, declares more edges or samples than its
// bytes can hold, holds a matrix that is not 3 x 1, an mNumSharpEdges outside 0 .. edge count or
// a negative mSilhouetteRangeEnd. Trailing bytes are ignored. Never throws.
EdgeModelLoadResult loadEdgeModel(const std::filesystem::path& path);

// The same from an open stream positioned at the marker (for in-memory files).
EdgeModelLoadResult readEdgeModel(std::istream& stream);

// The bytes of the edge-model file holding `model`, in the layout loadEdgeModel reads:
// little-endian with marker 1, or big-endian with marker 0 when `bigEndian`. The same model
// always gives the same bytes.
std::string edgeModelFileBytes(const EdgeModel& model, bool bigEndian = false);

// Writes edgeModelFileBytes(model, bigEndian) to `path` (replacing a file there), creating
// missing folders. False, with the reason in `error` (may be null), when the folder or the file
// cannot be made or written. Never throws.
bool writeEdgeModelFile(const EdgeModel& model, const std::filesystem::path& path,
                        bool bigEndian = false, std::string* error = nullptr);

}  // namespace OKAVision
