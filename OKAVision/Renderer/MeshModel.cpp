#include "OKAVision/Renderer/MeshModel.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Common/RegularFile.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Renderer/RegularFileIOSystem.h"

namespace OKAVision {

namespace {

// Tangent space, identical-vertex joining, triangulation and sorting by primitive type: applied
// only to a scene that passed the importer's validation and holds finite positions, since the
// steps trust face indices and counts as they stand (a cut file crashes them).
constexpr unsigned int kImportFlags = aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices |
                                      aiProcess_Triangulate | aiProcess_SortByPType;
static_assert(kImportFlags == 0x800B, "the importer's post-processing steps");

// The import itself: the importer's data-structure validation (face indices within their mesh,
// face and vertex counts, material indices), no processing.
constexpr unsigned int kValidatedImport = aiProcess_ValidateDataStructure;

// Largest file the importer reads (the model or a file it names).
constexpr std::uint64_t kMaxModelFileBytes = std::uint64_t{1} << 30;

// A face the mesh keeps: a triangle whose indices address the mesh's vertices.
bool IsUsableTriangle(const aiFace& face, unsigned int vertexCount) {
  if (face.mNumIndices != 3 || face.mIndices == nullptr) return false;
  for (unsigned int k = 0; k < 3; ++k) {
    if (face.mIndices[k] >= vertexCount) return false;
  }
  return true;
}

// The material's first diffuse texture, read as RGB from `folder` into `texture`; empty when the
// material has none, the texture is embedded in the model file ("*<n>") or the file is missing
// or cannot be decoded. False, with `refused` set to the file, when something other than a
// regular file stands at the texture's path. A texture that is missing or cannot be decoded is
// added to `skipped` (once).
bool ReadDiffuseTexture(const aiMaterial* material, const std::filesystem::path& folder,
                        bool& hasTexture, RGBImage& texture, std::filesystem::path& refused,
                        std::vector<std::filesystem::path>& skipped) {
  texture = RGBImage();
  if (material == nullptr || aiGetMaterialTextureCount(material, aiTextureType_DIFFUSE) == 0) {
    return true;
  }
  hasTexture = true;
  aiString name;
  if (aiGetMaterialTexture(material, aiTextureType_DIFFUSE, 0, &name) != aiReturn_SUCCESS) {
    return true;
  }
  std::string relative(name.C_Str());
  if (relative.empty() || relative[0] == '*') return true;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const std::filesystem::path file = folder / std::filesystem::u8path(relative);
  std::error_code error;
  if (std::filesystem::exists(file, error) && !IsRegularFile(file)) {
    refused = file;
    return false;
  }
  texture = ReadImageFile<PixelRGB8>(file.string(), false);
  if (texture.empty() && std::find(skipped.begin(), skipped.end(), file) == skipped.end()) {
    skipped.push_back(file);
  }
  return true;
}

// Whether the model at `path` imports when every file it names counts as missing.
bool ReadsWithoutNamedFiles(const std::filesystem::path& path) {
  Assimp::Importer importer;
  importer.SetIOHandler(std::make_unique<RegularFileIOSystem>(kMaxModelFileBytes, path).release());
  return importer.ReadFile(path.string(), kValidatedImport) != nullptr;
}

std::string FloatText(float value) {
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}

// The first vertex of the scene whose position, or position times the unit, is not a finite
// number: which mesh and vertex (in the importer's order, file order for a PLY or OFF file) and
// its coordinates; empty when every position is finite.
std::string FirstNonFiniteVertex(const aiScene& scene, float unitScale) {
  for (unsigned int m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh* mesh = scene.mMeshes[m];
    if (mesh == nullptr || mesh->mVertices == nullptr) continue;
    for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
                          std::isfinite(p.x * unitScale) && std::isfinite(p.y * unitScale) &&
                          std::isfinite(p.z * unitScale);
      if (finite) continue;
      return "vertex " + std::to_string(v) + " of mesh " + std::to_string(m) +
             " has a coordinate that is not a finite number" +
             (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)
                  ? " in metres"
                  : "") +
             ": (" + FloatText(p.x) + ", " + FloatText(p.y) + ", " + FloatText(p.z) + ")";
    }
  }
  return std::string();
}

// Sizes of the usable geometry of a scene, the centroid of its vertices (running mean in double
// precision, scaled by the unit) and whether any mesh has vertex colours.
struct MeshModelCounts {
  std::size_t vertices = 0;
  std::size_t indices = 0;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  bool hasColors = false;
};

MeshModelCounts CountMeshModelGeometry(const aiScene& scene, float unitScale) {
  MeshModelCounts counts;
  for (unsigned int m = 0; m < scene.mNumMeshes; ++m) {
    const aiMesh* mesh = scene.mMeshes[m];
    if (mesh == nullptr) continue;
    for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
      if (IsUsableTriangle(mesh->mFaces[f], mesh->mNumVertices)) counts.indices += 3;
    }
    for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      ++counts.vertices;
      const Eigen::Vector3d scaled(static_cast<double>(p.x * unitScale),
                                   static_cast<double>(p.y * unitScale),
                                   static_cast<double>(p.z * unitScale));
      counts.mean += (scaled - counts.mean) / static_cast<double>(counts.vertices);
    }
    if (mesh->HasVertexColors(0) && mesh->mNumVertices > 0) counts.hasColors = true;
  }
  return counts;
}

// Copies vertex `v` of `mesh` into `out` (position scaled by the unit, texture coordinates with
// v flipped, normal and first colour when present); the scaled position.
Eigen::Vector3f CopyMeshModelVertex(const aiMesh& mesh, unsigned int v, float unitScale,
                                    MeshModel::Vertex& out) {
  const aiVector3D& p = mesh.mVertices[v];
  const Eigen::Vector3f position(p.x * unitScale, p.y * unitScale, p.z * unitScale);
  for (int k = 0; k < 3; ++k) out.mPosition[k] = position[k];
  if (mesh.HasTextureCoords(0)) {
    out.mTexCoord[0] = mesh.mTextureCoords[0][v].x;
    out.mTexCoord[1] = 1.0f - mesh.mTextureCoords[0][v].y;
  }
  if (mesh.HasNormals()) {
    out.mNormal[0] = mesh.mNormals[v].x;
    out.mNormal[1] = mesh.mNormals[v].y;
    out.mNormal[2] = mesh.mNormals[v].z;
  }
  if (mesh.HasVertexColors(0)) {
    const aiColor4D& c = mesh.mColors[0][v];
    out.mColor[0] = c.r;
    out.mColor[1] = c.g;
    out.mColor[2] = c.b;
    out.mColor[3] = c.a;
  }
  return position;
}

}  // namespace

MeshModel::MeshModel(const ObjectModel<float>& objectModel, const std::wstring& textureDirectory,
                     float unitScale) {
  try {
    read(objectModel.mModelPath, textureDirectory, unitScale);
  } catch (const std::exception& e) {
    // Out of memory or an importer failure: the mesh is reported as not loaded.
    fail(PathFromWide(objectModel.mModelPath), e.what());
  } catch (...) {
    fail(PathFromWide(objectModel.mModelPath), "unknown error");
  }
}

void MeshModel::fail(const std::filesystem::path& file, std::string reason) {
  *this = MeshModel();
  mErrorFile = file;
  mError = std::move(reason);
}

void MeshModel::read(const std::wstring& modelPath, const std::wstring& textureDirectory,
                     float unitScale) {
  OKA_PROFILE_BLOCK("OKAVision::MeshModel::MeshModel");
  if (modelPath.empty()) return fail({}, "no model file named");
  const std::filesystem::path path = PathFromWide(modelPath);
  // A FIFO or device in place of the model would block or never end the importer's read.
  if (!IsRegularFile(path)) return fail(path, "no regular file");
  Assimp::Importer importer;
  auto ownedIO = std::make_unique<RegularFileIOSystem>(kMaxModelFileBytes);
  const RegularFileIOSystem* io = ownedIO.get();
  importer.SetIOHandler(ownedIO.release());  // the importer owns and deletes it
  // Validate first: the post-processing steps run only on a scene that passed.
  const aiScene* scene = importer.ReadFile(path.string(), kValidatedImport);
  if (!io->refusal().mFile.empty()) return fail(io->refusal().mFile, io->refusal().mReason);
  if (scene != nullptr) {
    const std::string nonFinite = FirstNonFiniteVertex(*scene, unitScale);
    if (!nonFinite.empty()) return fail(path, nonFinite);
    // Validated again before the steps: the first validation skips the face-size checks of a
    // mesh whose primitive types the importer left unset (a face without corners passes it);
    // the preprocessing has set them since.
    scene = importer.ApplyPostProcessing(kImportFlags | aiProcess_ValidateDataStructure);
    if (scene == nullptr) {
      const std::string error = importer.GetErrorString();
      return fail(path, error.empty() ? "the importer cannot process it" : error);
    }
  }
  if (scene == nullptr) {
    const std::string error = importer.GetErrorString();
    const std::string reason = error.empty() ? "the importer cannot read it" : error;
    // The importer's error does not say which file it was reading: when the model reads without
    // the files it names, the last of those is at fault.
    const std::vector<std::filesystem::path>& opened = io->openedFiles();
    if (opened.size() > 1 && ReadsWithoutNamedFiles(path)) return fail(opened.back(), reason);
    return fail(path, reason);
  }

  mSkippedFiles = io->missingFiles();
  std::filesystem::path folder =
      textureDirectory.empty() ? path.parent_path() : PathFromWide(textureDirectory);
  std::vector<RGBImage> materialTextures(scene->mNumMaterials);
  for (unsigned int m = 0; m < scene->mNumMaterials; ++m) {
    std::filesystem::path refused;
    if (!ReadDiffuseTexture(scene->mMaterials[m], folder, mHasTexture, materialTextures[m],
                            refused, mSkippedFiles)) {
      return fail(refused, "not a regular file");
    }
  }

  const MeshModelCounts counts = CountMeshModelGeometry(*scene, unitScale);
  mHasColors = counts.hasColors;
  const std::size_t vertexTotal = counts.vertices;
  const std::size_t indexTotal = counts.indices;
  if (vertexTotal > std::numeric_limits<uint32>::max() ||
      indexTotal > std::numeric_limits<uint32>::max()) {
    return fail(path, "more than 2^32 - 1 vertices or indices");
  }
  mLoaded = true;
  mCentroid = counts.mean.cast<float>();
  mVertices.assign(vertexTotal, Vertex{});
  mIndices.reserve(indexTotal);
  mSubMeshes.resize(scene->mNumMeshes);
  mMaxDistance = 0.0f;

  // Filling pass.
  uint32 vertexBase = 0;
  for (unsigned int m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    SubMesh& subMesh = mSubMeshes[m];
    subMesh.mFirstIndex = static_cast<uint32>(mIndices.size());
    if (mesh == nullptr) continue;
    for (unsigned int v = 0; v < mesh->mNumVertices; ++v) {
      const Eigen::Vector3f position =
          CopyMeshModelVertex(*mesh, v, unitScale, mVertices[vertexBase + v]);
      mMaxDistance = std::max(mMaxDistance, (position - mCentroid).norm());
      mBoundingBoxMin = mBoundingBoxMin.cwiseMin(position);
      mBoundingBoxMax = mBoundingBoxMax.cwiseMax(position);
    }
    for (unsigned int f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (!IsUsableTriangle(face, mesh->mNumVertices)) continue;
      for (unsigned int k = 0; k < 3; ++k) mIndices.push_back(face.mIndices[k] + vertexBase);
    }
    subMesh.mIndexCount = static_cast<uint32>(mIndices.size()) - subMesh.mFirstIndex;
    if (mesh->mMaterialIndex < materialTextures.size()) {
      subMesh.mTexture = materialTextures[mesh->mMaterialIndex];
    }
    vertexBase += mesh->mNumVertices;
  }
}

}  // namespace OKAVision
