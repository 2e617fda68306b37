// Feeds arbitrary bytes to the CAD model reader through the files a CAD target's model consists of:
// the input is split at the first two lines "#--8<--" into the model file (model.obj), the material
// library it may name (model.mtl) and the texture that library may name (model.png), which are
// written beside each other and read as a CAD target reads its model.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzInputFile.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"

namespace {

const std::string kCut = "#--8<--\n";

// The part of `input` from `begin` up to the next cut line (or the end); `begin` moves past it.
std::string NextPart(const std::string& input, std::size_t& begin) {
  if (begin > input.size()) return std::string();
  const std::size_t cut = input.find(kCut, begin);
  const std::size_t end = cut == std::string::npos ? input.size() : cut;
  std::string part = input.substr(begin, end - begin);
  begin = cut == std::string::npos ? input.size() + 1 : cut + kCut.size();
  return part;
}

void WritePart(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const okaapi_fuzz::FuzzInputFile model("model.obj");
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  const std::string obj = NextPart(input, begin);
  const std::string mtl = NextPart(input, begin);
  const std::string png = NextPart(input, begin);
  model.write(reinterpret_cast<const std::uint8_t*>(obj.data()), obj.size());
  WritePart(model.folder() / "model.mtl", mtl);
  WritePart(model.folder() / "model.png", png);

  const OKAVision::ObjectModel<float> object(OKAVision::WideFromPath(model.folder() / "model.obj"),
                                             "fuzz", "", Eigen::Vector3f(0.0f, 1.0f, 0.0f),
                                             0.001f);
  const OKAVision::MeshModel mesh(object, std::wstring(), object.mUnitScale);
  if (!mesh.mLoaded) {
    // A failed read leaves an empty mesh and names what failed.
    if (!mesh.mVertices.empty() || !mesh.mIndices.empty() || mesh.mError.empty()) __builtin_trap();
    return 0;
  }
  // A read mesh keeps its invariants (MeshModel.h).
  if (mesh.mIndices.size() % 3 != 0) __builtin_trap();
  std::size_t counted = 0;
  std::size_t next = 0;
  for (const OKAVision::MeshModel::SubMesh& sub : mesh.mSubMeshes) {
    if (sub.mFirstIndex != next) __builtin_trap();
    counted += sub.mIndexCount;
    next = sub.mFirstIndex + sub.mIndexCount;
  }
  if (counted != mesh.mIndices.size()) __builtin_trap();
  for (const OKAVision::uint32 index : mesh.mIndices) {
    if (index >= mesh.mVertices.size()) __builtin_trap();
  }
  return 0;
}
