/*
 * Turns a loaded MeshModel into an OBJ file, an MTL file and PNG textures. The material text is
 * built first, saving each distinct texture as it is met, then the MTL file is written, and the
 * OBJ text is built and written last. Any earlier failure therefore returns before the OBJ file is
 * opened.
 */
#include "OKAVision/Renderer/MeshModelWriter.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>
#include <vector>

#include "OKAVision/Image/ImageFile.h"

namespace OKAVision {

namespace {

// Always returns false, so a caller can return its result directly.
bool MeshWriterFail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Binary mode keeps "\n" untranslated. A failed open or write leaves the stream failed, which the
// check after close() reports.
bool WriteMeshText(const std::filesystem::path& path, const std::string& text, std::string* error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) return MeshWriterFail(error, "cannot write " + path.string());
  return true;
}

// The classic locale keeps '.' as the decimal point whatever the global locale is, and 9
// significant digits print any float so that it reads back unchanged.
std::ostringstream ClassicNumberStream() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(9);
  return out;
}

// An all-zero normal is what MeshModel stores when a mesh has none, so a mesh whose normals are
// all zero writes no "vn" lines.
bool HasNormals(const MeshModel& mesh) {
  for (const MeshModel::Vertex& v : mesh.mVertices) {
    if (v.mNormal[0] != 0.0f || v.mNormal[1] != 0.0f || v.mNormal[2] != 0.0f) return true;
  }
  return false;
}

}  // namespace

bool writeMeshModelObj(const MeshModel& mesh, const std::filesystem::path& objPath,
                       float fileUnitsPerMetre, std::string* error) {
  if (!mesh.mLoaded || mesh.mIndices.size() < 3 || mesh.mVertices.empty()) {
    return MeshWriterFail(error, "the mesh holds no triangles");
  }
  std::error_code ec;
  // When the parent folder already exists, create_directories leaves `ec` clear; `ec` is set only
  // by a real failure.
  if (objPath.has_parent_path()) std::filesystem::create_directories(objPath.parent_path(), ec);
  if (ec) return MeshWriterFail(error, "cannot create " + objPath.parent_path().string());
  const std::string stem = objPath.stem().string();
  const std::filesystem::path folder = objPath.parent_path();

  // One material per sub-mesh; textures shared by several sub-meshes are written once.
  std::vector<const PixelRGB8*> written;
  std::ostringstream mtl = ClassicNumberStream();
  for (std::size_t k = 0; k < mesh.mSubMeshes.size(); ++k) {
    const RGBImage& texture = mesh.mSubMeshes[k].mTexture;
    mtl << "newmtl material" << k << "\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\n";
    if (texture.empty()) continue;
    // Textures match by pixel pointer. Example: sub-meshes 0 and 2 share texture A and sub-mesh 1
    // has B, so A is written as _texture0, B as _texture1, and sub-mesh 2 finds slot 0.
    std::size_t slot = 0;
    while (slot < written.size() && written[slot] != texture.data()) ++slot;
    const std::string file = stem + "_texture" + std::to_string(slot) + ".png";
    if (slot == written.size()) {
      written.push_back(texture.data());
      if (!SaveImage(texture, (folder / file).string(), false, 90)) {
        return MeshWriterFail(error, "cannot write " + (folder / file).string());
      }
    }
    mtl << "map_Kd " << file << '\n';
  }
  if (!WriteMeshText(folder / (stem + ".mtl"), mtl.str(), error)) return false;

  const bool normals = HasNormals(mesh);
  std::ostringstream obj = ClassicNumberStream();
  obj << "mtllib " << stem << ".mtl\n";
  for (const MeshModel::Vertex& v : mesh.mVertices) {
    // Example: 0.25 m with fileUnitsPerMetre 1000 prints 250.
    obj << "v " << v.mPosition[0] * fileUnitsPerMetre << ' ' << v.mPosition[1] * fileUnitsPerMetre
        << ' ' << v.mPosition[2] * fileUnitsPerMetre;
    if (mesh.mHasColors) obj << ' ' << v.mColor[0] << ' ' << v.mColor[1] << ' ' << v.mColor[2];
    obj << '\n';
  }
  // The mesh keeps (u, 1 - v); the file holds v.
  for (const MeshModel::Vertex& v : mesh.mVertices) {
    // Written for every vertex so that the vt index equals the v index. Example: stored (0.5,
    // 0.25) prints "0.5 0.75".
    obj << "vt " << v.mTexCoord[0] << ' ' << 1.0f - v.mTexCoord[1] << '\n';
  }
  if (normals) {
    for (const MeshModel::Vertex& v : mesh.mVertices) {
      obj << "vn " << v.mNormal[0] << ' ' << v.mNormal[1] << ' ' << v.mNormal[2] << '\n';
    }
  }
  const std::size_t vertexCount = mesh.mVertices.size();
  for (std::size_t k = 0; k < mesh.mSubMeshes.size(); ++k) {
    const MeshModel::SubMesh& sub = mesh.mSubMeshes[k];
    obj << "g part" << k << "\nusemtl material" << k << '\n';
    // Clamped to the index count, and "t + 2 < end" drops a trailing partial triangle. OBJ indices
    // are 1-based, and v, vt and vn share each number because the arrays run parallel.
    const std::size_t end = std::min<std::size_t>(mesh.mIndices.size(),
                                                  std::size_t{sub.mFirstIndex} + sub.mIndexCount);
    for (std::size_t t = sub.mFirstIndex; t + 2 < end; t += 3) {
      obj << 'f';
      for (std::size_t c = 0; c < 3; ++c) {
        const uint32 index = mesh.mIndices[t + c];
        if (index >= vertexCount) return MeshWriterFail(error, "the mesh has an index out of range");
        obj << ' ' << index + 1 << '/' << index + 1;
        if (normals) obj << '/' << index + 1;
      }
      obj << '\n';
    }
  }
  return WriteMeshText(objPath, obj.str(), error);
}

}  // namespace OKAVision
