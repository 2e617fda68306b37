#pragma once

#include <Eigen/Core>
#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

template <typename T>
class ObjectModel;

// The triangle mesh of a CAD model file read through Assimp (OBJ with its MTL and diffuse
// textures, and the importer's other formats): one interleaved vertex array, one triangle index
// list, one sub-mesh per Assimp mesh with the diffuse texture of its material, plus centroid,
// extent and bounding box of the scaled positions.
//
// Invariants after a successful read (mLoaded): mIndices.size() is a multiple of 3 and equals the
// sum of the sub-meshes' index counts; each sub-mesh starts where the previous one ends; every
// index is below mVertices.size(). Faces that are not triangles after the importer's
// triangulation (points, lines) are left out.
//
// Plain data after construction; read from any thread through shared_ptr<MeshModel>.
class MeshModel {
 public:
  // One vertex as uploaded to the GPU (64 bytes, 16 floats).
  struct Vertex {
    float mPosition[3];  // metres (file position times the unit scale)
    float mNormal[3];    // as in the file; 0 when the mesh has none
    float mReserved0[2];
    float mColor[4];     // first colour set; 0 when absent
    float mTexCoord[2];  // u, 1 - v of the first texture-coordinate set; 0 when absent
    float mReserved1[2];
  };

  struct SubMesh {
    uint32 mFirstIndex = 0;
    uint32 mIndexCount = 0;
    RGBImage mTexture;  // diffuse texture of the material (shared pixels); empty when none
  };

  // An empty mesh that was never read (mLoaded false).
  MeshModel() = default;

  // Reads objectModel.mModelPath. `textureDirectory` empty: textures are looked up beside the
  // model file. Every position is multiplied by `unitScale`. Never throws; a missing or unreadable
  // file leaves the defaults (mLoaded false, no vertices, mMaxDistance 1, inverted box) with
  // mErrorFile and mError set. Every file read - the model, the files it names (an OBJ's material
  // library) and the textures - must be a regular file: a FIFO, device or folder in place of any
  // of them fails the read the same way, naming that file, without blocking. A missing material
  // library, or a missing or undecodable texture, is listed in mSkippedFiles; the mesh is read
  // without it (a texture's sub-meshes keep empty textures, mHasTexture stays true). The scene
  // is validated before it is processed: a file whose header declares more records than its
  // bytes hold is refused before the importer allocates them, a scene the importer's validation
  // rejects (a cut file's face indices beyond its vertices) fails with the importer's reason, and
  // a vertex position that is not finite (in the file or times `unitScale`) fails naming the
  // vertex and its coordinates.
  MeshModel(const ObjectModel<float>& objectModel, const std::wstring& textureDirectory,
            float unitScale);

  std::vector<Vertex> mVertices;
  std::vector<uint32> mIndices;
  std::vector<SubMesh> mSubMeshes;
  float mMaxDistance = 1.0f;  // largest distance of a vertex from mCentroid
  Eigen::Vector3f mCentroid = Eigen::Vector3f::Zero();
  bool mHasColors = false;
  bool mHasTexture = false;
  bool mLoaded = false;
  Eigen::Vector3f mBoundingBoxMin = Eigen::Vector3f::Constant(FLT_MAX);
  Eigen::Vector3f mBoundingBoxMax = Eigen::Vector3f::Constant(-FLT_MAX);
  // Files the model names that are missing or cannot be decoded, each once; read without them.
  std::vector<std::filesystem::path> mSkippedFiles;
  // Set when mLoaded is false: the file at fault (the model or a file it names) and why.
  std::filesystem::path mErrorFile;
  std::string mError;

 private:
  void read(const std::wstring& modelPath, const std::wstring& textureDirectory, float unitScale);
  // Clears the mesh to the defaults and records `file` and `reason` as the failure.
  void fail(const std::filesystem::path& file, std::string reason);
};

static_assert(sizeof(MeshModel::Vertex) == 64, "vertices are uploaded as 16 packed floats");

}  // namespace OKAVision
